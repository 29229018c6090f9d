#!/usr/bin/python3
"""Checks what the macOS build puts into OrvelDownloader.app, as far as a Linux machine can:
it configures the project with tests/macos/BundleProbe.cmake, which runs the macOS packaging
on the program target, and reads the Info.plist and icon that juceaide wrote.

    python3 tests/macos/test_bundle.py [<cmake>]      (or ORVEL_CMAKE=<cmake>)

Needs what the Linux build needs to configure, and Debian's python3-pil.
"""

import json
import os
import plistlib
import shutil
import subprocess
import sys
import tempfile
import unittest

from PIL import Image

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.normpath(os.path.join(HERE, "..", ".."))
BADGE = os.path.join(SOURCE, "resources", "badge.png")
CMAKE = "cmake"

probe = None
plist = None


def setUpModule():
    global probe, plist, build
    build = tempfile.mkdtemp(prefix="orvel-macos-probe-")
    result = subprocess.run([CMAKE, "-S", SOURCE, "-B", build, "-DORVEL_BUILD_TESTS=OFF",
                             "-DCMAKE_PROJECT_INCLUDE=" + os.path.join(HERE, "BundleProbe.cmake")],
                            stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    if result.returncode != 0:
        raise RuntimeError("configuring failed:\n" + result.stdout)

    with open(os.path.join(build, "macos-bundle.json")) as f:
        probe = json.load(f)
    with open(probe["MACOSX_BUNDLE_INFO_PLIST"], "rb") as f:
        plist = plistlib.load(f)


def tearDownModule():
    shutil.rmtree(build, ignore_errors=True)


class Bundle(unittest.TestCase):
    def test_info_plist_names_and_versions(self):
        expected = {
            "CFBundleName": "OrvelDownloader",
            "CFBundleDisplayName": "OrvelDownloader",
            "CFBundleExecutable": "OrvelDownloader",
            "CFBundlePackageType": "APPL",
            "CFBundleShortVersionString": "1.0.0",
            "CFBundleVersion": "1.0.0",
            "LSMinimumSystemVersion": "10.11",
            "NSHumanReadableCopyright": "Copyright (C) 2026 OrvelAudio",
            "CFBundleIconFile": "Icon.icns",
        }
        self.assertEqual({key: plist.get(key) for key in expected}, expected)

    def test_bundle_named_from_the_identity(self):
        self.assertEqual(probe["JUCE_PRODUCT_NAME"], "OrvelDownloader")
        self.assertEqual(probe["MACOSX_BUNDLE"], "TRUE")

    def test_every_compiled_target_is_x86_64_for_10_11(self):
        self.assertEqual(probe["deployment_target"], "10.11")
        self.assertIn("OrvelDownloader", probe["architectures"])
        self.assertIn("orvel_juce", probe["architectures"])
        for target, architectures in probe["architectures"].items():
            self.assertEqual(architectures, "x86_64", target)

    def test_icon_is_the_badge_in_the_bundle_resources(self):
        self.assertEqual(probe["icon_location"], "Resources")
        self.assertEqual(os.path.basename(probe["JUCE_ICON_FILE"]), plist["CFBundleIconFile"])

        icon = Image.open(probe["JUCE_ICON_FILE"])
        icon.load()
        icon = icon.convert("RGBA")
        badge = Image.open(BADGE).convert("RGBA")

        # juceaide scales the badge by its own filter: compare the drawn parts, premultiplied.
        drawn = icon.crop(icon.getchannel("A").getbbox()).convert("RGBa")
        source = badge.crop(badge.getchannel("A").getbbox()).convert("RGBa")
        self.assertAlmostEqual(drawn.width / drawn.height, source.width / source.height, delta=0.05)
        source = source.resize(drawn.size, Image.Resampling.BILINEAR)
        differences = [sum(abs(p - q) for p, q in zip(a, b)) / 4
                       for a, b in zip(drawn.getdata(), source.getdata())]
        self.assertLess(sum(differences) / len(differences), 4)


if __name__ == "__main__":
    arguments = sys.argv[1:]
    CMAKE = arguments.pop(0) if arguments and not arguments[0].startswith("-") else os.environ.get("ORVEL_CMAKE", "cmake")
    unittest.main(argv=[sys.argv[0]] + arguments)
