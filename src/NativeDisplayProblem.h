#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** Nothing when the framework found a display to show a window on; otherwise the one line
    that says why not. On X11 that line names the cause: the Xlib libraries the framework
    loads at run time are missing, the session is Wayland's without Xwayland, or the display
    named (or the first local one) cannot be opened.
*/
juce::String describeMissingDisplay (const juce::String& applicationName);
