#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include <gtest/gtest.h>
#include <dlfcn.h>
#include "MessageLoopTestUtils.h"
#include "NativeEventQueueWatch.h"

// Needs an X server: run through tests/window/in_xvfb.py.
namespace
{
    using MessageLoopTest::runMessageLoopFor;

    struct TestWindow final : public juce::Component
    {
        TestWindow()
        {
            setSize (200, 100);
            addToDesktop (juce::ComponentPeer::windowHasTitleBar | juce::ComponentPeer::windowHasCloseButton);
        }

        ~TestWindow() override  { removeFromDesktop(); }

        void userTriedToCloseWindow() override  { ++closeRequests; }
        void paint (juce::Graphics& g) override  { g.fillAll (juce::Colours::darkgrey); ++paints; }

        int closeRequests = 0, paints = 0;
    };

    /** Sends the window a close request and reads it into Xlib's queue straight away, as the
        framework's own Xlib calls sometimes do, so the socket has nothing left to announce it. */
    void strandCloseRequest (juce::Component& window)
    {
        auto* x11 = juce::X11Symbols::getInstance();
        auto* display = juce::XWindowSystem::getInstance()->getDisplay();
        auto handle = (::Window) window.getWindowHandle();

        juce::XWindowSystemUtilities::ScopedXLock xLock;
        XEvent event {};
        event.xclient.type = ClientMessage;
        event.xclient.window = handle;
        event.xclient.message_type = x11->xInternAtom (display, "WM_PROTOCOLS", False);
        event.xclient.format = 32;
        event.xclient.data.l[0] = (long) x11->xInternAtom (display, "WM_DELETE_WINDOW", False);
        x11->xSendEvent (display, handle, False, NoEventMask, &event);
        x11->xSync (display, False);

        ASSERT_GT (x11->xEventsQueued (display, QueuedAlready), 0) << "the request is not in Xlib's queue";
    }

    // Past the framework's release of its back buffer, 3 s after the last paint: from then on
    // the window's vblank timer rests.
    constexpr int restMs = 4500;

    /** Shows the window, lets it rest, and checks that a repaint still reaches paint. */
    void expectRestedWindowPaintsWhenRepainted (TestWindow& window)
    {
        window.setVisible (true);
        runMessageLoopFor (restMs);

        const auto paintsBefore = window.paints;
        ASSERT_GT (paintsBefore, 0);
        window.repaint();
        runMessageLoopFor (300);
        EXPECT_GT (window.paints, paintsBefore) << "a repaint after the rest was not painted";
    }
}

//==============================================================================
struct StrandedRequest
{
    const char* name;
    bool shownAndRested, watched;
    int requestsHandled;
};

class NativeEventQueueWatchCases : public ::testing::TestWithParam<StrandedRequest> {};

TEST_P (NativeEventQueueWatchCases, ACloseRequestLeftInXlibsQueue)
{
    const auto& c = GetParam();
    TestWindow window;
    std::unique_ptr<NativeEventQueueWatch> watch;

    if (c.watched)
        watch = std::make_unique<NativeEventQueueWatch> (window);

    if (c.shownAndRested)
    {
        // Painted, then at rest: nothing ticks any more that could look at the queue.
        window.setVisible (true);
        runMessageLoopFor (restMs);
        ASSERT_GT (window.paints, 0);
    }
    else
    {
        // Unmapped: nothing else will come from the server to wake the loop.
        runMessageLoopFor (200);
    }

    strandCloseRequest (window);
    runMessageLoopFor (500);

    EXPECT_EQ (window.closeRequests, c.requestsHandled);
}

// The unwatched cases show that the fixture strands the request for real.
INSTANTIATE_TEST_SUITE_P (NativeEventQueueWatch, NativeEventQueueWatchCases, ::testing::Values (
    StrandedRequest { "IsHandled",                                  false, true,  1 },
    StrandedRequest { "WithoutTheWatchWaits",                       false, false, 0 },
    StrandedRequest { "WhileTheWindowRestsIsHandled",               true,  true,  1 },
    StrandedRequest { "WhileTheWindowRestsWithoutTheWatchWaits",    true,  false, 0 }),
    [] (const auto& info) { return std::string (info.param.name); });

TEST (NativeEventQueueWatch, EventsThatArriveNormallyAreHandledOnce)
{
    TestWindow window;
    NativeEventQueueWatch watch (window);
    runMessageLoopFor (200);

    for (int i = 0; i < 3; ++i)
    {
        strandCloseRequest (window);
        runMessageLoopFor (100);
    }

    EXPECT_EQ (window.closeRequests, 3);
}

TEST (RestingWindow, DispatchesAlmostNothingOnceRested)
{
    TestWindow window;
    window.setVisible (true);
    runMessageLoopFor (restMs);
    ASSERT_GT (window.paints, 0);

    // A ticking window's vblank timer alone dispatches a message every 10 ms in Xvfb, which
    // reports no refresh rate: about 200 here. At rest only the framework's housekeeping is left.
    EXPECT_LT (runMessageLoopFor (2000), 10) << "the rested window still ticks";
}

TEST (RestingWindow, PaintsAgainWhenRepaintedAndWhenShownAgain)
{
    TestWindow window;
    expectRestedWindowPaintsWhenRepainted (window);

    // Hidden and shown again: the server asks for the whole window with an Expose.
    runMessageLoopFor (restMs);
    window.setVisible (false);
    runMessageLoopFor (200);
    const auto paintsWhileHidden = window.paints;
    window.setVisible (true);
    runMessageLoopFor (500);
    EXPECT_GT (window.paints, paintsWhileHidden) << "showing the rested window painted nothing";
}

//==============================================================================
// Another library that wraps Xlib's converters while a watch exists, and stays.
namespace
{
    using WireToEvent = Bool (*) (::Display*, XEvent*, void*);

    struct ForeignWrapper
    {
        static inline WireToEvent previous = nullptr;
        static inline int depth = 0, deepest = 0;

        static Bool convert (::Display* display, XEvent* event, void* wire)
        {
            const juce::ScopedValueSetter<int> nested (depth, depth + 1);
            deepest = std::max (deepest, depth);

            // Called again from below itself: the chain has become a loop, which Xlib would
            // follow until the stack runs out.
            if (depth > 1)
                return False;

            return previous (display, event, wire);
        }
    };

    WireToEvent setClientMessageConverter (WireToEvent converter)
    {
        using SetWireToEvent = WireToEvent (*) (::Display*, int, WireToEvent);
        auto* xlib = dlopen ("libX11.so.6", RTLD_LAZY | RTLD_NOLOAD);
        auto set = reinterpret_cast<SetWireToEvent> (dlsym (xlib, "XESetWireToEvent"));
        dlclose (xlib);

        juce::XWindowSystemUtilities::ScopedXLock xLock;
        return set (juce::XWindowSystem::getInstance()->getDisplay(), ClientMessage, converter);
    }
}

TEST (NativeEventQueueWatchChain, AWatchAfterAForeignWrapperOutlivedTheLastOneNeitherLoopsNorMisses)
{
    TestWindow window;
    runMessageLoopFor (200);

    {
        // The wrapper goes in over the first watch's converter, which then cannot come out.
        NativeEventQueueWatch first (window);
        ForeignWrapper::previous = setClientMessageConverter (ForeignWrapper::convert);
    }

    {
        NativeEventQueueWatch second (window);
        strandCloseRequest (window);
        runMessageLoopFor (300);
    }

    // Xlib's chain as before the wrapper, for the cases after this one.
    setClientMessageConverter (ForeignWrapper::previous);

    EXPECT_EQ (ForeignWrapper::deepest, 1) << "the converters called each other in a loop";
    EXPECT_EQ (window.closeRequests, 1);
}

//==============================================================================
// A display that reports a refresh rate above 1000 Hz, where a tick is shorter than 1 ms.
TEST (RestingWindow, AtARefreshRateAbove1000HzPaintsAgainWhenRepainted)
{
    auto& displays = const_cast<juce::Displays&> (juce::Desktop::getInstance().getDisplays());
    const auto reported = displays.displays;

    for (auto& display : displays.displays)
        display.verticalFrequencyHz = 1440.0;

    {
        // The window takes its display's rate when it is made.
        TestWindow window;
        expectRestedWindowPaintsWhenRepainted (window);
    }

    displays.displays = reported;
}
