/*
 * Checks a packed picture's header and band table once, then inflates its rows on demand into RGB
 * images. The constructor stores its fields only after the last check has passed, so bytes that
 * fail any check leave the width at 0 and both public readers return early. Drawing and full
 * decoding share one loop, which reports each band to a callback: drawing reuses a one-band image
 * and paints it at each report, while decoding writes into the full picture and only gathers
 * whether every band succeeded. The bytes are referenced, not copied, so they must outlive the
 * object.
 */
#include "PackedPicture.h"

namespace
{
    constexpr char magic[] = { 'O', 'P', 'K', '1' };
    constexpr size_t headerInts = 4;

    // Larger than any screen's picture; keeps every size below in range of an int.
    constexpr int largestSide = 16384;

    juce::uint32 readInt (const unsigned char* at) noexcept
    {
        return juce::ByteOrder::littleEndianInt (at);
    }
}

PackedPicture::PackedPicture (const unsigned char* bytes, size_t numBytes)
{
    const auto offsetsStart = sizeof (magic) + 4 * headerInts;

    if (bytes == nullptr || numBytes < offsetsStart || std::memcmp (bytes, magic, sizeof (magic)) != 0)
        return;

    const auto w = readInt (bytes + 4), h = readInt (bytes + 8), rows = readInt (bytes + 12), count = readInt (bytes + 16);

    // The band count must be the height divided by the band rows, rounded up: 100 rows in bands of
    // 32 need (100 + 31) / 32 = 4. The table has one more entry than there are bands, the last
    // being where the final band ends.
    if (w == 0 || h == 0 || w > largestSide || h > largestSide || rows == 0 || rows > largestSide
         || count != (h + rows - 1) / rows || numBytes < offsetsStart + 4 * ((size_t) count + 1))
        return;

    // Each band starts where the one before it ends, all within the bytes.
    auto previous = (juce::uint32) (offsetsStart + 4 * ((size_t) count + 1));

    for (juce::uint32 i = 0; i <= count; ++i)
    {
        const auto offset = readInt (bytes + offsetsStart + 4 * i);

        if (offset < previous || offset > numBytes)
            return;

        previous = offset;
    }

    data = bytes;
    size = numBytes;
    width = (int) w;
    height = (int) h;
    bandRows = (int) rows;
    bandCount = (int) count;
}

template <typename UseBand>
void PackedPicture::inflateBands (int first, int end, juce::Image& into, bool inPlace, UseBand&& useBand) const
{
    const auto offsetOf = [this] (int i) { return (size_t) readInt (data + sizeof (magic) + 4 * headerInts + 4 * (size_t) i); };

    // The stream runs on from band to band; it is only entered afresh at the first one.
    juce::MemoryInputStream packed (data + offsetOf (first), offsetOf (bandCount) - offsetOf (first), false);
    // The decompressor must not delete its source, which is a local variable here.
    juce::GZIPDecompressorInputStream rows (&packed, false, juce::GZIPDecompressorInputStream::deflateFormat);
    juce::HeapBlock<juce::uint8> row ((size_t) width * 3);
    const juce::Image::BitmapData pixels (into, juce::Image::BitmapData::writeOnly);
    // Stays false after the first short read, so later bands are reported as failed without
    // reading further.
    auto inflated = true;

    for (int i = first; i < end; ++i)
    {
        const auto top = i * bandRows;
        // The last band may be shorter: with 100 rows in bands of 32, band 3 starts at row 96 and
        // has 4.
        const auto count = std::min (bandRows, height - top);

        for (int y = 0; inflated && y < count; ++y)
        {
            inflated = rows.read (row, width * 3) == width * 3;

            if (inflated)
            {
                auto* line = pixels.getLinePointer (inPlace ? top + y : y);

                for (int x = 0; x < width; ++x)
                    reinterpret_cast<juce::PixelRGB*> (line + x * pixels.pixelStride)
                        ->setARGB (255, row[3 * x], row[3 * x + 1], row[3 * x + 2]);
            }
        }

        useBand (top, count, inflated);
    }
}

void PackedPicture::drawOneToOne (juce::Graphics& g, float physicalScale, juce::Colour whereBroken) const
{
    if (! isValid())
        return;

    // The clip in physical rows, a row more each way for the rounding between the two.
    const auto clip = g.getClipBounds().toFloat();
    // At scale 2, a clip from y 10 to 20 gives rows 19 to 41; with 32-row bands that means bands 0
    // and 1.
    const auto top    = juce::jlimit (0, height, (int) std::floor (clip.getY() * physicalScale) - 1);
    const auto bottom = juce::jlimit (0, height, (int) std::ceil (clip.getBottom() * physicalScale) + 1);

    if (top >= bottom)
        return;

    const auto toContext = juce::AffineTransform::scale (1.0f / physicalScale);
    juce::Image band (juce::Image::RGB, width, bandRows, false);

    inflateBands (top / bandRows, (bottom + bandRows - 1) / bandRows, band, false, [&] (int bandTop, int rows, bool inflated)
    {
        if (inflated)
        {
            // One picture pixel to one screen pixel, which the renderer copies straight.
            juce::Graphics::ScopedSaveState state (g);
            g.setImageResamplingQuality (juce::Graphics::lowResamplingQuality);
            // Cut to this band's rows, since below a short last band the shared image still holds
            // rows of an earlier one, or uninitialised pixels.
            g.drawImageTransformed (band.getClippedImage ({ width, rows }),
                                    juce::AffineTransform::translation (0.0f, (float) bandTop).followedBy (toContext));
        }
        else
        {
            g.setColour (whereBroken);
            g.fillRect (juce::Rectangle<float> (0.0f, (float) bandTop, (float) width, (float) rows).transformedBy (toContext));
        }
    });
}

juce::Image PackedPicture::decode() const
{
    if (! isValid())
        return {};

    juce::Image picture (juce::Image::RGB, width, height, false);
    auto whole = true;

    inflateBands (0, bandCount, picture, true, [&whole] (int, int, bool inflated) { whole = whole && inflated; });

    return whole ? picture : juce::Image();
}
