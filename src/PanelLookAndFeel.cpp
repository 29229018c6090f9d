#include "PanelLookAndFeel.h"
#include "resource_panelTypeface.h"

#include <optional>

namespace
{
    class EmbeddedTypeface final : public juce::CustomTypeface
    {
    public:
        explicit EmbeddedTypeface (juce::InputStream& stream)  : juce::CustomTypeface (stream) {}

    protected:
        bool loadGlyphIfPossible (juce::juce_wchar character) override
        {
            // Resolved directly, not through the look and feel, which would hand this typeface back.
            auto system = juce::Font::getDefaultTypefaceForFont (juce::Font (juce::Font::getDefaultSansSerifFontName(),
                                                                             getStyle(), 10.0f));
            if (system == nullptr || advance (*system, juce::String::charToString (character)) == std::nullopt)
                return false;

            // Copying a glyph takes over the other face's ascent; the line height must not change.
            auto ownAscent = ascent;
            addGlyphsFromOtherTypeface (*system, character, 1);
            setCharacteristics (getName(), getStyle(), ownAscent, defaultCharacter);

            // That copied the kerning with the new glyph on the left; this adds it on the right.
            auto addKerningBefore = [&] (juce::juce_wchar left)
            {
                auto leftText = juce::String::charToString (left);
                auto pair = advance (*system, leftText + juce::String::charToString (character));
                auto single = advance (*system, leftText);

                if (pair.has_value() && single.has_value())
                    addKerningPair (left, character, *pair - *single);
            };

            for (auto left = firstCompiledIn; left <= lastCompiledIn; ++left)
                addKerningBefore (left);

            for (auto left : copied)
                addKerningBefore (left);

            addKerningBefore (character);
            copied.add (character);
            return true;
        }

    private:
        // The range the build compiles in (resources/make_panel_typeface.cpp).
        static constexpr juce::juce_wchar firstCompiledIn = ' ', lastCompiledIn = '~';

        juce::Array<juce::juce_wchar> copied;

        /** How far the pen moves past the first character of the text, if the face has a glyph for it. */
        static std::optional<float> advance (juce::Typeface& face, const juce::String& text)
        {
            juce::Array<int> glyphs;
            juce::Array<float> offsets;
            face.getGlyphPositions (text, glyphs, offsets);

            if (glyphs.isEmpty() || glyphs.getFirst() < 0 || offsets.size() < 2)
                return std::nullopt;

            return offsets[1];
        }

        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (EmbeddedTypeface)
    };
}

//==============================================================================
PanelLookAndFeel::PanelLookAndFeel()
{
    juce::MemoryInputStream stream (resource_panelTypeface, (size_t) resource_panelTypefaceSize, false);
    typeface = new EmbeddedTypeface (stream);
}

PanelLookAndFeel::~PanelLookAndFeel() = default;

bool PanelLookAndFeel::isServedByEmbeddedTypeface (const juce::Font& font)
{
    const auto& name = font.getTypefaceName();

    return (name == juce::Font::getDefaultSansSerifFontName() || name == "Arial")
             && ! font.isBold() && ! font.isItalic();
}

juce::Typeface::Ptr PanelLookAndFeel::getTypefaceForFont (const juce::Font& font)
{
    if (isServedByEmbeddedTypeface (font))
        return typeface;

    return LookAndFeel_V4::getTypefaceForFont (font);
}
