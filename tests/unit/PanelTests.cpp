#include "PanelTestUtils.h"

using namespace PanelTest;

//==============================================================================
TEST (Panel, BuildsItsEightChildrenInCreationOrderWithFixedBounds)
{
    GUI panel;
    EXPECT_EQ (panel.getBounds(), juce::Rectangle<int> (0, 0, 600, 300));
    ASSERT_EQ (panel.getNumChildComponents(), 8);

    // Child order is stacking order: each product link must sit above its tile.
    for (auto index : { vosselTile, trindleTile, kelmoreTile })
        EXPECT_NO_THROW (child<juce::TextButton> (panel, index));
    EXPECT_NO_THROW (child<juce::Label> (panel, osLabel));
    for (auto index : { makerLink, vosselLink, trindleLink, kelmoreLink })
        EXPECT_NO_THROW (child<juce::HyperlinkButton> (panel, index));

    for (int i = 0; i < 8; ++i)
    {
        auto* widget = panel.getChildComponent (i);
        EXPECT_EQ (widget->getBounds(), expectedBounds (i)) << "child " << i;
        EXPECT_TRUE (widget->isVisible()) << "child " << i;
    }

    for (auto [tile, link] : { std::pair { vosselTile, vosselLink }, { trindleTile, trindleLink }, { kelmoreTile, kelmoreLink } })
        EXPECT_TRUE (expectedBounds (tile).contains (expectedBounds (link))) << "link " << link;
}

TEST (Panel, TilesAreCaptionlessBackdropsThatOnlyThePanelListensTo)
{
    GUI panel;
    const std::pair<Child, const char*> tiles[] {
        { vosselTile,  "Download VOSSEL\n VST for Windows x64\n" },
        { trindleTile, "Download TRINDLE VST3\n for Windows x64\n" },
        { kelmoreTile, "Download Kelmore\nVST3\n for Windows x64\n" },
    };

    for (auto [index, tooltip] : tiles)
    {
        auto& tile = child<juce::TextButton> (panel, index);
        EXPECT_EQ (tile.getButtonText(), "");
        EXPECT_EQ (tile.getTooltip(), tooltip);
        EXPECT_EQ (tile.findColour (juce::TextButton::buttonColourId).getARGB(),   0xa7c4783du);
        EXPECT_EQ (tile.findColour (juce::TextButton::buttonOnColourId).getARGB(), 0xffe2aa48u);
        EXPECT_EQ (tile.findColour (juce::TextButton::textColourOffId).getARGB(),  0xffebc371u);
        EXPECT_EQ (tile.findColour (juce::TextButton::textColourOnId).getARGB(),   0xffdfc7adu);
        EXPECT_TRUE (isListening (tile, panel));
    }

    // The links open their pages themselves; the panel must not hear about them.
    for (auto index : { makerLink, vosselLink, trindleLink, kelmoreLink })
        EXPECT_FALSE (isListening (child<juce::HyperlinkButton> (panel, index), panel)) << "link " << index;
}

TEST (Panel, PlatformLineIsAFixedLabelThatCannotBeEdited)
{
    GUI panel;
    auto& label = child<juce::Label> (panel, osLabel);

    EXPECT_EQ (label.getText(), "OS : WINDOWS ");
    auto font = label.getFont();
    EXPECT_EQ (font.getTypefaceName(), "Arial");
    EXPECT_EQ (font.getTypefaceStyle(), "Regular");
    EXPECT_FLOAT_EQ (font.getHeight(), 12.0f);
    EXPECT_EQ (font.getStyleFlags(), juce::Font::plain);
    EXPECT_FLOAT_EQ (font.getExtraKerningFactor(), 0.3f);
    EXPECT_EQ (label.getJustificationType(), juce::Justification (juce::Justification::centredLeft));

    EXPECT_FALSE (label.isEditableOnSingleClick());
    EXPECT_FALSE (label.isEditableOnDoubleClick());
    EXPECT_FALSE (label.doesLossOfFocusDiscardChanges());

    EXPECT_EQ (label.findColour (juce::Label::textColourId).getARGB(),            0xff959595u);
    EXPECT_EQ (label.findColour (juce::TextEditor::textColourId).getARGB(),       0xff000000u);
    EXPECT_EQ (label.findColour (juce::TextEditor::backgroundColourId).getARGB(), 0x002c2b2bu);
    EXPECT_EQ (label.findColour (juce::TextEditor::highlightColourId).getARGB(),  0xbfc4c1b2u);
}

//==============================================================================
static void expectArtworkAt (const juce::Image& rendered, const juce::Image& artwork)
{
    int mismatches = 0;

    for (int y = 0; y < artwork.getHeight() && y < rendered.getHeight(); ++y)
        for (int x = 0; x < artwork.getWidth() && x < rendered.getWidth(); ++x)
            if (rendered.getPixelAt (x, y).getARGB() != artwork.getPixelAt (x, y).getARGB() && mismatches++ < 5)
                ADD_FAILURE() << "pixel " << x << "," << y << " is " << rendered.getPixelAt (x, y).toString()
                              << ", the artwork has " << artwork.getPixelAt (x, y).toString();

    EXPECT_EQ (mismatches, 0);
}

TEST (Panel, PaintDrawsTheArtworkOneToOneOverTheFill)
{
    GUI panel;
    auto artwork = loadArtwork();
    ASSERT_EQ (artwork.getBounds(), juce::Rectangle<int> (0, 0, 600, 300));

    expectArtworkAt (render (panel, false), artwork);
}

TEST (Panel, AtAnotherSizeTheFillCoversEverythingAndTheArtworkStaysPut)
{
    auto artwork = loadArtwork();

    for (auto size : { juce::Point<int> (700, 400), juce::Point<int> (640, 280), juce::Point<int> (500, 250) })
    {
        SCOPED_TRACE (size.toString().toStdString());
        GUI panel;
        panel.setSize (size.x, size.y);
        auto image = render (panel, false);

        expectArtworkAt (image, artwork);

        for (int y = 0; y < size.y; ++y)
            for (int x = 0; x < size.x; ++x)
                if (x >= 600 || y >= 300)
                    ASSERT_EQ (image.getPixelAt (x, y).getARGB(), 0xff222222u) << "at " << x << "," << y;

        for (int i = 0; i < 8; ++i)
            EXPECT_EQ (panel.getChildComponent (i)->getBounds(), expectedBounds (i)) << "child " << i;
    }
}

//==============================================================================
TEST (Panel, DeletingThePanelDeletesEveryChild)
{
    auto panel = std::make_unique<GUI>();
    std::vector<juce::Component::SafePointer<juce::Component>> children;

    for (auto* c : panel->getChildren())
        children.emplace_back (c);

    panel = nullptr;

    for (auto& c : children)
        EXPECT_EQ (c.getComponent(), nullptr);
}
