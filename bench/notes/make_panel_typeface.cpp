// Writes a juce::CustomTypeface with the printable ASCII glyphs of a font file: the panel's
// every text, drawable without FreeType or the system's font folders.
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

    juce::MemoryBlock data;
    if (! juce::File (argv[1]).loadFileAsData (data))
        return 1;

    auto source = juce::Typeface::createSystemTypefaceFor (data.getData(), data.getSize());
    juce::CustomTypeface typeface;
    typeface.setCharacteristics (source->getName(), source->getStyle(), source->getAscent(), ' ');
    typeface.addGlyphsFromOtherTypeface (*source, ' ', '~' - ' ' + 1);

    juce::File output (argv[2]);
    output.deleteFile();
    juce::FileOutputStream stream (output);
    auto ok = stream.openedOk() && typeface.writeToStream (stream);
    juce::DeletedAtShutdown::deleteAll();
    return ok ? 0 : 1;
}
