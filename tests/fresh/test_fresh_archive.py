#!/usr/bin/python3
"""The Debian archive `./dev fresh` makes its root from, read from apt sources in each form a
machine may have them: one-line sources with and without options in brackets, deb822 files,
and lines that must not count (deb-src, comments, other suites).

    test_fresh_archive.py <project folder> [unittest arguments]"""

import os
import subprocess
import sys
import tempfile
import unittest

PROJECT = None

MIRROR = "http://mirror.example.org/debian"

# (what, {file in the apt folder: text}, the archive expected, or "" for none)
CASES = [
    ("a plain line", {"sources.list": f"deb {MIRROR} bookworm main\n"}, MIRROR),
    ("options in brackets", {"sources.list":
        f"deb [arch=amd64 signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] {MIRROR} bookworm main\n"}, MIRROR),
    ("spaces inside the brackets", {"sources.list": f"deb [ arch=amd64 trusted=no ] {MIRROR} bookworm main contrib\n"},
     MIRROR),
    ("indented, with tabs", {"sources.list": f"  deb\t[arch=amd64]\t{MIRROR}\tbookworm main\n"}, MIRROR),
    ("what does not count comes first", {"sources.list": "\n".join([
        "# deb http://commented.example.org/debian bookworm main",
        "deb-src http://source.example.org/debian bookworm main",
        "deb [arch=amd64] http://updates.example.org/debian bookworm-updates main",
        "deb http://security.example.org/debian-security bookworm-security main",
        f"deb [signed-by=/k.gpg] {MIRROR} bookworm main", ""])}, MIRROR),
    ("a list in sources.list.d", {"sources.list.d/mirror.list": f"deb [arch=amd64] {MIRROR} bookworm main\n"}, MIRROR),
    ("a deb822 file", {"sources.list.d/debian.sources": "\n".join([
        "Types: deb-src", "URIs: http://source.example.org/debian", "Suites: bookworm", "Components: main", "",
        "Types: deb", f"URIs: {MIRROR}", "Suites: bookworm bookworm-updates", "Components: main",
        "Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg", ""])}, MIRROR),
    ("another release only", {"sources.list": "deb [arch=amd64] http://other.example.org/debian trixie main\n"}, ""),
    ("no sources", {}, ""),
]


class Archive(unittest.TestCase):
    def test_the_archive_of_each_form_of_sources(self):
        script = os.path.join(PROJECT, "scripts", "fresh-root.sh")
        for what, files, expected in CASES:
            with self.subTest(what), tempfile.TemporaryDirectory() as apt:
                os.mkdir(os.path.join(apt, "sources.list.d"))
                for name, text in files.items():
                    with open(os.path.join(apt, name), "w") as f:
                        f.write(text)
                result = subprocess.run(["bash", script, "--print-archive", apt], capture_output=True, text=True)
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertEqual(result.stdout.strip(), expected)


if __name__ == "__main__":
    PROJECT = os.path.abspath(sys.argv.pop(1))
    unittest.main(verbosity=2)
