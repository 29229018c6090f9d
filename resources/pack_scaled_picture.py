"""Packs a picture made for a scaled screen the way the panel paints it: its rows in bands of
BAND_ROWS, deflated as one stream that starts afresh at each band, so a paint inflates only the
bands it shows, straight into the window, and nothing decoded is kept between paints (a picture
for scale 2 is 2 MiB decoded, a quarter of what the whole program needs at rest). The build runs
it on each resources/orveldownloaderImageBg@<scale>x.png; src/PackedPicture.h reads the result.

    pack_scaled_picture.py <picture.png> <packed output>

The packed form, little-endian:

    "OPK1", width, height, band rows, band count      (5 x 4 bytes)
    band count + 1 offsets from the start             (4 bytes each; the last is the end)
    the rows, 8-bit red, green and blue, deflated raw (no zlib header or checksum), with a full
    flush before each band, so each band's offset is a place to start inflating

The same picture always packs to the same bytes. A picture that is not 8-bit RGB without
interlacing, as resources/generate.py makes and checks them, stops the build, saying so."""

import os
import struct
import sys
import zlib

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from generate import read_png_rgba  # noqa: E402

MAGIC = b'OPK1'
BAND_ROWS = 16


def pack(width, height, rgb):
    """The packed form of width x height pixels given as RGB bytes, row by row."""
    stride = width * 3
    starts = range(0, height, BAND_ROWS)
    deflate = zlib.compressobj(9, zlib.DEFLATED, -15, 9)
    bands = []
    for top in starts:
        bands.append(deflate.compress(rgb[top * stride:min(height, top + BAND_ROWS) * stride])
                     + deflate.flush(zlib.Z_FULL_FLUSH))
    bands[-1] += deflate.flush(zlib.Z_FINISH)

    offset = 4 + 4 * 4 + 4 * (len(bands) + 1)
    offsets = []
    for band in bands:
        offsets.append(offset)
        offset += len(band)
    offsets.append(offset)
    return (MAGIC + struct.pack('<4I', width, height, BAND_ROWS, len(bands))
            + struct.pack('<%dI' % len(offsets), *offsets) + b''.join(bands))


def rgb_of_png(data):
    """(width, height, RGB bytes) of an 8-bit RGB PNG, or ValueError saying what it is instead."""
    if data[:8] != b'\x89PNG\r\n\x1a\n' or data[12:16] != b'IHDR':
        raise ValueError('is not a PNG file')
    width, height, depth, colour, _, _, interlace = struct.unpack('>IIBBBBB', data[16:29])
    if depth != 8 or colour != 2 or interlace:
        raise ValueError('is not an 8-bit RGB PNG without interlacing (bit depth %d, colour type %d%s)'
                         % (depth, colour, ', interlaced' if interlace else ''))
    width, height, rgba = read_png_rgba(data)
    rgb = bytearray(width * height * 3)
    rgb[0::3], rgb[1::3], rgb[2::3] = rgba[0::4], rgba[1::4], rgba[2::4]
    return width, height, bytes(rgb)


def main(argv):
    if len(argv) != 3:
        sys.exit('usage: pack_scaled_picture.py <picture.png> <packed output>')
    source, output = argv[1], argv[2]
    with open(source, 'rb') as f:
        data = f.read()
    try:
        width, height, rgb = rgb_of_png(data)
    except (ValueError, zlib.error, struct.error) as e:
        sys.exit('%s %s: save it as one, as resources/generate.py makes and checks the pictures '
                 'for scaled screens (docs/artwork.md)' % (source, e))
    packed = pack(width, height, rgb)
    # Written whole or not at all, so a stopped build leaves nothing half made behind.
    partial = output + '.partial'
    with open(partial, 'wb') as f:
        f.write(packed)
    os.replace(partial, output)


if __name__ == '__main__':
    main(sys.argv)
