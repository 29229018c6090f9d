#!/usr/bin/python3
"""The checker CI runs on the Windows runner (tests/windows-check/, scripts/ci/windows_kit.py and
windows_check.py):

- the kit's expectations follow what each maker's build made of its settings (this project's
  Windows build and tests/maker's, which has fewer products): exactly the links the program
  shows, in keyboard order, each with its address, and the release's zip the publish step takes;
- the built checker calls nothing outside its own code, as it did when GCC linked its calls
  through wrongly declared interfaces to an undefined weak symbol (a fixture built that way
  shows the look finds one);
- run under Wine on the Windows program beside the DLLs the kit plants, as far as Wine's UI
  Automation goes: the window's title and size, no planted DLL loaded, a screenshot, and
  - Wine 8, which has no UI Automation client: the provider the window serves, and a line
    saying the rest could not be read;
  - Wine 10: the window element, the links by name and address and the keyboard order over
    them, and a line saying the Invoke pattern could not be read (Wine leaves it unimplemented).
  What was not read fails the job on Windows. Each wrong expectation fails its own line, so the
  checker is seen to compare; a crash of the checker is a failed check naming it.

    test_windows_check.py <MinGW-w64 g++> <OrvelDownloader.exe> [unittest arguments]

ORVEL_OTHER_MAKER_BUILD names tests/maker's build folder."""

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
import release_files  # noqa: E402
import windows_check  # noqa: E402
import windows_kit  # noqa: E402
import test_window  # noqa: E402
from xsession import XSession  # noqa: E402

COMPILER = None
PROGRAM = None
PRODUCTS = (1, 2, 3)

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


def link_set_of(build):
    with open(os.path.join(build, "link-set.txt"), encoding="utf-8") as f:
        return f.read().strip()


def makers_builds():
    return {"this project's Windows build": build_folder_of(PROGRAM),
            "tests/maker": os.environ["ORVEL_OTHER_MAKER_BUILD"]}


def shown_links(settings):
    """The captions the window shows, in keyboard order, as settings.cmake describes them: each
    product that has a caption, top to bottom, then the maker link, the company name."""
    return ([settings[f"ORVEL_PRODUCT_{n}_CAPTION"] for n in PRODUCTS if settings[f"ORVEL_PRODUCT_{n}_CAPTION"]]
            + [settings["ORVEL_COMPANY_NAME"]])


def shown_addresses(settings, link_set):
    """The addresses of those links, in the same order, for the build's link set."""
    return ([settings[f"ORVEL_PRODUCT_{n}_{link_set}_URL"] for n in PRODUCTS if settings[f"ORVEL_PRODUCT_{n}_CAPTION"]]
            + [settings["ORVEL_MAKER_PAGE_URL"]])


def quoted(names):
    """Names as the checker's report lists them."""
    return ", ".join(f'"{name}"' for name in names)


def wine_major_version():
    version = subprocess.run(["wine", "--version"], check=True, capture_output=True, text=True, timeout=60).stdout
    return int(re.match(r"wine-(\d+)", version.strip()).group(1))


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


class KitFollowsTheSettings(unittest.TestCase):
    """What the kit has the checker expect, for each maker's build."""

    def test_the_links_are_those_the_window_shows(self):
        for maker, build in makers_builds().items():
            with self.subTest(maker=maker):
                settings = windows_kit.built_settings(build)
                shown = list(zip(shown_addresses(settings, link_set_of(build)), shown_links(settings)))
                links = windows_kit.built_links(build)
                self.assertEqual(links, shown)
                lines = windows_kit.expected_lines(settings, links)
                self.assertEqual(lines[0], f"title {settings['ORVEL_PROJECT_NAME']}")
                self.assertEqual([line for line in lines if line.startswith("link ")],
                                 [f"link {address} {caption}" for address, caption in shown])
                # The checker reads a line at its first space, and one line a link.
                self.assertTrue(all("\n" not in line and "\r" not in line for line in lines), lines)

    def test_a_maker_with_fewer_products_is_among_them(self):
        counts = {maker: len(windows_kit.built_links(build)) - 1 for maker, build in makers_builds().items()}
        self.assertLess(min(counts.values()), len(PRODUCTS), counts)

    def test_the_zip_is_the_one_the_release_makes(self):
        for maker, build in makers_builds().items():
            with self.subTest(maker=maker):
                settings = windows_kit.built_settings(build)
                program = dict(line.split(" ", 1) for line in windows_kit.program_lines(settings))
                self.assertIn(program["zip"], release_files.release_files(settings))
                self.assertEqual(program["exe"], f"{release_files.top(settings)}/{settings['ORVEL_PROJECT_NAME']}.exe")

    def test_a_build_configured_otherwise_than_the_release_is_refused(self):
        build = build_folder_of(PROGRAM)
        settings = windows_kit.built_settings(build)
        windows_kit.check_configured_as_released(build, settings)
        changed = dict(settings, ORVEL_COMPANY_NAME=settings["ORVEL_COMPANY_NAME"] + " Other")
        with self.assertRaises(windows_kit.KitError) as caught:
            windows_kit.check_configured_as_released(build, changed)
        self.assertIn("(ORVEL_COMPANY_NAME)", str(caught.exception))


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


def with_links(lines, change):
    """expected.txt's lines with its links, as (address, caption) pairs, replaced by change(links)."""
    links = [tuple(line[len("link "):].split(" ", 1)) for line in lines if line.startswith("link ")]
    return [line for line in lines if not line.startswith("link ")] + [f"link {a} {c}" for a, c in change(links)]


def failed_checks(lines):
    """What each FAIL line names, up to its colon."""
    return {line[len("FAIL     "):].split(":")[0] for line in lines if line.startswith("FAIL     ")}


class CheckerUnderWine(unittest.TestCase):
    # Said by the checker where the system has no UI Automation client, as Wine 8 has none;
    # Wine 10 has one, which reads the window's tree and the links' focus.
    NO_CLIENT = "this system has no UI Automation client"

    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.mkdtemp(prefix="orvel-windows-check-")
        with open(os.environ["ORVEL_SETTINGS_JSON"], encoding="utf-8") as f:
            cls.settings = json.load(f)
        cls.kit = os.path.join(cls.dir, "kit")
        windows_kit.make_kit(build_folder_of(PROGRAM), cls.kit)
        cls.planted = sorted(os.listdir(os.path.join(cls.kit, "planted")))
        cls.session = XSession("openbox", extra_env=test_window.wine_env())
        test_window.warm_up_wine(cls.session)
        # A crash, of the checker or the program, ends the process rather than waiting in
        # Wine's crash dialog for someone to close it.
        cls.wine_reg_add(r"HKCU\Software\Wine\WineDbg", "ShowCrashDialog", "0", "REG_DWORD")
        # Wine's own DLLs would be taken before any planted one: for the program alone (not the
        # checker, which must reach Wine's UI Automation), a DLL beside it comes first, as on
        # Windows, so that the guard has something to refuse.
        key = rf"HKCU\Software\Wine\AppDefaults\{cls.settings['ORVEL_PROJECT_NAME']}.exe\DllOverrides"
        for name in cls.planted:
            if name not in WINE_LOADS_FIRST:
                cls.wine_reg_add(key, name[:-len(".dll")], "native,builtin")
        # What this Wine lets the checker read decides what the other cases can show.
        cls.as_expected = cls.run_checker("as-expected")
        cls.reads_tree = not any(cls.NO_CLIENT in line for line in cls.as_expected[1])

    @classmethod
    def wine_reg_add(cls, key, name, value, kind="REG_SZ"):
        subprocess.run(["wine", "reg", "add", key, "/v", name, "/t", kind, "/d", value, "/f"],
                       env=cls.session.env, check=True, timeout=120,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    @classmethod
    def tearDownClass(cls):
        cls.session.close()
        test_window.stop_wine()
        shutil.rmtree(cls.dir, ignore_errors=True)

    @classmethod
    def run_checker(cls, name, kit=None, options=()):
        folder = os.path.join(cls.dir, name, "program")
        os.makedirs(folder)
        exe = os.path.join(folder, f"{cls.settings['ORVEL_PROJECT_NAME']}.exe")
        shutil.copy(PROGRAM, exe)
        windows_check.plant(cls.kit, folder)
        report = os.path.join(cls.dir, name, "report")
        status, lines = windows_check.run_checker(exe, kit or cls.kit, report, signed=False, options=options,
                                                  launcher=["wine"], env=cls.session.env)
        return status, lines, report

    def kit_expecting(self, name, change):
        """A copy of the kit whose expected.txt's lines are change(lines)."""
        kit = os.path.join(self.dir, name + "-kit")
        shutil.copytree(self.kit, kit)
        with open(os.path.join(kit, "expected.txt"), encoding="utf-8") as f:
            expected = change(f.read().splitlines())
        with open(os.path.join(kit, "expected.txt"), "w", encoding="utf-8") as f:
            f.write("\n".join(expected) + "\n")
        return kit

    def assert_line(self, lines, start):
        self.assertTrue(any(line.startswith(start) for line in lines), f"no line starts {start!r}:\n" + "\n".join(lines))

    def test_this_wine_is_read_as_far_as_it_goes(self):
        major = wine_major_version()
        lines = self.as_expected[1]
        if major <= 8:
            self.assertFalse(self.reads_tree, lines)
        if major >= 10:
            self.assertTrue(self.reads_tree, lines)

    def test_what_wine_gives_is_checked_and_the_rest_said(self):
        # The program's delay-loaded DLLs, what the framework loads without importing it, and
        # no KnownDLL, which Windows never takes from the program's folder.
        self.assertLessEqual({"winmm.dll", "wininet.dll", "version.dll", "dxgi.dll", "uiautomationcore.dll"},
                             set(self.planted))
        self.assertNotIn("kernel32.dll", self.planted)

        status, lines, report = self.as_expected
        name = self.settings["ORVEL_PROJECT_NAME"]
        links = shown_links(self.settings)
        passed = [f'window title: "{name}"', "window content size: 600 x 300", "no DLL of the program's folder loaded",
                  "no planted DLL left its mark"]
        if self.reads_tree:
            round_trip = quoted(links + links[:1])
            passed += [f'UI Automation window element: "{name}", control type 50032',
                       f"UI Automation links: {quoted(links)} (expected {quoted(links)})",
                       "UI Automation links' addresses (help text): as the build made them",
                       f"keyboard order: {round_trip} (expected {round_trip})"]
            not_read = ["UI Automation links' Invoke pattern: GetCurrentPropertyValueEx (IsInvokePatternAvailable) "
                        "gave E_NOTIMPL"]
        else:
            passed += ["the window serves a UI Automation provider (WM_GETOBJECT)"]
            not_read = [f"UI Automation window element, links (expected {quoted(links)}), their addresses, Invoke "
                        f"pattern and the keyboard order: {self.NO_CLIENT} (CUIAutomation is not registered, as under Wine 8)"]
        for line in passed:
            self.assert_line(lines, "PASS     " + line)
        self.assert_line(lines, "UNSIGNED the release is unsigned")
        self.assertEqual([line[len("NOT READ "):] for line in lines if line.startswith("NOT READ ")], not_read)
        self.assertEqual(failed_checks(lines), set(), lines)
        # None failed, something could not be read.
        self.assertEqual(status, 3, lines)

        with open(os.path.join(report, "screenshot.bmp"), "rb") as f:
            header = f.read(54)
        self.assertEqual(header[:2], b"BM")
        width, height = struct.unpack("<ii", header[18:26])
        self.assertGreaterEqual((width, -height), (600, 300))

    def test_the_checker_takes_another_makers_links(self):
        other = windows_kit.built_links(os.environ["ORVEL_OTHER_MAKER_BUILD"])
        captions = [caption for _, caption in other]
        kit = self.kit_expecting("other-links", lambda lines: with_links(lines, lambda _: other))
        status, lines, _ = self.run_checker("other-links", kit)
        if self.reads_tree:
            # This program shows this project's links, not the other maker's.
            self.assertEqual(status, 1, lines)
            self.assertEqual(failed_checks(lines), {"UI Automation links", "UI Automation links' addresses (help text)",
                                                    "keyboard order"}, lines)
            self.assert_line(lines, f"FAIL     UI Automation links: {quoted(shown_links(self.settings))} "
                                    f"(expected {quoted(captions)})")
            self.assertTrue(any(line.startswith("FAIL     keyboard order: ")
                                and line.endswith(f"(expected {quoted(captions + captions[:1])})") for line in lines), lines)
        else:
            self.assertEqual(status, 3, lines)
            self.assert_line(lines, f"NOT READ UI Automation window element, links (expected {quoted(captions)}),")

    def test_each_wrong_expectation_fails_its_own_check(self):
        # (case, expected.txt changed, the checks that fail where the tree is read, and where not)
        cases = (
            ("title", lambda lines: ["title Someone Else"] + lines[1:],
             {"window title", "UI Automation window element"}, {"window title"}),
            ("caption", lambda lines: with_links(lines, lambda links: links[:-1] + [(links[-1][0], "Someone Else")]),
             {"UI Automation links", "keyboard order"}, set()),
            ("address", lambda lines: with_links(lines, lambda links: [("https://someone-else.example/", links[0][1])] + links[1:]),
             {"UI Automation links' addresses (help text)"}, set()),
            ("order", lambda lines: with_links(lines, lambda links: [links[1], links[0]] + links[2:]),
             {"keyboard order"}, set()),
        )
        for case, change, failing_where_read, failing_elsewhere in cases:
            with self.subTest(case):
                failing = failing_where_read if self.reads_tree else failing_elsewhere
                if not failing:
                    self.skipTest("this Wine's UI Automation reads none of it")
                status, lines, _ = self.run_checker(f"wrong-{case}", self.kit_expecting(f"wrong-{case}", change))
                self.assertEqual(failed_checks(lines), failing, lines)
                self.assertEqual(status, 1, lines)

    def test_a_crash_is_a_failed_check_naming_it(self):
        status, lines, _ = self.run_checker("crash", options=["--crash"])
        self.assertEqual(status, 1, lines)
        # What was checked before stays in the report, the crash after it, and the run went on
        # to its end rather than waiting.
        title = next(i for i, line in enumerate(lines) if line.startswith("PASS     window title:"))
        crash = next(i for i, line in enumerate(lines) if line.startswith("FAIL     the checker crashed:"))
        self.assertLess(title, crash)
        self.assertRegex(lines[crash], r"access violation at 0x0{16}, \w+ 0x0{16}$")
        self.assertFalse(any("did not finish" in line for line in lines), lines)


if __name__ == "__main__":
    COMPILER = sys.argv.pop(1)
    PROGRAM = sys.argv.pop(1)
    unittest.main()
