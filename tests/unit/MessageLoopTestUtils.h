#pragma once

#include <juce_events/juce_events.h>

// The framework's own loop step, which it does not declare in a header: JUCE 8 moved it into
// juce::detail.
#if JUCE_MAJOR_VERSION >= 8
namespace juce::detail { bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages); }
namespace MessageLoopTest { using juce::detail::dispatchNextMessageOnSystemQueue; }
#else
namespace juce { bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages); }
namespace MessageLoopTest { using juce::dispatchNextMessageOnSystemQueue; }
#endif

// The tests run the message loop themselves, round by round as the framework's own loop does
// (it is built without modal loops): each round dispatches what waits or sleeps a millisecond.
namespace MessageLoopTest
{
    /** Runs the message loop until done() says so, or for at most the time given; says whether
        done() did, and counts the rounds that had something to dispatch into roundsDispatched. */
    template <typename Predicate>
    bool runMessageLoopUntil (Predicate done, int milliseconds = 5000, int* roundsDispatched = nullptr)
    {
        for (auto end = juce::Time::getMillisecondCounter() + (juce::uint32) milliseconds; ! done();)
        {
            if (juce::Time::getMillisecondCounter() >= end)
                return false;

            if (dispatchNextMessageOnSystemQueue (true))
            {
                if (roundsDispatched != nullptr)
                    ++*roundsDispatched;
            }
            else
            {
                juce::Thread::sleep (1);
            }
        }

        return true;
    }

    /** Runs the message loop for a while; says how many rounds had something to dispatch. */
    inline int runMessageLoopFor (int milliseconds)
    {
        int dispatched = 0;
        runMessageLoopUntil ([] { return false; }, milliseconds, &dispatched);
        return dispatched;
    }
}
