#pragma once

#include <algorithm>
#include <atomic>
#include <type_traits>
#include <cstdint>
#include <utility>
#include <vector>

/*  The timing a window's repaint ticks rest by, shared by the two patches of the framework's
    window code (patches/juce-<version>/juce-linux-vblank-rest.patch, juce-windows-vblank-fallback.patch)
    and the unit tests. The patched files include it before they open the framework's namespace,
    so it uses nothing of the framework's.
*/
namespace orvel::vblank
{
    // A display that reports no refresh rate ticks at 100 Hz, as the framework chose.
    constexpr int fallbackRefreshRateHz = 100;

    /** The tick period for a display's refresh rate: never 0 ms, which would leave a resting
        timer with no period to start again at, above 1000 Hz. */
    constexpr int periodMsForRefreshRate (int refreshRateHz) noexcept
    {
        const auto hz = refreshRateHz > 0 ? refreshRateHz : fallbackRefreshRateHz;
        return hz >= 1000 ? 1 : 1000 / hz;
    }

    /** Milliseconds from now until a time on the framework's 32-bit millisecond counter,
        negative once it has passed. The counter wraps every 49.7 days, so both are compared by
        their difference, which holds for times within 24.8 days of each other. */
    constexpr int64_t msUntil (uint32_t time, uint32_t now) noexcept
    {
        return static_cast<int32_t> (time - now);
    }

    constexpr bool hasPassed (uint32_t time, uint32_t now) noexcept
    {
        return msUntil (time, now) < 0;
    }

    /** How long a timer waits so that the time has passed when it fires: at least 1 ms. */
    constexpr int msUntilPassed (uint32_t time, uint32_t now) noexcept
    {
        const auto ms = msUntil (time, now);
        return ms >= 0 ? static_cast<int> (ms) + 1 : 1;
    }

    //==============================================================================
    /** The ticks a window's vblank thread still owes: a repaint or a vblank listener asks for
        a few, and once they are used up with nothing asking again the thread waits for the
        next request instead of waking the program on every vblank for as long as it runs.
        wake() is called from the message thread, takeTick() from the vblank thread.
    */
    class TickAllowance final
    {
    public:
        static constexpr int ticksAfterWake = 3;

        /** Something asks for ticks; the caller then notifies the thread, which may be waiting. */
        void wake() noexcept
        {
            ticksLeft = ticksAfterWake;
        }

        /** False once the ticks are used up: the thread waits until the next wake(). */
        bool takeTick() noexcept
        {
            auto left = ticksLeft.load();

            while (left > 0)
                if (ticksLeft.compare_exchange_weak (left, left - 1))
                    return true;

            return false;
        }

    private:
        std::atomic<int> ticksLeft { ticksAfterWake };
    };

    /** The loop of a thread that ticks a window's repaints: on each vertical blank where the
        display signals one (waitForVBlank() returns true), else paced at about 60 Hz; either
        way only while the allowance has ticks, and waiting for a wake otherwise. The thread
        type is the framework's Thread, or a stand-in with threadShouldExit(), wait() and
        sleep(). */
    constexpr int pacedTickMs = 16;

    template <typename ThreadType, typename WaitForVBlank, typename Tick>
    void runTickLoop (ThreadType& thread, TickAllowance& allowance, WaitForVBlank&& waitForVBlank, Tick&& tick)
    {
        while (! thread.threadShouldExit())
        {
            if (! allowance.takeTick())
            {
                thread.wait (-1);
                continue;
            }

            if (! waitForVBlank())
                ThreadType::sleep (pacedTickMs);

            tick();
        }
    }

    //==============================================================================
    /** After the displays change, drops the vblank threads that have no output (or no monitor
        any more) and hands each listener of an output-less one to registerListener() with that
        thread's monitor, so that it finds the output there may be now, or shares a paced
        thread again. Every window on such a thread is re-registered, not only the one whose
        settings changed: the others would never repaint again.

        Threads is a vector of unique_ptrs to threads with hasOutput(), getMonitor() and
        getListeners() (reference_wrappers of listeners).
    */
    template <typename Threads, typename RegisterListener>
    void dropThreadsWithoutOutput (Threads& threads, RegisterListener&& registerListener)
    {
        using Thread   = typename Threads::value_type::element_type;
        using Monitor  = std::decay_t<decltype (std::declval<const Thread&>().getMonitor())>;
        using Listener = typename std::decay_t<decltype (std::declval<const Thread&>().getListeners())>::value_type;

        std::vector<std::pair<Listener, Monitor>> orphans;

        for (const auto& thread : threads)
            if (! thread->hasOutput() && thread->getMonitor() != Monitor{})
                for (const auto& listener : thread->getListeners())
                    orphans.emplace_back (listener, thread->getMonitor());

        threads.erase (std::remove_if (threads.begin(), threads.end(), [] (const auto& thread)
                                       {
                                           return thread->getMonitor() == Monitor{} || ! thread->hasOutput();
                                       }),
                       threads.end());

        for (auto& [listener, monitor] : orphans)
            registerListener (listener.get(), monitor);
    }
}
