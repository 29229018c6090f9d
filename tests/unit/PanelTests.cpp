/*
 * Builds the plug-in's panel in memory, without a window, and checks its children, its painting,
 * its clean-up and the measuring of its texts. What the panel should show comes from expected(),
 * which reads the settings' JSON file, and from the artwork file, so the header compiled into the
 * panel is not compared with itself. The tests reach a child by its index through child(), which
 * throws if the type there differs, so they depend on the order in which the panel adds its
 * children. Painting is judged by pixels: widgets and panel are drawn into images that start
 * transparent, and the alpha left there counts as ink.
 */
#include "PanelTestUtils.h"

using namespace PanelTest;

//==============================================================================
TEST (Panel, BuildsItsEightChildrenInCreationOrderWithFixedBounds)
{
    GUI panel;
    EXPECT_EQ (panel.getBounds(), juce::Rectangle<int> (0, 0, 600, 300));
    // Fatal, because the loop over the children below dereferences what getChildComponent returns,
    // which is null for an index past the last child.
    ASSERT_EQ (panel.getNumChildComponents(), 8);

    // Child order is stacking order: each product link must sit above its tile.
    for (auto index : { vosselTile, trindleTile, kelmoreTile })
        EXPECT_NO_THROW (child<juce::TextButton> (panel, index));
    // The cast tells the kinds of button apart too: TextButton and HyperlinkButton share only the
    // base Button, so a tile and a link that changed places would throw here.
    EXPECT_NO_THROW (child<juce::Label> (panel, osLabel));
    for (auto index : { makerLink, vosselLink, trindleLink, kelmoreLink })
        EXPECT_NO_THROW (child<juce::HyperlinkButton> (panel, index));

    // Bounds are checked for hidden children as well: a product without a caption in the settings
    // hides its tile and link but must not move them.
    for (int i = 0; i < 8; ++i)
    {
        auto* widget = panel.getChildComponent (i);
        EXPECT_EQ (widget->getBounds(), expectedBounds (i)) << "child " << i;
        EXPECT_EQ (widget->isVisible(), shownChild (i)) << "child " << i;
    }

    // Compares the table with itself, which is enough since the loop above has tied the panel to
    // it. For the first product the tile spans x 6 to 156 and y 70 to 102, the link x 13 to 149
    // and y 76 to 95.
    for (auto [tile, link] : { std::pair { vosselTile, vosselLink }, { trindleTile, trindleLink }, { kelmoreTile, kelmoreLink } })
        EXPECT_TRUE (expectedBounds (tile).contains (expectedBounds (link))) << "link " << link;
}

TEST (Panel, AProductLeftOutLeavesItsPlaceEmptyAndTheOthersWhereTheyStand)
{
    for (auto leftOut : { std::vector<int> { 0 }, { 1 }, { 2 }, { 0, 2 } })
    {
        SCOPED_TRACE ("left out: product " + std::to_string (leftOut.front() + 1) + (leftOut.size() > 1 ? " and more" : ""));
        // products() takes an initializer list, which cannot be made from a vector at run time, so
        // each length is written out. A case with three products left out would need a branch of
        // its own, or its third would be dropped.
        GUI panel (leftOut.size() == 1 ? products ({ leftOut[0] }) : products ({ leftOut[0], leftOut[1] }));
        ASSERT_EQ (panel.getNumChildComponents(), 8);

        for (int product = 0; product < 3; ++product)
        {
            // A product the settings themselves leave without a caption stays hidden in every
            // round, so the test holds for a maker with fewer than three products.
            const auto shown = std::find (leftOut.begin(), leftOut.end(), product) == leftOut.end()
                                 && shownInSettings (product);
            // Adding the product's number works because the enum lists the three tiles in a row
            // from 0 and the three links in a row from 5, both in product order.
            auto& tile = child<juce::TextButton> (panel, vosselTile + product);
            auto& link = child<juce::HyperlinkButton> (panel, vosselLink + product);
            EXPECT_EQ (tile.isVisible(), shown) << "tile " << product;
            EXPECT_EQ (link.isVisible(), shown) << "link " << product;
            // Accessibility and keyboard focus are flags apart from visibility in the framework,
            // so hiding a link does not change them and each is checked by itself.
            EXPECT_EQ (link.isAccessible(), shown) << "link " << product;
            EXPECT_EQ (link.getWantsKeyboardFocus(), shown) << "link " << product;
            EXPECT_EQ (tile.getBounds(), expectedBounds (vosselTile + product));
            EXPECT_EQ (link.getBounds(), expectedBounds (vosselLink + product));
        }

        EXPECT_TRUE (child<juce::HyperlinkButton> (panel, makerLink).isVisible());
        EXPECT_TRUE (child<juce::Label> (panel, osLabel).isVisible());
    }
}

TEST (Panel, TilesAreCaptionlessBackdropsThatOnlyThePanelListensTo)
{
    GUI panel;
    const auto& texts = expected().texts;
    const std::pair<Child, juce::String> tiles[] {
        { vosselTile, texts[0] }, { trindleTile, texts[1] }, { kelmoreTile, texts[2] },
    };

    for (auto [index, tooltip] : tiles)
    {
        auto& tile = child<juce::TextButton> (panel, index);
        EXPECT_EQ (tile.getButtonText(), "");
        EXPECT_EQ (tile.getTooltip(), tooltip);
        // The first two digits are the alpha: 0xa7 is 167 of 255, so the tile's normal colour is
        // about two thirds opaque, while the other three are fully so.
        EXPECT_EQ (tile.findColour (juce::TextButton::buttonColourId).getARGB(),   0xa7c4783du);
        EXPECT_EQ (tile.findColour (juce::TextButton::buttonOnColourId).getARGB(), 0xffe2aa48u);
        EXPECT_EQ (tile.findColour (juce::TextButton::textColourOffId).getARGB(),  0xffebc371u);
        EXPECT_EQ (tile.findColour (juce::TextButton::textColourOnId).getARGB(),   0xffdfc7adu);
        // The panel is passed as a Button::Listener and looked up in the button's private list, so
        // this sees the registration itself without having to click.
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

    EXPECT_EQ (label.getText(), expected().platformLine);
    auto font = label.getFont();
    // This is the name the font asks for, not the face that draws it: the panel's look and feel
    // may answer "Arial" with its compiled-in typeface.
    EXPECT_EQ (font.getTypefaceName(), "Arial");
    EXPECT_EQ (font.getTypefaceStyle(), "Regular");
    EXPECT_FLOAT_EQ (font.getHeight(), 12.0f);
    EXPECT_EQ (font.getStyleFlags(), juce::Font::plain);
    // The factor is a share of the font's height, so at height 12 each letter is followed by 0.3 *
    // 12 = 3.6 pixels of spacing.
    EXPECT_FLOAT_EQ (font.getExtraKerningFactor(), 0.3f);
    EXPECT_EQ (label.getJustificationType(), juce::Justification (juce::Justification::centredLeft));

    EXPECT_FALSE (label.isEditableOnSingleClick());
    EXPECT_FALSE (label.isEditableOnDoubleClick());
    EXPECT_FALSE (label.doesLossOfFocusDiscardChanges());

    EXPECT_EQ (label.findColour (juce::Label::textColourId).getARGB(),            0xff959595u);
    EXPECT_EQ (label.findColour (juce::TextEditor::textColourId).getARGB(),       0xff000000u);
    // Alpha 0 makes this background fully transparent, whatever its other digits say, but the
    // comparison still pins all of them.
    EXPECT_EQ (label.findColour (juce::TextEditor::backgroundColourId).getARGB(), 0x002c2b2bu);
    EXPECT_EQ (label.findColour (juce::TextEditor::highlightColourId).getARGB(),  0xbfc4c1b2u);
}

//==============================================================================
static void expectArtworkAt (const juce::Image& rendered, const juce::Image& artwork)
{
    // Counts every differing pixel but describes only the first five: the increment stands last in
    // the condition, so it runs just for a pixel that differs, and the old values 0 to 4 pass the
    // test.
    int mismatches = 0;

    // Only the area both images share is compared, so a panel smaller than the artwork is checked
    // against the artwork's top left part.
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
    // Needed because expectArtworkAt ignores whatever one image has beyond the other: a smaller
    // artwork would pass with part of the panel unchecked.
    ASSERT_EQ (artwork.getBounds(), juce::Rectangle<int> (0, 0, 600, 300));

    expectArtworkAt (render (panel, false), artwork);
}

TEST (Panel, AtAnotherSizeTheFillCoversEverythingAndTheArtworkStaysPut)
{
    auto artwork = loadArtwork();

    // Larger both ways, wider but lower, and smaller both ways. At 640 by 280 only columns 600 to
    // 639 must show the fill; at 500 by 250 no pixel lies outside the artwork, so that round
    // checks just the cropping and the children.
    for (auto size : { juce::Point<int> (700, 400), juce::Point<int> (640, 280), juce::Point<int> (500, 250) })
    {
        SCOPED_TRACE (size.toString().toStdString());
        GUI panel;
        panel.setSize (size.x, size.y);
        auto image = render (panel, false);

        expectArtworkAt (image, artwork);

        // The image starts transparent, so a pixel the panel failed to paint would read 0 and not
        // the opaque fill.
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
    // A SafePointer turns null when its component is deleted, so it can be asked after the panel
    // has gone, where a plain pointer would dangle.
    std::vector<juce::Component::SafePointer<juce::Component>> children;

    for (auto* c : panel->getChildren())
        children.emplace_back (c);

    // The framework's Component destructor only detaches children and does not delete them, so the
    // panel has to do that itself.
    panel = nullptr;

    for (auto& c : children)
        EXPECT_EQ (c.getComponent(), nullptr);
}

TEST (Panel, MakerLinkGrowsToTheLeftToFitItsNameUpToTheArtworksVersionMark)
{
    GUI panel; // whose typeface is the default one while it lives, as when the panel measures

    // The ink of <name> drawn by a link of <width>: a link too narrow cuts its text short.
    const auto inkOf = [] (const juce::String& name, int width)
    {
        juce::HyperlinkButton link (name, juce::URL());
        link.setSize (width, 16);
        juce::Image image (juce::Image::ARGB, width, 16, true);
        juce::Graphics g (image);
        link.paintEntireComponent (g, true);

        // Sums alpha instead of counting pixels, so partly covered edges weigh in, and where the
        // text lies in the link does not. At most 400 * 16 * 255 = 1,632,000, well within an int.
        int ink = 0;
        for (int y = 0; y < image.getHeight(); ++y)
            for (int x = 0; x < image.getWidth(); ++x)
                ink += image.getPixelAt (x, y).getAlpha();
        return ink;
    };

    EXPECT_EQ (GUI::makerLinkBoundsFor ("OrvelAudio"), juce::Rectangle<int> (528, 272, 64, 16));

    // The last name has letters beyond ASCII, which a juce::String takes from bytes only when told
    // that they are UTF-8.
    const juce::String companies[] { "Example Plugins", "Smith & Sons Audio",
                                     juce::CharPointer_UTF8 ("Zo\xc3\xab \xc3\x85ngstr\xc3\xb6m Klangwerkstatt") };

    for (auto& company : companies)
    {
        SCOPED_TRACE (company);
        const auto bounds = GUI::makerLinkBoundsFor (company);
        // The right edge stays at 528 + 64 = 592, so a longer name can only move the left one,
        // down to 396: at most 196 pixels of width.
        EXPECT_EQ (bounds.getRight(), 592);
        EXPECT_EQ (bounds.getY(), 272);
        EXPECT_EQ (bounds.getHeight(), 16);
        EXPECT_LT (bounds.getX(), 528);
        EXPECT_GE (bounds.getX(), 396) << "over the version mark";
        // 400 pixels is over twice the widest link allowed, so it serves as the uncut drawing to
        // compare with.
        EXPECT_EQ (inkOf (company, bounds.getWidth()), inkOf (company, 400)) << "the name is cut";
    }

    // A name too long for the room stops at the version mark.
    EXPECT_EQ (GUI::makerLinkBoundsFor ("The Very Long Name Of A Plug-in Company Limited").getX(), 396);
}

TEST (Panel, TheMeasureOfEachTextOfTheSettingsIsWhatThePanelPaints)
{
    // The columns the link or label paints ink in: the underline spans a link's whole caption.
    const auto inkOf = [] (juce::Component& widget)
    {
        juce::Image image (juce::Image::ARGB, widget.getWidth(), widget.getHeight(), true);
        juce::Graphics g (image);
        widget.paintEntireComponent (g, true);

        juce::Range<int> ink;
        // The first inked column has to start the range: joined to the empty one, it would stretch
        // the ink back to column 0. The threshold of 64 passes over faint edge pixels.
        for (int x = 0; x < image.getWidth(); ++x)
            for (int y = 0; y < image.getHeight(); ++y)
                if (image.getPixelAt (x, y).getAlpha() > 64)
                    ink = ink.isEmpty() ? juce::Range<int> (x, x + 1) : ink.getUnionWith (x);
        return ink;
    };

    struct Case { const char* text; bool cut; };
    const Case captions[] { { "VOSSEL VST3", false }, { "Arbor Synth 2", false },
                            { "Arbor Synth Deluxe Edition VST3 x64", true }, { "WWWWWWWWWWWWWWW", true } };

    for (auto& c : captions)
    {
        SCOPED_TRACE (c.text);
        auto shown = products();
        shown[0].caption = c.text;
        GUI panel (shown);
        const auto fit = GUI::fitOfProductCaption (c.text);
        EXPECT_EQ (fit.isCut(), c.cut);
        // A link's caption has no middle way: it is cut exactly when it is wider than its room,
        // unlike the platform line below.
        EXPECT_EQ (fit.width > fit.room, c.cut);
        EXPECT_FLOAT_EQ (fit.room, 134.0f);

        // A cut caption ends in its dots, at most a letter and the dots short of its room.
        const auto ink = inkOf (child<juce::HyperlinkButton> (panel, vosselLink));
        // With a room of 134, the ink of a cut caption must be longer than 116 and, by the check
        // after this, no longer than 135.
        if (c.cut)
            EXPECT_GT ((float) ink.getLength(), fit.room - 18.0f);
        else
            EXPECT_NEAR ((float) ink.getLength(), fit.width, 2.0f);
        EXPECT_LE ((float) ink.getLength(), fit.room + 1.0f);
    }

    // The label squeezes a line a little too long, or breaks it onto a second line, and cuts
    // only what does not fit even so.
    enum Kind { fits, squeezed, cut };
    const std::pair<const char*, Kind> lines[] { { "OS : MACOS ", fits }, { "FOR WINDOWS 10/11", squeezed },
                                                 { "FOR WINDOWS 10 AND 11, 64-BIT ONLY, EVERY EDITION, HOME AND PRO ALIKE", cut } };

    for (auto& [text, kind] : lines)
    {
        SCOPED_TRACE (text);
        const auto fit = GUI::fitOfPlatformLine (text);
        EXPECT_EQ (fit.isCut(), kind == cut);
        // A squeezed line is wider than its room and yet not cut, so width and isCut() are checked
        // separately.
        EXPECT_EQ (fit.width > fit.room, kind != fits);
        EXPECT_FLOAT_EQ (fit.room, 126.0f);

        GUI panel;
        auto& label = child<juce::Label> (panel, osLabel);
        // The panel took its platform line from the settings, so the text is replaced on the label
        // itself, which keeps the panel's font, border and size.
        label.setText (text, juce::dontSendNotification);
        const auto ink = inkOf (label);
        // Inside the label's border; the width counts the spacing after the last letter too,
        // which paints nothing.
        const auto spacing = label.getFont().getExtraKerningFactor() * label.getFont().getHeight();
        EXPECT_GE (ink.getStart(), label.getBorderSize().getLeft());
        EXPECT_LE ((float) ink.getEnd(), (float) label.getBorderSize().getLeft() + fit.room + 1.0f);
        // A blank at the end, as in "OS : MACOS ", paints nothing, so the line is measured without
        // it, less the 3.6 pixels after its last letter. The other kinds must fill more than 126 -
        // 18 = 108 pixels.
        if (kind == fits)
            EXPECT_NEAR ((float) ink.getLength(), GUI::fitOfPlatformLine (juce::String (text).trimEnd()).width - spacing, 2.0f);
        else
            EXPECT_GT ((float) ink.getLength(), fit.room - 18.0f);
    }
}
