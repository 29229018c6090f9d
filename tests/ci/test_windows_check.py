#!/usr/bin/python3
"""The checker CI runs on the Windows runner (tests/windows-check/, scripts/ci/windows_kit.py and
windows_check.py):

- the built checker calls nothing outside its own code, as it did when GCC linked its calls
  through wrongly declared interfaces to an undefined weak symbol (a fixture built that way
  shows the look finds one);
- run under Wine on the Windows program beside the DLLs the kit plants, as far as Wine goes:
  the window's title and size, the UI Automation window element, no planted DLL loaded, a
  screenshot; and the line saying what Wine's UI Automation could not give (the links, their
  Invoke pattern, the keyboard order), which on Windows fails the job. A wrong expectation fails
  it, so the checker is seen to compare.

    test_windows_check.py <MinGW-w64 g++> <OrvelDownloader.exe> [unittest arguments]"""

import bisect
import json
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import unittest

import pefile

HERE = os.path.dirname(os.path.abspath(__file__))
PROJECT = os.path.normpath(os.path.join(HERE, "..", ".."))
sys.path.insert(0, os.path.join(PROJECT, "scripts", "ci"))
sys.path.insert(0, os.path.join(PROJECT, "scripts"))
sys.path.insert(0, os.path.join(HERE, "..", "window"))
import windows_check  # noqa: E402
import windows_kit  # noqa: E402
import test_window  # noqa: E402
from xsession import XSession  # noqa: E402

COMPILER = None
PROGRAM = None

# What Wine's own DLLs load before any code of the program runs, where Windows takes the
# KnownDLLs' dependencies from System32: the planting test (tests/window/test_dll_planting.py)
# finds these by a trace; here they are left to Wine.
WINE_LOADS_FIRST = {"version.dll", "uxtheme.dll"}


def build_folder_of(exe):
    """The Windows build folder the program was built in: the one whose program-path.txt names it."""
    folder = os.path.dirname(os.path.abspath(exe))
    while folder != os.path.dirname(folder):
        if os.path.isfile(os.path.join(folder, "program-path.txt")):
            return folder
        folder = os.path.dirname(folder)
    raise RuntimeError(f"no build folder above {exe}")


def branches_out_of_code(exe):
    """The direct calls and jumps of <exe>'s functions whose target lies in none of its code
    sections: what a call of an undefined weak symbol becomes once linked (an address near the
    image base, as 0x100000000), each as "<address>: <instruction>". The functions are those of
    the exception table, which lists every function the compiler made (x64 unwinding needs
    them), so that data kept among the code (the constructor lists) is not read as code."""
    pe = pefile.PE(exe, fast_load=True)
    pe.parse_data_directories([pefile.DIRECTORY_ENTRY["IMAGE_DIRECTORY_ENTRY_EXCEPTION"]])
    base = pe.OPTIONAL_HEADER.ImageBase
    code = [(base + s.VirtualAddress, base + s.VirtualAddress + s.Misc_VirtualSize) for s in pe.sections
            if s.Characteristics & pefile.SECTION_CHARACTERISTICS["IMAGE_SCN_MEM_EXECUTE"]]
    functions = sorted((base + f.struct.BeginAddress, base + f.struct.EndAddress) for f in pe.DIRECTORY_ENTRY_EXCEPTION)
    pe.close()
    assert code and functions, exe
    starts = [start for start, _ in functions]

    def in_a_function(address):
        i = bisect.bisect_right(starts, address) - 1
        return i >= 0 and address < functions[i][1]

    listing = subprocess.run([windows_kit.OBJDUMP, "-d", "--no-show-raw-insn", exe],
                             check=True, capture_output=True, text=True).stdout
    stray = []
    for address, instruction, target in re.findall(
            r"^\s*([0-9a-f]+):\s+((?:bnd |notrack )?(?:call|j[a-z]+)q?\s+([0-9a-f]+)\b.*)$", listing, re.M):
        if in_a_function(int(address, 16)) and not any(start <= int(target, 16) < end for start, end in code):
            stray.append(f"{address}: {instruction}")
    return stray


class CheckerCallsOnlyItsOwnCode(unittest.TestCase):
    def test_no_call_leaves_the_code(self):
        build = build_folder_of(PROGRAM)
        for name in ("orvel-windows-check.exe", "planted.dll"):
            with self.subTest(name):
                self.assertEqual(branches_out_of_code(os.path.join(build, "tests", "windows-check", name)), [])

    def test_the_look_finds_a_call_through_an_interface_in_an_anonymous_namespace(self):
        folder = tempfile.mkdtemp(prefix="orvel-stray-call-")
        self.addCleanup(shutil.rmtree, folder, ignore_errors=True)
        exe = os.path.join(folder, "stray.exe")
        # As the checker is built: optimised, as a Release build.
        subprocess.run([COMPILER, "-O3", "-std=c++17", os.path.join(HERE, "windows-check", "interface_in_anonymous_namespace.cpp"),
                        "-o", exe, "-static", "-lole32", "-luuid"], check=True)
        stray = branches_out_of_code(exe)
        self.assertEqual(len(stray), 1, stray)
        self.assertRegex(stray[0], r"call\s+[0-9a-f]+")


class CheckerUnderWine(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.mkdtemp(prefix="orvel-windows-check-")
        with open(os.environ["ORVEL_SETTINGS_JSON"], encoding="utf-8") as f:
            cls.settings = json.load(f)
        cls.kit = os.path.join(cls.dir, "kit")
        windows_kit.make_kit(build_folder_of(PROGRAM), cls.kit, cls.settings)
        cls.planted = sorted(os.listdir(os.path.join(cls.kit, "planted")))
        cls.session = XSession("openbox", extra_env=test_window.wine_env())
        test_window.warm_up_wine(cls.session)
        # Wine's own DLLs would be taken before any planted one: for the program alone (not the
        # checker, which must reach Wine's UI Automation), a DLL beside it comes first, as on
        # Windows, so that the guard has something to refuse.
        key = rf"HKCU\Software\Wine\AppDefaults\{cls.settings['ORVEL_PROJECT_NAME']}.exe\DllOverrides"
        for name in cls.planted:
            if name not in WINE_LOADS_FIRST:
                subprocess.run(["wine", "reg", "add", key, "/v", name[:-len(".dll")], "/d", "native,builtin", "/f"],
                               env=cls.session.env, check=True, timeout=120,
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    @classmethod
    def tearDownClass(cls):
        cls.session.close()
        test_window.stop_wine()
        shutil.rmtree(cls.dir, ignore_errors=True)

    def run_checker(self, name, kit=None):
        folder = os.path.join(self.dir, name, "program")
        os.makedirs(folder)
        exe = os.path.join(folder, f"{self.settings['ORVEL_PROJECT_NAME']}.exe")
        shutil.copy(PROGRAM, exe)
        windows_check.plant(self.kit, folder)
        report = os.path.join(self.dir, name, "report")
        status, lines = windows_check.run_checker(exe, kit or self.kit, report, signed=False,
                                                  launcher=["wine"], env=self.session.env)
        return status, lines, report

    def test_what_wine_gives_is_checked_and_the_rest_said(self):
        # The program's delay-loaded DLLs, what the framework loads without importing it, and
        # no KnownDLL, which Windows never takes from the program's folder.
        self.assertLessEqual({"winmm.dll", "wininet.dll", "version.dll", "dxgi.dll", "uiautomationcore.dll"},
                             set(self.planted))
        self.assertNotIn("kernel32.dll", self.planted)

        status, lines, report = self.run_checker("as-expected")
        text = "\n".join(lines)
        name = self.settings["ORVEL_PROJECT_NAME"]
        for line in (f'PASS     window title: "{name}"', "PASS     window content size: 600 x 300",
                     "PASS     the window serves a UI Automation provider (WM_GETOBJECT)",
                     "PASS     no DLL of the program's folder loaded", "PASS     no planted DLL left its mark",
                     "UNSIGNED the release is unsigned"):
            self.assertIn(line, text)
        # Wine 8 has no UI Automation client; a later Wine that has one gives the window alone.
        self.assertRegex(text, r"NOT READ UI Automation (window element, )?links, their Invoke pattern and the keyboard "
                               r"order: .*Wine")
        self.assertNotIn("FAIL", text)
        # None failed, something could not be read.
        self.assertEqual(status, 3, text)

        with open(os.path.join(report, "screenshot.bmp"), "rb") as f:
            header = f.read(54)
        self.assertEqual(header[:2], b"BM")
        width, height = struct.unpack("<ii", header[18:26])
        self.assertGreaterEqual((width, -height), (600, 300))

    def test_a_wrong_title_and_link_fail(self):
        kit = os.path.join(self.dir, "wrong-kit")
        shutil.copytree(self.kit, kit)
        with open(os.path.join(kit, "expected.txt"), encoding="utf-8") as f:
            expected = f.read().splitlines()
        expected[0] = "title Someone Else"
        with open(os.path.join(kit, "expected.txt"), "w", encoding="utf-8") as f:
            f.write("\n".join(expected) + "\n")
        status, lines, _ = self.run_checker("wrong", kit)
        self.assertEqual(status, 1)
        self.assertTrue(any(line.startswith("FAIL     window title:") for line in lines), lines)


if __name__ == "__main__":
    COMPILER = sys.argv.pop(1)
    PROGRAM = sys.argv.pop(1)
    unittest.main()
