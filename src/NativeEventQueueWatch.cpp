#if defined (__linux__) || defined (__FreeBSD__) || defined (__NetBSD__) || defined (__OpenBSD__)
 #define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#endif

#include "NativeEventQueueWatch.h"

#if JUCE_LINUX || JUCE_BSD

// The framework's hook for running the callback of one of its event-loop descriptors; its
// plug-in wrappers use it the same way.
#include <juce_events/native/juce_linux_EventLoopInternal.h>

struct NativeEventQueueWatch::VBlankCheck final : public juce::ComponentPeer::VBlankListener
{
    explicit VBlankCheck (juce::ComponentPeer& p)  : peer (p)
    {
        peer.addVBlankListener (this);
    }

    ~VBlankCheck() override
    {
        if (juce::ComponentPeer::isValidPeer (&peer))
            peer.removeVBlankListener (this);
    }

    void onVBlank() override
    {
        auto* display = juce::XWindowSystem::getInstance()->getDisplay();

        if (display == nullptr || handoverPending)
            return;

        int waiting = 0;
        {
            juce::XWindowSystemUtilities::ScopedXLock xLock;
            waiting = juce::X11Symbols::getInstance()->xEventsQueued (display, QueuedAlready);
        }

        if (waiting == 0)
            return;

        // Handled from the message loop, as if the socket had turned readable, rather than in
        // the middle of the framework's vblank round.
        handoverPending = true;
        const auto connection = juce::X11Symbols::getInstance()->xConnectionNumber (display);

        juce::MessageManager::callAsync ([connection, alive = juce::WeakReference<VBlankCheck> (this)]
        {
            juce::LinuxEventLoopInternal::invokeEventLoopCallbackForFd (connection);

            if (auto* self = alive.get())
                self->handoverPending = false;
        });
    }

    juce::ComponentPeer& peer;
    bool handoverPending = false;

    JUCE_DECLARE_WEAK_REFERENCEABLE (VBlankCheck)
};

NativeEventQueueWatch::NativeEventQueueWatch (juce::Component& window)
{
    if (auto* peer = window.getPeer())
        check = std::make_unique<VBlankCheck> (*peer);
    else
        jassertfalse; // the window must be on the desktop already
}

NativeEventQueueWatch::~NativeEventQueueWatch() = default;

#else

NativeEventQueueWatch::NativeEventQueueWatch (juce::Component&) {}
NativeEventQueueWatch::~NativeEventQueueWatch() = default;

#endif
