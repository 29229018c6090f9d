#!/usr/bin/python3
"""Which patches of the framework a build applies, for each platform and framework version (cmake/JucePatches.cmake, run in CMake's script mode): each from the folder
of the version compiled, patches/juce-<version>/, and for a version it has none for, a warning
that names the patch left out, the versions it is made for and what the program loses without it.

    test_window_patches.py <cmake> <project folder> [unittest arguments]"""

import glob
import os
import subprocess
import sys
import tempfile
import unittest

CMAKE, PROJECT = None, None

WINDOWS_PATCH, LINUX_PATCH = "juce-windows-vblank-fallback.patch", "juce-linux-vblank-rest.patch"
FONT_PATCH = "juce-linux-font-list-on-demand.patch"


def choose(system, version, linux_rest="ON"):
    """(the patches' paths in patches/, the warnings' text) of a build for <system> on JUCE <version>."""
    with tempfile.TemporaryDirectory() as folder:
        script = os.path.join(folder, "choose.cmake")
        with open(script, "w") as f:
            f.write(f'set (CMAKE_SYSTEM_NAME "{system}")\n'
                    f'set (JUCE_VERSION "{version}")\n'
                    f'set (ORVEL_LINUX_VBLANK_REST {linux_rest})\n'
                    f'include ("{os.path.join(PROJECT, "cmake", "JucePatches.cmake")}")\n'
                    'orvel_framework_patches (patches)\n'
                    'foreach (patch IN LISTS patches)\n'
                    '    message (STATUS "applies ${patch}")\n'
                    'endforeach()\n')
        result = subprocess.run([CMAKE, "-P", script], capture_output=True, text=True)
    if result.returncode != 0:
        raise AssertionError(result.stderr)
    patches = os.path.join(PROJECT, "patches")
    applied = [os.path.relpath(line.split("applies ", 1)[1], patches).replace(os.sep, "/")
               for line in result.stdout.splitlines() if line.startswith("-- applies ")]
    for patch in applied:
        assert os.path.isfile(os.path.join(patches, patch)), patch
    warnings = " ".join(result.stderr.split())
    return applied, warnings


class WindowPatches(unittest.TestCase):
    def test_each_platform_and_version(self):
        # (system, JUCE version, Linux rest setting, patches applied, patches named in a warning)
        cases = [
            ("Windows", "7.0.5", "ON", [WINDOWS_PATCH], []),
            ("Linux", "7.0.5", "ON", [LINUX_PATCH], []),
            ("Linux", "7.0.5", "OFF", [], []),
            ("Linux", "8.0.6", "ON", [LINUX_PATCH, FONT_PATCH], []),
            ("Linux", "8.0.6", "OFF", [FONT_PATCH], []),
            ("Darwin", "8.0.4", "ON", [], []),
            ("Windows", "7.0.12", "ON", [], [WINDOWS_PATCH]),
            ("Windows", "8.0.6", "ON", [], [WINDOWS_PATCH]),
            ("Linux", "8.0.4", "ON", [], [LINUX_PATCH, FONT_PATCH]),
            ("Linux", "8.0.4", "OFF", [], [FONT_PATCH]),
            ("Linux", "7.0.12", "ON", [], [LINUX_PATCH]),
        ]
        for system, version, linux_rest, applied, warned in cases:
            with self.subTest(system=system, version=version, linux_rest=linux_rest):
                got, warnings = choose(system, version, linux_rest)
                self.assertEqual(got, [f"juce-{version}/{patch}" for patch in applied])
                self.assertEqual("CMake Warning" in warnings, bool(warned), warnings)
                for patch in warned:
                    self.assertIn(f"JUCE {version}: {patch} is left out", warnings)
                    self.assertIn("Without it", warnings)
                self.assertNotIn(WINDOWS_PATCH if system != "Windows" else LINUX_PATCH, warnings)
                # The font list's patch is for JUCE 8's font code; JUCE 7 needs none.
                if version.startswith("7."):
                    self.assertNotIn(FONT_PATCH, warnings)

    def test_what_is_lost_is_said(self):
        _, warnings = choose("Windows", "7.0.12")
        self.assertIn("never repaints after its first frame", warnings)
        _, warnings = choose("Linux", "8.0.4")
        self.assertIn("800 times a second", warnings)
        self.assertIn("opens every font file on the system", warnings)

    def test_the_versions_made_for_are_named(self):
        for system, patch in (("Linux", LINUX_PATCH), ("Windows", WINDOWS_PATCH), ("Linux", FONT_PATCH)):
            with self.subTest(system=system):
                folders = glob.glob(os.path.join(PROJECT, "patches", "juce-*", patch))
                made = sorted((os.path.basename(os.path.dirname(f))[len("juce-"):] for f in folders),
                              key=lambda v: [int(n) for n in v.split(".")])
                self.assertTrue(made)
                _, warnings = choose(system, "99.9.9")
                self.assertIn(f"made for JUCE {', '.join(made)} only", warnings)


if __name__ == "__main__":
    CMAKE, PROJECT = sys.argv.pop(1), os.path.abspath(sys.argv.pop(1))
    unittest.main(verbosity=2)
