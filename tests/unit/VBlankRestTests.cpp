#include <gtest/gtest.h>
#include <juce_core/juce_core.h>
#include "VBlankRest.h"

#include <condition_variable>
#include <mutex>

// The timing that both patches of the framework's window code take from src/VBlankRest.h.
namespace vblank = orvel::vblank;

//==============================================================================
TEST (VBlankTiming, ThePeriodForARefreshRateIsNeverZero)
{
    struct Case { int hz, periodMs; };

    for (const auto& c : { Case { 0, 10 }, Case { -60, 10 }, Case { 50, 20 }, Case { 60, 16 }, Case { 100, 10 },
                           Case { 144, 6 }, Case { 999, 1 }, Case { 1000, 1 }, Case { 1440, 1 }, Case { 8000, 1 } })
        EXPECT_EQ (vblank::periodMsForRefreshRate (c.hz), c.periodMs) << c.hz << " Hz";
}

TEST (VBlankTiming, TimesAreComparedAcrossTheMillisecondCountersWrap)
{
    // The framework keeps its back buffer for 3 s after its last use.
    constexpr uint32_t keptMs = 3000;
    struct Case { const char* name; uint32_t lastUse, now; bool released; int waitMs; };

    for (const auto& c : { Case { "kept",                        1000,        2000,        false, 2001 },
                           Case { "due",                         1000,        4000,        false, 1 },
                           Case { "released",                    1000,        4001,        true,  1 },
                           Case { "kept, its time past the wrap", 0xfffffc00u, 0xfffffe00u, false, 2489 },
                           Case { "kept, now past the wrap too", 0xfffffc00u, 0x00000100u, false, 1721 },
                           Case { "released past the wrap",      0xfffffc00u, 0x00000800u, true,  1 },
                           Case { "released, only now past it",  0xfffff000u - keptMs - 10, 0x00000005u, true, 1 } })
    {
        SCOPED_TRACE (c.name);
        EXPECT_EQ (vblank::hasPassed (c.lastUse + keptMs, c.now), c.released);
        EXPECT_EQ (vblank::msUntilPassed (c.lastUse + keptMs, c.now), c.waitMs);
    }
}

//==============================================================================
namespace
{
    // A window's vblank thread over a stand-in vblank source: a display that signals its
    // vblank at 500 Hz, or one that gives no signal, so that the thread paces the ticks. Each
    // time the loop waits for a wake, the thread is at rest, and the tests await that.
    class StandInVBlankThread final : public juce::Thread
    {
    public:
        explicit StandInVBlankThread (bool signals)  : juce::Thread ("stand-in vblank"), hasSignal (signals)
        {
            startThread();
        }

        ~StandInVBlankThread() override  { stopThread (5000); }

        // What a repaint or a vblank listener does.
        void wake()
        {
            allowance.wake();
            notify();
        }

        struct Counts { int ticks, vblanksWaitedFor; };

        /** The counts as the thread came to rest having ticked at least `ticks` times; the
            ticks are -1 if it had not in 10 s. */
        Counts awaitRest (int ticks)
        {
            std::unique_lock lock (restMutex);
            if (! rested.wait_for (lock, std::chrono::seconds (10), [&] { return atRest.ticks >= ticks; }))
                return { -1, atRest.vblanksWaitedFor };
            return atRest;
        }

        /** Held, a woken thread goes on only once it is let go: a burst of wakes then all come
            before the thread's first tick, as a burst of repaints does in one message. */
        std::mutex gate;

        std::atomic<int> ticks { 0 }, vblanksWaitedFor { 0 };
        std::atomic<bool> wakeOnEachTick { false };

    private:
        // The loop's view of this thread.
        struct Loop
        {
            StandInVBlankThread& thread;

            bool threadShouldExit() const  { return thread.threadShouldExit(); }
            static void sleep (int ms)     { juce::Thread::sleep (ms); }

            void wait (int ms)
            {
                {
                    std::lock_guard lock (thread.restMutex);
                    thread.atRest = { thread.ticks.load(), thread.vblanksWaitedFor.load() };
                }
                thread.rested.notify_all();
                thread.wait (ms);
                std::lock_guard letGo (thread.gate);
            }
        };

        void run() override
        {
            Loop loop { *this };
            vblank::runTickLoop (loop, allowance,
                                 [this]
                                 {
                                     if (! hasSignal)
                                         return false;

                                     ++vblanksWaitedFor;
                                     sleep (2);
                                     return true;
                                 },
                                 [this]
                                 {
                                     ++ticks;

                                     if (wakeOnEachTick)
                                         wake();
                                 });
        }

        const bool hasSignal;
        vblank::TickAllowance allowance;
        std::mutex restMutex;
        std::condition_variable rested;
        Counts atRest { 0, 0 };

        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (StandInVBlankThread)
    };
}

class VBlankRestCases : public ::testing::TestWithParam<bool> {};

TEST_P (VBlankRestCases, TicksAFewTimesAfterEachWakeAndThenWaits)
{
    constexpr auto n = vblank::TickAllowance::ticksAfterWake;
    StandInVBlankThread thread (GetParam());
    const auto vblanksPerTick = GetParam() ? 1 : 0;

    // The first frame, then rest. A vblank is waited for only before a tick, none at rest: at
    // rest the thread waits for a wake, and wakes only with it.
    auto rest = thread.awaitRest (n);
    EXPECT_EQ (rest.ticks, n);
    EXPECT_EQ (rest.vblanksWaitedFor, n * vblanksPerTick);

    // Each repaint, and each of a burst of them, gives a few ticks more.
    for (int round = 1; round <= 3; ++round)
    {
        {
            std::lock_guard hold (thread.gate);

            for (int i = 0; i < round; ++i)
                thread.wake();
        }

        rest = thread.awaitRest (n * (round + 1));
        EXPECT_EQ (rest.ticks, n * (round + 1)) << "round " << round;
        EXPECT_EQ (rest.vblanksWaitedFor, n * (round + 1) * vblanksPerTick) << "round " << round;
    }
}

TEST_P (VBlankRestCases, TicksOnWhileAListenerAsksOnEachTick)
{
    StandInVBlankThread thread (GetParam());
    const auto first = thread.awaitRest (vblank::TickAllowance::ticksAfterWake).ticks;
    ASSERT_GT (first, 0);

    thread.wakeOnEachTick = true;
    thread.wake();

    const auto target = first + 4 * vblank::TickAllowance::ticksAfterWake;
    const auto deadline = juce::Time::getMillisecondCounter() + 10000;

    while (thread.ticks.load() < target && juce::Time::getMillisecondCounter() < deadline)
        juce::Thread::sleep (5);

    EXPECT_GE (thread.ticks.load(), target);

    thread.wakeOnEachTick = false;
    EXPECT_GE (thread.awaitRest (target).ticks, target) << "the thread did not rest again";
}

TEST_P (VBlankRestCases, StopsWhileResting)
{
    StandInVBlankThread thread (GetParam());
    ASSERT_GT (thread.awaitRest (vblank::TickAllowance::ticksAfterWake).ticks, 0);
    EXPECT_TRUE (thread.stopThread (5000));
}

INSTANTIATE_TEST_SUITE_P (VBlankRest, VBlankRestCases, ::testing::Values (true, false),
                          [] (const auto& info) { return info.param ? "WithAVBlankSignal" : "WithoutOne"; });

//==============================================================================
namespace
{
    struct StandInListener { int id; };

    // A vblank thread as the Windows dispatcher keeps them: an output or none, the monitor it
    // shows (0 where it has gone) and the windows listening.
    struct StandInThread
    {
        bool output;
        int monitor;
        std::vector<std::reference_wrapper<StandInListener>> listeners;

        bool hasOutput() const noexcept { return output; }
        int getMonitor() const noexcept { return monitor; }
        const auto& getListeners() const noexcept { return listeners; }
    };
}

TEST (VBlankDispatcher, EveryWindowOnAThreadWithoutOutputIsRegisteredAgainWhenTheDisplaysChange)
{
    StandInListener a { 1 }, b { 2 }, c { 3 }, d { 4 };
    std::vector<std::unique_ptr<StandInThread>> threads;
    threads.push_back (std::make_unique<StandInThread> (StandInThread { true,  1, { a } }));
    threads.push_back (std::make_unique<StandInThread> (StandInThread { false, 2, { b, c } }));
    threads.push_back (std::make_unique<StandInThread> (StandInThread { true,  0, { d } }));

    std::vector<std::pair<int, int>> registered;
    vblank::dropThreadsWithoutOutput (threads, [&] (StandInListener& l, int monitor) { registered.emplace_back (l.id, monitor); });

    // The thread with an output stays; the one whose monitor has gone goes, as the framework has
    // it, and its windows register again when they hear of the change themselves.
    ASSERT_EQ (threads.size(), 1u);
    EXPECT_EQ (threads.front()->getMonitor(), 1);
    EXPECT_EQ (registered, (std::vector<std::pair<int, int>> { { 2, 2 }, { 3, 2 } }));
}
