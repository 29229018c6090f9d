/*
 * Checks that a panel whose artwork cannot be decoded falls back to a plain fill and stays usable.
 * One test renders the panel without its children, then checks their bounds, visibility and link
 * targets; the other renders it with them and looks for a tile over the fill.
 */
#include "PanelTestUtils.h"

using namespace PanelTest;

// This binary's panel was built with artwork bytes that do not decode.
TEST (BrokenArtwork, PanelShowsOnlyItsFillWithEveryWidgetInPlace)
{
    GUI panel;
    auto image = render (panel, false);

    // An assertion, so the first wrong pixel ends the test instead of reporting thousands.
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
            ASSERT_EQ (image.getPixelAt (x, y).getARGB(), 0xff222222u) << "at " << x << "," << y;

    // Has to stop the test on failure: the loop below dereferences each child, and
    // getChildComponent gives null past the end.
    ASSERT_EQ (panel.getNumChildComponents(), 8);

    for (int i = 0; i < 8; ++i)
    {
        EXPECT_EQ (panel.getChildComponent (i)->getBounds(), expectedBounds (i)) << "child " << i;
        EXPECT_EQ (panel.getChildComponent (i)->isVisible(), shownChild (i)) << "child " << i;
    }

    const std::pair<Child, const char*> targets[] { { makerLink,   makerUrl() },
                                                    { vosselLink,  productUrl (0) },
                                                    { trindleLink, productUrl (1) },
                                                    { kelmoreLink, productUrl (2) } };

    for (auto [index, url] : targets)
        EXPECT_EQ (child<juce::HyperlinkButton> (panel, index).getURL().toString (false), url) << "link " << index;
}

TEST (BrokenArtwork, WidgetsStillPaintOverTheFill)
{
    GUI panel;
    auto image = render (panel, true);

    // The tiles' translucent backing shows where they stand.
    auto tileCentre = expectedBounds (vosselTile).getTopLeft() + juce::Point<int> (3, 3);
    // The sampled point is 3 pixels in from the tile's top-left corner; any colour but the bare
    // fill passes.
    EXPECT_NE (image.getPixelAt (tileCentre.x, tileCentre.y).getARGB(), 0xff222222u);
}
