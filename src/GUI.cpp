#include "GUI.h"
#include "PackedPicture.h"
#include "resource_GUI_orveldownloaderImageBg_png.h"
#include "resource_GUI_scaledArtwork.h"

namespace
{
    constexpr int panelWidth  = 600;
    constexpr int panelHeight = 300;

    const juce::Colour fillColour        { 0xff222222 };
    const juce::Colour productLinkColour { 0xffe2b360 };
    const juce::Colour makerLinkColour   { 0xffffae59 };

    // A scale comes from a dpi or a setting; closer than this, two are the same.
    constexpr float sameScale = 0.001f;

    int physicalSize (int logical, float scale)
    {
        return (int) std::ceil ((float) logical * scale - sameScale);
    }

    /** For each pixel of a row or column reduced by `ratio`: the source pixels it covers and how
        much of each, as fractions of the whole. */
    struct AreaWeights
    {
        AreaWeights (int sourceSize, int size, double ratio)
        {
            for (int i = 0; i < size; ++i)
            {
                const auto from = std::min ((double) sourceSize, i * ratio);
                const auto to   = std::min ((double) sourceSize, (i + 1) * ratio);
                first.push_back ((int) from);
                begin.push_back ((int) weights.size());

                for (auto s = (int) from; s < to; ++s)
                    weights.push_back ((float) ((std::min (to, s + 1.0) - std::max (from, (double) s)) / (to - from)));

                end.push_back ((int) weights.size());
            }
        }

        // Pixel i takes weights[begin[i]] of source pixel first[i], the next weight of the next
        // source pixel, and so on up to end[i].
        std::vector<int> first, begin, end;
        std::vector<float> weights;
    };

    /** The picture reduced to width x height, where a source pixel spans `ratio` of the result's
        (>= 1): each pixel the average of the source area it covers, so no detail is skipped. */
    juce::Image reduceByAreaAveraging (const juce::Image& picture, int width, int height, double ratio)
    {
        const auto source = picture.convertedToFormat (juce::Image::RGB);
        const juce::Image::BitmapData in (source, juce::Image::BitmapData::readOnly);
        const AreaWeights columns (in.width, width, ratio), rows (in.height, height, ratio);
        const auto channels = in.pixelStride;

        juce::Image result (juce::Image::RGB, width, height, false);
        const juce::Image::BitmapData out (result, juce::Image::BitmapData::writeOnly);
        jassert (out.pixelStride == channels);

        // Row by row, so only two rows are held beside the pictures: each source row reduced
        // across, then added in with its share of the result's row.
        std::vector<float> across ((size_t) (width * channels)), sum (across.size());

        for (int y = 0; y < height; ++y)
        {
            std::fill (sum.begin(), sum.end(), 0.0f);

            for (auto s = rows.first[(size_t) y], r = rows.begin[(size_t) y]; r < rows.end[(size_t) y]; ++s, ++r)
            {
                const auto* line = in.getLinePointer (s);

                for (int x = 0; x < width; ++x)
                    for (int c = 0; c < channels; ++c)
                    {
                        float value = 0.0f;
                        for (auto sx = columns.first[(size_t) x], w = columns.begin[(size_t) x]; w < columns.end[(size_t) x]; ++sx, ++w)
                            value += columns.weights[(size_t) w] * line[sx * channels + c];
                        across[(size_t) (x * channels + c)] = value;
                    }

                for (size_t i = 0; i < sum.size(); ++i)
                    sum[i] += rows.weights[(size_t) r] * across[i];
            }

            auto* line = out.getLinePointer (y);
            for (size_t i = 0; i < sum.size(); ++i)
                line[i] = (juce::uint8) juce::jlimit (0, 255, juce::roundToInt (sum[i]));
        }

        return result;
    }

    /** The smallest picture at least as large as the scale needs, else the largest there is;
        nullptr when there are none. */
    const ScaledArtwork* scaledArtworkFor (float scale)
    {
        const ScaledArtwork* source = nullptr;
        const ScaledArtwork* largest = nullptr;

        for (const auto& candidate : scaledArtwork)
        {
            if (largest == nullptr || candidate.scale > largest->scale)
                largest = &candidate;

            if (candidate.scale >= scale - sameScale && (source == nullptr || candidate.scale < source->scale))
                source = &candidate;
        }

        return source != nullptr ? source : largest;
    }

    /** The picture made for exactly this scale, which is drawn as it inflates; nullptr when
        there is none. */
    const ScaledArtwork* scaledArtworkMadeFor (float scale)
    {
        const auto* source = scaledArtworkFor (scale);
        return source != nullptr && std::abs (source->scale - scale) <= sameScale ? source : nullptr;
    }

    juce::String fromSettings (const char* text)
    {
        return juce::String::fromUTF8 (text);
    }

    // The maker link ends where the sample's does and grows to the left for a longer name, as
    // far as the artwork's version mark allows.
    constexpr int makerLinkRight = 592, makerLinkLeftmost = 396, makerLinkMinimumWidth = 64;

    // The platform line's box, in which the label draws its text inside its border.
    const juce::Rectangle<int> platformLineBounds { 312, 8, 136, 27 };

    juce::Font platformLineFont()
    {
       #if JUCE_MAJOR_VERSION >= 8
        const juce::Font font (juce::FontOptions ("Arial", 12.0f, juce::Font::plain));
       #else
        // JUCE 7 has no FontOptions; JUCE 8 deprecates every other way to name a font.
        const juce::Font font ("Arial", 12.0f, juce::Font::plain);
       #endif
        return font.withTypefaceStyle ("Regular").withExtraKerningFactor (0.3f);
    }

    // A link draws its caption in the framework's 14 px underlined font made 0.7 of its height,
    // inset by a pixel on either side.
    constexpr float linkFontProportion = 0.7f;
    constexpr int productLinkWidth = 136, productLinkHeight = 19, makerLinkHeight = 16;

    juce::Font linkFont (int height)
    {
       #if JUCE_MAJOR_VERSION >= 8
        return juce::Font (juce::FontOptions ((float) height * linkFontProportion, juce::Font::underlined));
       #else
        return juce::Font ((float) height * linkFontProportion, juce::Font::underlined);
       #endif
    }

    juce::String visibleCharacters (const juce::String& text)
    {
        juce::String visible;
        for (auto c : text)
            if (! juce::CharacterFunctions::isWhitespace (c))
                visible << juce::String::charToString (c);
        return visible;
    }

    /** <text>'s fit against what <arranged> holds of it, as the framework laid it out to paint. */
    GUI::Fit fitOf (const juce::String& text, const juce::GlyphArrangement& arranged, const juce::Font& font, float room)
    {
        juce::String painted;
        for (auto& glyph : arranged)
            painted << juce::String::charToString (glyph.getCharacter());

        const auto visible = visibleCharacters (text), visiblePainted = visibleCharacters (painted);
        GUI::Fit fit;
       #if JUCE_MAJOR_VERSION >= 8
        fit.width = juce::GlyphArrangement::getStringWidth (font, text);
       #else
        fit.width = font.getStringWidthFloat (text);
       #endif
        fit.room = room;
        fit.characters = visible.length();
        // A cut text ends in three dots that stand for the rest.
        fit.charactersShown = visiblePainted == visible ? fit.characters : juce::jmax (0, visiblePainted.length() - 3);
        return fit;
    }

    // The tiles' line breaks shape a tooltip; read aloud, the text is one line.
    juce::String asOneLine (const juce::String& text)
    {
        auto words = juce::StringArray::fromTokens (text, " \t\r\n", {});
        words.removeEmptyStrings();
        return words.joinIntoString (" ");
    }
}

//==============================================================================
GUI::GUI()
    : GUI ({ BuildSettings::products[0], BuildSettings::products[1], BuildSettings::products[2] })
{
}

GUI::GUI (const std::array<BuildSettings::Product, 3>& products)
{
   #if ORVEL_EMBEDDED_TYPEFACE
    juce::LookAndFeel::setDefaultLookAndFeel (&lookAndFeel);
   #endif

    const auto& [vossel, trindle, kelmore] = products;

    // Each tile says what its link downloads, in its tooltip.
    vosselTile  = createTile (fromSettings (vossel.text),  { 6, 70,  150, 32 });
    trindleTile = createTile (fromSettings (trindle.text), { 6, 128, 150, 32 });
    kelmoreTile = createTile (fromSettings (kelmore.text), { 6, 184, 150, 32 });

    // Names the platform whose downloads the links open.
    osLabel = std::make_unique<juce::Label> (juce::String(), juce::translate (fromSettings (BuildSettings::platformLine)));
    addAndMakeVisible (*osLabel);
    osLabel->setFont (platformLineFont());
    osLabel->setJustificationType (juce::Justification::centredLeft);
    osLabel->setEditable (false, false, false);
    osLabel->setColour (juce::Label::textColourId, juce::Colour (0xff959595));
    osLabel->setColour (juce::TextEditor::textColourId, juce::Colour (0xff000000));
    osLabel->setColour (juce::TextEditor::backgroundColourId, juce::Colour (0x002c2b2b));
    osLabel->setColour (juce::TextEditor::highlightColourId, juce::Colour (0xbfc4c1b2));
    osLabel->setBounds (platformLineBounds);

    // What a screen reader says each link is for: the tiles, which say it on screen, are
    // hidden from it.
    const auto company = fromSettings (BuildSettings::companyName);
    const auto makerPurpose = juce::translate ("Visit the product page of COMPANY").replace ("COMPANY", company);

    makerLink   = createLink (company, BuildSettings::makerLink, makerPurpose,
                              makerLinkColour, makerLinkBoundsFor (company));
    vosselLink  = createLink (fromSettings (vossel.caption),  vossel.link,  juce::translate (fromSettings (vossel.text)),
                              productLinkColour, { 13, 76, productLinkWidth, productLinkHeight });
    trindleLink = createLink (fromSettings (trindle.caption), trindle.link, juce::translate (fromSettings (trindle.text)),
                              productLinkColour, { 12, 135, productLinkWidth, productLinkHeight });
    kelmoreLink = createLink (fromSettings (kelmore.caption), kelmore.link, juce::translate (fromSettings (kelmore.text)),
                              productLinkColour, { 12, 190, productLinkWidth, productLinkHeight });

    // A product the maker does not have leaves its place empty: the others stay where they are,
    // and neither the keyboard nor a screen reader stops there.
    for (auto [product, tile, link] : { std::tuple { &vossel, vosselTile.get(), vosselLink.get() },
                                        std::tuple { &trindle, trindleTile.get(), trindleLink.get() },
                                        std::tuple { &kelmore, kelmoreTile.get(), kelmoreLink.get() } })
    {
        if (*product->caption == 0)
        {
            tile->setVisible (false);
            link->setVisible (false);
            link->setAccessible (false);
            link->setWantsKeyboardFocus (false);
        }
    }

    // The links are the only stops: the window hands the panel its focus, and the panel
    // keeps Tab among its own children.
    setWantsKeyboardFocus (true);
    setFocusContainerType (FocusContainerType::keyboardFocusContainer);
    addMouseListener (this, true);

    // It paints every pixel of itself, so the window need not paint its background beneath.
    setOpaque (true);
    setSize (panelWidth, panelHeight);
}

GUI::~GUI()
{
    linkFocusedByKeyboard = nullptr;
    vosselTile  = nullptr;
    trindleTile = nullptr;
    kelmoreTile = nullptr;
    osLabel     = nullptr;
    makerLink   = nullptr;
    vosselLink  = nullptr;
    trindleLink = nullptr;
    kelmoreLink = nullptr;

    // The look and feel may go while it is the default: the framework holds it by a weak
    // reference and falls back to its own. Handing the default back explicitly would restyle
    // and repaint the closing window.
}

//==============================================================================
void GUI::paint (juce::Graphics& g)
{
    // Filling beneath an opaque picture that covers the whole panel would only cost the first
    // frame time; the fill shows where there is no picture, or the panel is larger than it.
    const auto fillUnlessCovered = [this, &g] (const juce::Image& picture)
    {
        if (! picture.isValid() || picture.hasAlphaChannel() || getWidth() > panelWidth || getHeight() > panelHeight)
            g.fillAll (fillColour);
    };

    // Opaque black so the picture is drawn at full opacity and untinted.
    g.setColour (juce::Colours::black);

    // A screen that scales the window gets the picture made for its scale, pixel for pixel:
    // the 1x picture stretched would blur every edge.
    if (const auto scale = g.getInternalContext().getPhysicalPixelScaleFactor(); scale > 1.0f + sameScale)
    {
        // Made for this scale: drawn as it is inflated, and not kept.
        if (const auto* source = scaledArtworkMadeFor (scale))
        {
            const PackedPicture picture (source->data, (size_t) source->size);

            if (picture.isValid() && picture.getWidth() >= physicalSize (panelWidth, scale)
                 && picture.getHeight() >= physicalSize (panelHeight, scale))
            {
                if (getWidth() > panelWidth || getHeight() > panelHeight)
                    g.fillAll (fillColour);

                picture.drawOneToOne (g, scale, fillColour);
                return;
            }
        }

        if (const auto& picture = backgroundForScale (scale); picture.isValid())
        {
            fillUnlessCovered (picture);

            if (picture.getWidth() >= physicalSize (panelWidth, scale))
            {
                // One picture pixel to one screen pixel, which the renderer copies straight.
                juce::Graphics::ScopedSaveState state (g);
                g.setImageResamplingQuality (juce::Graphics::lowResamplingQuality);
                g.drawImageTransformed (picture, juce::AffineTransform::scale (1.0f / scale));
            }
            else
            {
                // Beyond the largest picture: the least stretch there is.
                g.drawImage (picture, 0, 0, panelWidth, panelHeight,
                             0, 0, picture.getWidth(), picture.getHeight(), false);
            }

            return;
        }
    }

    prepareToPaintAt (1.0f);
    fillUnlessCovered (cachedBackground);

    if (cachedBackground.isValid())
        g.drawImage (cachedBackground,
                     0, 0, panelWidth, panelHeight,
                     0, 0, cachedBackground.getWidth(), cachedBackground.getHeight(),
                     false);
}

void GUI::prepareToPaintAt (float physicalScale)
{
    if (physicalScale > 1.0f + sameScale)
    {
        // A picture made for the scale is drawn as it is inflated; any other is made now.
        if (scaledArtworkMadeFor (physicalScale) == nullptr)
            backgroundForScale (physicalScale);

        return;
    }

    // The cache keys the picture by the array's address, so it is decoded once per run.
    if (cachedBackground.isNull())
        cachedBackground = juce::ImageCache::getFromMemory (resource_GUI_orveldownloaderImageBg_png,
                                                            resource_GUI_orveldownloaderImageBg_pngSize);
}

const juce::Image& GUI::backgroundForScale (float scale)
{
    if (std::abs (scale - scaledBackgroundScale) <= sameScale)
        return scaledBackground;

    scaledBackgroundScale = scale;
    const auto* source = scaledArtworkFor (scale);

    // Only the picture this scale needs is decoded, outside the image cache, so the source of a
    // reduction is let go as soon as it is reduced.
    auto picture = source != nullptr ? PackedPicture (source->data, (size_t) source->size).decode()
                                     : juce::Image();

    if (picture.isValid() && source->scale > scale + sameScale)
        picture = reduceByAreaAveraging (picture, physicalSize (panelWidth, scale), physicalSize (panelHeight, scale),
                                         source->scale / scale);

    scaledBackground = picture;
    return scaledBackground;
}

void GUI::resized() {}

void GUI::buttonClicked (juce::Button*) {}

void GUI::repaintAreaOf (const juce::HyperlinkButton& link)
{
    // The renderer ends a translucent fill 1/256 of a pixel short at the right edge of the area
    // it repaints, a column one level darker than the first paint left it: a link inside a tile
    // is repainted with the whole tile, so that edge falls beside the tile, never within it.
    auto area = link.getBounds();

    for (auto* tile : { vosselTile.get(), trindleTile.get(), kelmoreTile.get() })
        if (tile != nullptr && tile->isVisible() && tile->getBounds().intersects (area))
            area = area.getUnion (tile->getBounds());

    repaint (area);
}

//==============================================================================
bool GUI::keyPressed (const juce::KeyPress& key)
{
    if (! key.isKeyCode (juce::KeyPress::tabKey))
        return false;

    const auto links = linksInReadingOrder();
    const auto focused = links.indexOf (dynamic_cast<juce::HyperlinkButton*> (getCurrentlyFocusedComponent()));
    const auto count = links.size();
    const auto backwards = key.getModifiers().isShiftDown();
    // From the panel itself the first step lands on the first or the last link.
    const auto from = focused >= 0 ? focused : (backwards ? count : -1);
    showKeyboardFocusOn (links[(from + (backwards ? count - 1 : 1)) % count]);
    return true;
}

bool GUI::linkKeyPressed (const juce::KeyPress& key, juce::Button& link)
{
    // Any modifiers, as the link's own handling of Return allows.
    if (key.isKeyCode (juce::KeyPress::returnKey))
    {
        if (! std::exchange (returnHeld, true))
            link.triggerClick();

        return true;
    }

    if (key == juce::KeyPress (juce::KeyPress::spaceKey))
    {
        if (! std::exchange (spaceHeld, true))
            linkPressedBySpace = &link;

        return true;
    }

    return false;
}

bool GUI::keyStateChanged (bool isKeyDown)
{
    if (isKeyDown)
        return false;

    if (returnHeld && ! juce::KeyPress::isKeyCurrentlyDown (juce::KeyPress::returnKey))
        returnHeld = false;

    if (spaceHeld && ! juce::KeyPress::isKeyCurrentlyDown (juce::KeyPress::spaceKey))
    {
        spaceHeld = false;
        auto* link = linkPressedBySpace.getComponent();
        linkPressedBySpace = nullptr;

        // Like a pressed button, a link that has lost the focus before space is let go opens nothing.
        if (link != nullptr && link->hasKeyboardFocus (false))
        {
            link->triggerClick();
            return true;
        }
    }

    return false;
}

void GUI::focusOfChildComponentChanged (FocusChangeType)
{
    // The link that lost the focus and the one that took it have repainted themselves; so
    // may a link as the panel closes.
    for (auto* link : { vosselLink.get(), trindleLink.get(), kelmoreLink.get() })
        if (link != nullptr)
            repaintAreaOf (*link);

    // The focus has left the window: keys let go elsewhere are never reported here.
    if (! hasKeyboardFocus (true))
    {
        returnHeld = spaceHeld = false;
        linkPressedBySpace = nullptr;
    }
}

void GUI::paintOverChildren (juce::Graphics& g)
{
    // Inside the link's bounds, so the link's own repaint on gaining or losing focus redraws it.
    if (linkFocusedByKeyboard != nullptr && linkFocusedByKeyboard->hasKeyboardFocus (false))
    {
        g.setColour (linkFocusedByKeyboard->findColour (juce::HyperlinkButton::textColourId));
        g.drawRect (linkFocusedByKeyboard->getBounds(), 1);
    }
}

void GUI::mouseDown (const juce::MouseEvent&)
{
    showKeyboardFocusOn (nullptr);
}

juce::Array<juce::HyperlinkButton*> GUI::linksInReadingOrder() const
{
    juce::Array<juce::HyperlinkButton*> links;

    for (auto* link : { vosselLink.get(), trindleLink.get(), kelmoreLink.get(), makerLink.get() })
        if (link->isVisible())
            links.add (link);

    return links;
}

void GUI::showKeyboardFocusOn (juce::HyperlinkButton* link)
{
    if (linkFocusedByKeyboard != nullptr)
        repaintAreaOf (*linkFocusedByKeyboard);

    linkFocusedByKeyboard = link;

    if (link != nullptr)
        link->grabKeyboardFocus();
}

//==============================================================================
std::unique_ptr<juce::TextButton> GUI::createTile (const juce::String& tooltip, juce::Rectangle<int> bounds)
{
    auto tile = std::make_unique<juce::TextButton>();
    addAndMakeVisible (*tile);
    // Decoration only: no keyboard stop, and nothing a screen reader should announce.
    tile->setWantsKeyboardFocus (false);
    tile->setAccessible (false);
    tile->setTooltip (juce::translate (tooltip));
    tile->setButtonText (juce::String());
    tile->addListener (this);
    tile->setColour (juce::TextButton::buttonColourId,   juce::Colour (0xa7c4783d));
    tile->setColour (juce::TextButton::buttonOnColourId, juce::Colour (0xffe2aa48));
    tile->setColour (juce::TextButton::textColourOffId,  juce::Colour (0xffebc371));
    tile->setColour (juce::TextButton::textColourOnId,   juce::Colour (0xffdfc7ad));
    tile->setBounds (bounds);
    return tile;
}

std::unique_ptr<juce::HyperlinkButton> GUI::createLink (const juce::String& caption, const BuildSettings::Link& target,
                                                        const juce::String& purpose,
                                                        juce::Colour colour, juce::Rectangle<int> bounds)
{
    auto text = juce::translate (caption);
    // Unparsed, so the browser gets the address exactly as the maker wrote it: parsing would
    // decode and re-encode its query and fragment.
    auto link = std::make_unique<juce::HyperlinkButton> (text, juce::URL::createWithoutParsing (fromSettings (target.url)));
    addAndMakeVisible (*link);
    // Replaces the button's own tooltip, which would otherwise show the URL in every build.
    link->setTooltip (juce::translate (fromSettings (target.tooltip)));
    link->setButtonText (text);
    link->setColour (juce::HyperlinkButton::textColourId, colour);
    link->setBounds (bounds);
    link->setDescription (asOneLine (purpose));
    link->addKeyListener (&linkKeyListener);
    // Its hover and press repaint it, and with it its tile.
    link->onStateChange = [this, &l = *link] { repaintAreaOf (l); };
    return link;
}

juce::Rectangle<int> GUI::makerLinkBoundsFor (const juce::String& companyName)
{
    constexpr int top = 272;
    const auto needed = (int) std::ceil (fitOfCompanyName (companyName).width) + 4;
    const auto width = juce::jlimit (makerLinkMinimumWidth, makerLinkRight - makerLinkLeftmost, needed);
    return { makerLinkRight - width, top, width, makerLinkHeight };
}

//==============================================================================
// Each as the framework paints it: a link's drawText, the label's drawFittedText.
GUI::Fit GUI::fitOfProductCaption (const juce::String& caption)
{
    const auto font = linkFont (productLinkHeight);
    const auto room = (float) (productLinkWidth - 2);
    juce::GlyphArrangement arranged;
    arranged.addCurtailedLineOfText (font, caption, 0.0f, 0.0f, room, true);
    return fitOf (caption, arranged, font, room);
}

GUI::Fit GUI::fitOfCompanyName (const juce::String& companyName)
{
    const auto font = linkFont (makerLinkHeight);
    const auto room = (float) (makerLinkRight - makerLinkLeftmost - 2);
    juce::GlyphArrangement arranged;
    arranged.addCurtailedLineOfText (font, companyName, 0.0f, 0.0f, room, true);
    return fitOf (companyName, arranged, font, room);
}

GUI::Fit GUI::fitOfPlatformLine (const juce::String& line)
{
    // The label squeezes its text, or breaks it onto a second line, before it cuts it.
    juce::Label label;
    const auto area = label.getBorderSize().subtractedFrom (platformLineBounds.withZeroOrigin());
    const auto font = platformLineFont();
    juce::GlyphArrangement arranged;
    arranged.addFittedText (font, line, 0.0f, 0.0f, (float) area.getWidth(), (float) area.getHeight(),
                            juce::Justification::centredLeft,
                            juce::jmax (1, (int) ((float) area.getHeight() / font.getHeight())),
                            label.getMinimumHorizontalScale());
    return fitOf (line, arranged, font, (float) area.getWidth());
}
