#include "NativeDisplayProblem.h"

#if JUCE_LINUX || JUCE_BSD

namespace
{
    // What the framework loads at run time, before it tries any display, in the order it
    // loads them.
    struct XLibrary
    {
        const char* file;
        const char* debianPackage;
    };

    constexpr XLibrary xLibraries[] { { "libX11.so.6", "libx11-6" }, { "libXext.so.6", "libxext6" } };

    juce::String describeMissingLibrary (const juce::String& applicationName)
    {
        for (auto& library : xLibraries)
        {
            juce::DynamicLibrary loaded;

            // libXext needs libX11, so only the first that fails is known to be missing.
            if (! loaded.open (library.file))
                return applicationName + ": cannot load " + library.file
                     + ", which it needs to show a window on an X display; install the Debian package "
                     + library.debianPackage;
        }

        return {};
    }

    juce::String describeX11DisplayProblem (const juce::String& applicationName)
    {
        if (auto missing = describeMissingLibrary (applicationName); missing.isNotEmpty())
            return missing;

        // The framework opens DISPLAY, or the first local display when that is unset or empty.
        const auto* variable = std::getenv ("DISPLAY");
        const juce::String named (variable != nullptr ? variable : "");
        const auto tried = named.isEmpty() ? juce::String (":0.0") : named;
        const auto why = variable == nullptr ? " (DISPLAY is not set)" : (named.isEmpty() ? " (DISPLAY is empty)" : "");
        const auto cannotOpen = applicationName + ": cannot open the X display \"" + tried + "\"" + why;

        // In a Wayland session it is Xwayland that sets DISPLAY.
        const juce::String wayland (std::getenv ("WAYLAND_DISPLAY"));

        if (named.isEmpty() && wayland.isNotEmpty())
            return cannotOpen + ": the Wayland session \"" + wayland + "\" has no Xwayland, which it needs to show a window";

        return cannotOpen + "; it needs an X server, or Xwayland in a Wayland session";
    }
}

#endif

juce::String describeMissingDisplay (const juce::String& applicationName)
{
    if (juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() != nullptr)
        return {};

   #if JUCE_LINUX || JUCE_BSD
    return describeX11DisplayProblem (applicationName);
   #else
    return applicationName + ": there is no display to show the window on";
   #endif
}
