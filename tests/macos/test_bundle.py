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

sys.path.insert(0, os.path.join(SOURCE, "scripts"))
from releasing.settings import read_settings  # noqa: E402

# The identity as a maker sets it, so a new name or version does not break the test.
SETTINGS = read_settings(os.path.join(SOURCE, "settings.cmake"))
NAME, VERSION = SETTINGS["ORVEL_PROJECT_NAME"], SETTINGS["ORVEL_VERSION"]
# As the settings reader decided it, the one place that does (the maker's own, or made from the
# company and the name).
IDENTIFIER = SETTINGS["ORVEL_MACOS_BUNDLE_ID"]

probe = None
plist = None
builds = []


def configure(*settings):
    """Configures the project as a Mac would see it; returns the probe, the Info.plist, the
    settings project() found, and what the bundle check is to expect."""
    build = tempfile.mkdtemp(prefix="orvel-macos-probe-")
    builds.append(build)
    result = subprocess.run([CMAKE, "-S", SOURCE, "-B", build, "-DORVEL_BUILD_TESTS=OFF",
                             "-DCMAKE_PROJECT_INCLUDE_BEFORE=" + os.path.join(HERE, "BeforeProject.cmake"),
                             "-DCMAKE_PROJECT_INCLUDE=" + os.path.join(HERE, "BundleProbe.cmake"), *settings],
                            stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    if result.returncode != 0:
        raise RuntimeError("configuring failed:\n" + result.stdout)

    def load(name):
        with open(os.path.join(build, name)) as f:
            return json.load(f)

    found = load("macos-bundle.json")
    with open(found["MACOSX_BUNDLE_INFO_PLIST"], "rb") as f:
        info = plistlib.load(f)
    return found, info, load("macos-before-project.json"), load("macos-bundle-check.json")


def setUpModule():
    global probe, plist, before_project, expected
    probe, plist, before_project, expected = configure()


def tearDownModule():
    for build in builds:
        shutil.rmtree(build, ignore_errors=True)


class Bundle(unittest.TestCase):
    def test_info_plist_names_and_versions(self):
        expected_keys = {
            "CFBundleName": NAME,
            "CFBundleDisplayName": NAME,
            "CFBundleExecutable": NAME,
            "CFBundleIdentifier": IDENTIFIER,
            "CFBundlePackageType": "APPL",
            "CFBundleShortVersionString": VERSION,
            "CFBundleVersion": VERSION,
            "LSMinimumSystemVersion": SETTINGS["ORVEL_MACOS_MINIMUM_VERSION"],
            "NSHighResolutionCapable": True,
            "NSHumanReadableCopyright": SETTINGS["ORVEL_COPYRIGHT"],
            "CFBundleIconFile": "Icon.icns",
        }
        self.assertEqual({key: plist.get(key) for key in expected_keys}, expected_keys)

    def test_bundle_named_from_the_identity_and_signed_with_the_hardened_runtime(self):
        self.assertEqual(probe["JUCE_PRODUCT_NAME"], NAME)
        self.assertEqual(probe["MACOSX_BUNDLE"], "TRUE")
        self.assertEqual(probe["XCODE_ATTRIBUTE_ENABLE_HARDENED_RUNTIME"], "YES")

    def test_universal_for_the_makers_oldest_macos_set_before_project(self):
        oldest = SETTINGS["ORVEL_MACOS_MINIMUM_VERSION"]
        self.assertEqual(before_project, {"architectures": "arm64;x86_64", "deployment_target": oldest})
        self.assertEqual(probe["deployment_target"], oldest)
        self.assertIn("OrvelDownloader", probe["architectures"])  # the program's target, whatever its name
        self.assertIn("orvel_juce", probe["architectures"])
        for target, architectures in probe["architectures"].items():
            self.assertEqual(architectures, "arm64;x86_64", target)

    def test_a_makers_architectures_and_oldest_macos_are_honoured(self):
        found, info, before, check = configure("-DCMAKE_OSX_ARCHITECTURES=arm64", "-DCMAKE_OSX_DEPLOYMENT_TARGET=13.0")
        self.assertEqual(before, {"architectures": "arm64", "deployment_target": "13.0"})
        for target, architectures in found["architectures"].items():
            self.assertEqual(architectures, "arm64", target)
        self.assertEqual(info["LSMinimumSystemVersion"], "13.0")
        self.assertEqual(check["architectures"], ["arm64"])
        self.assertEqual(check["minimum_macos"], "13.0")

    def test_another_makers_identity_written_as_xml_would_have_it(self):
        # Its copyright holds &, <, > and letters beyond ASCII, its name a - and a _.
        other = read_settings(os.path.join(SOURCE, "tests", "maker", "settings.cmake"))
        found, info, before, check = configure("-DORVEL_SETTINGS_FILE=" + os.path.join(SOURCE, "tests", "maker", "settings.cmake"))
        expected_keys = {
            "CFBundleName": other["ORVEL_PROJECT_NAME"],
            "CFBundleExecutable": other["ORVEL_PROJECT_NAME"],
            "CFBundleIdentifier": "com.smithsonsaudio.Smith-Launcher2",
            "CFBundleShortVersionString": other["ORVEL_VERSION"],
            "LSMinimumSystemVersion": other["ORVEL_MACOS_MINIMUM_VERSION"],
            "NSHumanReadableCopyright": other["ORVEL_COPYRIGHT"],
        }
        self.assertEqual({key: info.get(key) for key in expected_keys}, expected_keys)
        self.assertEqual(before["deployment_target"], other["ORVEL_MACOS_MINIMUM_VERSION"])
        self.assertEqual(check["identifier"], expected_keys["CFBundleIdentifier"])

    def test_what_a_maker_sets_reaches_the_plist_as_written(self):
        # A bundle identifier of the maker's own; texts CMake would split or evaluate.
        for what, overrides, keys in [
                ("an own bundle identifier", {"ORVEL_MACOS_BUNDLE_ID": "org.example.launcher-2"},
                 {"CFBundleIdentifier": "org.example.launcher-2"}),
                ("a copyright CMake would split or evaluate", {"ORVEL_COPYRIGHT": "© 2027 a;b [VST3 $<Bogus> ]]"},
                 {"NSHumanReadableCopyright": "© 2027 a;b [VST3 $<Bogus> ]]"})]:
            with self.subTest(what):
                found, info, before, check = configure(*[f"-D{name}={value}" for name, value in overrides.items()])
                self.assertEqual({key: info.get(key) for key in keys}, keys)
                if "CFBundleIdentifier" in keys:
                    self.assertEqual(check["identifier"], keys["CFBundleIdentifier"])

    def test_the_bundle_check_expects_what_the_build_makes(self):
        self.assertEqual(expected, {"identifier": plist["CFBundleIdentifier"],
                                    "version": plist["CFBundleShortVersionString"],
                                    "minimum_macos": plist["LSMinimumSystemVersion"],
                                    "architectures": ["arm64", "x86_64"]})

    def test_licence_and_icon_go_to_the_bundle_resources(self):
        self.assertEqual(probe["package_locations"], {"Icon.icns": "Resources", "LICENSE": "Resources"})

    def test_icon_is_the_badge_in_the_bundle_resources(self):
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
