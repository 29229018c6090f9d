#include "DesktopTestUtils.h"
#include <algorithm>

using namespace PanelTest;

namespace
{
    const juce::KeyPress tab (juce::KeyPress::tabKey);
    const juce::KeyPress shiftTab (juce::KeyPress::tabKey, juce::ModifierKeys::shiftModifier, 0);
    const juce::KeyPress returnKey (juce::KeyPress::returnKey);
    const juce::KeyPress space (juce::KeyPress::spaceKey);

    /** Hands the key to the window as the system's key events would: down, and, for each
        auto-repeat, down again; then up. */
    void pressWithoutRelease (GUI& panel, const juce::KeyPress& key, int repeats = 0)
    {
        for (int i = 0; i <= repeats; ++i)
        {
            panel.getPeer()->handleKeyUpOrDown (true);
            panel.getPeer()->handleKeyPress (key);
        }
    }

    void release (GUI& panel)
    {
        panel.getPeer()->handleKeyUpOrDown (false);
    }

    void press (GUI& panel, const juce::KeyPress& key)
    {
        pressWithoutRelease (panel, key);
        release (panel);
    }

    /** What the browser has been handed once the message loop has had time to hand it more. */
    juce::StringArray urlsAfterAMoment (const StandInBrowser& browser)
    {
        runMessageLoopFor (300);
        return browser.urls();
    }

    /** The focused child's index, or -1 when the panel itself (or nothing of it) has the focus. */
    int focusedChild (GUI& panel)
    {
        return panel.getIndexOfChildComponent (juce::Component::getCurrentlyFocusedComponent());
    }

    /** The colours along the inside edge of a child's bounds, as the panel paints them. */
    std::set<juce::uint32> edgeColours (GUI& panel, int index)
    {
        auto image = render (panel, true);
        auto r = expectedBounds (index);
        std::set<juce::uint32> colours;

        for (int x = r.getX(); x < r.getRight(); ++x)
            for (int y : { r.getY(), r.getBottom() - 1 })
                colours.insert (image.getPixelAt (x, y).getARGB());

        for (int y = r.getY(); y < r.getBottom(); ++y)
            for (int x : { r.getX(), r.getRight() - 1 })
                colours.insert (image.getPixelAt (x, y).getARGB());

        return colours;
    }

    bool isOutlined (GUI& panel, int index)
    {
        auto colour = panel.getChildComponent (index)->findColour (juce::HyperlinkButton::textColourId).getARGB();
        return edgeColours (panel, index) == std::set<juce::uint32> { colour };
    }

    void clickAt (GUI& panel, juce::Point<float> where)
    {
        auto* peer = panel.getPeer();
        auto now = juce::Time::currentTimeMillis();
        peer->handleMouseEvent (juce::MouseInputSource::InputSourceType::mouse, where,
                                juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier), 1.0f, 0.0f, now);
        peer->handleMouseEvent (juce::MouseInputSource::InputSourceType::mouse, where, {}, 0.0f, 0.0f, now + 50);
    }
}

//==============================================================================
TEST (Keyboard, TabAndShiftTabStepThroughTheLinksOnlyInReadingOrderAndRoundAgain)
{
    struct Case { const char* name; juce::KeyPress key; std::vector<int> stops; Products shown = products(); };
    const Case cases[] {
        { "Tab from the window",       tab,      { vosselLink, trindleLink, kelmoreLink, makerLink, vosselLink, trindleLink, kelmoreLink, makerLink, vosselLink } },
        { "Shift+Tab from the window", shiftTab, { makerLink, kelmoreLink, trindleLink, vosselLink, makerLink, kelmoreLink, trindleLink, vosselLink, makerLink } },
        // A product the maker does not have is no stop.
        { "Tab past a product left out",       tab,      { vosselLink, kelmoreLink, makerLink, vosselLink, kelmoreLink }, products ({ 1 }) },
        { "Shift+Tab past a product left out", shiftTab, { makerLink, trindleLink, makerLink, trindleLink }, products ({ 0, 2 }) },
    };

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        PanelOnDesktop window (true, c.shown);
        ASSERT_TRUE (window.panel.hasKeyboardFocus (false)) << "the window did not hand its focus to the panel";

        // Nor is a product the settings leave out.
        auto expectedStops = c.stops;
        expectedStops.erase (std::remove_if (expectedStops.begin(), expectedStops.end(),
                                             [] (int index) { return ! shownChild (index); }),
                             expectedStops.end());

        std::vector<int> stops;
        for (size_t i = 0; i < expectedStops.size(); ++i)
        {
            press (window.panel, c.key);
            stops.push_back (focusedChild (window.panel));
        }

        EXPECT_EQ (stops, expectedStops);
    }

    // Back from the first link to the last, and on from the last to the first.
    PanelOnDesktop window (true);
    press (window.panel, tab);
    press (window.panel, shiftTab);
    EXPECT_EQ (focusedChild (window.panel), makerLink);
    press (window.panel, tab);
    EXPECT_EQ (focusedChild (window.panel), vosselLink);
}

TEST (Keyboard, ReturnOrSpaceOpensTheFocusedLinkOncePerPress)
{
    StandInBrowser browser;
    PanelOnDesktop window (true);

    // Return or space on the window itself opens nothing.
    press (window.panel, returnKey);
    press (window.panel, space);
    EXPECT_EQ (urlsAfterAMoment (browser), juce::StringArray());

    // Each link in reading order, Return and space in turn, round to the first, and back.
    juce::StringArray order;
    for (int product = 0; product < 3; ++product)
        if (shownInSettings (product))
            order.add (productUrl (product));
    order.add (makerUrl());

    std::vector<std::tuple<juce::KeyPress, juce::KeyPress, juce::String>> steps;
    for (int i = 0; i < order.size(); ++i)
        steps.emplace_back (tab, i % 2 == 0 ? returnKey : space, order[i]);
    steps.emplace_back (tab, space, order[0]);
    steps.emplace_back (shiftTab, returnKey, makerUrl());

    juce::StringArray expected;

    for (auto [move, open, url] : steps)
    {
        SCOPED_TRACE (url);
        press (window.panel, move);
        press (window.panel, open);
        expected.add (url);
        EXPECT_EQ (browser.waitForMore (expected.size() - 1), expected);
    }
}

TEST (Keyboard, AHeldKeyOpensTheLinkOnceReturnOnItsPressSpaceOnItsRelease)
{
    struct Case { const char* name; juce::KeyPress key; bool opensBeforeRelease; };
    const Case cases[] {
        { "Return", returnKey, true },
        { "space",  space,     false },
    };

    StandInBrowser browser;
    PanelOnDesktop window (true);
    auto& vossel = child<juce::HyperlinkButton> (window.panel, vosselLink);
    juce::StringArray expected;

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.name);

        // Held for about a second: the first press and twenty auto-repeats.
        for (int held = 0; held < 2; ++held)
        {
            vossel.grabKeyboardFocus();
            ASSERT_EQ (focusedChild (window.panel), vosselLink);
            pressWithoutRelease (window.panel, c.key, 20);
            EXPECT_EQ (urlsAfterAMoment (browser).size(), expected.size() + (c.opensBeforeRelease ? 1 : 0)) << "while held";

            release (window.panel);
            expected.add (productUrl (0));
            EXPECT_EQ (browser.waitForMore (expected.size() - 1), expected) << "after the release";
        }
    }

    // Space let go after the focus has moved on opens nothing, as with a pressed button.
    vossel.grabKeyboardFocus();
    pressWithoutRelease (window.panel, space, 5);
    pressWithoutRelease (window.panel, tab);
    ASSERT_EQ (focusedChild (window.panel), trindleLink);
    release (window.panel);
    EXPECT_EQ (urlsAfterAMoment (browser), expected);
}

TEST (Keyboard, OnlyALinkFocusedByTheKeyboardIsOutlinedInItsColour)
{
    PanelOnDesktop window (true);
    auto& panel = window.panel;
    std::vector<int> links;
    for (auto link : { vosselLink, trindleLink, kelmoreLink, makerLink })
        if (shownChild (link))
            links.push_back (link);

    for (auto link : links)
        EXPECT_FALSE (isOutlined (panel, link)) << "before any key, link " << link;

    for (auto focused : links)
    {
        press (panel, tab);
        ASSERT_EQ (focusedChild (panel), focused);

        for (auto link : links)
            EXPECT_EQ (isOutlined (panel, link), link == focused) << "link " << link << " with " << focused << " focused";
    }

    // A click, even beside the links, hands the focus to the mouse: the outline goes.
    clickAt (panel, { 240.0f, 50.0f });
    for (auto link : links)
        EXPECT_FALSE (isOutlined (panel, link)) << "after a click, link " << link;

    // Focus that did not come from the keyboard shows nothing either.
    child<juce::HyperlinkButton> (panel, trindleLink).grabKeyboardFocus();
    ASSERT_EQ (focusedChild (panel), trindleLink);
    EXPECT_FALSE (isOutlined (panel, trindleLink));
}
