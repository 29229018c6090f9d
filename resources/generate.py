#!/usr/bin/env python3
"""Make the launcher's artwork PNGs from their SVG sources, or check a maker's finished PNGs.

    python3 resources/generate.py [--source DIR] [OUTPUT_DIR]

The sources are read from DIR and the PNGs written to OUTPUT_DIR; both are this script's
folder unless given. Needs rsvg-convert (Debian package librsvg2-bin, with librsvg2-common to
draw an SVG that background.svg embeds, such as the badge) and the Python standard library
only. The build never runs this: the PNGs are committed, and tests/artwork checks that this
script still reproduces them byte for byte.

From SVG:
    background.svg -> orveldownloaderImageBg.png, 600 x 300, opaque;
    background.svg at each of SCALES -> orveldownloaderImageBg@<scale>x.png, for screens that
        scale the window, drawn on the panel's fill;
    badge.svg -> badge.png, the window and program icons' source (no wider than tall: the
        icons are the badge scaled into squares by its height).
background.svg may draw anything librsvg draws: gradients, blurred shadows, raster images
(embedded as data: URIs or files beside it), text (outlined: see docs/artwork.md). It may show
the badge or not. Where it shows badge.svg as an <image>, the scaled pictures draw the badge
from badge.svg's vectors, as librsvg would otherwise draw it from a bitmap of its own size;
any other image is drawn as librsvg draws it.

The sample's own background keeps the byte layout its file has always had; sample_artwork.py,
beside this script, holds it and what else of the artwork is the sample's. Every other picture
is an ordinary PNG: IHDR, one IDAT deflated at level 9, IEND, with no metadata that could
change between runs.

A finished picture instead: without background.svg, orveldownloaderImageBg.png is the maker's
own, with any orveldownloaderImageBg@<scale>x.png beside it, and without badge.svg so is
badge.png. They are checked, never changed (and copied to OUTPUT_DIR if that is elsewhere):
8-bit RGB (the badge RGBA), not interlaced, the background 600 x 300 and each scaled picture
exactly its scale's size (600 x 300 times the scale, rounded up), showing the same picture.
Any error names the file and what is wrong with it.
"""

import argparse
import copy
import glob
import hashlib
import itertools
import math
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import urllib.parse
import xml.etree.ElementTree as ET
import zlib

import sample_artwork

HERE = os.path.dirname(os.path.abspath(__file__))

BACKGROUND_SVG = 'background.svg'
BACKGROUND_PNG = 'orveldownloaderImageBg.png'
BADGE_SVG = 'badge.svg'
BADGE_PNG = 'badge.png'

BACKGROUND_SIZE = (600, 300)
# The panel draws the picture made for the screen's scale where there is one, and reduces the
# next larger one otherwise; 3x keeps everything up to 3 within a reduction of its own.
SCALES = (1.25, 1.5, 2, 3)
# The panel's fill, under the artwork: at scales where the sidebar's edge falls inside a pixel,
# that pixel is only partly covered by each side.
PANEL_FILL = '#222222'
# A scaled picture whose colours, averaged over a square of this many picture pixels, differ
# from the background's by more than CONSISTENT_LIMIT (of 255) shows another picture.
CONSISTENT_BLOCK = 10
CONSISTENT_LIMIT = 32

# The badge's bounds: the icons go up to 48 px on Windows and to 1024 px on macOS, each drawn
# from this one picture, which the Linux program also carries.
BADGE_HEIGHTS = (48, 1024)
BADGE_MOST_BYTES = 1024 * 1024

PNG_SIGNATURE = b'\x89PNG\r\n\x1a\n'
SVG_NS = 'http://www.w3.org/2000/svg'
XLINK_HREF = '{http://www.w3.org/1999/xlink}href'
for prefix, uri in (('', SVG_NS), ('xlink', 'http://www.w3.org/1999/xlink'),
                    ('inkscape', 'http://www.inkscape.org/namespaces/inkscape')):
    ET.register_namespace(prefix, uri)


def render(svg_path, scale=1, background=None):
    """Rasterise an SVG at a scale, on a background colour if given, and return (width, height,
    RGBA bytes)."""
    rsvg = shutil.which('rsvg-convert')
    if rsvg is None:
        sys.exit('generate.py: rsvg-convert not found (Debian: apt-get install librsvg2-bin)')
    # Relative references (background.svg pulls in badge.svg) resolve against the file.
    options = ([] if scale == 1 else ['--zoom=%g' % scale]) + ([] if background is None else ['--background-color=' + background])
    png = subprocess.run([rsvg, '--format=png', *options, svg_path], check=True, stdout=subprocess.PIPE).stdout
    return read_png_rgba(png)


def scaled_png_name(scale):
    return '%s@%gx.png' % (os.path.splitext(BACKGROUND_PNG)[0], scale)


def scaled_size(scale):
    """The size of the picture for a scale: the window's size in physical pixels there."""
    return tuple(math.ceil(n * scale - 0.001) for n in BACKGROUND_SIZE)


def scaled_pngs(folder):
    """{scale: path} of the scaled pictures in a folder, by their names."""
    stem = os.path.splitext(BACKGROUND_PNG)[0]
    pictures = {}
    for path in sorted(glob.glob(os.path.join(glob.escape(folder), stem + '@*x.png'))):
        name = os.path.basename(path)
        match = re.fullmatch(re.escape(stem) + r'@([0-9]+(?:\.[0-9]+)?)x\.png', name)
        if match is None or float(match.group(1)) <= 1:
            sys.exit('generate.py: %s: a scaled picture is named %s@<scale>x.png, with a scale above 1 '
                     'such as 1.5 or 2' % (name, stem))
        scale = float(match.group(1))
        if scale in pictures:
            sys.exit('generate.py: %s and %s are both for %gx' % (os.path.basename(pictures[scale]), name, scale))
        pictures[scale] = path
    return pictures


def background_with_vector_badge(background_path, badge_path):
    """background.svg with each image of badge.svg replaced by badge.svg's own drawing, as SVG bytes.

    Other images stay as they are. The badge's ids are prefixed so they cannot meet the
    background's. A nested <svg> clips to its viewport as the image did, and the image's filter
    and transform move to a group around it.
    """
    tree = ET.parse(background_path)
    parents = {child: parent for parent in tree.iter() for child in parent}
    images = [image for image in tree.iter('{%s}image' % SVG_NS)
              if (image.get(XLINK_HREF) or image.get('href')) == os.path.basename(badge_path)]
    if not images:
        return ET.tostring(tree.getroot())
    badge = ET.parse(badge_path).getroot()
    prefix = 'badge-svg-'
    for element in badge.iter():
        if element.get('id') is not None:
            element.set('id', prefix + element.get('id'))
        for name, value in list(element.attrib.items()):
            if name in (XLINK_HREF, 'href') and value.startswith('#'):
                element.set(name, '#' + prefix + value[1:])
            elif 'url(#' in value:
                element.set(name, value.replace('url(#', 'url(#' + prefix))
    for image in images:
        group = ET.Element('{%s}g' % SVG_NS, {name: image.get(name) for name in ('filter', 'transform')
                                               if image.get(name) is not None})
        box = {'x': image.get('x', '0'), 'y': image.get('y', '0'),
               'width': image.get('width'), 'height': image.get('height')}
        # The image's box, unpainted, keeps the group's bounding box the image's, and with it
        # the region of a filter: a shadow's blur reaches as far as it did.
        ET.SubElement(group, '{%s}rect' % SVG_NS, dict(box, fill='none'))
        nested = ET.SubElement(group, '{%s}svg' % SVG_NS, dict(box, viewBox=badge.get('viewBox')))
        nested.extend(copy.deepcopy(list(badge)))
        parent = parents[image]
        at = list(parent).index(image)
        parent.remove(image)
        parent.insert(at, group)
    return ET.tostring(tree.getroot())


def check_references(svg_path, seen=()):
    """Exit unless every image and style sheet the SVG names is one librsvg draws: embedded, or a
    file that exists beside the SVG or in a folder below it. Where it is not, librsvg draws
    nothing of it and still succeeds."""
    name = os.path.basename(svg_path)
    folder = os.path.dirname(os.path.abspath(svg_path))
    try:
        tree = ET.parse(svg_path)
    except ET.ParseError as e:
        sys.exit('generate.py: %s is not an SVG file librsvg can read: %s' % (name, e))
    for style in tree.iter('{%s}style' % SVG_NS):
        found = re.search(r'@import\s+(?:url\(\s*)?["\']?([^"\')\s;]*)', style.text or '')
        if found:
            sys.exit('generate.py: %s imports the style sheet %s with @import, which librsvg ignores; '
                     'put its rules in the SVG\'s own <style>' % (name, found.group(1) or '(none named)'))
    for image in tree.iter('{%s}image' % SVG_NS):
        href = (image.get(XLINK_HREF) or image.get('href') or '').strip()
        if href.startswith('data:'):
            continue
        scheme = re.match(r'([A-Za-z][A-Za-z0-9+.-]*):', href)
        if href.startswith('//') or (scheme and scheme.group(1).lower() != 'file'):
            sys.exit('generate.py: %s shows %s, an image on a server, which librsvg does not fetch; save it '
                     'beside %s (or in a folder below) and name it there, or embed it' % (name, href, name))
        path = urllib.parse.unquote(urllib.parse.urlsplit(href).path if scheme else href.split('#')[0])
        target = os.path.realpath(os.path.join(folder, path))
        if os.path.commonpath([target, os.path.realpath(folder)]) != os.path.realpath(folder):
            sys.exit('generate.py: %s shows %s, which is outside %s/, where librsvg reads no file; copy '
                     'it beside %s or into a folder below' % (name, href, os.path.basename(folder), name))
        if not os.path.isfile(target):
            sys.exit('generate.py: %s shows %s, which does not exist in %s/' % (name, href, os.path.basename(folder)))
        if target.lower().endswith('.svg') and target not in seen:
            check_references(target, seen + (os.path.realpath(svg_path),))


def check_embedded_images(svg_path, rgba):
    """Exit unless every <image> of the SVG shows in its rendering.

    rsvg-convert draws an embedded SVG through gdk-pixbuf's SVG loader, and where that
    loader is missing it leaves the image out without an error; so too for a raster image
    gdk-pixbuf cannot read. So each image is taken out in turn: a rendering that stays the same
    without it never drew it.
    """
    tree = ET.parse(svg_path)
    parents = {child: parent for parent in tree.iter() for child in parent}
    for image in list(tree.iter('{%s}image' % SVG_NS)):
        href = image.get(XLINK_HREF) or image.get('href')
        at = list(parents[image]).index(image)
        parents[image].remove(image)
        # Beside the original, so that its relative references still resolve.
        fd, tmp = tempfile.mkstemp(dir=os.path.dirname(svg_path), prefix='.generate-', suffix='.svg')
        try:
            with os.fdopen(fd, 'wb') as f:
                tree.write(f)
            without = render(tmp)[2]
        finally:
            os.unlink(tmp)
        parents[image].insert(at, image)
        if without == rgba:
            shown = href if not href.startswith('data:') else href[:href.find(',')] + ',...'
            if href.startswith('data:image/svg') or href.lower().endswith('.svg'):
                why = ('gdk-pixbuf\'s SVG loader, through which it draws an SVG image, is missing '
                       '(Debian: apt-get install librsvg2-common)')
            else:
                why = 'the image is hidden, or in a format gdk-pixbuf cannot read (PNG and JPEG are safe)'
            sys.exit('generate.py: rsvg-convert drew nothing of %s in %s: %s'
                     % (shown, os.path.basename(svg_path), why))


def read_png_rgba(data):
    """Decode the 8-bit, non-interlaced RGB/RGBA PNGs rsvg-convert writes."""
    if data[:8] != PNG_SIGNATURE:
        raise ValueError('not a PNG')
    pos = 8
    idat = []
    header = None
    while pos < len(data):
        length, kind = struct.unpack('>I4s', data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        pos += 12 + length
        if kind == b'IHDR':
            header = struct.unpack('>IIBBBBB', body)
        elif kind == b'IDAT':
            idat.append(body)
        elif kind == b'IEND':
            break
    width, height, depth, colour, _, _, interlace = header
    if depth != 8 or colour not in (2, 6) or interlace:
        raise ValueError('unexpected PNG format from rsvg-convert: %r' % (header,))
    channels = 4 if colour == 6 else 3
    raw = zlib.decompress(b''.join(idat))
    stride = width * channels
    out = bytearray()
    prev = bytearray(stride)
    for y in range(height):
        kind = raw[y * (stride + 1)]
        row = bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        unfilter(kind, row, prev, channels)
        out += row
        prev = row
    if channels == 3:
        rgba = bytearray(width * height * 4)
        rgba[0::4], rgba[1::4], rgba[2::4] = out[0::3], out[1::3], out[2::3]
        rgba[3::4] = b'\xff' * (width * height)
        out = rgba
    return width, height, bytes(out)


COLOUR_TYPES = {0: 'greyscale', 2: 'RGB', 3: 'indexed-colour (a palette)', 4: 'greyscale with alpha',
                6: 'RGB with alpha'}


def read_finished_png(path, size, colour_type):
    """A maker's finished PNG as (RGBA bytes, file bytes), or exit saying what is wrong with it.
    A size of None is the badge's: any, no wider than tall."""
    name = os.path.basename(path)
    with open(path, 'rb') as f:
        data = f.read()
    if data[:8] != PNG_SIGNATURE or data[12:16] != b'IHDR':
        sys.exit('generate.py: %s is not a PNG file' % name)
    width, height, depth, colour, _, _, interlace = struct.unpack('>IIBBBBB', data[16:29])
    wanted = '8-bit ' + COLOUR_TYPES[colour_type]
    if (depth, colour) != (8, colour_type):
        sys.exit('generate.py: %s is %d-bit %s; save it as %s' % (name, depth, COLOUR_TYPES.get(colour, '?'), wanted))
    if interlace:
        sys.exit('generate.py: %s is interlaced; save it without interlacing' % name)
    if size is None:
        check_badge(name, width, height, len(data))
    elif (width, height) != size:
        sys.exit('generate.py: %s is %d x %d; it must be %d x %d' % (name, width, height, *size))
    try:
        return read_png_rgba(data)[2], data
    except (ValueError, zlib.error, struct.error) as e:
        sys.exit('generate.py: %s does not decode: %s' % (name, e))


def block_means(rgba, width, scale):
    """Mean colour of each CONSISTENT_BLOCK-square of the 600 x 300 picture, from a picture at a scale."""
    blocks = []
    stride = width * 4
    for by in range(0, BACKGROUND_SIZE[1], CONSISTENT_BLOCK):
        rows = range(math.floor(by * scale), math.floor((by + CONSISTENT_BLOCK) * scale))
        for bx in range(0, BACKGROUND_SIZE[0], CONSISTENT_BLOCK):
            x0, x1 = math.floor(bx * scale), math.floor((bx + CONSISTENT_BLOCK) * scale)
            count = len(rows) * (x1 - x0)
            blocks.append((bx, by, [sum(sum(rgba[y * stride + x0 * 4 + c:y * stride + x1 * 4:4]) for y in rows) / count
                                    for c in range(3)]))
    return blocks


def check_consistent(background, scaled, scale, name):
    """Exit unless a scaled picture shows the same picture as the background."""
    for (bx, by, ours), (_, _, theirs) in zip(block_means(background, BACKGROUND_SIZE[0], 1),
                                              block_means(scaled, scaled_size(scale)[0], scale)):
        difference = max(abs(a - b) for a, b in zip(ours, theirs))
        if difference > CONSISTENT_LIMIT:
            sys.exit('generate.py: %s does not show %s at %gx: around x %d-%d, y %d-%d of the 600 x 300 '
                     'picture their colours differ by %d of 255. Make it again from the same art, or delete it'
                     % (name, BACKGROUND_PNG, scale, bx, bx + CONSISTENT_BLOCK - 1, by, by + CONSISTENT_BLOCK - 1,
                        round(difference)))


def unfilter(kind, row, prev, bpp):
    # Sub and Up, what most tools choose for flat art, a row at a time; the others by the byte.
    if kind == 0:
        return
    if kind == 1:
        for c in range(bpp):
            row[c::bpp] = bytes(itertools.accumulate(row[c::bpp], lambda a, b: (a + b) & 0xff))
        return
    if kind == 2:
        row[:] = bytes((a + b) & 0xff for a, b in zip(row, prev))
        return
    for i in range(len(row)):
        a = row[i - bpp] if i >= bpp else 0
        b = prev[i]
        if kind == 1:
            p = a
        elif kind == 2:
            p = b
        elif kind == 3:
            p = (a + b) >> 1
        elif kind == 4:
            c = prev[i - bpp] if i >= bpp else 0
            pa, pb, pc = abs(b - c), abs(a - c), abs(a + b - 2 * c)
            p = a if pa <= pb and pa <= pc else (b if pb <= pc else c)
        else:
            raise ValueError('bad filter type %d' % kind)
        row[i] = (row[i] + p) & 0xff


def chunk(kind, body):
    return struct.pack('>I', len(body)) + kind + body + struct.pack('>I', zlib.crc32(kind + body))


def scanlines(pixels, width, height, channels):
    # Filter 0 throughout: the flat areas repeat row to row, which deflate finds on its own.
    stride = width * channels
    return b''.join(b'\x00' + pixels[y * stride:(y + 1) * stride] for y in range(height))


def rgb_png(rgb, width, height):
    return (PNG_SIGNATURE
            + chunk(b'IHDR', struct.pack('>IIBBBBB', width, height, 8, 2, 0, 0, 0))
            + chunk(b'IDAT', zlib.compress(scanlines(rgb, width, height, 3), 9))
            + chunk(b'IEND', b''))


def rgb_of(rgba):
    rgb = bytearray(len(rgba) // 4 * 3)
    rgb[0::3], rgb[1::3], rgb[2::3] = rgba[0::4], rgba[1::4], rgba[2::4]
    return bytes(rgb)


def background_png(svg_path):
    name = os.path.basename(svg_path)
    check_references(svg_path)
    width, height, rgba = render(svg_path)
    check_embedded_images(svg_path, rgba)
    if (width, height) != BACKGROUND_SIZE:
        sys.exit('generate.py: %s renders at %d x %d; give its <svg> width="%d" height="%d"'
                 % (name, width, height, *BACKGROUND_SIZE))
    if rgba[3::4] != b'\xff' * (width * height):
        sys.exit('generate.py: %s has transparent pixels; the background must cover the canvas' % name)
    rgb = rgb_of(rgba)
    sample = sample_artwork.chunks(svg_path, rgb, scanlines(rgb, width, height, 3))
    if sample is None:
        return rgb_png(rgb, width, height)
    png = (PNG_SIGNATURE + chunk(b'IHDR', struct.pack('>IIBBBBB', width, height, 8, 2, 0, 0, 0))
           + b''.join(chunk(kind, data) for kind, data in sample) + chunk(b'IEND', b''))
    assert len(png) == sample_artwork.FILE_SIZE, len(png)
    return png


def check_badge(name, width, height, length):
    if width > height:
        sys.exit('generate.py: %s is %d x %d; it must be no wider than tall, as the icons are the badge '
                 'scaled into squares by its height' % (name, width, height))
    if not BADGE_HEIGHTS[0] <= height <= BADGE_HEIGHTS[1]:
        sys.exit('generate.py: %s is %d px tall; it must be %d to %d px tall, as the icons are drawn from it '
                 'at up to 48 px on Windows and 1024 px on macOS' % (name, height, *BADGE_HEIGHTS))
    if length > BADGE_MOST_BYTES:
        sys.exit('generate.py: %s is %d bytes; it must be at most %d, as the Linux program carries it: '
                 'draw it smaller or flatter' % (name, length, BADGE_MOST_BYTES))


def badge_png(svg_path):
    check_references(svg_path)
    width, height, rgba = render(svg_path)
    check_embedded_images(svg_path, rgba)
    png = (PNG_SIGNATURE
           + chunk(b'IHDR', struct.pack('>IIBBBBB', width, height, 8, 6, 0, 0, 0))
           + chunk(b'IDAT', zlib.compress(scanlines(rgba, width, height, 4), 9))
           + chunk(b'IEND', b''))
    check_badge(os.path.basename(svg_path), width, height, len(png))
    return png


def scaled_background_png(background_path, badge_path, scale):
    """background.svg at a scale, with a vector badge, on the panel's fill, as an RGB PNG with no
    metadata."""
    # Beside the original, so that the images it links still resolve.
    fd, tmp = tempfile.mkstemp(dir=os.path.dirname(background_path), prefix='.generate-', suffix='.svg')
    try:
        with os.fdopen(fd, 'wb') as f:
            f.write(background_with_vector_badge(background_path, badge_path))
        width, height, rgba = render(tmp, scale, PANEL_FILL)
    finally:
        os.unlink(tmp)
    if (width, height) != scaled_size(scale):
        sys.exit('generate.py: %s renders at %d x %d at scale %g' % (os.path.basename(background_path), width, height, scale))
    return rgb_png(rgb_of(rgba), width, height)


def write(path, data):
    # Write beside the target and rename, so a failed run never leaves half a PNG.
    fd, tmp = tempfile.mkstemp(dir=os.path.dirname(path), prefix='.generate-')
    try:
        with os.fdopen(fd, 'wb') as f:
            f.write(data)
        os.chmod(tmp, 0o644)
        os.replace(tmp, path)
    except BaseException:
        os.unlink(tmp)
        raise


def from_svg(source):
    """{file name: PNG bytes} made from the SVGs in source."""
    background = os.path.join(source, BACKGROUND_SVG)
    badge = os.path.join(source, BADGE_SVG)
    pngs = {BACKGROUND_PNG: background_png(background)}
    for scale in SCALES:
        pngs[scaled_png_name(scale)] = scaled_background_png(background, badge, scale)
    return pngs


def finished_pictures(source):
    """{file name: PNG bytes} of the maker's finished background pictures in source, checked."""
    path = os.path.join(source, BACKGROUND_PNG)
    if not os.path.exists(path):
        sys.exit('generate.py: %s holds neither %s nor a finished %s' % (source, BACKGROUND_SVG, BACKGROUND_PNG))
    rgba, data = read_finished_png(path, BACKGROUND_SIZE, 2)
    pngs = {BACKGROUND_PNG: data}
    for scale, scaled_path in scaled_pngs(source).items():
        name = os.path.basename(scaled_path)
        scaled_rgba, pngs[name] = read_finished_png(scaled_path, scaled_size(scale), 2)
        check_consistent(rgba, scaled_rgba, scale, name)
    return pngs


def made_here(data):
    """Whether PNG bytes are as this script writes them: the sample's own file, or a PNG of only
    IHDR, IDAT and IEND whose rows, each unfiltered, deflate at level 9 to exactly its IDAT. A
    paint program's PNG is not: it filters its rows, deflates them otherwise, or adds metadata."""
    if hashlib.sha256(data).hexdigest() == sample_artwork.SAMPLE_BACKGROUND_PNG:
        return True
    parts, pos = [], 8
    while data[:8] == PNG_SIGNATURE and pos + 8 <= len(data):
        length, kind = struct.unpack('>I4s', data[pos:pos + 8])
        parts.append((kind, data[pos + 8:pos + 8 + length]))
        pos += 12 + length
    if [kind for kind, _ in parts] != [b'IHDR', b'IDAT', b'IEND'] or pos != len(data):
        return False
    width, height, depth, colour, _, _, interlace = struct.unpack('>IIBBBBB', parts[0][1])
    if depth != 8 or colour not in (2, 6) or interlace:
        return False
    try:
        raw = zlib.decompress(parts[1][1])
    except zlib.error:
        return False
    stride = width * (4 if colour == 6 else 3) + 1
    return (len(raw) == stride * height and not any(raw[0::stride])
            and zlib.compress(raw, 9) == parts[1][1])


def check_not_a_makers_own(source, out):
    """Exit before anything is drawn if a PNG that the SVGs would make again is not one this script
    made: a maker's own picture, which would be lost."""
    made = {}
    if os.path.exists(os.path.join(source, BACKGROUND_SVG)):
        made.update({name: BACKGROUND_SVG for name in [BACKGROUND_PNG] + [scaled_png_name(s) for s in SCALES]})
    if os.path.exists(os.path.join(source, BADGE_SVG)):
        made[BADGE_PNG] = BADGE_SVG
    theirs = [name for name in made
              if os.path.isfile(os.path.join(out, name)) and not made_here(read(os.path.join(out, name)))]
    if not theirs:
        return
    lines = []
    for svg in sorted({made[name] for name in theirs}):
        pngs = ', '.join(name for name in theirs if made[name] == svg)
        lines.append('  %s, not made from %s: to keep it, delete %s; to make it from %s, delete %s'
                     % (pngs, svg, svg, svg, pngs))
    sys.exit('generate.py: %s holds pictures of your own that the SVGs would replace:\n%s'
             % (os.path.basename(out) + '/', '\n'.join(lines)))


def main(argv):
    parser = argparse.ArgumentParser(prog='generate.py', description='Make the artwork PNGs from background.svg '
                                     'and badge.svg, or check finished PNGs where an SVG is missing.')
    parser.add_argument('--source', metavar='DIR', default=HERE,
                        help='where the SVGs (or finished PNGs) are; default: this script\'s folder')
    parser.add_argument('output', metavar='OUTPUT_DIR', nargs='?', help='where the PNGs go; default: DIR')
    args = parser.parse_args(argv[1:])
    source = os.path.abspath(args.source)
    out = os.path.abspath(args.output) if args.output else source

    check_not_a_makers_own(source, out)
    if os.path.exists(os.path.join(source, BACKGROUND_SVG)):
        pngs = from_svg(source)
    else:
        pngs = finished_pictures(source)
    if os.path.exists(os.path.join(source, BADGE_SVG)):
        pngs[BADGE_PNG] = badge_png(os.path.join(source, BADGE_SVG))
    elif os.path.exists(os.path.join(source, BADGE_PNG)):
        pngs[BADGE_PNG] = read_finished_png(os.path.join(source, BADGE_PNG), None, 6)[1]
    else:
        sys.exit('generate.py: %s holds neither %s nor a finished %s, from which the icons are made'
                 % (source, BADGE_SVG, BADGE_PNG))

    # The build compiles in every scaled picture it finds, so one this run does not make would
    # show another picture on screens at its scale.
    if os.path.isdir(out):
        for path in scaled_pngs(out).values():
            if os.path.basename(path) not in pngs:
                sys.exit('generate.py: %s is not one of the pictures made here (%s); delete it, or the '
                         'program shows it on screens at its scale'
                         % (os.path.join(os.path.basename(out), os.path.basename(path)),
                            ', '.join(name for name in pngs if name != BADGE_PNG)))

    os.makedirs(out, exist_ok=True)
    for name, data in pngs.items():
        path = os.path.join(out, name)
        if not (os.path.exists(path) and read(path) == data):
            write(path, data)


def read(path):
    with open(path, 'rb') as f:
        return f.read()


if __name__ == '__main__':
    main(sys.argv)
