#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

//==============================================================================
/** Makes sure a top-level window hears every X event sent to it, a close request above all.

    The framework's Linux message loop handles X events when the connection's socket turns
    readable. Some of its own Xlib calls (painting's wait for the server to finish with a
    shared image, for one) read whatever the server has sent into Xlib's queue on the way,
    leaving the socket empty: an event that arrived just then waits until the server sends
    something more, and a close request with nothing after it waits for good.

    On each vblank of the window, which the framework ticks anyway, this looks into Xlib's
    queue without touching the connection and, if events wait there, has the framework
    handle them. Create it once the window is on the desktop, and delete it before the
    window leaves it. Other platforms have no such queue, so there it does nothing.
*/
class NativeEventQueueWatch final
{
public:
    explicit NativeEventQueueWatch (juce::Component& window);
    ~NativeEventQueueWatch();

private:
   #if JUCE_LINUX || JUCE_BSD
    struct VBlankCheck;
    std::unique_ptr<VBlankCheck> check;
   #endif

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (NativeEventQueueWatch)
};
