#!/usr/bin/python3
"""The third-party notices of the libraries JUCE keeps inside its modules, which come from their
licence files in the framework tree that is compiled: upstream JUCE's copies of zlib, libpng
and the IJG libjpeg (with the sentence the IJG licence asks to be stated), JUCE 8's HarfBuzz
and SheenBidi, JUCE 8.0.0 to 8.0.3's CHOC and QuickJS; and on upstream JUCE (as on a Mac)
JUCE's own licence. Made here from small
stand-in trees in the layouts JUCE has used (a licence file of its own, or the licence in the
library's header) and Debian's (without the libraries it takes from the system).

Given the program's notices and the tree its build compiled, it also checks that every library
in the modules compiled in has its licence there. A library is found as the source files that
are not JUCE's own, whatever its name, so one JUCE adds is missed until its notice is written.

    python3 tests/macos/test_tree_notices.py <cmake> [<notices> <modules folder> <juce-modules.txt>]
"""

import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
SCRIPT = os.path.normpath(os.path.join(HERE, "..", "..", "cmake", "ThirdPartyNotices.cmake"))
CMAKE = "cmake"
PROGRAM = None  # (notices file, modules folder, juce-modules.txt) of the build, when given

# Every file of JUCE's own opens with this.
JUCE_HEADER = "/*\n   This file is part of the JUCE framework.\n   Copyright (c) Raw Material Software Limited\n*/\n"
SOURCE_SUFFIXES = (".c", ".cc", ".cpp", ".cxx", ".h", ".hh", ".hpp", ".m", ".mm", ".inc")

IJG_README = """The Independent JPEG Group's JPEG software
==========================================

LEGAL ISSUES
(2) If only executable code is distributed, then the accompanying
documentation must state that "this software is based in part on the work of
the Independent JPEG Group".
"""

CHOC_HEADER = """//   CHOC is (C)2022 Tracktion Corporation, and is offered under the terms of the ISC license:
//   Permission to use, copy, modify, and/or distribute this software ... CONNECTION WITH THE
//   USE OR PERFORMANCE OF THIS SOFTWARE.

#define CHOC_CODE_AFTER 1
"""

QUICKJS = """namespace quickjs
{
 CHOC_REGISTER_OPEN_SOURCE_LICENCE (QuickJS, R"(
QuickJS Javascript Engine License:

Copyright (c) 2017-2021 Fabrice Bellard
Permission is hereby granted ... IN CONNECTION WITH THE SOFTWARE OR THE USE OR OTHER DEALINGS IN
THE SOFTWARE.
)")
#define QUICKJS_CODE_AFTER 1 // THE SOFTWARE.
"""

# The licence files, each of which the notices need.
FILES = {
    "LICENSE.md": "JUCE licence: AGPLv3 or a commercial licence\n",
    "modules/juce_core/zip/zlib/LICENSE": "zlib licence: Jean-loup Gailly and Mark Adler\n",
    "modules/juce_core/javascript/choc/javascript/choc_javascript.h": CHOC_HEADER,
    "modules/juce_core/javascript/choc/javascript/choc_javascript_QuickJS.h": QUICKJS,
    "modules/juce_graphics/image_formats/pnglib/png.h":
        "/* png.h - header file for PNG reference library\n * libpng licence text\n */\n\n#define PNG_CODE_AFTER 1\n",
    "modules/juce_graphics/image_formats/jpglib/README": IJG_README,
    "modules/juce_graphics/fonts/harfbuzz/COPYING": "HarfBuzz is licensed under the so-called \"Old MIT\" license.\n",
    "modules/juce_graphics/unicode/sheenbidi/LICENSE": "Apache License, Version 2.0 (SheenBidi)\n",
}

# The code beside them: JUCE's own and each library's.
CODE = {
    "modules/juce_core/juce_core.h": JUCE_HEADER,
    "modules/juce_core/zip/juce_ZipFile.cpp": JUCE_HEADER,
    "modules/juce_core/zip/zlib/deflate.c": "int deflate;\n",
    "modules/juce_core/javascript/juce_Javascript.cpp": JUCE_HEADER,
    "modules/juce_graphics/juce_graphics.h": JUCE_HEADER,
    "modules/juce_graphics/image_formats/juce_PNGLoader.cpp": JUCE_HEADER,
    "modules/juce_graphics/image_formats/pnglib/png.c": "int png;\n",
    "modules/juce_graphics/image_formats/jpglib/jdapimin.c": "int jpeg;\n",
    "modules/juce_graphics/fonts/juce_Font.cpp": JUCE_HEADER,
    "modules/juce_graphics/fonts/harfbuzz/hb.hh": "/* HarfBuzz */\n",
    "modules/juce_graphics/unicode/juce_Unicode.cpp": JUCE_HEADER,
    "modules/juce_graphics/unicode/sheenbidi/Source/SheenBidi.c": "int bidi;\n",
}

# What Debian's juce-modules-source leaves out.
DEBIAN_LEAVES_OUT = ("LICENSE.md", "modules/juce_core/zip/zlib/", "modules/juce_graphics/image_formats/pnglib/",
                     "modules/juce_graphics/image_formats/jpglib/")
JUCE_8_ADDED = ("modules/juce_graphics/fonts/harfbuzz/", "modules/juce_graphics/unicode/sheenbidi/")
UP_TO_8_0_3 = ("modules/juce_core/javascript/choc/",)

MODULES = ["juce_core", "juce_graphics"]


def make_tree(folder, files):
    for name, text in files.items():
        path = os.path.join(folder, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w") as f:
            f.write(text)
    return os.path.join(folder, "modules")


def without(files, prefixes):
    return {name: text for name, text in files.items() if not name.startswith(prefixes)}


def notices(modules, juce_licence=True, module_names=MODULES):
    """Writes the notices of the tree; returns (status, text or error output)."""
    folder = os.path.dirname(modules)
    entries, output = os.path.join(folder, "entries.cmake"), os.path.join(folder, "notices.txt")
    result = subprocess.run([CMAKE, f"-DJUCE_MODULES={modules}", "-DJUCE_VERSION=8.0.4",
                             f"-DJUCE_MODULE_NAMES={';'.join(module_names)}", f"-DJUCE_LICENCE={'ON' if juce_licence else 'OFF'}",
                             f"-DOUTPUT={entries}", "-P", SCRIPT],
                            stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    if result.returncode == 0:
        result = subprocess.run([CMAKE, f"-DENTRIES={entries}", f"-DOUTPUT={output}", "-DHEADER=Header",
                                 "-P", SCRIPT], stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    if result.returncode != 0:
        return result.returncode, result.stdout
    with open(output) as f:
        return 0, f.read()


def listed(text):
    """The entries the notices list at their top."""
    return re.findall(r"^  - (.+)$", text, re.M)


def read(path):
    with open(path, encoding="utf-8", errors="replace") as f:
        return f.read()


def is_juces_own(path):
    return "Raw Material Software" in read(path)[:3000]


def libraries(modules, module_names):
    """The folders of the code in the modules that is not JUCE's own: for each such file the
    outermost folder holding none of JUCE's files, relative to the modules folder."""
    found = set()
    for module in module_names:
        root = os.path.join(modules, module)
        owned, foreign = {root}, []
        for folder, _, names in os.walk(root):
            for name in names:
                if name.endswith(SOURCE_SUFFIXES):
                    path = os.path.join(folder, name)
                    if not is_juces_own(path):
                        foreign.append(path)
                        continue
                    above = folder
                    while above not in owned:
                        owned.add(above)
                        above = os.path.dirname(above)
        for path in foreign:
            folder = os.path.dirname(path)
            while folder not in owned and os.path.dirname(folder) not in owned:
                folder = os.path.dirname(folder)
            found.add(os.path.relpath(folder, modules))
    return found


def licence_texts(text):
    """The licence text of each entry of the notices: what follows its "From ...:" line."""
    parts = re.split(r"^=+\n.+\n=+$", text, flags=re.M)[1:]
    return [match.group(1).strip() for part in parts
            for match in [re.search(r"^From [^\n]*:\n\n(.*)", part, re.S | re.M)] if match]


def without_notice(modules, module_names, text):
    """The libraries of the modules none of whose files holds the licence of an entry."""
    licences = [licence for licence in licence_texts(text) if licence]
    missing = []
    for library in sorted(libraries(modules, module_names)):
        texts = (read(os.path.join(top, name)) for top, _, names in os.walk(os.path.join(modules, library))
                 for name in names)
        if not any(licence in text for text in texts for licence in licences):
            missing.append(library)
    return missing


class TreeNotices(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="orvel-tree-notices-")

    def tearDown(self):
        shutil.rmtree(self.folder, ignore_errors=True)

    def test_every_compiled_library_has_its_licence(self):
        modules = make_tree(self.folder, {**FILES, **CODE})
        status, text = notices(modules)
        self.assertEqual(status, 0, text)
        self.assertEqual(listed(text), ["JUCE 8.0.4", "zlib (as included in JUCE 8.0.4)", "CHOC (as included in JUCE 8.0.4)",
                                        "QuickJS (as included in JUCE 8.0.4)", "libpng (as included in JUCE 8.0.4)",
                                        "libjpeg (Independent JPEG Group) (as included in JUCE 8.0.4)",
                                        "HarfBuzz (as included in JUCE 8.0.4)", "SheenBidi (as included in JUCE 8.0.4)"])
        for licence in ("AGPLv3 or a commercial licence", "Jean-loup Gailly", "libpng licence text",
                        "LEGAL ISSUES", "Old MIT", "Apache License, Version 2.0 (SheenBidi)",
                        "CHOC is (C)2022 Tracktion Corporation", "Fabrice Bellard"):
            self.assertIn(licence, text)
        self.assertIn("\nThis software is based in part on the work of the Independent JPEG Group.\n", text)
        self.assertIn("its modules juce_core and juce_graphics, compiled in", text)
        # A header gives only its opening comment, or the licence it quotes.
        for code in ("PNG_CODE_AFTER", "CHOC_CODE_AFTER", "QUICKJS_CODE_AFTER"):
            self.assertNotIn(code, text)
        self.assertEqual(without_notice(modules, MODULES, text), [])

    def test_each_layout_gets_the_libraries_it_has(self):
        everything = {**FILES, **CODE}
        layouts = [
            ("Debian's JUCE 8", without(everything, DEBIAN_LEAVES_OUT + UP_TO_8_0_3), False, MODULES,
             ["HarfBuzz", "SheenBidi"]),
            ("Debian's JUCE 7", without(everything, DEBIAN_LEAVES_OUT + JUCE_8_ADDED + UP_TO_8_0_3), False, MODULES, []),
            ("upstream JUCE 7", without(everything, JUCE_8_ADDED + UP_TO_8_0_3), True, MODULES,
             ["JUCE", "zlib", "libpng", "libjpeg (Independent JPEG Group)"]),
            ("juce_graphics not compiled", everything, True, ["juce_core"], ["JUCE", "zlib", "CHOC", "QuickJS"]),
        ]
        for name, files, juce_licence, module_names, expected in layouts:
            with self.subTest(name):
                modules = make_tree(tempfile.mkdtemp(dir=self.folder), files)
                status, text = notices(modules, juce_licence, module_names)
                self.assertEqual(status, 0, text)
                self.assertEqual(listed(text), [f"{entry} 8.0.4" if entry == "JUCE" else f"{entry} (as included in JUCE 8.0.4)"
                                                for entry in expected])
                self.assertEqual(without_notice(modules, module_names, text), [])

    def test_a_licence_file_of_its_own_is_preferred(self):
        files = {**FILES, **CODE}
        files["modules/juce_graphics/image_formats/pnglib/LICENSE"] = "libpng LICENSE file\n"
        status, text = notices(make_tree(self.folder, files))
        self.assertEqual(status, 0, text)
        self.assertIn("libpng LICENSE file", text)
        self.assertNotIn("libpng licence text", text)

    def test_a_missing_licence_or_sentence_stops_the_build(self):
        quickjs = "modules/juce_core/javascript/choc/javascript/choc_javascript_QuickJS.h"
        changed = {"IJG sentence": ("modules/juce_graphics/image_formats/jpglib/README", "LEGAL ISSUES\n",
                                    "no longer holds the notice"),
                   "QuickJS licence": (quickjs, QUICKJS.replace("Engine License:", "Engine:"),
                                       "no longer holds its licence from")}
        cases = [(name, name.rsplit("/", 1)[-1]) for name in FILES]
        cases += [(name, message) for name, (_, _, message) in changed.items()]
        for missing, message in cases:
            with self.subTest(missing):
                folder = tempfile.mkdtemp(dir=self.folder)
                files = {**FILES, **CODE}
                if missing in changed:
                    name, text, _ = changed[missing]
                    files[name] = text
                else:
                    del files[missing]
                status, output = notices(make_tree(folder, files))
                self.assertNotEqual(status, 0)
                self.assertIn(message, output)

    def test_a_library_without_a_notice_is_found(self):
        files = {**FILES, **CODE}
        files["modules/juce_graphics/fonts/newshaper/src/shaper.c"] = "int shaper;\n"
        files["modules/juce_graphics/fonts/newshaper/LICENSE"] = "New shaper licence\n"
        files["modules/juce_core/text/juce_String.cpp"] = JUCE_HEADER + "#include \"utf/utf.h\"\n"
        files["modules/juce_core/text/utf/utf.h"] = "/* UTF helper, MIT */\n"
        modules = make_tree(self.folder, files)
        status, text = notices(modules)
        self.assertEqual(status, 0, text)
        self.assertEqual(without_notice(modules, MODULES, text), ["juce_core/text/utf", "juce_graphics/fonts/newshaper"])
        # Nor does a library of a module that is not compiled count.
        self.assertEqual(without_notice(modules, ["juce_core"], text), ["juce_core/text/utf"])

    def test_an_entry_taken_out_is_missed(self):
        # Without CHOC, whose folder holds QuickJS too: the check counts a folder as one library.
        modules = make_tree(self.folder, without({**FILES, **CODE}, UP_TO_8_0_3))
        status, text = notices(modules)
        self.assertEqual(status, 0, text)
        headings = list(re.finditer(r"^=+\n(.+)\n=+$", text, re.M))
        for heading, following in zip(headings, headings[1:] + [None]):
            if heading.group(1).startswith("JUCE "):
                continue  # JUCE's own licence is not in its modules
            with self.subTest(entry=heading.group(1)):
                doctored = text[:heading.start()] + (text[following.start():] if following else "")
                self.assertNotEqual(without_notice(modules, MODULES, doctored), [])


class ProgramNotices(unittest.TestCase):
    """The notices the build wrote beside the program, against the tree it compiled."""

    def setUp(self):
        if PROGRAM is None:
            self.skipTest("no build's notices given")

    def test_every_library_compiled_in_has_its_licence(self):
        notices_file, modules, module_list = PROGRAM
        module_names = read(module_list).split()
        self.assertIn("juce_core", module_names)
        self.assertEqual(without_notice(modules, module_names, read(notices_file)), [])


if __name__ == "__main__":
    arguments = sys.argv[1:]
    CMAKE = arguments.pop(0) if arguments and not arguments[0].startswith("-") else "cmake"
    if len(arguments) >= 3 and not arguments[0].startswith("-"):
        PROGRAM = tuple(os.path.abspath(argument) for argument in arguments[:3])
        arguments = arguments[3:]
    unittest.main(argv=[sys.argv[0]] + arguments)
