#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>

// The panel's widgets need the framework's GUI support (message manager, desktop) but no
// window, so these tests run without a display.
int main (int argc, char** argv)
{
    ::testing::InitGoogleTest (&argc, argv);
    juce::ScopedJuceInitialiser_GUI framework;
    return RUN_ALL_TESTS();
}
