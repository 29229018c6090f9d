#!/usr/bin/python3
"""Checks that THIRD-PARTY-NOTICES.txt beside the Windows program has an entry for every
library linked into it. The linker's map (<program>.map, beside it) names each archive and
object the link took something from; Debian's package database says which package installed
it, and a file the build made itself is matched by name below.

    python3 tests/exe/test_notices.py <OrvelDownloader.exe>
"""

import os
import re
import subprocess
import sys
import unittest

EXE = None

# Files the build makes, by name: the package whose entry covers them, or None for the
# program's own code.
BUILT = [
    (r"CMakeFiles/.*\.(obj|res)$", None),
    (r"(^|/)liborvel_panel\.a$", None),
    (r"(^|/)liborvel_juce\.a$", "juce-modules-source"),
    (r"(^|/)libpng16\.a$", "source package libpng1.6"),
    (r"(^|/)libjpeg\.a$", "source package libjpeg-turbo"),
    # Made from MinGW-w64's import libraries.
    (r"(^|/)delay-import-libraries/lib\w+-delay\.a$", "mingw-w64-x86-64-dev"),
]


def linked_files(map_text):
    """Every archive and object file the link loaded something from."""
    files = set(re.findall(r"^LOAD (\S+)$", map_text, re.M))
    files |= set(re.findall(r"^(\S+\.a)\(", map_text, re.M))
    return sorted(files)


def headings(notices):
    """The title of each entry: the line between two lines of '='."""
    return re.findall(r"^=+\n(.+)\n=+$", notices, re.M)


def owners(files):
    """The Debian package that installed each file outside the build tree."""
    installed = [f for f in files if f.startswith("/")]
    result = {}
    if installed:
        listing = subprocess.run(["dpkg", "-S", *(os.path.realpath(f) for f in installed)],
                                 capture_output=True, text=True).stdout
        by_path = {}
        for line in listing.splitlines():
            package, path = line.split(": ", 1)
            by_path[path] = package.split(":")[0]
        for f in installed:
            result[f] = by_path.get(os.path.realpath(f))
    return result


def missing_entries(files, notices):
    """(file, what it needs) for each linked file without an entry."""
    titles = headings(notices)
    installed = owners(files)
    missing = []
    for f in files:
        if f.startswith("/"):
            needed = installed[f]
            if needed is None:
                missing.append((f, "no Debian package installed it"))
                continue
        else:
            matches = [package for pattern, package in BUILT if re.search(pattern, f)]
            if not matches:
                missing.append((f, "a file of the build that this test does not know"))
                continue
            needed = matches[0]
            if needed is None:
                continue
        # The title names the package with its version: "Debian <package> <version>".
        if not any(re.search(r"[(, ]" + re.escape(needed) + r" \d", title) for title in titles):
            missing.append((f, needed))
    return missing


class Notices(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        folder = os.path.dirname(EXE)
        with open(os.path.join(folder, "THIRD-PARTY-NOTICES.txt"), encoding="utf-8") as f:
            cls.notices = f.read()
        with open(os.path.splitext(EXE)[0] + ".map", encoding="utf-8", errors="replace") as f:
            cls.files = linked_files(f.read())

    def test_every_linked_library_has_an_entry(self):
        self.assertGreater(len(self.files), 20, "the map lists too few files to be the program's")
        self.assertEqual(missing_entries(self.files, self.notices), [])

    def test_control_an_entry_taken_out_is_missed(self):
        for title in headings(self.notices):
            with self.subTest(entry=title):
                start = self.notices.index("\n" + title + "\n")
                doctored = self.notices[:start] + "\nsomething else\n" + self.notices[start + len(title) + 2:]
                self.assertNotEqual(missing_entries(self.files, doctored), [])

    def test_required_notices_and_licences_are_there(self):
        for text in ["This software is based in part on the work of the Independent JPEG Group.",
                     "GCC RUNTIME LIBRARY EXCEPTION", "GNU General Public License",
                     "Jean-loup Gailly", "libpng", "winpthreads"]:
            self.assertIn(text.lower(), self.notices.lower(), text)


if __name__ == "__main__":
    arguments = sys.argv[1:]
    if not arguments:
        sys.exit(__doc__)
    EXE = os.path.abspath(arguments.pop(0))
    unittest.main(argv=[sys.argv[0]] + arguments)
