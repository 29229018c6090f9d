#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <optional>

//==============================================================================
/** The framework's default look and feel, drawing the panel's text with a typeface that is
    compiled into the program.

    Only the Linux build uses it. There the framework, the first time any text is drawn, opens
    every font file in the system's font folders to learn their names, then maps the file it
    picks and walks it through FreeType: most of the time before the first frame, and over a
    megabyte of memory. The compiled-in typeface is a set of outlines on JUCE 7, and on JUCE 8 a
    font file read from memory (with the framework patched to list the system's fonts only when
    asked by name), so none of that happens.

    It serves plain text in the default sans-serif face and in "Arial", which Linux seldom has
    and replaces with a sans-serif face anyway. The build compiles in printable ASCII and every
    character of the settings' texts that its font has, so each word of them is drawn in one
    face. Bold, italic and other faces still come from the system, as do characters the typeface
    lacks (from a translation, or CJK, which the font does not have), which on JUCE 7 are copied
    from the system's sans-serif face the first time they are drawn, and on JUCE 8 come from the
    framework's own fallback.
*/
class PanelLookAndFeel final : public juce::LookAndFeel_V4
{
public:
    PanelLookAndFeel();

    /** With another compiled-in typeface: on JUCE 7 a stream as resources/make_panel_typeface.cpp
        writes it, on JUCE 8 a font file. */
    PanelLookAndFeel (const void* typefaceData, size_t size);

    ~PanelLookAndFeel() override;

    /** The characters the compiled-in typeface holds, in ascending order. */
    const juce::Array<juce::juce_wchar>& getCompiledInCharacters() const;

    juce::Typeface::Ptr getTypefaceForFont (const juce::Font&) override;

    /** True for the fonts that the compiled-in typeface draws. */
    static bool isServedByEmbeddedTypeface (const juce::Font&);

private:
    juce::Typeface::Ptr typeface;

    // On JUCE 8, read from the typeface when first asked.
    mutable std::optional<juce::Array<juce::juce_wchar>> compiledIn;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PanelLookAndFeel)
};
