// Writes the typeface the Linux program draws its text with: the printable ASCII glyphs of a
// font file, with their advances and kerning, as a juce::CustomTypeface stream. The build runs
// it on Debian's DejaVu Sans.
//
//   make_panel_typeface <font file> <output>

#include <juce_graphics/juce_graphics.h>

int main (int argc, char* argv[])
{
    if (argc != 3)
    {
        std::fputs ("usage: make_panel_typeface <font file> <output>\n", stderr);
        return 2;
    }

    juce::File fontFile (argv[1]);
    juce::MemoryBlock data;

    if (! fontFile.loadFileAsData (data) || data.isEmpty())
    {
        std::fprintf (stderr, "make_panel_typeface: cannot read %s\n", argv[1]);
        return 1;
    }

    auto source = juce::Typeface::createSystemTypefaceFor (data.getData(), data.getSize());

    // FreeType gives no name for a file it cannot read as a font.
    if (source == nullptr || source->getName().isEmpty())
    {
        std::fprintf (stderr, "make_panel_typeface: %s is not a font\n", argv[1]);
        return 1;
    }

    constexpr juce::juce_wchar first = ' ', last = '~';

    juce::CustomTypeface typeface;
    typeface.setCharacteristics (source->getName(), source->getStyle(), source->getAscent(), ' ');
    typeface.addGlyphsFromOtherTypeface (*source, first, (int) (last - first + 1));

    // That copies the kerning of each glyph with the glyphs added before it only, so "AV"
    // would lose its kerning while "VA" kept it; the other half is added here.
    auto advance = [&source] (const juce::String& text)
    {
        juce::Array<int> glyphs;
        juce::Array<float> offsets;
        source->getGlyphPositions (text, glyphs, offsets);
        return offsets.size() > 1 ? offsets[1] : 0.0f;
    };

    for (auto left = first; left <= last; ++left)
    {
        auto leftText = juce::String::charToString (left);
        auto leftAdvance = advance (leftText);

        for (auto right = left; right <= last; ++right)
            typeface.addKerningPair (left, right, advance (leftText + juce::String::charToString (right)) - leftAdvance);
    }

    juce::MemoryOutputStream stream;
    auto ok = typeface.writeToStream (stream);
    stream.flush();

    // Written whole or not at all, so a failed run leaves nothing the build would take as done.
    ok = ok && juce::File (argv[2]).replaceWithData (stream.getData(), stream.getDataSize());

    if (! ok)
        std::fprintf (stderr, "make_panel_typeface: cannot write %s\n", argv[2]);

    source = nullptr;
    juce::DeletedAtShutdown::deleteAll();
    return ok ? 0 : 1;
}
