"""Just enough PNG reading for the artwork tests, standard library only.

Kept independent of resources/generate.py so the tests don't trust the code
that wrote the files.
"""

import struct
import zlib
from collections import namedtuple

SIGNATURE = b'\x89PNG\r\n\x1a\n'

Chunk = namedtuple('Chunk', 'offset type data crc')
Header = namedtuple('Header', 'width height bit_depth colour_type compression filter interlace')

CHANNELS = {0: 1, 2: 3, 4: 2, 6: 4}


class Image:
    def __init__(self, header, pixels):
        self.header = header
        self.width = header.width
        self.height = header.height
        self.channels = CHANNELS[header.colour_type]
        self.stride = self.width * self.channels
        self.pixels = pixels

    def pixel(self, x, y):
        i = y * self.stride + x * self.channels
        return tuple(self.pixels[i:i + self.channels])

    def row(self, y):
        """The pixels of row y as a list of tuples."""
        start = y * self.stride
        data = self.pixels[start:start + self.stride]
        c = self.channels
        return [tuple(data[i:i + c]) for i in range(0, len(data), c)]


def chunks(data):
    """Every chunk after the signature, with its offset (of the length field)."""
    if data[:8] != SIGNATURE:
        raise ValueError('no PNG signature')
    out = []
    pos = 8
    while pos < len(data):
        if pos + 12 > len(data):
            raise ValueError('truncated chunk at %d' % pos)
        length, kind = struct.unpack('>I4s', data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        (crc,) = struct.unpack('>I', data[pos + 8 + length:pos + 12 + length])
        out.append(Chunk(pos, kind.decode('latin-1'), body, crc))
        pos += 12 + length
    return out


def crc_ok(c):
    return zlib.crc32(c.type.encode('latin-1') + c.data) == c.crc


def header(data):
    first = chunks(data)[0]
    if first.type != 'IHDR':
        raise ValueError('first chunk is %s' % first.type)
    return Header(*struct.unpack('>IIBBBBB', first.data))


def decode(data):
    """Decode an 8-bit, non-interlaced greyscale/RGB/RGBA PNG."""
    hdr = header(data)
    if hdr.bit_depth != 8 or hdr.interlace != 0 or hdr.colour_type not in CHANNELS:
        raise ValueError('unsupported PNG: %r' % (hdr,))
    bpp = CHANNELS[hdr.colour_type]
    stride = hdr.width * bpp
    raw = zlib.decompress(b''.join(c.data for c in chunks(data) if c.type == 'IDAT'))
    if len(raw) != hdr.height * (stride + 1):
        raise ValueError('%d bytes of scanlines for %dx%d' % (len(raw), hdr.width, hdr.height))
    out = bytearray()
    prev = bytearray(stride)
    for y in range(hdr.height):
        start = y * (stride + 1)
        kind = raw[start]
        row = bytearray(raw[start + 1:start + 1 + stride])
        if kind == 2:
            row = bytearray((a + b) & 0xff for a, b in zip(row, prev))
        elif kind != 0:
            for i in range(stride):
                a = row[i - bpp] if i >= bpp else 0
                b = prev[i]
                if kind == 1:
                    p = a
                elif kind == 3:
                    p = (a + b) >> 1
                elif kind == 4:
                    c = prev[i - bpp] if i >= bpp else 0
                    pa, pb, pc = abs(b - c), abs(a - c), abs(a + b - 2 * c)
                    p = a if pa <= pb and pa <= pc else (b if pb <= pc else c)
                else:
                    raise ValueError('filter type %d in row %d' % (kind, y))
                row[i] = (row[i] + p) & 0xff
        out += row
        prev = row
    return Image(hdr, bytes(out))
