#include "PanelTestUtils.h"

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

TEST (EmbeddedTypeface, TakesCharactersItLacksFromTheSystemFace)
{
    PanelLookAndFeel lookAndFeel;
    juce::LookAndFeel::setDefaultLookAndFeel (&lookAndFeel);

    auto font = juce::Font ("Arial", 12.0f, juce::Font::plain);
    auto system = juce::Font::getDefaultTypefaceForFont (juce::Font (juce::Font::getDefaultSansSerifFontName(), 12.0f, 0));
    const auto ascentBefore = font.getAscent();

    // As a translation might bring them.
    for (auto text : { juce::String (juce::CharPointer_UTF8 ("\xc3\xa9")), juce::String (juce::CharPointer_UTF8 ("\xe2\x82\xac")),
                       juce::String (juce::CharPointer_UTF8 ("T\xc3\xa9l\xc3\xa9" "charger")) })
    {
        EXPECT_GT (countInkedPixels (draw (text, font)), 0) << text;
        EXPECT_NEAR (font.getTypefacePtr()->getStringWidth (text), system->getStringWidth (text), 1.0e-3f) << text;
    }

    EXPECT_FLOAT_EQ (font.getAscent(), ascentBefore);
    juce::LookAndFeel::setDefaultLookAndFeel (nullptr);
}
