#include "PanelLookAndFeel.h"
#include "resource_panelTypeface.h"

#include <optional>

namespace
{
   #if JUCE_MAJOR_VERSION >= 8
    // The framework reads a copy of the font file the build cut down and compiled in.
    juce::Typeface::Ptr createEmbeddedTypeface (const void* data, size_t size)
    {
        return juce::Typeface::createSystemTypefaceFor (data, size);
    }

    juce::Array<juce::juce_wchar> charactersHeldBy (const juce::Typeface& typeface)
    {
        juce::Array<juce::juce_wchar> characters;

        for (juce::juce_wchar c = 1; c <= 0x10ffff; ++c)
            if (typeface.getNominalGlyphForCodepoint (c).has_value())
                characters.add (c);

        return characters;
    }
   #else
    /** The characters of a typeface stream as juce::CustomTypeface writes it, in its order. */
    juce::Array<juce::juce_wchar> charactersOf (const void* data, size_t size)
    {
        juce::MemoryInputStream stream (data, size, false);
        juce::GZIPDecompressorInputStream in (stream);

        auto readChar = [&in]
        {
            auto c = (juce::juce_wchar) (juce::uint16) in.readShort();

            if (c >= 0xd800 && c <= 0xdfff)
                c = 0x10000 + (((c - 0xd800) << 10) | ((juce::juce_wchar) (juce::uint16) in.readShort() - 0xdc00));

            return c;
        };

        in.readString();
        in.readBool();
        in.readBool();
        in.readFloat();
        readChar();

        juce::Array<juce::juce_wchar> characters;

        for (auto i = in.readInt(); --i >= 0 && ! in.isExhausted();)
        {
            characters.add (readChar());
            in.readFloat();
            juce::Path().loadPathFromStream (in);
        }

        return characters;
    }

    class EmbeddedTypeface final : public juce::CustomTypeface
    {
    public:
        EmbeddedTypeface (const void* dataToUse, size_t sizeToUse)
            : juce::CustomTypeface (*std::make_unique<juce::MemoryInputStream> (dataToUse, sizeToUse, false)),
              data (dataToUse),
              size (sizeToUse)
        {
        }

        // Read from the stream again only when asked, which drawing the panel's own texts
        // never does: at start-up it would cost as much as reading the typeface itself.
        const juce::Array<juce::juce_wchar>& getCompiledInCharacters()
        {
            if (! compiledIn.has_value())
                compiledIn = charactersOf (data, size);

            return *compiledIn;
        }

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

            for (auto left : getCompiledInCharacters())
                addKerningBefore (left);

            for (auto left : copied)
                addKerningBefore (left);

            addKerningBefore (character);
            copied.add (character);
            return true;
        }

    private:
        const void* data;
        size_t size;

        // What the build compiled in (resources/make_panel_typeface.cpp), and what was copied since.
        std::optional<juce::Array<juce::juce_wchar>> compiledIn;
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

    juce::Typeface::Ptr createEmbeddedTypeface (const void* data, size_t size)
    {
        return new EmbeddedTypeface (data, size);
    }
   #endif
}

//==============================================================================
PanelLookAndFeel::PanelLookAndFeel()
    : PanelLookAndFeel (resource_panelTypeface, (size_t) resource_panelTypefaceSize)
{
}

PanelLookAndFeel::PanelLookAndFeel (const void* typefaceData, size_t size)
    : typeface (createEmbeddedTypeface (typefaceData, size))
{
}

PanelLookAndFeel::~PanelLookAndFeel() = default;

const juce::Array<juce::juce_wchar>& PanelLookAndFeel::getCompiledInCharacters() const
{
   #if JUCE_MAJOR_VERSION >= 8
    if (! compiledIn.has_value())
        compiledIn = charactersHeldBy (*typeface);

    return *compiledIn;
   #else
    return static_cast<EmbeddedTypeface&> (*typeface).getCompiledInCharacters();
   #endif
}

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
