#!/usr/bin/python3
"""Writes the program's Windows icon from the badge.

    make_icon.py <badge.png> <output.ico>

The .ico holds 16, 32 and 48 px images, each an uncompressed 32-bit BGRA bitmap with its
1-bit AND mask, written byte by byte so the resource compiler copies exactly these bytes.
PNG-compressed entries are avoided: older shells and resource editors cannot read them.
"""

import struct
import sys

from PIL import Image

SIZES = (16, 32, 48)


def render(badge, size):
    """The badge scaled so its height fills a transparent size x size square, centred across.

    Filtering happens on premultiplied colour, so transparent pixels lend no colour to the
    edges; the result is straight (un-premultiplied) RGBA. The triangle filter averages every
    covered pixel and, unlike Lanczos, does not ring: no faint pixels appear beyond the edge."""
    width, height = badge.size
    if width > height:
        raise ValueError("the badge must not be wider than it is tall")

    # Widen to a canvas the badge sits centred in, then resample the square around it.
    margin = (height - width + 1) // 2
    canvas = Image.new("RGBA", (width + 2 * margin, height), (0, 0, 0, 0))
    canvas.paste(badge, (margin, 0))
    left = (canvas.width - height) / 2
    square = (left, 0, left + height, height)

    premultiplied = canvas.convert("RGBa")
    return premultiplied.resize((size, size), Image.Resampling.BILINEAR, box=square).convert("RGBA")


def bitmap(image):
    """A BITMAPINFOHEADER, the BGRA rows and the AND mask rows, both bottom row first."""
    size = image.width
    pixels = image.load()
    mask_stride = ((size + 31) // 32) * 4
    colour = bytearray()
    mask = bytearray()

    for y in reversed(range(size)):
        bits = bytearray(mask_stride)
        for x in range(size):
            r, g, b, a = pixels[x, y]
            colour += bytes((b, g, r, a))
            if a == 0:
                bits[x // 8] |= 0x80 >> (x % 8)
        mask += bits

    header = struct.pack("<IiiHHIIiiII",
                         40, size, 2 * size,  # the height counts the colour and mask halves
                         1, 32, 0,            # one plane, 32 bits, BI_RGB
                         len(colour) + len(mask), 0, 0, 0, 0)
    return header + bytes(colour) + bytes(mask)


def icon_file(images):
    entries = bytearray()
    data = bytearray()
    offset = 6 + 16 * len(images)

    for image in images:
        body = bitmap(image)
        entries += struct.pack("<BBBBHHII", image.width, image.height, 0, 0, 1, 32,
                               len(body), offset + len(data))
        data += body

    return struct.pack("<HHH", 0, 1, len(images)) + bytes(entries) + bytes(data)


def main(argv):
    if len(argv) != 3:
        sys.exit(__doc__)

    badge = Image.open(argv[1]).convert("RGBA")
    with open(argv[2], "wb") as out:
        out.write(icon_file([render(badge, size) for size in SIZES]))


if __name__ == "__main__":
    main(sys.argv)
