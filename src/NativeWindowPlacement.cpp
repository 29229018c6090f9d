#if defined (__linux__) || defined (__FreeBSD__) || defined (__NetBSD__) || defined (__OpenBSD__)
 #define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#endif

#include "NativeWindowPlacement.h"

#if JUCE_LINUX || JUCE_BSD

namespace
{
    using juce::XWindowSystemUtilities::Atoms;
    using juce::XWindowSystemUtilities::GetXProperty;
    using juce::XWindowSystemUtilities::ScopedXLock;

    bool windowManagerSupports (::Display* display, ::Window root, Atom feature)
    {
        auto supported = Atoms::getIfExists (display, "_NET_SUPPORTED");

        if (supported == None)
            return false;

        GetXProperty property (display, root, supported, 0, 4096, false, XA_ATOM);

        if (! property.success || property.actualFormat != 32)
            return false;

        auto* atoms = juce::unalignedPointerCast<const unsigned long*> (property.data);
        return std::find (atoms, atoms + property.numItems, feature) != atoms + property.numItems;
    }

    // Long enough for a window manager starved of CPU to get its turn (a hundred quick tries
    // were not), short enough that one which lists the request and never answers it delays
    // the window by a moment only.
    constexpr double frameExtentsWaitMs = 500.0;

    bool hasFrameExtents (::Display* display, ::Window window, Atom extents)
    {
        GetXProperty property (display, window, extents, 0, 4, false, XA_CARDINAL);
        return property.success && property.actualFormat == 32 && property.numItems == 4;
    }
}

void placeContentExactly (juce::Component& window, const std::function<void()>& whileWaiting)
{
    auto* peer = window.getPeer();

    if (peer == nullptr)
        return;

    auto* x11 = juce::X11Symbols::getInstance();
    auto* display = juce::XWindowSystem::getInstance()->getDisplay();
    auto windowH = (::Window) peer->getNativeHandle();
    auto root = x11->xRootWindow (display, x11->xDefaultScreen (display));
    auto request = Atoms::getIfExists (display, "_NET_REQUEST_FRAME_EXTENTS");
    auto extents = Atoms::getIfExists (display, "_NET_FRAME_EXTENTS");

    // No window manager, or one that cannot tell: nothing frames the content, or nothing
    // can be done about it.
    if (request == None || extents == None || ! windowManagerSupports (display, root, request))
        return;

    {
        ScopedXLock lock;
        XClientMessageEvent message {};
        message.type = ClientMessage;
        message.display = display;
        message.window = windowH;
        message.message_type = request;
        message.format = 32;
        x11->xSendEvent (display, root, False, SubstructureRedirectMask | SubstructureNotifyMask,
                         (XEvent*) &message);
    }

    // The request is on its way once it has left the program's buffer.
    x11->xFlush (display);
    whileWaiting();

    // A window manager that supports the request answers straight away, unless the machine
    // is too busy to run it: start-up waits for it, by the clock rather than by a number of
    // tries, which a busy machine gets through before the window manager has had its turn.
    // Without an answer the window is shown as the framework places it.
    const auto giveUpAt = juce::Time::getMillisecondCounterHiRes() + frameExtentsWaitMs;

    while (! hasFrameExtents (display, windowH, extents))
    {
        if (juce::Time::getMillisecondCounterHiRes() > giveUpAt)
            return;

        x11->xSync (display, False);
        juce::Thread::sleep (1);
    }

    // The framework reads the frame's size after it has moved the window, and from then on
    // places the content where it is asked to: one move to learn it, one to use it.
    auto bounds = window.getBounds();
    window.setBounds (bounds.translated (0, 1));
    window.setBounds (bounds);

    // The framework's first paint moves the window once more, to where it then believes the
    // content is. Once the window is shown that belief comes from the window's place on the
    // screen, which, until the window manager has put it into its frame, is the frame's corner
    // rather than the content's: painting then would move the window by a frame's size. The
    // first paint happens now instead, while the belief is still the place asked for. A pixel
    // of it is enough: the move comes with the framework's first back buffer, whatever its
    // size, and a window that is not yet shown keeps nothing painted into it, so the whole
    // window is painted when it is first exposed.
    peer->repaint ({ 0, 0, 1, 1 });
    peer->performAnyPendingRepaintsNow();
}

#else

void placeContentExactly (juce::Component&, const std::function<void()>&) {}

#endif
