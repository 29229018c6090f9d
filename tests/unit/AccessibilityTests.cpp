#include "DesktopTestUtils.h"

using namespace PanelTest;

//==============================================================================
TEST (Accessibility, TilesAreHiddenFromTheTree)
{
    PanelOnDesktop window;
    auto* panelHandler = window.panel.getAccessibilityHandler();
    ASSERT_NE (panelHandler, nullptr);

    for (auto index : { vosselTile, trindleTile, kelmoreTile })
        EXPECT_EQ (window.handlerOf (index), nullptr) << "tile " << index;

    // What a screen reader finds below the panel, in the order it reads them: the platform
    // line, then the links in reading order.
    std::vector<juce::AccessibilityHandler*> expected;
    for (auto index : { osLabel, vosselLink, trindleLink, kelmoreLink, makerLink })
        expected.push_back (window.handlerOf (index));

    EXPECT_EQ (panelHandler->getChildren(), expected);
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

TEST (Accessibility, EachLinkIsNamedByItsCaptionSaysWhatItIsForAndItsPressOpensExactlyItsPage)
{
    // The tiles' texts, which the screen reader does not reach, on one line.
    const std::tuple<Child, const char*, const char*, const char*> links[] {
        { vosselLink,  "VOSSEL VST3",  "Download VOSSEL VST for Windows x64",   ORVEL_EXPECT_VOSSEL_URL },
        { trindleLink, "TRINDLE VST3", "Download TRINDLE VST3 for Windows x64", ORVEL_EXPECT_TRINDLE_URL },
        { kelmoreLink, "KELMORE VST3", "Download Kelmore VST3 for Windows x64", ORVEL_EXPECT_KELMORE_URL },
        { makerLink,   "OrvelAudio",   "Visit OrvelAudio's product page",       ORVEL_EXPECT_MAKER_URL },
    };

    StandInBrowser browser;
    PanelOnDesktop window;
    juce::StringArray expected;

    for (auto [index, caption, purpose, url] : links)
    {
        SCOPED_TRACE (caption);
        auto* link = window.handlerOf (index);
        ASSERT_NE (link, nullptr);

        EXPECT_EQ (link->getRole(), juce::AccessibilityRole::hyperlink);
        EXPECT_EQ (link->getTitle(), caption);
        EXPECT_EQ (link->getDescription(), purpose);
        EXPECT_FALSE (link->isIgnored());

        EXPECT_TRUE (link->getActions().invoke (juce::AccessibilityActionType::press));
        expected.add (url);
        EXPECT_EQ (browser.waitForMore (expected.size() - 1), expected);
    }
}
