/*
 * Checks what the panel offers a screen reader: which children have accessibility handlers, in
 * what order, and with what role, title, description and press action. Each test puts a panel on
 * the desktop without showing it, since a component has a handler only once it belongs to a native
 * window. Wanted texts come from expected(), and shownChild() drops the links the settings leave
 * out, so the tests hold for other link sets too.
 */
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
        if (shownChild (index))
            expected.push_back (window.handlerOf (index));

    // Compares handler pointers in order, so an extra, missing or misplaced child fails.
    EXPECT_EQ (panelHandler->getChildren(), expected);

    // A product the maker does not have leaves nothing for a screen reader to find.
    PanelOnDesktop fewer (false, products ({ 1 }));
    // Products count from 0, so leaving out 1 removes trindleLink.
    EXPECT_EQ (fewer.handlerOf (trindleLink), nullptr);
    std::vector<juce::AccessibilityHandler*> fewerExpected;
    // shownChild() is not told which products this window was given, so trindleLink is left out of
    // the list by hand.
    for (auto index : { osLabel, vosselLink, kelmoreLink, makerLink })
        if (shownChild (index))
            fewerExpected.push_back (fewer.handlerOf (index));
    EXPECT_EQ (fewer.panel.getAccessibilityHandler()->getChildren(), fewerExpected);
}

TEST (Accessibility, PlatformLineIsStaticText)
{
    PanelOnDesktop window;
    auto* label = window.handlerOf (osLabel);
    ASSERT_NE (label, nullptr);

    // Windows UI Automation and macOS both present a label as static text.
    EXPECT_EQ (label->getRole(), juce::AccessibilityRole::label);
    EXPECT_EQ (label->getTitle(), expected().platformLine);
    EXPECT_FALSE (label->isIgnored());
    EXPECT_FALSE (label->getActions().contains (juce::AccessibilityActionType::press));
}

TEST (Accessibility, EachLinkIsNamedByItsCaptionSaysWhatItIsForAndItsPressOpensExactlyItsPage)
{
    // The tiles' texts, which the screen reader does not reach, on one line.
    const auto& settings = expected();
    const auto oneLine = [] (const juce::String& text)
    {
        // Splits at spaces and line breaks; "a\n b" gives "a", "" and "b", and dropping the empty
        // piece makes it "a b".
        auto words = juce::StringArray::fromTokens (text, " \n", {});
        words.removeEmptyStrings();
        return words.joinIntoString (" ");
    };

    const std::tuple<Child, juce::String, juce::String, juce::String> links[] {
        { vosselLink,  settings.captions[0], oneLine (settings.texts[0]),                   settings.urls[0] },
        { trindleLink, settings.captions[1], oneLine (settings.texts[1]),                   settings.urls[1] },
        { kelmoreLink, settings.captions[2], oneLine (settings.texts[2]),                   settings.urls[2] },
        { makerLink,   settings.company,     "Visit the product page of " + settings.company, settings.makerUrl },
    };

    // Must exist before the first press, because its constructor puts the recording xdg-open first
    // on PATH.
    StandInBrowser browser;
    PanelOnDesktop window;
    // Hides the expected() function from here on; settings was fetched above.
    juce::StringArray expected;

    for (auto [index, caption, purpose, url] : links)
    {
        if (! shownChild (index))
        {
            // Nothing is added to expected for a link left out, so its size still matches the
            // number of URLs opened.
            EXPECT_EQ (window.handlerOf (index), nullptr) << "link " << index;
            continue;
        }

        SCOPED_TRACE (caption);
        auto* link = window.handlerOf (index);
        ASSERT_NE (link, nullptr);

        EXPECT_EQ (link->getRole(), juce::AccessibilityRole::hyperlink);
        EXPECT_EQ (link->getTitle(), caption);
        EXPECT_EQ (link->getDescription(), purpose);
        EXPECT_FALSE (link->isIgnored());

        EXPECT_TRUE (link->getActions().invoke (juce::AccessibilityActionType::press));
        expected.add (url);
        // The new URL is already in the list, so size() - 1 is the count before this press: the
        // second link waits for more than 1. Comparing the whole list also catches a page opened
        // twice.
        EXPECT_EQ (browser.waitForMore (expected.size() - 1), expected);
    }
}
