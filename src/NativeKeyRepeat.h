#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** Call once the framework has opened its connection to the display, before any key can
    arrive: from then on a held key reaches the program as one press, repeated presses and
    one release at the end, as on Windows and macOS.

    By default an X server sends a release before each repeated press, and the framework
    tells such a release from a real one only when the press behind it has already been read
    from the connection, which on a busy machine it sometimes has not: a held key then looks
    pressed anew. Other platforms report repeats as presses already, so this does nothing.
*/
void reportKeyRepeatsAsPresses();
