#include "BuildSettings.h"
#include "GUI.h"
#include "NativeApplicationStart.h"
#include "NativeDisplayProblem.h"
#include "NativeEventQueueWatch.h"
#include "NativeKeyRepeat.h"
#include "NativeWindowIcon.h"
#include "NativeWindowPlacement.h"

//==============================================================================
class OrvelDownloaderApplication final : public juce::JUCEApplication
{
public:
    OrvelDownloaderApplication() = default;

    const juce::String getApplicationName() override       { return BuildSettings::applicationName; }
    const juce::String getApplicationVersion() override    { return BuildSettings::applicationVersion; }

    // Every start opens its own window; copies never talk to each other.
    bool moreThanOneInstanceAllowed() override             { return true; }

    //==============================================================================
    void initialise (const juce::String&) override
    {
        // Without a display the framework would go on to place the window on a screen that
        // does not exist, and crash.
        if (const auto problem = describeMissingDisplay (getApplicationName()); problem.isNotEmpty())
        {
            std::fprintf (stderr, "%s\n", problem.toRawUTF8());
            setApplicationReturnValue (1);
            quit();
            return;
        }

        mainWindow = std::make_unique<MainWindow> (getApplicationName());
    }

    void shutdown() override
    {
        mainWindow = nullptr;
    }

    //==============================================================================
    // Logging off, shutting down or the macOS quit command all end up here.
    void systemRequestedQuit() override
    {
        quit();
    }

    // On macOS the system calls this to open a file or URL in the running copy: nothing to do.
    void anotherInstanceStarted (const juce::String&) override {}

    //==============================================================================
    class MainWindow final : public juce::DocumentWindow
    {
    public:
        explicit MainWindow (juce::String name)
            : DocumentWindow (name,
                              juce::Desktop::getInstance().getDefaultLookAndFeel()
                                                          .findColour (juce::ResizableWindow::backgroundColourId),
                              DocumentWindow::closeButton,
                              false)
        {
            // The native window is created only once its title bar, size and place are
            // final: creating it first makes X11 build it three times and map it at
            // 128 x 128 in the corner before it moves.
            setUsingNativeTitleBar (true);
            auto panel = std::make_unique<GUI>();
            auto& content = *panel;
            setContentOwned (panel.release(), true);
            setResizable (false, false);
            // The window passes its keyboard focus to the panel, which takes Tab to the links.
            setWantsKeyboardFocus (false);
            centreWithSize (getWidth(), getHeight());
            addToDesktop();
            // Each X call made while the window is built comes before it is shown and before
            // the event queue watch exists.
            reportKeyRepeatsAsPresses();
            setNativeWindowIcon (*this);
            // Where the window manager works out where the window goes, the picture the first
            // paint draws is decoded meanwhile; with nothing to wait for, it is left to that paint.
            placeContentExactly (*this, [this, &content]
            {
                if (auto* peer = getPeer())
                    content.prepareToPaintAt ((float) peer->getPlatformScaleFactor());
            });
            eventQueueWatch = std::make_unique<NativeEventQueueWatch> (*this);
            setVisible (true);
        }

        ~MainWindow() override = default;

        // The window itself stays until shutdown() deletes it.
        void closeButtonPressed() override
        {
            JUCEApplication::getInstance()->systemRequestedQuit();
        }

    private:
        // Goes before the window leaves the desktop, which the base class sees to.
        std::unique_ptr<NativeEventQueueWatch> eventQueueWatch;

        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MainWindow)
    };

private:
    std::unique_ptr<MainWindow> mainWindow;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (OrvelDownloaderApplication)
};

//==============================================================================
START_ORVEL_APPLICATION (OrvelDownloaderApplication)
