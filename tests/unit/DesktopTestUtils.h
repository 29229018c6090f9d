#pragma once

#include "MessageLoopTestUtils.h"
#include "PanelTestUtils.h"
#include "NativeEventQueueWatch.h"

// The panel in a window on the desktop, where it has keyboard focus and accessibility
// handlers, so these tests need an X server: run through tests/window/in_xvfb.py.
namespace PanelTest
{
    using MessageLoopTest::runMessageLoopFor;
    using MessageLoopTest::runMessageLoopUntil;

    /** Stands in for the browser: xdg-open, first on PATH, records each URL it is handed. */
    class StandInBrowser final
    {
    public:
        StandInBrowser()
        {
            dir.createDirectory();
            // Unix line ends: a carriage return would end up in the interpreter's name.
            dir.getChildFile ("xdg-open").replaceWithText ("#!/bin/sh\nprintf '%s\\n' \"$*\" >> \"" + log.getFullPathName() + "\"\n",
                                                           false, false, "\n");
            dir.getChildFile ("xdg-open").setExecutePermission (true);
            setenv ("PATH", (dir.getFullPathName() + ":" + juce::SystemStats::getEnvironmentVariable ("PATH", "/usr/bin:/bin")).toRawUTF8(), 1);
        }

        ~StandInBrowser()  { dir.deleteRecursively(); }

        juce::StringArray urls() const
        {
            juce::StringArray lines;
            lines.addLines (log.loadFileAsString());
            lines.removeEmptyStrings();
            return lines;
        }

        /** Runs the message loop until the browser has been handed more than count URLs, then a
            moment longer, in which anything that would come twice comes too. */
        juce::StringArray waitForMore (int count) const
        {
            runMessageLoopUntil ([&] { return urls().size() > count; });
            runMessageLoopFor (300);
            return urls();
        }

    private:
        juce::File dir { juce::File::createTempFile ("orvel-browser") };
        juce::File log { dir.getChildFile ("urls.log") };

        JUCE_DECLARE_NON_COPYABLE (StandInBrowser)
    };

    /** The panel as a window of its own on the desktop, not shown unless asked. */
    struct PanelOnDesktop
    {
        explicit PanelOnDesktop (bool shown = false, const Products& shownProducts = products())
            : panel (shownProducts)
        {
            panel.addToDesktop (0);

            if (shown)
            {
                // As in the program, the panel takes the keyboard focus when the window's focus
                // event is handled; with no window manager the window asks for the X focus itself.
                // Taken here directly, the focus would be pulled back from wherever a test had
                // moved it once that event was handled, at a moment the load decides.
                watch = std::make_unique<NativeEventQueueWatch> (panel);
                panel.setVisible (true);
                runMessageLoopUntil ([this] { panel.getPeer()->toFront (true); return panel.hasKeyboardFocus (true); });
            }
        }

        juce::AccessibilityHandler* handlerOf (int index)
        {
            return panel.getChildComponent (index)->getAccessibilityHandler();
        }

        GUI panel;
        // Handles the X events that Xlib's own calls leave in its queue, as the program's window
        // does; goes before the window leaves the desktop.
        std::unique_ptr<NativeEventQueueWatch> watch;
    };
}
