// Writes the typeface the Linux program draws its text with: the printable ASCII glyphs of a
// font file and those of every character of the given texts that the font has, with their
// advances and kerning, as a juce::CustomTypeface stream. The build runs it on Debian's DejaVu
// Sans and the settings' texts, so that a word of them is drawn in one face; what the font lacks
// (CJK, say) the program takes from the system when it is drawn.
//
//   make_panel_typeface <font file> <output> [<texts file, UTF-8>]

#include <juce_graphics/juce_graphics.h>

#include <set>

int main (int argc, char* argv[])
{
    if (argc != 3 && argc != 4)
    {
        std::fputs ("usage: make_panel_typeface <font file> <output> [<texts file>]\n", stderr);
        return 2;
    }

    juce::File fontFile (argv[1]);
    juce::MemoryBlock data;

    if (! fontFile.loadFileAsData (data) || data.isEmpty())
    {
        std::fprintf (stderr, "make_panel_typeface: cannot read %s\n", argv[1]);
        return 1;
    }

    juce::String texts;

    if (argc == 4)
    {
        juce::MemoryBlock textData;

        if (! juce::File (argv[3]).loadFileAsData (textData))
        {
            std::fprintf (stderr, "make_panel_typeface: cannot read %s\n", argv[3]);
            return 1;
        }

        texts = juce::String::fromUTF8 (static_cast<const char*> (textData.getData()), (int) textData.getSize());
    }

    auto source = juce::Typeface::createSystemTypefaceFor (data.getData(), data.getSize());

    // FreeType gives no name for a file it cannot read as a font.
    if (source == nullptr || source->getName().isEmpty())
    {
        std::fprintf (stderr, "make_panel_typeface: %s is not a font\n", argv[1]);
        return 1;
    }

    // In ascending order, so that the ASCII-only typeface of the sample's texts stays the same
    // stream whatever else a maker's texts bring.
    std::set<juce::juce_wchar> characters;

    for (juce::juce_wchar c = ' '; c <= '~'; ++c)
        characters.insert (c);

    // A character the font lacks draws its ".notdef" box, as one from the last private-use plane does.
    auto outline = [&source] (juce::juce_wchar c)
    {
        juce::Array<int> glyphs;
        juce::Array<float> offsets;
        source->getGlyphPositions (juce::String::charToString (c), glyphs, offsets);
        juce::Path path;

        if (! glyphs.isEmpty())
            source->getOutlineForGlyph (glyphs.getFirst(), path);

        return path.toString() + " " + juce::String (offsets.size() > 1 ? offsets[1] : 0.0f);
    };

    const auto missing = outline (0x10fffd);

    for (auto t = texts.getCharPointer(); ! t.isEmpty();)
        if (auto c = t.getAndAdvance(); c > '~' && c != 0x7f && ! (c >= 0x80 && c < 0xa0) && outline (c) != missing)
            characters.insert (c);

    juce::CustomTypeface typeface;
    typeface.setCharacteristics (source->getName(), source->getStyle(), source->getAscent(), ' ');

    for (auto c : characters)
        typeface.addGlyphsFromOtherTypeface (*source, c, 1);

    // That copies the kerning of each glyph with the glyphs added before it only, so "AV"
    // would lose its kerning while "VA" kept it; the other half is added here.
    auto advance = [&source] (const juce::String& text)
    {
        juce::Array<int> glyphs;
        juce::Array<float> offsets;
        source->getGlyphPositions (text, glyphs, offsets);
        return offsets.size() > 1 ? offsets[1] : 0.0f;
    };

    for (auto left = characters.begin(); left != characters.end(); ++left)
    {
        auto leftText = juce::String::charToString (*left);
        auto leftAdvance = advance (leftText);

        for (auto right = left; right != characters.end(); ++right)
            typeface.addKerningPair (*left, *right, advance (leftText + juce::String::charToString (*right)) - leftAdvance);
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
