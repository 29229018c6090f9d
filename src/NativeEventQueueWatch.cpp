#if defined (__linux__) || defined (__FreeBSD__) || defined (__NetBSD__) || defined (__OpenBSD__)
 #define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#endif

#include "NativeEventQueueWatch.h"

#if JUCE_LINUX || JUCE_BSD

#include <dlfcn.h>

// The framework's hook for running the callback of one of its event-loop descriptors; its
// plug-in wrappers use it the same way. JUCE 7.0.6 renamed its header.
#if __has_include (<juce_events/native/juce_EventLoopInternal_linux.h>)
 #include <juce_events/native/juce_EventLoopInternal_linux.h>
#else
 #include <juce_events/native/juce_linux_EventLoopInternal.h>
#endif

namespace
{
    // Xlib's converter from a wire event to an XEvent (Xlibint.h, which clashes with the
    // framework's X headers); the wire event is only passed on.
    using WireToEvent    = Bool (*) (::Display*, XEvent*, void*);
    using SetWireToEvent = WireToEvent (*) (::Display*, int, WireToEvent);

    // Xlib keeps a converter for each event type below 128 and each connection; 0 and 1 are
    // errors and replies.
    constexpr int firstEventType = 2, numEventTypes = 128;

    // Xlib calls a converter with no context of its own, so what it passes on lives here, for
    // each connection. It outlives a hook that could not be taken out because another library
    // wrapped it meanwhile: that wrapper calls ours for good, and a later hook must neither be
    // put in twice nor take the wrapper for the original, which would call itself without end.
    struct ConverterChain
    {
        std::atomic<::Display*> display { nullptr };
        std::array<WireToEvent, numEventTypes> originals {};
        std::array<WireToEvent, numEventTypes> wrappersOverOurs {};
    };

    // The framework keeps one connection; a second comes only if it opens its display again.
    std::array<ConverterChain, 4> converterChains;
    std::atomic<void (*) ()> onEventQueued { nullptr };

    ConverterChain* findChain (::Display* display)
    {
        for (auto& chain : converterChains)
            if (chain.display.load() == display)
                return &chain;

        return nullptr;
    }

    // Called on the message thread with the display locked.
    ConverterChain* findOrAddChain (::Display* display)
    {
        if (auto* chain = findChain (display))
            return chain;

        for (auto& chain : converterChains)
            if (chain.display.load() == nullptr)
            {
                chain.display = display;
                return &chain;
            }

        return nullptr;
    }

    Bool convertAndNotice (::Display* display, XEvent* event, void* wire)
    {
        const auto type = wire != nullptr ? (*static_cast<const unsigned char*> (wire) & 0x7f) : 0;
        const auto* chain = findChain (display);
        const auto original = chain != nullptr ? chain->originals[(size_t) type] : nullptr;
        const auto queued = original != nullptr && original (display, event, wire);

        if (queued)
            if (auto notice = onEventQueued.load())
                notice();

        return queued;
    }

    SetWireToEvent findSetWireToEvent()
    {
        // The framework has loaded Xlib already; this only finds it.
        if (auto* xlib = dlopen ("libX11.so.6", RTLD_LAZY | RTLD_NOLOAD))
        {
            auto* symbol = dlsym (xlib, "XESetWireToEvent");
            dlclose (xlib);
            return reinterpret_cast<SetWireToEvent> (symbol);
        }

        return nullptr;
    }
}

//==============================================================================
struct NativeEventQueueWatch::ConverterHook final
{
    ConverterHook (::Display* d, SetWireToEvent set, ConverterChain& c)
        : display (d), setWireToEvent (set), chain (c)
    {
        jassert (onEventQueued.load() == nullptr); // one watch at a time
        handoverPending = std::make_shared<std::atomic<bool>> (false);
        connection = juce::X11Symbols::getInstance()->xConnectionNumber (display);
        current = this;

        juce::XWindowSystemUtilities::ScopedXLock xLock;

        for (int type = firstEventType; type < numEventTypes; ++type)
        {
            const auto index = (size_t) type;
            auto previous = setWireToEvent (display, type, convertAndNotice);

            if (previous == convertAndNotice)
            {
                chain.wrappersOverOurs[index] = nullptr;
                continue;
            }

            if (previous != nullptr && previous == chain.wrappersOverOurs[index])
                setWireToEvent (display, type, previous); // it calls ours already
            else
                chain.originals[index] = previous;

            chain.wrappersOverOurs[index] = nullptr;
        }

        onEventQueued = [] { current->handOver(); };
    }

    ~ConverterHook()
    {
        juce::XWindowSystemUtilities::ScopedXLock xLock;
        onEventQueued = nullptr;
        current = nullptr;

        for (int type = firstEventType; type < numEventTypes; ++type)
        {
            const auto index = (size_t) type;
            auto ours = setWireToEvent (display, type, chain.originals[index]);

            // Wrapped again since: that wrapper still calls ours, which passes events on.
            if (ours != convertAndNotice)
            {
                setWireToEvent (display, type, ours);
                chain.wrappersOverOurs[index] = ours;
            }
        }
    }

    // Called inside Xlib, with the display locked: it only posts a message.
    void handOver()
    {
        if (handoverPending->exchange (true))
            return;

        juce::MessageManager::callAsync ([pending = handoverPending, fd = connection]
        {
            // Cleared first: an event queued while the framework handles these asks again.
            pending->store (false);
            juce::LinuxEventLoopInternal::invokeEventLoopCallbackForFd (fd);
        });
    }

    ::Display* const display;
    const SetWireToEvent setWireToEvent;
    ConverterChain& chain;
    std::shared_ptr<std::atomic<bool>> handoverPending;
    int connection = -1;

    static inline ConverterHook* current = nullptr;

    JUCE_DECLARE_NON_COPYABLE (ConverterHook)
};

NativeEventQueueWatch::NativeEventQueueWatch (juce::Component& window)
{
    auto* display = juce::XWindowSystem::getInstance()->getDisplay();
    auto setWireToEvent = findSetWireToEvent();

    // The window must be on the desktop already, with the framework's X connection open.
    jassert (window.getPeer() != nullptr && display != nullptr && setWireToEvent != nullptr);
    juce::ignoreUnused (window);

    if (display == nullptr || setWireToEvent == nullptr)
        return;

    juce::XWindowSystemUtilities::ScopedXLock xLock;

    if (auto* chain = findOrAddChain (display))
        hook = std::make_unique<ConverterHook> (display, setWireToEvent, *chain);
    else
        jassertfalse; // the framework has opened its display more often than it ever should
}

NativeEventQueueWatch::~NativeEventQueueWatch() = default;

#else

NativeEventQueueWatch::NativeEventQueueWatch (juce::Component&) {}
NativeEventQueueWatch::~NativeEventQueueWatch() = default;

#endif
