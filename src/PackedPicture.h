#pragma once

#include <juce_graphics/juce_graphics.h>

//==============================================================================
/** A picture made for a scaled screen, compiled in as resources/pack_scaled_picture.py packs
    it: rows in bands, deflated so that each band can be inflated on its own.

    Drawn 1:1, it inflates only the bands a paint shows and draws each as it comes, so nothing
    decoded outlives the paint: at scale 2 the decoded picture would be 2 MiB held for the
    program's whole run. Bytes that are not a packed picture give an invalid one.
*/
class PackedPicture final
{
public:
    PackedPicture (const unsigned char* data, size_t size);

    bool isValid() const noexcept          { return width > 0; }
    int getWidth() const noexcept          { return width; }
    int getHeight() const noexcept         { return height; }

    /** Draws the rows of the picture that the context's clip shows, one picture pixel to one
        physical pixel of a context that scales by physicalScale; a band that does not inflate
        is filled with whereBroken instead. */
    void drawOneToOne (juce::Graphics&, float physicalScale, juce::Colour whereBroken) const;

    /** The whole picture, decoded; an invalid image if any band does not inflate. */
    juce::Image decode() const;

private:
    /** Inflates bands [first, end) one after another, each into the top rows of into, or
        in place when into is the whole picture, and hands each to useBand with its first
        row, its number of rows and whether it inflated; after one that did not, none does. */
    template <typename UseBand>
    void inflateBands (int first, int end, juce::Image& into, bool inPlace, UseBand&& useBand) const;

    const unsigned char* data = nullptr;
    size_t size = 0;
    int width = 0, height = 0, bandRows = 0, bandCount = 0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PackedPicture)
};
