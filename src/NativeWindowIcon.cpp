#include "NativeWindowIcon.h"

#if JUCE_LINUX || JUCE_BSD

// Embedded by the build for the X11 program only.
#include "resource_badge_png.h"

void setNativeWindowIcon (juce::Component& window)
{
    if (auto* peer = window.getPeer())
        peer->setIcon (juce::ImageFileFormat::loadFrom (resource_badge_png, resource_badge_pngSize));
}

#else

void setNativeWindowIcon (juce::Component&) {}

#endif
