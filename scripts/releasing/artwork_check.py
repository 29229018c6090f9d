"""The stop for artwork that still names the sample: settings that name another maker or version
than the sample's, with the sample's lettering or badge still in resources/, would ship a window
that names the sample's maker beside the maker's own links (docs/artwork.md, "What names the
sample"). What is the sample's comes from resources/sample_artwork.py."""

import hashlib
import importlib.util
import os
import re
import sys
import xml.etree.ElementTree as ET

from .common import SETTINGS_FILE, ReleaseError

# Set to 1, the release goes on with the sample's artwork.
KEEP = "ORVEL_KEEP_SAMPLE_ARTWORK"


# What is the sample's, from the project this script belongs to, whichever folder it releases.
SAMPLE_ARTWORK = os.path.join(os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))),
                              "resources", "sample_artwork.py")


def sample_artwork():
    found = importlib.util.spec_from_file_location("sample_artwork", SAMPLE_ARTWORK)
    module = importlib.util.module_from_spec(found)
    found.loader.exec_module(module)
    return module


def sha256(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


def letters(text):
    return re.sub(r"[\W_]", "", text).casefold()


def sample_marks(root, settings):
    """[(file, what of the sample it still shows)] of the artwork in <root>/resources that the
    settings contradict: the sample's maker where they name another, its version where they name
    another than 1.0 (or 1.0.x)."""
    sample = sample_artwork()
    other_maker = letters(settings["ORVEL_COMPANY_NAME"]) != letters(sample.SAMPLE_MAKER)
    version = settings["ORVEL_VERSION"]
    other_version = version != sample.SAMPLE_VERSION and not version.startswith(sample.SAMPLE_VERSION + ".")
    stale = (sample.SAMPLE_MAKER_LETTERING if other_maker else ()) + (sample.SAMPLE_VERSION_LETTERING if other_version else ())
    if not stale:
        return []

    resources = os.path.join(root, "resources")
    marks = []
    svg = os.path.join(resources, "background.svg")
    if os.path.isfile(svg):
        try:
            labels = {element.get("aria-label") for element in ET.parse(svg).iter()}
        except ET.ParseError:
            labels = set()
        found = [words for words in stale if words in labels]
        if found:
            marks.append(("resources/background.svg", "the sample's lettering " + ", ".join(f'"{w}"' for w in found)))
    # Every picture the build ships: the one for an unscaled screen, and each made for a scale,
    # which a maker who replaced the first may have kept.
    pictures = {"orveldownloaderImageBg.png": sample.SAMPLE_BACKGROUND_PNG, **sample.SAMPLE_SCALED_PNGS}
    for name, digest in sorted(pictures.items()):
        png = os.path.join(resources, name)
        if os.path.isfile(png) and sha256(png) == digest:
            marks.append((f"resources/{name}", "the sample's picture, with its lettering "
                          + ", ".join(f'"{w}"' for w in stale)))
    badge = os.path.join(resources, "badge.png")
    if other_maker and os.path.isfile(badge) and sha256(badge) == sample.SAMPLE_BADGE_PNG:
        marks.append(("resources/badge.png", f"the sample's badge, {sample.SAMPLE_MAKER}'s emblem, in every icon"))
    return marks


def check_sample_artwork(root, settings, environ):
    """Stops the release, naming each file, where the artwork still shows what names the sample
    and the settings say otherwise; with <environ>'s KEEP=1 it only says so."""
    marks = sample_marks(root, settings)
    if not marks:
        return
    text = (f"{SETTINGS_FILE} names {settings['ORVEL_COMPANY_NAME']} {settings['ORVEL_VERSION']}, but the artwork "
            "still names the sample's maker or version:\n"
            + "\n".join(f"  {path}: {what}" for path, what in marks))
    if environ.get(KEEP) == "1":
        print(f"release: {text}\nreleasing it as it is ({KEEP}=1)", file=sys.stderr, flush=True)
        return
    raise ReleaseError(f"{text}\nRedraw them and run resources/generate.py (docs/artwork.md, \"What names the "
                       f"sample\"), or set {KEEP}=1 to release them as they are")
