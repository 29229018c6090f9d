#!/usr/bin/python3
"""The third-party notices of a build on upstream JUCE (as on a Mac), which come from the
licence files of the framework tree that is compiled: JUCE's own, and those of its copies of
zlib, libpng and the IJG libjpeg, with the sentence the IJG licence asks to be stated. Made
here from a small stand-in tree, in both layouts JUCE has used (a licence file of its own, or
the licence in the library's header).

    python3 tests/macos/test_tree_notices.py <cmake>
"""

import os
import shutil
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
SCRIPT = os.path.normpath(os.path.join(HERE, "..", "..", "cmake", "ThirdPartyNotices.cmake"))
CMAKE = "cmake"

IJG_README = """The Independent JPEG Group's JPEG software
==========================================

LEGAL ISSUES
(2) If only executable code is distributed, then the accompanying
documentation must state that "this software is based in part on the work of
the Independent JPEG Group".
"""

FILES = {
    "LICENSE.md": "JUCE licence: AGPLv3 or a commercial licence\n",
    "modules/juce_core/zip/zlib/LICENSE": "zlib licence: Jean-loup Gailly and Mark Adler\n",
    "modules/juce_graphics/image_formats/pnglib/png.h":
        "/* png.h - header file for PNG reference library\n * libpng licence text\n */\n\n#define PNG_CODE_AFTER 1\n",
    "modules/juce_graphics/image_formats/jpglib/README": IJG_README,
}


def make_tree(folder, files):
    for name, text in files.items():
        path = os.path.join(folder, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w") as f:
            f.write(text)
    return os.path.join(folder, "modules")


def notices(modules):
    """Writes the notices of the tree; returns (status, text or error output)."""
    folder = os.path.dirname(modules)
    entries, output = os.path.join(folder, "entries.cmake"), os.path.join(folder, "notices.txt")
    result = subprocess.run([CMAKE, f"-DJUCE_MODULES={modules}", "-DJUCE_VERSION=8.0.4",
                             "-DJUCE_MODULE_NAMES=juce_core;juce_graphics", f"-DOUTPUT={entries}", "-P", SCRIPT],
                            stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    if result.returncode == 0:
        result = subprocess.run([CMAKE, f"-DENTRIES={entries}", f"-DOUTPUT={output}", "-DHEADER=Header",
                                 "-P", SCRIPT], stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    if result.returncode != 0:
        return result.returncode, result.stdout
    with open(output) as f:
        return 0, f.read()


class TreeNotices(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="orvel-tree-notices-")

    def tearDown(self):
        shutil.rmtree(self.folder, ignore_errors=True)

    def test_every_compiled_library_has_its_licence(self):
        status, text = notices(make_tree(self.folder, FILES))
        self.assertEqual(status, 0, text)
        for entry in ("JUCE 8.0.4", "zlib (as included in JUCE 8.0.4)", "libpng (as included in JUCE 8.0.4)",
                      "libjpeg (Independent JPEG Group) (as included in JUCE 8.0.4)"):
            self.assertIn(f"  - {entry}\n", text)
        for licence in ("AGPLv3 or a commercial licence", "Jean-loup Gailly", "libpng licence text",
                        "LEGAL ISSUES"):
            self.assertIn(licence, text)
        self.assertIn("\nThis software is based in part on the work of the Independent JPEG Group.\n", text)
        self.assertIn("its modules juce_core and juce_graphics, compiled in", text)
        # A header gives only its opening comment.
        self.assertNotIn("PNG_CODE_AFTER", text)

    def test_a_licence_file_of_its_own_is_preferred(self):
        files = dict(FILES)
        files["modules/juce_graphics/image_formats/pnglib/LICENSE"] = "libpng LICENSE file\n"
        status, text = notices(make_tree(self.folder, files))
        self.assertEqual(status, 0, text)
        self.assertIn("libpng LICENSE file", text)
        self.assertNotIn("libpng licence text", text)

    def test_a_missing_licence_or_sentence_stops_the_build(self):
        cases = [(name, name.rsplit("/", 1)[-1]) for name in FILES]
        cases.append(("IJG sentence", "no longer holds the notice"))
        for missing, message in cases:
            with self.subTest(missing):
                folder = tempfile.mkdtemp(dir=self.folder)
                files = dict(FILES)
                if missing == "IJG sentence":
                    files["modules/juce_graphics/image_formats/jpglib/README"] = "LEGAL ISSUES\n"
                else:
                    del files[missing]
                status, output = notices(make_tree(folder, files))
                self.assertNotEqual(status, 0)
                self.assertIn(message, output)


if __name__ == "__main__":
    arguments = sys.argv[1:]
    CMAKE = arguments.pop(0) if arguments and not arguments[0].startswith("-") else "cmake"
    unittest.main(argv=[sys.argv[0]] + arguments)
