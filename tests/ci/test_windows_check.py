#!/usr/bin/python3
"""The checker CI runs on the Windows runner (tests/windows-check/, scripts/ci/windows_kit.py and
windows_check.py), run here under Wine on the Windows program beside the DLLs the kit plants, as
far as Wine goes: the window's title and size, the UI Automation window element, no planted DLL
loaded, a screenshot; and the line saying what Wine's UI Automation could not give (the links,
their Invoke pattern, the keyboard order), which on Windows fails the job. A wrong expectation
fails it, so the checker is seen to compare.

    test_windows_check.py <OrvelDownloader.exe> [unittest arguments]"""

import json
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
PROJECT = os.path.normpath(os.path.join(HERE, "..", ".."))
sys.path.insert(0, os.path.join(PROJECT, "scripts", "ci"))
sys.path.insert(0, os.path.join(PROJECT, "scripts"))
sys.path.insert(0, os.path.join(HERE, "..", "window"))
import windows_check  # noqa: E402
import windows_kit  # noqa: E402
import test_window  # noqa: E402
from xsession import XSession  # noqa: E402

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
    PROGRAM = sys.argv.pop(1)
    unittest.main()
