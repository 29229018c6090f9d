#include "PanelTestUtils.h"
#include "resource_makersTypeface.h"

#include <set>

using namespace PanelTest;

// The Linux program draws its text with a typeface compiled in from the font file below.
namespace
{
    juce::Typeface::Ptr typefaceFromFontFile()
    {
        juce::MemoryBlock data;
        if (! juce::File (ORVEL_PANEL_FONT).loadFileAsData (data))
            throw std::runtime_error ("cannot read " ORVEL_PANEL_FONT);
        return juce::Typeface::createSystemTypefaceFor (data.getData(), data.getSize());
    }

    juce::Image draw (const juce::String& text, const juce::Font& font)
    {
        juce::Image image (juce::Image::ARGB, 700, 40, true);
        juce::Graphics g (image);
        g.setColour (juce::Colours::white);
        g.setFont (font);
        g.drawText (text, image.getBounds().toFloat(), juce::Justification::centredLeft, false);
        return image;
    }

    int countDifferentPixels (const juce::Image& a, const juce::Image& b)
    {
        int different = 0;
        for (int y = 0; y < a.getHeight(); ++y)
            for (int x = 0; x < a.getWidth(); ++x)
                different += a.getPixelAt (x, y) != b.getPixelAt (x, y) ? 1 : 0;
        return different;
    }

    int countInkedPixels (const juce::Image& image)
    {
        return countDifferentPixels (image, juce::Image (juce::Image::ARGB, image.getWidth(), image.getHeight(), true));
    }

    /** Whether a face has a glyph of its own for a character: one it lacks draws the ".notdef"
        box, as a character of the last private-use plane does. */
    bool hasGlyph (juce::Typeface& face, juce::juce_wchar c)
    {
        auto outline = [&face] (juce::juce_wchar ch)
        {
            juce::Array<int> glyphs;
            juce::Array<float> offsets;
            face.getGlyphPositions (juce::String::charToString (ch), glyphs, offsets);
            juce::Path path;
            if (! glyphs.isEmpty())
                face.getOutlineForGlyph (glyphs.getFirst(), path);
            return path.toString() + " " + juce::String (offsets.size() > 1 ? offsets[1] : 0.0f);
        };

        return outline (c) != outline (0x10fffd);
    }

    /** How far the pen moves past a character, followed by another (or by none) in a face. */
    float advance (juce::Typeface& face, juce::juce_wchar c, juce::juce_wchar next)
    {
        juce::Array<int> glyphs;
        juce::Array<float> offsets;
        face.getGlyphPositions (juce::String::charToString (c) + (next != 0 ? juce::String::charToString (next) : juce::String()),
                                glyphs, offsets);
        return offsets[1];
    }

    juce::String printableAscii()
    {
        juce::String text;
        for (juce::juce_wchar c = ' '; c <= '~'; ++c)
            text << juce::String::charToString (c);
        return text;
    }
}

//==============================================================================
TEST (EmbeddedTypeface, IsTheDefaultLookAndFeelForThePanelsLifetime)
{
    auto isPanels = [] { return dynamic_cast<PanelLookAndFeel*> (&juce::LookAndFeel::getDefaultLookAndFeel()) != nullptr; };
    EXPECT_FALSE (isPanels());

    {
        GUI panel;
        EXPECT_TRUE (isPanels());

        // Same colours as the framework's own default, which the window reads before the panel exists.
        juce::LookAndFeel_V4 framework;
        for (auto id : { (int) juce::ResizableWindow::backgroundColourId, (int) juce::HyperlinkButton::textColourId,
                         (int) juce::TextButton::buttonColourId, (int) juce::Label::textColourId })
            EXPECT_EQ (juce::LookAndFeel::getDefaultLookAndFeel().findColour (id), framework.findColour (id)) << id;

        auto& label = child<juce::Label> (panel, osLabel);
        auto& link = child<juce::HyperlinkButton> (panel, vosselLink);
        EXPECT_EQ (label.getFont().getTypefacePtr()->getName(), "DejaVu Sans");
        EXPECT_EQ (label.getFont().getTypefacePtr(), link.getLookAndFeel().getTypefaceForFont (juce::Font (14.0f)));
    }

    EXPECT_FALSE (isPanels());
}

TEST (EmbeddedTypeface, ServesOnlyPlainSansSerifAndArial)
{
    const std::pair<juce::Font, bool> cases[] {
        { juce::Font (14.0f),                                                   true },
        { juce::Font (14.0f, juce::Font::underlined),                           true },
        { juce::Font ("Arial", 12.0f, juce::Font::plain).withTypefaceStyle ("Regular"), true },
        { juce::Font (14.0f, juce::Font::bold),                                 false },
        { juce::Font ("Arial", 12.0f, juce::Font::italic),                      false },
        { juce::Font (juce::Font::getDefaultMonospacedFontName(), 12.0f, 0),    false },
        { juce::Font ("DejaVu Serif", 12.0f, juce::Font::plain),                false },
    };

    PanelLookAndFeel lookAndFeel;
    auto embedded = lookAndFeel.getTypefaceForFont (juce::Font (12.0f));

    for (auto& [font, served] : cases)
    {
        EXPECT_EQ (PanelLookAndFeel::isServedByEmbeddedTypeface (font), served) << font.toString();
        EXPECT_EQ (lookAndFeel.getTypefaceForFont (font) == embedded, served) << font.toString();
    }
}

TEST (EmbeddedTypeface, DrawsTextPixelForPixelAsTheFontFileDoes)
{
    auto fileFace = typefaceFromFontFile();
    ASSERT_NE (fileFace, nullptr);

    PanelLookAndFeel lookAndFeel;
    juce::LookAndFeel::setDefaultLookAndFeel (&lookAndFeel);

    struct Case { juce::String text; float height; float kerning; int styleFlags; };
    const Case cases[] {
        { "OS : WINDOWS ", 12.0f, 0.3f, juce::Font::plain },       // the platform line
        { "VOSSEL VST3",   14.0f, 0.0f, juce::Font::underlined },  // a link, as the framework draws it
        { "OrvelAudio",    14.0f, 0.0f, juce::Font::underlined },
        { printableAscii(), 12.0f, 0.0f, juce::Font::plain },
        // Pairs whose kerning is easy to lose in either order.
        { "AVATAR Ty To LT VA AV Yo oY W. .W", 18.0f, 0.0f, juce::Font::plain },
    };

    for (auto& c : cases)
    {
        auto compiled = juce::Font ("Arial", c.height, c.styleFlags).withExtraKerningFactor (c.kerning);
        ASSERT_EQ (compiled.getTypefacePtr()->getName(), "DejaVu Sans");

        auto fromFile = juce::Font (fileFace).withHeight (c.height).withExtraKerningFactor (c.kerning);
        fromFile.setUnderline ((c.styleFlags & juce::Font::underlined) != 0);

        EXPECT_NEAR (compiled.getStringWidthFloat (c.text), fromFile.getStringWidthFloat (c.text), 1.0e-3f) << c.text;
        EXPECT_FLOAT_EQ (compiled.getAscent(), fromFile.getAscent()) << c.text;

        auto drawn = draw (c.text, compiled);
        EXPECT_GT (countInkedPixels (drawn), 0) << c.text;
        EXPECT_EQ (countDifferentPixels (drawn, draw (c.text, fromFile)), 0) << c.text;
    }

    juce::LookAndFeel::setDefaultLookAndFeel (nullptr);
}

TEST (EmbeddedTypeface, HoldsEveryCharacterOfTheTextsThatItsFontHas)
{
    auto fileFace = typefaceFromFontFile();
    ASSERT_NE (fileFace, nullptr);

    // The build makes the typeface from every value of the settings, as its reader handed them
    // over: each platform's texts, the copyright and the source contact too.
    juce::StringArray buildTexts;
    const auto json = juce::JSON::parse (juce::File (ORVEL_SETTINGS_JSON));
    if (auto* values = json.getDynamicObject())
        for (auto& value : values->getProperties())
            buildTexts.add (value.value.toString());
    ASSERT_FALSE (buildTexts.isEmpty()) << "cannot read " ORVEL_SETTINGS_JSON;
    buildTexts = juce::StringArray::fromLines (buildTexts.joinIntoString ("\n"));

    PanelLookAndFeel build;
    PanelLookAndFeel makers (resource_makersTypeface, (size_t) resource_makersTypefaceSize);

    struct Case { const char* what; PanelLookAndFeel& lookAndFeel; juce::StringArray texts; };
    const Case cases[] {
        { "the settings' texts", build, buildTexts },
        { "a maker's accents, dash and CJK (tests/unit/MakersTexts.txt)", makers,
          juce::StringArray::fromLines (juce::File (ORVEL_MAKERS_TEXTS).loadFileAsString().trimEnd()) },
    };

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        std::set<juce::juce_wchar> wanted;
        for (juce::juce_wchar ch = ' '; ch <= '~'; ++ch)
            wanted.insert (ch);

        for (auto& text : c.texts)
            for (auto t = text.getCharPointer(); ! t.isEmpty();)
                if (auto ch = t.getAndAdvance(); ch > '~' && hasGlyph (*fileFace, ch))
                    wanted.insert (ch);

        const auto& held = c.lookAndFeel.getCompiledInCharacters();
        EXPECT_EQ (std::set<juce::juce_wchar> (held.begin(), held.end()), wanted);

        // So a text of them is drawn as the font file draws it, in one face. The framework keeps
        // the typefaces it was given by name, whichever look and feel gave them.
        juce::LookAndFeel::setDefaultLookAndFeel (&c.lookAndFeel);
        juce::Typeface::clearTypefaceCache();
        for (auto& text : c.texts)
        {
            auto allHeld = true;
            for (auto t = text.getCharPointer(); ! t.isEmpty();)
                allHeld = wanted.count (t.getAndAdvance()) > 0 && allHeld;

            if (! allHeld)
                continue;

            auto compiled = juce::Font ("Arial", 14.0f, juce::Font::plain);
            auto fromFile = juce::Font (fileFace).withHeight (14.0f);
            EXPECT_NEAR (compiled.getStringWidthFloat (text), fromFile.getStringWidthFloat (text), 1.0e-3f) << text;
            EXPECT_EQ (countDifferentPixels (draw (text, compiled), draw (text, fromFile)), 0) << text;
        }
        juce::LookAndFeel::setDefaultLookAndFeel (nullptr);
        juce::Typeface::clearTypefaceCache();
    }

    // The CJK the font lacks is not there to be taken from the system.
    EXPECT_FALSE (makers.getCompiledInCharacters().contains (0x6f22));
}

TEST (EmbeddedTypeface, TakesCharactersItLacksFromTheSystemFace)
{
    PanelLookAndFeel lookAndFeel;
    juce::LookAndFeel::setDefaultLookAndFeel (&lookAndFeel);
    juce::Typeface::clearTypefaceCache();

    auto font = juce::Font ("Arial", 12.0f, juce::Font::plain);
    auto system = juce::Font::getDefaultTypefaceForFont (juce::Font (juce::Font::getDefaultSansSerifFontName(), 12.0f, 0));
    auto fileFace = typefaceFromFontFile();
    const auto ascentBefore = font.getAscent();
    const auto& compiledIn = lookAndFeel.getCompiledInCharacters();

    // Each letter from its own face: the compiled-in ones as the font file spaces them, the
    // others as the system's sans-serif face does (on a desktop, often another font than the
    // compiled-in one), and a pair with one of those spaced as the system face spaces it.
    auto expectedWidth = [&] (const juce::String& text)
    {
        float width = 0.0f;
        for (auto t = text.getCharPointer(); ! t.isEmpty();)
        {
            auto c = t.getAndAdvance();
            auto next = *t;
            auto isCompiledIn = compiledIn.contains (c);

            if (isCompiledIn && (next == 0 || compiledIn.contains (next)))
                width += advance (*fileFace, c, next);
            else if (isCompiledIn)
                width += advance (*fileFace, c, 0) + advance (*system, c, next) - advance (*system, c, 0);
            else
                width += advance (*system, c, next);
        }
        return width;
    };

    // As a translation might bring them; the settings' texts may hold some of them, which are
    // then compiled in.
    for (auto text : { juce::String (juce::CharPointer_UTF8 ("\xc3\xa9")), juce::String (juce::CharPointer_UTF8 ("\xe2\x82\xac")),
                       juce::String (juce::CharPointer_UTF8 ("T\xc3\xa9l\xc3\xa9" "charger")),
                       juce::String (juce::CharPointer_UTF8 ("T\xc3\xaa" "te \xc3\xa0 t\xc3\xaa" "te, 20 \xe2\x82\xac")) })
    {
        EXPECT_GT (countInkedPixels (draw (text, font)), 0) << text;
        EXPECT_NEAR (font.getTypefacePtr()->getStringWidth (text), expectedWidth (text), 1.0e-4f) << text;
    }

    EXPECT_FLOAT_EQ (font.getAscent(), ascentBefore);
    juce::LookAndFeel::setDefaultLookAndFeel (nullptr);
}
