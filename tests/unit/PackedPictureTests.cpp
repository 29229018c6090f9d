// The pictures for scaled screens, compiled in packed in bands: a paint of part of the panel
// draws exactly what the whole paint draws there, and bytes that are no packed picture, or a
// band that does not inflate, never show as anything but the panel's fill.

#include <gtest/gtest.h>
#include "GUI.h"
#include "PackedPicture.h"

namespace
{
    // Scales with a picture made for them in the sample, one between two of them, and a paint
    // with no scale.
    constexpr float scales[] = { 1.0f, 1.25f, 1.75f, 2.0f, 3.0f };

    int physical (int logical, float scale)  { return (int) std::ceil ((float) logical * scale - 0.001f); }

    juce::Image paintPanel (GUI& panel, float scale, juce::Rectangle<int> clip)
    {
        juce::Image image (juce::Image::ARGB, physical (600, scale), physical (300, scale), false);
        image.clear (image.getBounds(), juce::Colours::magenta);
        juce::Graphics g (image);
        g.addTransform (juce::AffineTransform::scale (scale));
        g.reduceClipRegion (clip);
        panel.paintEntireComponent (g, true);
        return image;
    }

    juce::Array<juce::uint8> packedBytes (int width, int height, int bandRows, const juce::MemoryBlock& bands,
                                          juce::Array<juce::uint32> offsets)
    {
        juce::MemoryOutputStream out;
        out.write ("OPK1", 4);

        for (auto value : { width, height, bandRows, (height + bandRows - 1) / bandRows })
            out.writeInt (value);

        const auto start = (juce::uint32) (20 + 4 * offsets.size());

        for (auto offset : offsets)
            out.writeInt ((int) (start + offset));

        out << bands;
        return juce::Array<juce::uint8> ((const juce::uint8*) out.getData(), (int) out.getDataSize());
    }

    // One band of rows in the form the packer writes, deflated without a header.
    juce::MemoryBlock deflatedRows (const juce::MemoryBlock& rgb)
    {
        juce::MemoryBlock block;
        {
            juce::MemoryOutputStream out (block, false);
            juce::GZIPCompressorOutputStream deflate (out, 9, juce::GZIPCompressorOutputStream::windowBitsRaw);
            deflate.write (rgb.getData(), rgb.getSize());
        }
        return block;
    }
}

TEST (PackedPicture, APartOfThePanelPaintsAsTheWholePanelDoesThere)
{
    GUI panel;

    // What a link's hover repaints (its tile), the splash's corner, a pixel, a row across a
    // band's edge at every scale, and the panel's last rows, whose band is a short one at 1.25.
    const juce::Rectangle<int> parts[] = { { 6, 70, 150, 32 }, { 231, 111, 369, 189 }, { 0, 0, 1, 1 },
                                           { 0, 16, 600, 1 }, { 200, 290, 400, 10 } };

    for (auto scale : scales)
    {
        SCOPED_TRACE ("scale " + std::to_string (scale));
        const auto whole = paintPanel (panel, scale, { 600, 300 });

        for (auto part : parts)
        {
            SCOPED_TRACE (part.toString().toStdString());
            const auto image = paintPanel (panel, scale, part);
            // Pixels the part covers wholly, and those wholly outside it; the clip's edge may
            // be blended at a scale that puts it inside a pixel.
            const auto inner = juce::Rectangle<int>::leftTopRightBottom ((int) std::ceil ((float) part.getX() * scale),
                                                                         (int) std::ceil ((float) part.getY() * scale),
                                                                         (int) std::floor ((float) part.getRight() * scale),
                                                                         (int) std::floor ((float) part.getBottom() * scale));
            const auto outer = juce::Rectangle<int>::leftTopRightBottom ((int) std::floor ((float) part.getX() * scale),
                                                                         (int) std::floor ((float) part.getY() * scale),
                                                                         (int) std::ceil ((float) part.getRight() * scale),
                                                                         (int) std::ceil ((float) part.getBottom() * scale));

            for (int y = 0; y < image.getHeight(); ++y)
                for (int x = 0; x < image.getWidth(); ++x)
                {
                    if (inner.contains (x, y))
                        ASSERT_EQ (image.getPixelAt (x, y).getARGB(), whole.getPixelAt (x, y).getARGB()) << "at " << x << "," << y;
                    else if (! outer.contains (x, y))
                        ASSERT_EQ (image.getPixelAt (x, y), juce::Colours::magenta) << "drawn outside the part at " << x << "," << y;
                }
        }
    }
}

TEST (PackedPicture, BytesThatAreNoPackedPictureAreRefused)
{
    const auto rows = deflatedRows (juce::MemoryBlock (4 * 2 * 3, true));
    const auto good = packedBytes (4, 2, 16, rows, { 0, (juce::uint32) rows.getSize() });
    ASSERT_TRUE (PackedPicture (good.getRawDataPointer(), (size_t) good.size()).isValid());

    auto changed = [&good] (int at, juce::uint32 value)
    {
        auto bytes = good;
        for (int i = 0; i < 4; ++i)
            bytes.set (at + i, (juce::uint8) (value >> (8 * i)));
        return bytes;
    };

    const std::pair<const char*, juce::Array<juce::uint8>> cases[] = {
        { "no bytes", {} },
        { "all zeros", juce::Array<juce::uint8> (juce::MemoryBlock ((size_t) good.size(), true).begin(), good.size()) },
        { "another mark", changed (0, 0x31474e50) },
        { "no width", changed (4, 0) },
        { "no height", changed (8, 0) },
        { "wider than any screen", changed (4, 1u << 20) },
        { "no rows in a band", changed (12, 0) },
        { "bands that do not add up to the height", changed (16, 2) },
        { "a band that starts before the table ends", changed (20, 4) },
        { "a band that ends past the bytes", changed (24, (juce::uint32) good.size() + 1) },
        { "cut short", juce::Array<juce::uint8> (good.getRawDataPointer(), 22) },
    };

    for (const auto& [what, bytes] : cases)
    {
        SCOPED_TRACE (what);
        const PackedPicture picture (bytes.getRawDataPointer(), (size_t) bytes.size());
        EXPECT_FALSE (picture.isValid());
        EXPECT_FALSE (picture.decode().isValid());

        // Drawing it draws nothing.
        juce::Image image (juce::Image::ARGB, 4, 2, true);
        juce::Graphics g (image);
        picture.drawOneToOne (g, 1.0f, juce::Colours::red);
        EXPECT_EQ (image.getPixelAt (0, 0).getARGB(), 0u);
    }
}

TEST (PackedPicture, ABandThatDoesNotInflateIsFilledAndTheDecodedPictureRefused)
{
    juce::MemoryBlock rgb (5 * 3 * 3);
    for (size_t i = 0; i < rgb.getSize(); ++i)
        rgb[i] = (char) (i * 37);

    const auto rows = deflatedRows (rgb);
    const auto good = packedBytes (5, 3, 16, rows, { 0, (juce::uint32) rows.getSize() });
    const PackedPicture picture (good.getRawDataPointer(), (size_t) good.size());
    const auto decoded = picture.decode();
    ASSERT_TRUE (decoded.isValid());

    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 5; ++x)
        {
            const auto* p = static_cast<const juce::uint8*> (rgb.getData()) + 3 * (y * 5 + x);
            EXPECT_EQ (decoded.getPixelAt (x, y), juce::Colour (p[0], p[1], p[2])) << x << "," << y;
        }

    // Garbled after the first bytes, and cut short: neither inflates to the band's rows.
    auto garbled = rows;
    for (size_t i = 2; i < garbled.getSize(); ++i)
        garbled[i] = (char) 0xff;
    const auto shortRows = juce::MemoryBlock (rows.getData(), rows.getSize() / 2);

    for (const auto& broken : { garbled, shortRows })
    {
        const auto bytes = packedBytes (5, 3, 16, broken, { 0, (juce::uint32) broken.getSize() });
        const PackedPicture brokenPicture (bytes.getRawDataPointer(), (size_t) bytes.size());
        ASSERT_TRUE (brokenPicture.isValid());
        EXPECT_FALSE (brokenPicture.decode().isValid());

        juce::Image image (juce::Image::ARGB, 5, 3, true);
        juce::Graphics g (image);
        brokenPicture.drawOneToOne (g, 1.0f, juce::Colour (0xff222222));

        for (int y = 0; y < 3; ++y)
            for (int x = 0; x < 5; ++x)
                EXPECT_EQ (image.getPixelAt (x, y).getARGB(), 0xff222222u) << x << "," << y;
    }
}
