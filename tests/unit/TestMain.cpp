// On Linux, with the framework's X11 declarations (juce::X11Symbols).
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>

#if JUCE_LINUX
 #include <cstdio>
 #include <cstdlib>

namespace
{
    // A program gets the framework's X error handler, which lets every error pass; these tests
    // are no program to the framework, so Xlib's own handler would end them at the first one.
    // JUCE 8 asks a window for properties by an atom that only a window manager creates, which
    // is None where there is none: that error alone passes, any other still ends the test.
    int onXError (::Display* display, XErrorEvent* event)
    {
        if (event->error_code == BadAtom && event->resourceid == None)
            return 0;

        char text[128] = {};
        juce::X11Symbols::getInstance()->xGetErrorText (display, event->error_code, text, (int) sizeof (text));
        std::fprintf (stderr, "X error: %s, request %d.%d\n", text, event->request_code, event->minor_code);
        std::abort();
    }
}
#endif

// The panel's widgets need the framework's GUI support (message manager, desktop) but no
// window, so these tests run without a display; those that open one run inside an X server.
int main (int argc, char** argv)
{
    ::testing::InitGoogleTest (&argc, argv);
    juce::ScopedJuceInitialiser_GUI framework;

   #if JUCE_LINUX
    // Loaded now rather than when a window first needs them, so that the handler is Xlib's.
    if (auto* x11 = juce::X11Symbols::getInstance(); x11->loadAllSymbols())
        x11->xSetErrorHandler (onXError);
   #endif

    return RUN_ALL_TESTS();
}
