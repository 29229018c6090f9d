// The framework floor: a JUCE program whose 600 x 300 window has nothing of its own in it.
// Its window is built the way the program builds its own (native title bar, close button only,
// created once everything is set), minus the panel and the frame-extents request, so what the
// program costs beyond this is its own. The splash stays at the framework's default.

#include <juce_gui_basics/juce_gui_basics.h>

class JuceFloorApplication final : public juce::JUCEApplication
{
public:
    const juce::String getApplicationName() override    { return "OrvelJuceFloor"; }
    const juce::String getApplicationVersion() override { return "1.0.0"; }
    bool moreThanOneInstanceAllowed() override          { return true; }

    void initialise (const juce::String&) override      { window = std::make_unique<Window> (getApplicationName()); }
    void shutdown() override                            { window = nullptr; }
    void systemRequestedQuit() override                 { quit(); }
    void anotherInstanceStarted (const juce::String&) override {}

private:
    class Window final : public juce::DocumentWindow
    {
    public:
        explicit Window (juce::String name)
            : DocumentWindow (name,
                              juce::Desktop::getInstance().getDefaultLookAndFeel()
                                                          .findColour (juce::ResizableWindow::backgroundColourId),
                              DocumentWindow::closeButton,
                              false)
        {
            auto content = std::make_unique<juce::Component>();
            content->setSize (600, 300);

            setUsingNativeTitleBar (true);
            setContentOwned (content.release(), true);
            setResizable (false, false);
            centreWithSize (getWidth(), getHeight());
            addToDesktop();
            setVisible (true);
        }

        void closeButtonPressed() override
        {
            JUCEApplication::getInstance()->systemRequestedQuit();
        }
    };

    std::unique_ptr<Window> window;
};

START_JUCE_APPLICATION (JuceFloorApplication)
