#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** Gives a top-level window the program's badge as its icon; call once the window is on the
    desktop. Windows takes a window's icons from the executable and macOS from the bundle, so
    there this does nothing; on X11 the window carries the badge itself.
*/
void setNativeWindowIcon (juce::Component& window);
