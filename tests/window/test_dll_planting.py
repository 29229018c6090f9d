"""DLL planting: a copy of the Windows program in a folder that also holds DLLs named like the
system DLLs it uses that are not KnownDLLs, as a Downloads folder might. Under Wine, with Wine
told to prefer such DLLs to its own, none of them may be loaded, while the program starts,
draws, opens a link, is asked for its accessibility interface and closes as usual. A control
program without the program's protection, in the same set-up, loads every one.

    test_dll_planting.py <MinGW-w64 gcc> <OrvelDownloader.exe> [unittest arguments]

The planted DLLs (planting/proxy.c) leave a mark beside themselves when loaded. VERSION.dll is
not planted: Wine's own user32 imports it before any program code runs."""

import glob
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import test_window  # noqa: E402
from xsession import XSession, wait_for  # noqa: E402

COMPILER = None
PROGRAM = None
SOURCES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "planting")

PLANTED = ["winmm", "dxgi", "wininet", "uiautomationcore"]
# What the program loads while it starts, draws and is asked for accessibility.
LOADED_FROM_SYSTEM32 = ["winmm", "version", "dxgi", "uiautomationcore"]


class Planting(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.mkdtemp(prefix="orvel-planting-")
        cls.tools = os.path.join(cls.dir, "tools")
        os.mkdir(cls.tools)
        cls.proxy = cls.compile("proxy.dll", "proxy.c", "-shared")
        cls.unhardened = cls.compile("unhardened.exe", "unhardened.c", "-mwindows",
                                     "-lwinmm", "-lwininet", "-ldxgi")
        cls.ask = cls.compile("ask_for_accessibility.exe", "ask_for_accessibility.c", "-municode")

        env = dict(test_window.wine_env())
        env["WINEDLLOVERRIDES"] += ";" + ",".join(PLANTED) + "=n,b"
        env["WINEDEBUG"] = "-all,+loaddll"
        cls.session = XSession("openbox", extra_env=env)
        test_window.warm_up_wine(cls.session)

    @classmethod
    def tearDownClass(cls):
        cls.session.close()
        test_window.stop_wine()
        shutil.rmtree(cls.dir, ignore_errors=True)

    @classmethod
    def compile(cls, output, source, *options):
        path = os.path.join(cls.tools, output)
        subprocess.run([COMPILER, "-O2", "-Wall", "-Werror", "-o", path,
                        os.path.join(SOURCES, source), *options], check=True)
        return path

    def plant_beside(self, program, folder):
        """A folder with a copy of the program and the planted DLLs, as a download leaves it."""
        folder = os.path.join(self.dir, folder)
        os.mkdir(folder)
        for name in PLANTED:
            shutil.copy(self.proxy, os.path.join(folder, name + ".dll"))
        copy = os.path.join(folder, os.path.basename(program))
        shutil.copy(program, copy)
        return copy

    def marks(self, program):
        return sorted(os.path.basename(mark)[:-len(".dll.loaded")].lower()
                      for mark in glob.glob(os.path.join(os.path.dirname(program), "*.loaded")))

    # --------------------------------------------------------------------------------------
    def test_control_an_unprotected_program_loads_every_planted_dll(self):
        program = self.plant_beside(self.unhardened, "control")
        run = subprocess.run(["wine", program], env=self.session.env, timeout=120,
                             stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        self.assertEqual(run.returncode, 0, run.stdout.decode(errors="replace"))
        self.assertEqual(self.marks(program), sorted(PLANTED))

    def test_the_program_loads_no_planted_dll(self):
        program = self.plant_beside(PROGRAM, "Downloads")
        app = self.session.launch(["wine", program])
        try:
            app.wait_for_window()
            # Drawing paces itself by dxgi's vertical blank; the picture settles once the
            # framework's splash has faded.
            artwork = test_window.load_artwork()
            app.wait_for_final_picture(
                lambda pixels: all(pixels[y][x] == artwork[y][x] for x, y in [(2, 2), (590, 150)]))

            x, y, w, h = test_window.LINKS["maker"]
            before = len(self.session.browser_calls())
            app.click(x + w // 2, y + h // 2)
            wait_for(lambda: len(self.session.browser_calls()) > before, 10, what="the maker link")

            asked = subprocess.run(["wine", self.ask, "OrvelDownloader"], env=self.session.env,
                                   timeout=60, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            self.assertEqual(asked.returncode, 0, "the window was not found")
            self.assertEqual(app.close_and_wait(timeout=20), 0)
        finally:
            if app.process.poll() is None:
                app.process.kill()
                app.process.wait()

        self.assertEqual(self.marks(program), [], "a planted DLL was loaded")

        # Each of these was loaded, from System32 and nowhere else.
        # Wine's trace writes each backslash of a path doubled.
        loads = [p.replace("\\\\", "\\") for p in re.findall(r'Loaded L"([^"]+)"', app.output())]
        for name in LOADED_FROM_SYSTEM32:
            with self.subTest(dll=name):
                paths = {p.lower() for p in loads if p.lower().endswith("\\" + name + ".dll")}
                self.assertEqual(paths, {f"c:\\windows\\system32\\{name}.dll"})


if __name__ == "__main__":
    COMPILER = sys.argv.pop(1)
    PROGRAM = os.path.abspath(sys.argv.pop(1))
    unittest.main(verbosity=2)
