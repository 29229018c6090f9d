"""How close a painted panel comes to the artwork's ideal at a scale: background.svg drawn by
librsvg at that scale on the panel's fill, with the badge, where it shows one, drawn from
badge.svg's vectors. A maker who brings finished pictures instead of background.svg has no
vectors, and the only ideal there is is the picture made for a scale, at that scale.

Made here from the sources, independently of resources/generate.py, whose pictures it judges."""

import glob
import math
import os
import re
import shutil
import subprocess

from PIL import Image, ImageChops, ImageFilter

RESOURCES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "resources")
PANEL_FILL = "#222222"
PANEL_SIZE = (600, 300)

# Boxes the program draws its widgets into; the artwork is judged around them.
WIDGETS = [
    (6, 70, 150, 32), (6, 128, 150, 32), (6, 184, 150, 32),        # tiles
    (13, 76, 136, 19), (12, 135, 136, 19), (12, 190, 136, 19),     # tile links
    (312, 8, 136, 27),                                             # platform line
    (396, 272, 196, 16),                                           # maker link, as far as it may grow
]


def physical_size(scale):
    return tuple(math.ceil(n * scale - 0.001) for n in PANEL_SIZE)


def scaled_box(box, scale):
    """A widget's box in physical pixels: every pixel it touches."""
    x, y, w, h = box
    return (math.floor(x * scale), math.floor(y * scale), math.ceil((x + w) * scale), math.ceil((y + h) * scale))


def has_vectors():
    return os.path.exists(os.path.join(RESOURCES, "background.svg"))


def pictures():
    """{scale: path} of the committed pictures, the 600 x 300 one at 1."""
    found = {1: os.path.join(RESOURCES, "orveldownloaderImageBg.png")}
    for path in glob.glob(os.path.join(glob.escape(RESOURCES), "orveldownloaderImageBg@*x.png")):
        found[float(re.search(r"@([0-9.]+)x\.png$", path).group(1))] = path
    return dict(sorted(found.items()))


def has_ideal(scale):
    return has_vectors() or scale in pictures()


def vector_background():
    """background.svg with each image of badge.svg replaced by badge.svg's own elements, inside a
    group that keeps the image's box, and so the region of its filter."""
    with open(os.path.join(RESOURCES, "background.svg")) as f:
        background = f.read()
    images = [image for image in re.findall(r"<image\b[^>]*/>", background)
              if re.search(r'\s(xlink:)?href="badge\.svg"', image)]
    if not images:
        return background
    with open(os.path.join(RESOURCES, "badge.svg")) as f:
        badge = f.read()
    badge_ids = set(re.findall(r'\sid="([^"]+)"', badge))
    clash = badge_ids & set(re.findall(r'\sid="([^"]+)"', background))
    assert not clash, f"badge.svg and background.svg share ids {clash}"

    opening = re.search(r"<svg\b[^>]*>", badge)
    view_box = re.search(r'viewBox="([^"]+)"', opening.group(0)).group(1)
    inner = badge[opening.end():badge.rindex("</svg>")]
    for image in images:
        attribute = dict(re.findall(r'([\w:]+)="([^"]*)"', image))
        group = "".join(f' {name}="{attribute[name]}"' for name in ("filter", "transform") if name in attribute)
        box = " ".join(f'{name}="{attribute.get(name, "0")}"' for name in ("x", "y", "width", "height"))
        replacement = (f'<g{group}><rect {box} fill="none"/>'
                       f'<svg {box} viewBox="{view_box}">{inner}</svg></g>')
        background = background.replace(image, replacement)
    return background


def ideal(scale, workdir):
    if not has_vectors():
        return Image.open(pictures()[scale]).convert("RGB")
    out = os.path.join(workdir, f"ideal-{scale:g}.png")
    # Beside copies of the sources, so that the images background.svg links still resolve.
    source = os.path.join(workdir, "sources")
    path = os.path.join(source, "ideal.svg")
    if not os.path.exists(path):
        shutil.copytree(RESOURCES, source)
        with open(path, "w") as f:
            f.write(vector_background())
    subprocess.run([shutil.which("rsvg-convert"), "--zoom=%g" % scale, "--background-color=" + PANEL_FILL,
                    "-o", out, path], check=True)
    return Image.open(out).convert("RGB")


def region_mask(size, scale):
    """255 on the artwork's pixels outside the widgets, 0 on the widgets."""
    mask = Image.new("L", size, 255)
    for box in WIDGETS:
        mask.paste(0, scaled_box(box, scale))
    return mask


def _squares(image):
    return sum(count * value * value for value, count in enumerate(image.histogram()))


def _neighbour_differences(luma, mask):
    """|luma difference| of each horizontal and vertical pair with both pixels in the mask."""
    w, h = luma.size
    pairs = []
    for a, b in (((0, 0, w - 1, h), (1, 0, w, h)), ((0, 0, w, h - 1), (0, 1, w, h))):
        difference = ImageChops.difference(luma.crop(a), luma.crop(b))
        both = ImageChops.darker(mask.crop(a), mask.crop(b))
        pairs.append((a, b, ImageChops.multiply(difference, both)))
    return pairs


def edge_energy(image, mask):
    return sum(_squares(d) for _, _, d in _neighbour_differences(image.convert("L"), mask))


def near_edges(ideal_image, mask, scale):
    """255 within ceil(scale) pixels of an edge of the ideal (a pixel whose luminance differs
    from a neighbour's), inside the mask."""
    edges = Image.new("L", ideal_image.size, 0)
    for a, b, difference in _neighbour_differences(ideal_image.convert("L"), Image.new("L", ideal_image.size, 255)):
        marked = difference.point(lambda v: 255 if v else 0)
        for box in (a, b):
            edges.paste(ImageChops.lighter(edges.crop(box), marked), box)
    reach = math.ceil(scale)
    return ImageChops.darker(edges.filter(ImageFilter.MaxFilter(2 * reach + 1)), mask)


def psnr(image, reference, mask):
    """PSNR in dB over the mask's pixels and the three channels; inf where they are equal."""
    count = mask.histogram()[255]
    squares = sum(_squares(ImageChops.multiply(ImageChops.difference(a, b), mask))
                  for a, b in zip(image.split(), reference.split()))
    return math.inf if squares == 0 else 10 * math.log10(255 ** 2 * 3 * count / squares)


def stretched(scale):
    """The 1x picture stretched to the scale, as a panel that ignores the scale shows it."""
    return Image.open(pictures()[1]).convert("RGB").resize(physical_size(scale), Image.BILINEAR)


def figures(panel, scale, workdir):
    """(PSNR near the ideal's edges, edge energy / the ideal's, the stretched 1x picture's edge
    energy / the ideal's) of a painted panel."""
    reference = ideal(scale, workdir)
    assert panel.size == reference.size, (panel.size, reference.size)
    mask = region_mask(panel.size, scale)
    ideal_energy = edge_energy(reference, mask)
    return (psnr(panel, reference, near_edges(reference, mask, scale)),
            edge_energy(panel, mask) / ideal_energy, edge_energy(stretched(scale), mask) / ideal_energy)
