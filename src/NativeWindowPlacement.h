#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** Call between adding a top-level window with a native title bar to the desktop and
    showing it, so that its content area, not the window manager's frame around it, appears
    where the window was placed.

    On X11 the framework learns the size of the frame only once the window is on screen,
    and until then asks for the frame's corner to go where the content should be: the
    content appears a title bar's height below centre, or moves there when the framework
    corrects itself. Asking the window manager for the frame's size before the window is
    shown avoids both; the window is painted once before it is shown too, as the framework's
    first paint moves it again. Other platforms know their frame in advance, so this does
    nothing.

    whileWaiting is called while the window manager works out its answer, when there is one
    to wait for: work the window needs before its first paint anyway can go there.
*/
void placeContentExactly (juce::Component& window, const std::function<void()>& whileWaiting);
