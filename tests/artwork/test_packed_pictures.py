"""resources/pack_scaled_picture.py, which packs each picture for a scaled screen for the panel:
every band inflates on its own from its offset to exactly its rows, the same picture packs to
the same bytes, and a picture in another form stops the build naming the file and what to do."""

import os
import struct
import subprocess
import sys
import tempfile
import unittest
import zlib

ROOT = os.path.abspath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
PACKER = os.path.join(ROOT, "resources", "pack_scaled_picture.py")
sys.path.insert(0, os.path.join(ROOT, "resources"))
import pack_scaled_picture as packer  # noqa: E402


def png(width, height, depth=8, colour=2, interlace=0, rows=None):
    """A PNG of the given form; rows are the filtered scanlines (filter 0 and RGB by default)."""
    def chunk(kind, body):
        return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body))
    if rows is None:
        rows = b"".join(b"\0" + bytes((x * 7 + y * 3 + c) & 255 for x in range(width) for c in range(3))
                        for y in range(height))
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, depth, colour, 0, 0, interlace))
            + chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b""))


def unpack(packed):
    """(width, height, band rows, [RGB bytes of each band]), each band inflated on its own."""
    assert packed[:4] == packer.MAGIC
    width, height, band_rows, count = struct.unpack("<4I", packed[4:20])
    offsets = struct.unpack("<%dI" % (count + 1), packed[20:20 + 4 * (count + 1)])
    assert offsets[-1] == len(packed)
    bands = []
    for i in range(count):
        rows = min(band_rows, height - i * band_rows)
        inflate = zlib.decompressobj(-15)
        bands.append(inflate.decompress(packed[offsets[i]:], width * 3 * rows))
    return width, height, band_rows, bands


class PackedPictures(unittest.TestCase):
    def pack_file(self, data):
        with tempfile.TemporaryDirectory() as d:
            source, out = os.path.join(d, "picture@2x.png"), os.path.join(d, "packed")
            with open(source, "wb") as f:
                f.write(data)
            run = subprocess.run([sys.executable, PACKER, source, out], capture_output=True, text=True)
            packed = None
            if os.path.exists(out):
                with open(out, "rb") as f:
                    packed = f.read()
            return run, packed, os.listdir(d)

    def test_each_band_inflates_alone_to_its_rows(self):
        # Heights that end on a band, one row past it, and short of a single band.
        for width, height in ((5, 32), (3, 33), (4, 7), (1, 1)):
            with self.subTest(size=(width, height)):
                rows = b"".join(b"\0" + os.urandom(width * 3) for _ in range(height))
                run, packed, _ = self.pack_file(png(width, height, rows=rows))
                self.assertEqual(run.returncode, 0, run.stderr)
                w, h, band_rows, bands = unpack(packed)
                self.assertEqual((w, h, band_rows), (width, height, packer.BAND_ROWS))
                rgb = b"".join(rows[y * (width * 3 + 1) + 1:(y + 1) * (width * 3 + 1)] for y in range(height))
                self.assertEqual(b"".join(bands), rgb)
                self.assertEqual([len(b) for b in bands],
                                 [width * 3 * min(band_rows, height - top) for top in range(0, height, band_rows)])

    def test_filtered_rows_are_undone(self):
        # Sub, Up, Average and Paeth rows, as a paint program writes them.
        width, height = 4, 5
        raw = [bytes((x * 11 + y * 5 + c * 3) & 255 for x in range(width) for c in range(3)) for y in range(height)]
        filtered, previous = [], bytes(width * 3)
        for y, row in enumerate(raw):
            kind = y % 5
            out = bytearray()
            for i, v in enumerate(row):
                a = row[i - 3] if i >= 3 else 0
                b = previous[i]
                c = previous[i - 3] if i >= 3 else 0
                p = a + b - c
                paeth = a if abs(p - a) <= abs(p - b) and abs(p - a) <= abs(p - c) else (b if abs(p - b) <= abs(p - c) else c)
                out.append((v - (0, a, b, (a + b) // 2, paeth)[kind]) & 255)
            filtered.append(bytes([kind]) + bytes(out))
            previous = row
        run, packed, _ = self.pack_file(png(width, height, rows=b"".join(filtered)))
        self.assertEqual(run.returncode, 0, run.stderr)
        self.assertEqual(b"".join(unpack(packed)[3]), b"".join(raw))

    def test_the_same_picture_packs_to_the_same_bytes(self):
        data = png(40, 40)
        self.assertEqual(self.pack_file(data)[1], self.pack_file(data)[1])

    def test_other_forms_stop_the_build_naming_the_file(self):
        cases = {
            "16-bit": png(4, 4, depth=16, rows=b"".join(b"\0" + bytes(24) for _ in range(4))),
            "with alpha": png(4, 4, colour=6, rows=b"".join(b"\0" + bytes(16) for _ in range(4))),
            "indexed": png(4, 4, colour=3, rows=b"".join(b"\0" + bytes(4) for _ in range(4))),
            "interlaced": png(4, 4, interlace=1),
            "not a PNG": b"GIF89a" + bytes(40),
            "cut short": png(8, 8)[:40],
        }
        for name, data in cases.items():
            with self.subTest(name):
                run, packed, left = self.pack_file(data)
                self.assertNotEqual(run.returncode, 0)
                self.assertIn("picture@2x.png", run.stderr)
                self.assertIn("generate.py", run.stderr)
                self.assertEqual(len(run.stderr.strip().splitlines()), 1, run.stderr)
                # Nothing half made is left for the build to embed.
                self.assertIsNone(packed)
                self.assertEqual(left, ["picture@2x.png"])


if __name__ == "__main__":
    unittest.main(verbosity=2)
