#include "PanelTestUtils.h"

namespace juce { bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages); }

using namespace PanelTest;

// A component has an accessibility handler only once it is in a window on the desktop, so
// these tests need an X server: run through tests/window/in_xvfb.py.
namespace
{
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

        /** Runs the message loop until the browser has been handed one more URL, or a while has passed. */
        juce::StringArray waitForMore (int count) const
        {
            for (auto end = juce::Time::getMillisecondCounter() + 5000; juce::Time::getMillisecondCounter() < end;)
            {
                if (urls().size() > count)
                    break;

                if (! juce::dispatchNextMessageOnSystemQueue (true))
                    juce::Thread::sleep (5);
            }

            // Anything that would come twice comes within this moment.
            for (auto end = juce::Time::getMillisecondCounter() + 300; juce::Time::getMillisecondCounter() < end;)
                if (! juce::dispatchNextMessageOnSystemQueue (true))
                    juce::Thread::sleep (5);

            return urls();
        }

    private:
        juce::File dir { juce::File::createTempFile ("orvel-browser") };
        juce::File log { dir.getChildFile ("urls.log") };
    };

    /** The panel as a window of its own on the desktop (never shown). */
    struct PanelOnDesktop
    {
        PanelOnDesktop()   { panel.addToDesktop (0); }

        juce::AccessibilityHandler* handlerOf (int index)
        {
            return panel.getChildComponent (index)->getAccessibilityHandler();
        }

        GUI panel;
    };
}

//==============================================================================
TEST (Accessibility, TilesAreHiddenFromTheTree)
{
    PanelOnDesktop window;
    auto* panelHandler = window.panel.getAccessibilityHandler();
    ASSERT_NE (panelHandler, nullptr);

    for (auto index : { vosselTile, trindleTile, kelmoreTile })
        EXPECT_EQ (window.handlerOf (index), nullptr) << "tile " << index;

    // What a screen reader finds below the panel: the platform line and the four links.
    std::set<juce::AccessibilityHandler*> expected;
    for (auto index : { osLabel, makerLink, vosselLink, trindleLink, kelmoreLink })
        expected.insert (window.handlerOf (index));

    auto children = panelHandler->getChildren();
    EXPECT_EQ (std::set<juce::AccessibilityHandler*> (children.begin(), children.end()), expected);
}

TEST (Accessibility, PlatformLineIsStaticText)
{
    PanelOnDesktop window;
    auto* label = window.handlerOf (osLabel);
    ASSERT_NE (label, nullptr);

    // Windows UI Automation and macOS both present a label as static text.
    EXPECT_EQ (label->getRole(), juce::AccessibilityRole::label);
    EXPECT_EQ (label->getTitle(), "OS : WINDOWS ");
    EXPECT_FALSE (label->isIgnored());
    EXPECT_FALSE (label->getActions().contains (juce::AccessibilityActionType::press));
}

TEST (Accessibility, EachLinkIsNamedByItsCaptionAndItsPressOpensExactlyItsPage)
{
    const std::tuple<Child, const char*, const char*> links[] {
        { vosselLink,  "VOSSEL VST3",  ORVEL_EXPECT_VOSSEL_URL },
        { trindleLink, "TRINDLE VST3", ORVEL_EXPECT_TRINDLE_URL },
        { kelmoreLink, "KELMORE VST3", ORVEL_EXPECT_KELMORE_URL },
        { makerLink,   "OrvelAudio",   ORVEL_EXPECT_MAKER_URL },
    };

    StandInBrowser browser;
    PanelOnDesktop window;
    juce::StringArray expected;

    for (auto [index, caption, url] : links)
    {
        SCOPED_TRACE (caption);
        auto* link = window.handlerOf (index);
        ASSERT_NE (link, nullptr);

        EXPECT_EQ (link->getRole(), juce::AccessibilityRole::hyperlink);
        EXPECT_EQ (link->getTitle(), caption);
        EXPECT_FALSE (link->isIgnored());

        EXPECT_TRUE (link->getActions().invoke (juce::AccessibilityActionType::press));
        expected.add (url);
        EXPECT_EQ (browser.waitForMore (expected.size() - 1), expected);
    }
}
