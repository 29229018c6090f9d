#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** The one line that says why the framework found no X display to show a window on: the
    Xlib libraries it loads at run time are missing, the session is Wayland's without
    Xwayland, or the display named (or the first local one) cannot be opened.
*/
juce::String describeLinuxDisplayProblem (const juce::String& applicationName);
