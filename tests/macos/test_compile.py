#!/usr/bin/python3
"""Compiles the program's own sources for macOS, as far as a machine without Apple's SDK can:
with the Zig compiler (clang with libc++ and Darwin's libc headers, no frameworks), for both
architectures, against the JUCE module headers, with warnings as errors. Each object must be
a Mach-O file for its architecture and the build's minimum macOS.

    python3 tests/macos/test_compile.py <zig> <macos-compile.txt> <source folder>

macos-compile.txt, written by the build, names the sources, the include folders and
definitions of the macOS panel, the architectures and the minimum macOS, one to a line.
"""

import os
import shutil
import subprocess
import sys
import tempfile
import unittest
from concurrent.futures import ThreadPoolExecutor

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "scripts"))
import check_macos_bundle as check  # noqa: E402

ZIG_ARCHITECTURES = {"arm64": "aarch64", "x86_64": "x86_64"}

# The Linux build's own platform definition, and its typeface, which the macOS build has not.
LINUX_ONLY_DEFINITIONS = ("LINUX=", "ORVEL_EMBEDDED_TYPEFACE=")

zig = None
settings = None


def compile_all(output):
    """Compiles every source for every architecture; returns {(source, arch): (object, result)}."""
    definitions = [d for d in settings["definitions"] if not d.startswith(LINUX_ONLY_DEFINITIONS)]
    # The build's folders of system libraries (FreeType, libpng) are Linux's; the framework's
    # headers are taken as system headers, as the Mac build does not warn about them either.
    includes = []
    for folder in settings["includes"]:
        if folder == settings["juce_modules"]:
            includes += ["-isystem", folder]
        elif not folder.startswith("/usr/include"):
            includes += ["-I", folder]

    jobs = []
    for source in settings["sources"]:
        for architecture in settings["architectures"]:
            target = f"{ZIG_ARCHITECTURES[architecture]}-macos.{settings['minimum_macos']}"
            name = f"{os.path.basename(source)}-{architecture}.o"
            jobs.append(((source, architecture), os.path.join(output, name),
                         [zig, "c++", "-target", target, "-std=c++17", "-Wall", "-Wextra", "-Werror",
                          *[f"-D{d}" for d in definitions], *includes, "-c", source,
                          "-o", os.path.join(output, name)]))

    def run(job):
        key, obj, command = job
        return key, (obj, subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True))

    with ThreadPoolExecutor(max_workers=2) as pool:
        return dict(pool.map(run, jobs))


class MacosCompile(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.output = tempfile.mkdtemp(prefix="orvel-macos-compile-")
        cls.results = compile_all(cls.output)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.output, ignore_errors=True)

    def test_every_source_compiles_without_a_warning(self):
        self.assertEqual(len(self.results), len(settings["sources"]) * len(settings["architectures"]))
        for (source, architecture), (_, result) in sorted(self.results.items()):
            with self.subTest(source=os.path.basename(source), architecture=architecture):
                self.assertEqual(result.returncode, 0, result.stdout)
                self.assertEqual(result.stdout.strip(), "")

    def test_objects_are_mach_o_for_their_architecture_and_minimum_macos(self):
        for (source, architecture), (obj, result) in sorted(self.results.items()):
            if result.returncode != 0:
                continue
            with self.subTest(source=os.path.basename(source), architecture=architecture):
                (image,) = check.read_slices(obj)
                self.assertEqual(image.architecture, architecture)
                self.assertEqual(image.minimum_macos, settings["minimum_macos"])


def read_settings(path, source_folder):
    found = {"sources": [], "includes": [], "definitions": []}
    plural = {"source": "sources", "include": "includes", "define": "definitions"}
    with open(path) as f:
        for line in f.read().splitlines():
            key, _, value = line.partition(" ")
            if not value:
                continue
            if key in plural:
                if key == "source":
                    value = os.path.join(source_folder, value)
                if value not in found[plural[key]]:
                    found[plural[key]].append(value)
            elif key == "architectures":
                found[key] = value.split(";")
            else:
                found[key] = value
    return found


if __name__ == "__main__":
    if len(sys.argv) < 4:
        sys.exit(__doc__)
    zig = sys.argv[1]
    settings = read_settings(sys.argv[2], sys.argv[3])
    unittest.main(argv=[sys.argv[0]] + sys.argv[4:])
