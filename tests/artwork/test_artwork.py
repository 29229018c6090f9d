#!/usr/bin/env python3
"""Checks on the committed launcher artwork (resources/*.png) and its generator.

Run as `python3 tests/artwork/test_artwork.py` from anywhere, or
`python3 -m unittest discover -s tests/artwork`.

What any maker's artwork must be is checked on the committed files and on the pictures
generate.py makes from the small maker's artworks in makers/. The sample's byte layout and
drawing are checked only while the committed files are the sample's: a maker's own replace them.
"""

import glob
import hashlib
import math
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import unittest
import xml.etree.ElementTree as ET
import zlib

from PIL import Image, ImageChops

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.dirname(os.path.dirname(HERE))
RESOURCES = os.path.join(REPO, 'resources')
sys.path[:0] = [HERE, RESOURCES, os.path.join(REPO, 'scripts'), os.path.dirname(HERE)]
import pngread  # noqa: E402
import sample_artwork  # noqa: E402
from releasing import artwork_check  # noqa: E402
from releasing.common import ReleaseError  # noqa: E402
from sample_settings import settings_text  # noqa: E402
BACKGROUND = os.path.join(RESOURCES, 'orveldownloaderImageBg.png')
BADGE = os.path.join(RESOURCES, 'badge.png')
GENERATOR = os.path.join(RESOURCES, 'generate.py')
MAKERS = os.path.join(HERE, 'makers')


def read(path):
    with open(path, 'rb') as f:
        return f.read()


def scaled_pictures(folder):
    """The backgrounds made for screens that scale the window, by scale."""
    pictures = {}
    for path in glob.glob(os.path.join(glob.escape(folder), 'orveldownloaderImageBg@*x.png')):
        pictures[float(os.path.basename(path).split('@')[1][:-len('x.png')])] = path
    return dict(sorted(pictures.items()))


def scaled_size(scale):
    """The window's size in physical pixels at a scale, which the picture for it has."""
    return tuple(math.ceil(n * scale - 0.001) for n in (600, 300))


SCALED = scaled_pictures(RESOURCES)
SAMPLE_BACKGROUND = sample_artwork.SAMPLE_BACKGROUND_PNG
SAMPLE_BADGE = sample_artwork.SAMPLE_BADGE_PNG


def is_sample(path, digest):
    return hashlib.sha256(read(path)).hexdigest() == digest


sample_background = unittest.skipUnless(is_sample(BACKGROUND, SAMPLE_BACKGROUND),
                                        "the committed background is a maker's own: these are checks of the sample's")
sample_badge = unittest.skipUnless(is_sample(BADGE, SAMPLE_BADGE),
                                   "the committed badge is a maker's own: these are checks of the sample's")


def rgb(value):
    return ((value >> 16) & 0xff, (value >> 8) & 0xff, value & 0xff)


SIDEBAR = rgb(0x222222)
CONTENT = rgb(0x333333)
SIDEBAR_WIDTH = 162

# Element boxes (x, y, width, height): nothing but these may differ from the flat colours.
# The title and web lines are only pinned vertically and by their centre, so their box
# is the sidebar's width.
ELEMENTS = {
    'title line 1': (0, 16, 162, 10),
    'title line 2': (4, 31, 157, 10),
    'web address': (0, 287, 162, 6),
    'badge': (561, 5, 35, 35),
    'download glyph': (308, 77, 149, 130),
    'prompt': (232, 253, 292, 10),
    'version': (365, 275, 26, 10),
}

# Flat-coloured artwork, anti-aliased onto the flat colour beneath it.
INK_COLOURS = {
    'title line 1': rgb(0x6c6c6c),
    'title line 2': rgb(0x848080),
    'web address': rgb(0x696969),
    'download glyph': rgb(0x525252),
    'prompt': rgb(0x6c6c6c),
    'version': rgb(0x494949),
}

# Elements whose ink fills their box exactly, edge to edge.
TIGHT = ['title line 2', 'badge', 'download glyph', 'prompt', 'version']

# Horizontal centre of each element's ink, as (first column + last column) / 2.
CENTRES = {
    'title line 1': 79,
    'web address': 82,
    'download glyph': 382,
    'prompt': 377.5,
    'version': 377.5,
}

# Boxes the program draws its widgets into at run time.
WIDGET_BOXES = [
    (6, 70, 150, 32), (6, 128, 150, 32), (6, 184, 150, 32),        # tiles
    (13, 76, 136, 19), (12, 135, 136, 19), (12, 190, 136, 19),     # tile links
    (312, 8, 136, 27),                                             # label
    (528, 272, 64, 16),                                            # link
]

PROMPT_WORD_COLUMNS = [(232, 297), (305, 386), (394, 414), (423, 523)]

TEXT_LAYERS = ['ORVELAUDIO', 'DOWNLOADER', 'SELECT PRODUCT TO DOWNLOAD', 'V 1.0']


def flat(x):
    return SIDEBAR if x < SIDEBAR_WIDTH else CONTENT


def inside(box, x, y):
    bx, by, bw, bh = box
    return bx <= x < bx + bw and by <= y < by + bh


def runs(values):
    out = []
    for v in sorted(set(values)):
        if out and out[-1][1] == v - 1:
            out[-1][1] = v
        else:
            out.append([v, v])
    return [tuple(r) for r in out]


@sample_background
class BackgroundFile(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.data = read(BACKGROUND)
        cls.chunks = pngread.chunks(cls.data)

    def chunk(self, kind):
        (c,) = [c for c in self.chunks if c.type == kind]
        return c

    def test_length(self):
        self.assertEqual(len(self.data), 15231)

    def test_chunk_layout(self):
        layout = [(c.offset, c.type, len(c.data)) for c in self.chunks]
        self.assertEqual(layout, [
            (8, 'IHDR', 13),
            (33, 'pHYs', 9),
            (54, 'iTXt', 3246),
            (3312, 'IDAT', 11895),
            (15219, 'IEND', 0),
        ])
        for c in self.chunks:
            self.assertTrue(pngread.crc_ok(c), 'bad CRC on %s' % c.type)

    def test_header(self):
        self.assertEqual(pngread.header(self.data),
                         pngread.Header(width=600, height=300, bit_depth=8, colour_type=2,
                                        compression=0, filter=0, interlace=0))

    def test_physical_size(self):
        self.assertEqual(struct.unpack('>IIB', self.chunk('pHYs').data), (3937, 3937, 1))

    def test_xmp_chunk(self):
        data = self.chunk('iTXt').data
        keyword, rest = data.split(b'\x00', 1)
        self.assertEqual(keyword, b'XML:com.adobe.xmp')
        self.assertEqual(rest[:2], b'\x00\x00', 'uncompressed, method 0')
        language, rest = rest[2:].split(b'\x00', 1)
        translated, packet = rest.split(b'\x00', 1)
        self.assertEqual((language, translated), (b'', b''))
        self.assertEqual(len(packet), 3224)
        text = packet.decode('utf-8')
        self.assertTrue(text.startswith('<?xpacket begin="\ufeff"'), text[:40])
        self.assertTrue(text.endswith('<?xpacket end="w"?>'), text[-40:])

        root = ET.fromstring(packet)
        ps = '{http://ns.adobe.com/photoshop/1.0/}'
        layers = [li.get(ps + 'LayerText') for li in root.iter('{http://www.w3.org/1999/02/22-rdf-syntax-ns#}li')
                  if li.get(ps + 'LayerText') is not None]
        for words in TEXT_LAYERS:
            self.assertIn(words, layers)
        description = next(root.iter('{http://www.w3.org/1999/02/22-rdf-syntax-ns#}Description'))
        xmp = '{http://ns.adobe.com/xap/1.0/}'
        for attribute in ('CreatorTool', 'CreateDate', 'ModifyDate'):
            self.assertTrue(description.get(xmp + attribute), attribute)
        self.assertEqual(description.get(ps + 'ICCProfile'), 'sRGB IEC61966-2.1')

    def test_idat_is_one_complete_zlib_stream(self):
        stream = self.chunk('IDAT').data
        self.assertEqual(stream[:2], b'\x78\xda')
        inflater = zlib.decompressobj()
        raw = inflater.decompress(stream)
        self.assertTrue(inflater.eof)
        self.assertEqual(inflater.unused_data, b'')
        self.assertEqual(len(raw), 300 * (1 + 600 * 3))


@sample_background
class BackgroundPixels(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        image = pngread.decode(read(BACKGROUND))
        cls.rows = [image.row(y) for y in range(image.height)]
        cls.ink = {name: [] for name in ELEMENTS}
        cls.stray = []
        for y, row in enumerate(cls.rows):
            for x, colour in enumerate(row):
                if colour == flat(x):
                    continue
                owner = [name for name, box in ELEMENTS.items() if inside(box, x, y)]
                (cls.ink[owner[0]] if owner else cls.stray).append((x, y))

    def px(self, x, y):
        return self.rows[y][x]

    def test_only_elements_leave_the_flat_colours(self):
        self.assertEqual(self.stray[:10], [])

    def test_sidebar_ends_with_a_hard_step(self):
        for y in range(300):
            self.assertEqual((self.px(161, y), self.px(162, y)), (SIDEBAR, CONTENT), 'row %d' % y)

    def test_every_element_is_drawn(self):
        for name, points in self.ink.items():
            self.assertTrue(points, name)

    def test_tight_elements_fill_their_boxes(self):
        for name in TIGHT:
            xs = [x for x, _ in self.ink[name]]
            ys = [y for _, y in self.ink[name]]
            bx, by, bw, bh = ELEMENTS[name]
            self.assertEqual((min(xs), min(ys), max(xs), max(ys)), (bx, by, bx + bw - 1, by + bh - 1), name)

    def test_lettering_height(self):
        for name in ('title line 1', 'title line 2', 'web address', 'prompt', 'version'):
            _, by, _, bh = ELEMENTS[name]
            self.assertEqual(runs(y for _, y in self.ink[name]), [(by, by + bh - 1)], name)

    def test_centres(self):
        for name, centre in CENTRES.items():
            xs = [x for x, _ in self.ink[name]]
            self.assertEqual((min(xs) + max(xs)) / 2, centre, name)

    def test_ink_is_its_colour_blended_onto_the_flat_colour(self):
        for name, colour in INK_COLOURS.items():
            seen = set()
            for x, y in self.ink[name]:
                value = self.px(x, y)
                seen.add(value)
                for channel, under, top in zip(value, flat(x), colour):
                    self.assertTrue(min(under, top) <= channel <= max(under, top),
                                    '%s at (%d, %d): %r' % (name, x, y, value))
            self.assertIn(colour, seen, '%s never reaches its full colour' % name)

    def test_prompt_words(self):
        self.assertEqual(runs(x for x, _ in self.ink['prompt']), PROMPT_WORD_COLUMNS)

    def test_badge_is_grey_from_near_black_to_white(self):
        values = [self.px(x, y) for x, y in self.ink['badge']]
        self.assertEqual([v for v in values if len(set(v)) != 1][:5], [])
        self.assertLessEqual(min(v[0] for v in values), 0x20)
        self.assertEqual(max(v[0] for v in values), 0xff)

    def test_cloud_is_open_where_the_shaft_passes(self):
        glyph = INK_COLOURS['download glyph']
        for y in range(158, 170):
            for x in range(363, 402):
                expected = glyph if 373 <= x <= 391 else CONTENT
                self.assertEqual(self.px(x, y), expected, '(%d, %d)' % (x, y))
            # the outline's cut ends
            self.assertEqual((self.px(362, y), self.px(402, y)), (glyph, glyph), 'row %d' % y)

    def test_arrow_shaft(self):
        glyph = INK_COLOURS['download glyph']
        for y in range(133, 179):
            self.assertEqual(self.rows[y][373:392], [glyph] * 19, 'row %d' % y)
        for y in range(133, 158):  # inside the cloud the shaft stands alone
            self.assertEqual((self.px(372, y), self.px(392, y)), (CONTENT, CONTENT), 'row %d' % y)
        self.assertEqual(self.rows[132][373:392], [CONTENT] * 19)

    def test_arrow_head(self):
        head = [(x, y) for x, y in self.ink['download glyph'] if y >= 170]
        self.assertEqual(runs(x for x, y in head if y == 179), [(355, 410)])
        tip_row = max(y for _, y in head)
        self.assertEqual(tip_row, 206)
        strongest = max((self.px(x, tip_row)[0], x) for x, y in head if y == tip_row)
        self.assertEqual(strongest[1], 382)
        # base to tip, one solid arrow
        for y in range(179, 206):
            self.assertEqual(self.px(382, y), INK_COLOURS['download glyph'], 'row %d' % y)

    def test_widget_boxes_are_flat(self):
        for bx, by, bw, bh in WIDGET_BOXES:
            for y in range(by, by + bh):
                row = self.rows[y][bx:bx + bw]
                self.assertEqual(row, [flat(x) for x in range(bx, bx + bw)], 'widget box %r row %d' % ((bx, by, bw, bh), y))


@sample_badge
class Badge(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.data = read(BADGE)
        cls.image = pngread.decode(cls.data)

    def test_format(self):
        hdr = pngread.header(self.data)
        self.assertEqual((hdr.width, hdr.height, hdr.bit_depth, hdr.colour_type, hdr.interlace), (74, 82, 8, 6, 0))
        for c in pngread.chunks(self.data):
            self.assertTrue(pngread.crc_ok(c), c.type)
            self.assertIn(c.type, ('IHDR', 'IDAT', 'IEND'), 'no metadata that could change between runs')

    def test_ink_fills_the_emblem_box_exactly(self):
        # The icons are this image scaled into squares, so their boxes follow from this one.
        inked = [(x, y) for y in range(82) for x in range(74) if self.image.pixel(x, y)[3]]
        xs, ys = [x for x, _ in inked], [y for _, y in inked]
        self.assertEqual((min(xs), min(ys), max(xs), max(ys)), (5, 6, 68, 76))

    def test_frame_corners_and_shadow_tip_make_the_box_edges(self):
        px = self.image.pixel
        edges = [
            ('top corner', [px(x, 6) for x in range(74)], 'frame'),
            ('left corner', [px(5, y) for y in range(82)], 'frame'),
            ('right corner', [px(68, y) for y in range(82)], 'frame'),
            ('shadow tip', [px(x, 76) for x in range(74)], 'shadow'),
        ]
        for name, line, layer in edges:
            r, g, b, a = max(line, key=lambda p: p[3])
            if layer == 'frame':
                # Solid enough that the corner still marks the 16 px icon's edge.
                self.assertTrue(max(r, g, b) < 0x40 and a >= 0x80, '%s: %r' % (name, (r, g, b, a)))
            else:
                # Faint: a stronger tip would add a row to the 48 px icon.
                self.assertTrue((r, g, b) == (0, 0, 0) and a < 0x10, '%s: %r' % (name, (r, g, b, a)))

    def test_dark_frame_warm_face_white_mark(self):
        solid = [p[:3] for y in range(82) for x in range(74) for p in [self.image.pixel(x, y)] if p[3] == 255]
        kinds = {
            'dark': [c for c in solid if max(c) < 0x40],
            'warm': [c for c in solid if c[0] > c[1] > c[2] and c[0] - c[2] > 0x60],
            'white': [c for c in solid if min(c) == 0xff],
        }
        for kind, colours in kinds.items():
            self.assertTrue(colours, 'no %s pixels' % kind)


@sample_background
class SampleScaledBackgrounds(unittest.TestCase):
    def test_the_sample_has_a_picture_for_each_scale_generate_py_makes(self):
        self.assertEqual(list(SCALED), [1.25, 1.5, 2, 3])

    def test_flat_areas_and_the_sidebar_edge_are_where_the_scale_puts_them(self):
        for scale, path in SCALED.items():
            with self.subTest(scale=scale):
                image = pngread.decode(read(path))
                edge = SIDEBAR_WIDTH * scale
                for y in (0, image.height // 2, image.height - 1):
                    self.assertEqual(image.pixel(int(edge) - 1, y), SIDEBAR, 'row %d' % y)
                    self.assertEqual(image.pixel(int(edge + 0.5), y), CONTENT, 'row %d' % y)
                # Each widget's box, scaled out to whole pixels, is flat.
                for bx, by, bw, bh in WIDGET_BOXES:
                    x0, y0 = int(bx * scale), int(by * scale)
                    x1, y1 = -int(-(bx + bw) * scale // 1), -int(-(by + bh) * scale // 1)
                    colours = {image.pixel(x, y) for y in range(y0, y1) for x in range(x0, x1)}
                    self.assertEqual(colours, {flat(bx)}, 'widget box %r' % ((bx, by, bw, bh),))

    def test_the_badge_is_drawn_from_its_vectors(self):
        # Across the left edge of the badge's white mark at 2x, the face's grey turns white
        # within one pixel; drawn from a bitmap (librsvg's own way, or the 1x picture
        # stretched) it takes two or more.
        image = pngread.decode(read(SCALED[2]))
        row = [image.pixel(x, 45)[0] for x in range(1122, 1192)]
        white = row.index(0xff)
        face = row[white - 4]
        between = [v for v in row[white - 4:white] if face + 8 < v < 0xff]
        self.assertLessEqual(len(between), 1, 'the mark\'s edge is soft: %r' % row[white - 4:white + 1])


class ArtworkChecks:
    """What every maker's pictures must be, in whatever folder they are."""

    def assertPng(self, path, size, colour_type):
        data = read(path)
        hdr = pngread.header(data)
        self.assertEqual((hdr.width, hdr.height, hdr.bit_depth, hdr.colour_type, hdr.interlace),
                         (*size, 8, colour_type, 0), os.path.basename(path))
        for c in pngread.chunks(data):
            self.assertTrue(pngread.crc_ok(c), '%s: bad CRC on %s' % (os.path.basename(path), c.type))
        image = Image.open(path)
        image.load()
        return image

    def assertGoodArtwork(self, folder):
        """The background 600 x 300 RGB (so opaque); each scaled picture its scale's size and the same
        picture, averaged over squares of 10 picture pixels; the badge RGBA, no wider than tall."""
        background = self.assertPng(os.path.join(folder, 'orveldownloaderImageBg.png'), (600, 300), 2)
        blocks = background.resize((60, 30), Image.Resampling.BOX)
        for scale, path in scaled_pictures(folder).items():
            with self.subTest(picture=os.path.basename(path)):
                scaled = self.assertPng(path, scaled_size(scale), 2)
                difference = ImageChops.difference(blocks, scaled.resize((60, 30), Image.Resampling.BOX))
                self.assertLessEqual(max(high for _, high in difference.getextrema()), 32,
                                     'shows another picture than the background, around %r (in tens of pixels)'
                                     % (difference.convert('L').point(lambda v: 255 * (v > 32)).getbbox(),))
        badge = Image.open(os.path.join(folder, 'badge.png'))
        hdr = pngread.header(read(os.path.join(folder, 'badge.png')))
        self.assertEqual((hdr.bit_depth, hdr.colour_type, hdr.interlace), (8, 6, 0))
        self.assertLessEqual(badge.width, badge.height, 'the icons are the badge scaled into squares by its height')
        self.assertEqual(badge.getextrema()[3][1], 255, 'the badge shows nothing opaque')


class CommittedArtwork(ArtworkChecks, unittest.TestCase):
    def test_the_committed_pictures_are_good_artwork(self):
        self.assertGoodArtwork(RESOURCES)

    def test_what_generate_py_draws_carries_no_metadata(self):
        # Nothing that could change between its runs; a maker's finished pictures may have some,
        # and the sample's background has its fixed layout.
        drawn = {'background.svg': SCALED.values(), 'badge.svg': [BADGE]}
        for path in [path for source, paths in drawn.items() if os.path.exists(os.path.join(RESOURCES, source))
                     for path in paths]:
            with self.subTest(picture=os.path.basename(path)):
                self.assertEqual({c.type for c in pngread.chunks(read(path))}, {'IHDR', 'IDAT', 'IEND'})


def generate(*args, env=None):
    return subprocess.run([sys.executable, GENERATOR, *args], capture_output=True, text=True, env=env)


# A maker's own artwork drawn in SVG: (fixture, files it needs beside it, the fewest bytes the
# 600 x 300 file must have, {point of the 600 x 300 picture: its colour there at every scale}).
MAKER_SVGS = [
    # Deflates far past the sample's fixed 15231 bytes; the badge's white bar, with a blurred shadow.
    ('gradient-shadow.svg', ['badge.svg'], 15232, {(564, 35): (255, 255, 255)}),
    # The checker logo's cells: 24 px from the data: URI, 12 px from the file beside it.
    ('raster-image.svg', ['badge.svg', 'logo.png'], 0,
     {(262, 72): (30, 60, 200), (286, 72): (200, 30, 30), (406, 66): (30, 60, 200), (418, 66): (200, 30, 30)}),
    # No badge at all: the badge.svg beside it is only the icons' source.
    ('no-badge.svg', ['badge.svg'], 0, {(80, 20): (0x20, 0x30, 0x20), (380, 20): (0x30, 0x40, 0x30)}),
]


def maker_source(folder, fixture, beside):
    os.makedirs(folder)
    shutil.copy(os.path.join(MAKERS, fixture), os.path.join(folder, 'background.svg'))
    for name in beside:
        shutil.copy(os.path.join(MAKERS, name), folder)
    return folder


class GeneratorCase(ArtworkChecks, unittest.TestCase):
    def setUp(self):
        # A missing tool is a missing install step, not a reason to skip.
        self.assertIsNotNone(shutil.which('rsvg-convert'), 'rsvg-convert is not installed (Debian package librsvg2-bin)')
        self.dir = tempfile.TemporaryDirectory()
        self.addCleanup(self.dir.cleanup)

    @staticmethod
    def resize_svg(folder, width):
        path = os.path.join(folder, 'background.svg')
        with open(path) as f:
            svg = f.read()
        with open(path, 'w') as f:
            f.write(svg.replace('width="600"', 'width="%d"' % width, 1))

    @staticmethod
    def replace_badge_svg(folder, width, height):
        with open(os.path.join(folder, 'badge.svg'), 'w') as f:
            f.write('<svg xmlns="http://www.w3.org/2000/svg" width="%d" height="%d"><rect width="%d" height="%d"/></svg>'
                    % (width, height, width, height))

    @staticmethod
    def leave_picture_in_out(folder):
        os.makedirs(os.path.join(folder, 'out'))
        Image.new('RGB', scaled_size(2.5)).save(os.path.join(folder, 'out', 'orveldownloaderImageBg@2.5x.png'))

    @staticmethod
    def finished_set(folder, scales=(1.25, 2)):
        """A maker's own 600 x 300 picture with pictures at scales, made from one drawing, and a badge."""
        os.makedirs(folder, exist_ok=True)
        size = scaled_size(max(scales + (1,)))
        gradient = Image.linear_gradient('L').resize(size)
        drawing = Image.merge('RGB', (gradient, gradient.transpose(Image.Transpose.ROTATE_180), Image.new('L', size, 90)))
        for scale in (1, *scales):
            name = 'orveldownloaderImageBg%s.png' % ('' if scale == 1 else '@%gx' % scale)
            drawing.resize(scaled_size(scale), Image.Resampling.BOX).save(os.path.join(folder, name))
        icon = Image.new('RGBA', (40, 50), (0, 0, 0, 0))
        icon.paste((200, 120, 30, 255), (4, 5, 36, 45))
        icon.save(os.path.join(folder, 'badge.png'))
        return folder


class Generator(GeneratorCase):
    def test_reproduces_the_committed_files(self):
        # From the SVGs, or the maker's finished PNGs copied as they are.
        out = self.dir.name
        result = generate(out)
        self.assertEqual(result.returncode, 0, result.stderr)
        committed = [BACKGROUND, BADGE, *SCALED.values()]
        self.assertEqual(sorted(os.listdir(out)), sorted(os.path.basename(p) for p in committed))
        for path in committed:
            name = os.path.basename(path)
            self.assertTrue(read(os.path.join(out, name)) == read(path), '%s differs from what generate.py makes' % name)

    def test_makes_good_pictures_of_a_makers_own_svg(self):
        for fixture, beside, least, points in MAKER_SVGS:
            with self.subTest(fixture=fixture):
                source = maker_source(os.path.join(self.dir.name, fixture), fixture, beside)
                out = os.path.join(source, 'out')
                result = generate('--source', source, out)
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertGoodArtwork(out)
                self.assertEqual(list(scaled_pictures(out)), [1.25, 1.5, 2, 3])
                background = read(os.path.join(out, 'orveldownloaderImageBg.png'))
                self.assertEqual([c.type for c in pngread.chunks(background)], ['IHDR', 'IDAT', 'IEND'],
                                 "a maker's picture is an ordinary PNG")
                self.assertGreaterEqual(len(background), least)
                for scale, path in {1: os.path.join(out, 'orveldownloaderImageBg.png'), **scaled_pictures(out)}.items():
                    image = Image.open(path).convert('RGB')
                    for (x, y), colour in points.items():
                        self.assertEqual(image.getpixel((int((x + 0.5) * scale), int((y + 0.5) * scale))), colour,
                                         '(%d, %d) at %gx' % (x, y, scale))

    def test_refuses_to_leave_out_an_embedded_svg(self):
        # With no gdk-pixbuf loaders, as on a machine without librsvg2-common, rsvg-convert
        # drops the badge from the background and still exits 0.
        source = maker_source(os.path.join(self.dir.name, 'art'), 'gradient-shadow.svg', ['badge.svg'])
        no_loaders = os.path.join(self.dir.name, 'loaders.cache')
        open(no_loaders, 'w').close()
        out = os.path.join(self.dir.name, 'out')
        result = generate('--source', source, out, env=dict(os.environ, GDK_PIXBUF_MODULE_FILE=no_loaders))
        self.assertNotEqual(result.returncode, 0)
        self.assertIn('badge.svg', result.stderr)
        self.assertIn('librsvg2-common', result.stderr)
        self.assertFalse(os.path.exists(out))

    @staticmethod
    def edit_svg(folder, old, new, name='background.svg'):
        path = os.path.join(folder, name)
        with open(path) as f:
            svg = f.read()
        assert old in svg, old
        with open(path, 'w') as f:
            f.write(svg.replace(old, new))

    @staticmethod
    def own_picture_in_out(name, mode):
        def change(folder):
            os.makedirs(os.path.join(folder, 'out'), exist_ok=True)
            size = (600, 300) if mode == 'RGB' else (50, 60)
            Image.new(mode, size, (200, 90, 20)).save(os.path.join(folder, 'out', name))
        return change

    def test_refuses_what_would_not_show_right(self):
        cases = [
            # (what, fixture, change to a maker's source folder, words the message begins with)
            ('another size', 'no-badge.svg', lambda d: self.resize_svg(d, 640), 'background.svg renders at 640 x 300'),
            ('a picture left from other art', 'no-badge.svg', self.leave_picture_in_out,
             'out/orveldownloaderImageBg@2.5x.png is not one of the pictures made here'),
            ('a badge wider than tall', 'no-badge.svg', lambda d: self.replace_badge_svg(d, 60, 40),
             'badge.svg is 60 x 40; it must be no wider than tall'),
            ('a badge 8 px tall', 'no-badge.svg', lambda d: self.replace_badge_svg(d, 6, 8),
             'badge.svg is 8 px tall; it must be 48 to 1024 px tall'),
            # A maker who drops their own pictures beside the sample's SVGs and runs generate.py.
            ("the maker's own picture", 'no-badge.svg', self.own_picture_in_out('orveldownloaderImageBg.png', 'RGB'),
             'out/ holds pictures of your own that the SVGs would replace:\n'
             '  orveldownloaderImageBg.png, not made from background.svg: to keep it, delete background.svg'),
            ("the maker's own badge", 'no-badge.svg', self.own_picture_in_out('badge.png', 'RGBA'),
             'out/ holds pictures of your own that the SVGs would replace:\n'
             '  badge.png, not made from badge.svg: to keep it, delete badge.svg; to make it from badge.svg, delete badge.png'),
            # Not a missing package: the file is not there.
            ('a missing badge.svg', 'gradient-shadow.svg', lambda d: os.unlink(os.path.join(d, 'badge.svg')),
             'background.svg shows badge.svg, which does not exist in'),
            ('an image outside the folder', 'raster-image.svg',
             lambda d: (shutil.copy(os.path.join(d, 'logo.png'), os.path.dirname(d)),
                        self.edit_svg(d, 'xlink:href="logo.png"', 'xlink:href="../logo.png"')),
             'background.svg shows ../logo.png, which is outside'),
            ('an image on a server', 'raster-image.svg',
             lambda d: self.edit_svg(d, 'xlink:href="logo.png"', 'xlink:href="https://example.com/logo.png"'),
             'background.svg shows https://example.com/logo.png, an image on a server'),
            ('a style sheet imported', 'no-badge.svg',
             lambda d: self.edit_svg(d, '<rect width="600"', '<style>@import url("colours.css");</style><rect width="600"'),
             'background.svg imports the style sheet colours.css with @import'),
        ]
        for what, fixture, change, words in cases:
            with self.subTest(what):
                source = maker_source(os.path.join(self.dir.name, what), fixture,
                                      ['badge.svg'] + (['logo.png'] if fixture == 'raster-image.svg' else []))
                change(source)
                out = os.path.join(source, 'out')
                before = {name: read(os.path.join(out, name)) for name in os.listdir(out)} if os.path.isdir(out) else {}
                result = generate('--source', source, out)
                self.assertNotEqual(result.returncode, 0)
                self.assertTrue(result.stderr.startswith('generate.py: ' + words), result.stderr)
                self.assertEqual({name: read(os.path.join(out, name)) for name in os.listdir(out)} if os.path.isdir(out) else {},
                                 before, 'wrote files regardless')

    def test_makes_again_the_pictures_it_made_of_older_art(self):
        source = maker_source(os.path.join(self.dir.name, 'art'), 'no-badge.svg', ['badge.svg'])
        out = os.path.join(source, 'out')
        first = generate('--source', source, out)
        self.assertEqual(first.returncode, 0, first.stderr)
        older = read(os.path.join(out, 'orveldownloaderImageBg.png'))
        self.edit_svg(source, 'fill="#203020"', 'fill="#402020"')
        self.replace_badge_svg(source, 50, 60)
        again = generate('--source', source, out)
        self.assertEqual(again.returncode, 0, again.stderr)
        self.assertNotEqual(read(os.path.join(out, 'orveldownloaderImageBg.png')), older)
        with Image.open(os.path.join(out, 'badge.png')) as badge:
            self.assertEqual(badge.size, (50, 60))


class FinishedPictures(GeneratorCase):
    """A maker who brings a finished 600 x 300 PNG, and optionally scaled ones and a badge, instead of SVGs."""

    def test_checks_them_and_leaves_them_as_they_are(self):
        for scales in ((), (2,), (1.25, 1.5, 2, 3)):
            with self.subTest(scales=scales):
                source = self.finished_set(os.path.join(self.dir.name, repr(scales)), scales)
                before = {name: read(os.path.join(source, name)) for name in os.listdir(source)}
                result = generate('--source', source)
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertEqual({name: read(os.path.join(source, name)) for name in os.listdir(source)}, before)
                out = os.path.join(source, 'out')
                result = generate('--source', source, out)
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertEqual({name: read(os.path.join(out, name)) for name in os.listdir(out)}, before)
                self.assertGoodArtwork(out)

    def test_says_what_is_wrong(self):
        def save(name, image, kind='PNG'):
            return lambda d: image.save(os.path.join(d, name), kind)

        def remove(name):
            return lambda d: os.unlink(os.path.join(d, name))

        rgb = Image.new('RGB', (600, 300), (40, 40, 40))
        cases = [
            # (what, change to a good set at 1.25x and 2x, words of the message)
            ('another size', save('orveldownloaderImageBg.png', Image.new('RGB', (640, 300))),
             'orveldownloaderImageBg.png is 640 x 300; it must be 600 x 300'),
            ('a scaled picture of another size', save('orveldownloaderImageBg@2x.png', Image.new('RGB', (1199, 600))),
             'orveldownloaderImageBg@2x.png is 1199 x 600; it must be 1200 x 600'),
            ('alpha', save('orveldownloaderImageBg.png', rgb.convert('RGBA')),
             'orveldownloaderImageBg.png is 8-bit RGB with alpha; save it as 8-bit RGB'),
            ('a palette', save('orveldownloaderImageBg.png', rgb.convert('P')), 'indexed-colour'),
            ('16 bits', save('orveldownloaderImageBg.png', Image.new('I;16', (600, 300))), 'is 16-bit greyscale'),
            ('not a PNG', save('orveldownloaderImageBg.png', rgb, 'JPEG'), 'orveldownloaderImageBg.png is not a PNG file'),
            ('a scaled picture of other art', save('orveldownloaderImageBg@2x.png', Image.new('RGB', (1200, 600), (250, 0, 0))),
             'orveldownloaderImageBg@2x.png does not show orveldownloaderImageBg.png at 2x'),
            ('a 1x picture', save('orveldownloaderImageBg@1x.png', rgb), 'a scale above 1'),
            ('no picture', remove('orveldownloaderImageBg.png'), 'neither background.svg nor a finished orveldownloaderImageBg.png'),
            ('no badge', remove('badge.png'), 'neither badge.svg nor a finished badge.png'),
            ('a badge wider than tall', save('badge.png', Image.new('RGBA', (60, 40))), 'badge.png is 60 x 40; it must be no wider than tall'),
            ('a badge without alpha', save('badge.png', Image.new('RGB', (40, 50))), 'badge.png is 8-bit RGB; save it as 8-bit RGB with alpha'),
            ('a badge 8 px tall', save('badge.png', Image.new('RGBA', (6, 8))), 'badge.png is 8 px tall; it must be 48 to 1024 px tall'),
            ('a badge of megabytes', save('badge.png', Image.frombytes('RGBA', (900, 1000), os.urandom(3600000))),
             'bytes; it must be at most 1048576, as the Linux program carries it'),
        ]
        for what, change, words in cases:
            with self.subTest(what):
                source = self.finished_set(os.path.join(self.dir.name, what), (1.25, 2))
                change(source)
                out = os.path.join(source, 'out')
                result = generate('--source', source, out)
                self.assertNotEqual(result.returncode, 0)
                self.assertIn(words, result.stderr)
                self.assertFalse(os.path.exists(out), 'wrote files regardless')


@sample_background
@sample_badge
class SampleArtworkInARelease(unittest.TestCase):
    """`./dev release` stops where the settings name another maker or version than the sample's
    picture and badge do."""

    SAMPLE = {'ORVEL_COMPANY_NAME': sample_artwork.SAMPLE_MAKER, 'ORVEL_VERSION': '1.0.0'}
    ACME = {'ORVEL_COMPANY_NAME': 'Acme & Sons Audio', 'ORVEL_VERSION': '2.3.1'}

    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        self.addCleanup(self.dir.cleanup)

    def project(self, change=None):
        root = os.path.join(self.dir.name, str(len(os.listdir(self.dir.name))))
        os.makedirs(os.path.join(root, 'resources'))
        for name in ('background.svg', 'orveldownloaderImageBg.png', 'badge.png', *self.SCALED_NAMES):
            shutil.copy(os.path.join(RESOURCES, name), os.path.join(root, 'resources'))
        if change:
            change(os.path.join(root, 'resources'))
        return root

    SCALED_NAMES = sorted(sample_artwork.SAMPLE_SCALED_PNGS)

    @classmethod
    def own_pictures(cls, resources):
        # What generate.py makes of a maker's drawing: every picture anew.
        Image.new('RGB', (600, 300), (40, 40, 40)).save(os.path.join(resources, 'orveldownloaderImageBg.png'))
        for name in cls.SCALED_NAMES:
            scale = float(name.split('@')[1][:-len('x.png')])
            Image.new('RGB', scaled_size(scale), (40, 40, 40)).save(os.path.join(resources, name))

    @classmethod
    def glow_added(cls, resources):
        # A maker who only draws over the sample's SVG, and makes the pictures again.
        path = os.path.join(resources, 'background.svg')
        with open(path) as f:
            svg = f.read()
        with open(path, 'w') as f:
            f.write(svg.replace('</svg>', '<circle cx="300" cy="150" r="40" fill="#ff8000" opacity="0.3"/></svg>'))
        cls.own_pictures(resources)

    @staticmethod
    def own_badge(resources):
        Image.new('RGBA', (50, 60), (200, 90, 20, 255)).save(os.path.join(resources, 'badge.png'))

    @classmethod
    def own_art(cls, resources):
        os.unlink(os.path.join(resources, 'background.svg'))
        cls.own_pictures(resources)
        cls.own_badge(resources)

    @classmethod
    def own_art_but_the_scaled_pictures(cls, resources):
        # Picture and badge replaced, the SVGs deleted, the sample's pictures for scaled screens
        # left where they were.
        os.unlink(os.path.join(resources, 'background.svg'))
        Image.new('RGB', (600, 300), (40, 40, 40)).save(os.path.join(resources, 'orveldownloaderImageBg.png'))
        cls.own_badge(resources)

    def test_stops_naming_the_files_that_still_name_the_sample(self):
        svg, png, badge = 'resources/background.svg', 'resources/orveldownloaderImageBg.png', 'resources/badge.png'

        def scaled(words):
            return {f'resources/{name}': words for name in self.SCALED_NAMES}

        cases = [
            # (what, settings, change to the sample's resources/, {file: words of its line}, or {} to go on)
            ("the sample's own release", self.SAMPLE, None, {}),
            ('a sample bug-fix release, still "V 1.0"', dict(self.SAMPLE, ORVEL_VERSION='1.0.3'), None, {}),
            ("another maker's settings, the sample's art", self.ACME, None,
             {svg: '"ORVELAUDIO", "WWW.ORVELAUDIO.COM", "V 1.0"', png: "the sample's picture", badge: "the sample's badge",
              **scaled("the sample's picture")}),
            ('only a glow added to the SVG', self.ACME, lambda r: (self.glow_added(r), self.own_badge(r)),
             {svg: '"ORVELAUDIO", "WWW.ORVELAUDIO.COM", "V 1.0"'}),
            ("the sample's maker at another version", dict(self.SAMPLE, ORVEL_VERSION='1.1.0'), None,
             {svg: 'lettering "V 1.0"', png: '"V 1.0"', **scaled('"V 1.0"')}),
            ('the same maker written otherwise', dict(self.SAMPLE, ORVEL_COMPANY_NAME='Orvel Audio'), None, {}),
            ("another maker at 1.0 with the sample's badge only", dict(self.ACME, ORVEL_VERSION='1.0.0'),
             lambda r: (self.own_art(r), shutil.copy(os.path.join(RESOURCES, 'badge.png'), r)), {badge: "the sample's badge"}),
            ("another maker's own art", self.ACME, self.own_art, {}),
            ("another maker's own art but the sample's scaled pictures", self.ACME, self.own_art_but_the_scaled_pictures,
             scaled('"ORVELAUDIO", "WWW.ORVELAUDIO.COM", "V 1.0"')),
        ]
        for what, settings, change, named in cases:
            with self.subTest(what):
                root = self.project(change)
                if not named:
                    artwork_check.check_sample_artwork(root, settings, {})
                    continue
                with self.assertRaises(ReleaseError) as stop:
                    artwork_check.check_sample_artwork(root, settings, {})
                message = str(stop.exception)
                self.assertTrue(message.startswith('settings.cmake names %s %s, but the artwork still names the sample'
                                                   % (settings['ORVEL_COMPANY_NAME'], settings['ORVEL_VERSION'])), message)
                lines = {line.split(': ', 1)[0].strip(): line for line in message.splitlines()[1:-1]}
                self.assertEqual(sorted(lines), sorted(named))
                for path, words in named.items():
                    self.assertIn(words, lines[path])
                self.assertIn('ORVEL_KEEP_SAMPLE_ARTWORK=1', message.splitlines()[-1])
                # Told to go on, it does, and says so.
                artwork_check.check_sample_artwork(root, settings, {'ORVEL_KEEP_SAMPLE_ARTWORK': '1'})

    def test_the_sample_s_every_picture_is_known_by_its_digest(self):
        # Pictures made anew for the sample with other bytes would slip past the stop.
        committed = {os.path.basename(path): hashlib.sha256(read(path)).hexdigest() for path in SCALED.values()}
        self.assertEqual(committed, sample_artwork.SAMPLE_SCALED_PNGS)

    def test_the_release_stops_before_it_builds(self):
        # The release itself, in a clone whose settings name another maker: it stops after
        # reading the settings, before the builds or a signing password.
        clone = os.path.join(self.dir.name, 'clone')
        subprocess.run(['git', 'clone', '--quiet', '--no-hardlinks', REPO, clone], check=True)
        # The scripts and artwork as they are here, committed or not.
        for folder in ('scripts', 'resources'):
            shutil.copytree(os.path.join(REPO, folder), os.path.join(clone, folder), dirs_exist_ok=True,
                            ignore=shutil.ignore_patterns('__pycache__'))
        with open(os.path.join(clone, 'settings.cmake'), 'w', encoding='utf-8') as f:
            f.write(settings_text(**self.ACME))
        subprocess.run(['git', '-C', clone, 'add', '--all'], check=True)
        subprocess.run(['git', '-C', clone, '-c', 'user.name=Maker', '-c', 'user.email=maker@example.com',
                        'commit', '--quiet', '-m', 'Acme'], check=True)
        environment = {k: v for k, v in os.environ.items() if not k.startswith('ORVEL_')}
        result = subprocess.run(['/usr/bin/python3', os.path.join(clone, 'scripts', 'release.py')], cwd=clone,
                                env=environment, stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=120)
        self.assertNotEqual(result.returncode, 0)
        self.assertIn("release: settings.cmake names Acme & Sons Audio 2.3.1, but the artwork still names", result.stderr)
        self.assertIn('resources/badge.png', result.stderr)
        self.assertFalse(os.path.exists(os.path.join(clone, 'build-release')), 'it built regardless')
        self.assertFalse(os.path.exists(os.path.join(clone, 'dist')))


if __name__ == '__main__':
    unittest.main()
