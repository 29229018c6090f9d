#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

//==============================================================================
/** Makes sure a top-level window hears every X event sent to it, a close request above all.

    The framework's Linux message loop handles X events when the connection's socket turns
    readable. Any Xlib call can read what the server has sent into Xlib's queue on the way
    (painting's wait for the server to finish with a shared image, or the framework's poll of
    the window manager's state while the window rests), leaving the socket empty: an event
    that arrived just then waits until the server sends something more, and a close request
    with nothing after it waits for good.

    This wraps the connection's wire-to-event converters, through which Xlib puts every event
    into its queue, so that whenever one is queued the framework is asked, once, from the
    message loop, to handle what waits there. It costs nothing while no event arrives. Create
    it once the window is on the desktop, and delete it before the window leaves it; one
    exists at a time. Other platforms have no such queue, so there it does nothing.
*/
class NativeEventQueueWatch final
{
public:
    explicit NativeEventQueueWatch (juce::Component& window);
    ~NativeEventQueueWatch();

private:
   #if JUCE_LINUX || JUCE_BSD
    struct ConverterHook;
    std::unique_ptr<ConverterHook> hook;
   #endif

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (NativeEventQueueWatch)
};
