/*
 * Finds one Xkb function in the Xlib already in memory and calls it on the framework's own
 * connection, changing nothing if display, library or function is absent.
 */
#if defined (__linux__) || defined (__FreeBSD__) || defined (__NetBSD__) || defined (__OpenBSD__)
 // Must precede the JUCE header, which brings in the X types only when this is defined.
 #define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#endif

#include "NativeKeyRepeat.h"

#if JUCE_LINUX || JUCE_BSD

#include <dlfcn.h>

void reportKeyRepeatsAsPresses()
{
    auto* display = juce::XWindowSystem::getInstance()->getDisplay();

    if (display == nullptr)
        return;

    // Part of Xlib, which the framework has loaded already but does not bind.
    if (auto* xlib = dlopen ("libX11.so.6", RTLD_LAZY | RTLD_NOLOAD))
    {
        using SetDetectableAutoRepeat = Bool (*) (::Display*, Bool, Bool*);

        if (auto set = reinterpret_cast<SetDetectableAutoRepeat> (dlsym (xlib, "XkbSetDetectableAutoRepeat")))
        {
            juce::XWindowSystemUtilities::ScopedXLock xLock;
            Bool supported = False;
            set (display, True, &supported);
        }

        // RTLD_NOLOAD still took a reference, given back here; the framework's own keeps Xlib
        // loaded.
        dlclose (xlib);
    }
}

#else

void reportKeyRepeatsAsPresses() {}

#endif
