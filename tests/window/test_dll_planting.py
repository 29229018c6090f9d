"""DLL planting: a copy of the Windows program in a folder that also holds DLLs named like the
system DLLs it uses that are not KnownDLLs, as a Downloads folder might. Under Wine, with Wine
told to prefer such DLLs to its own, none of them may be loaded, while the program starts,
draws, opens a link, is asked for its accessibility interface and closes as usual. A control
program without the program's protection, in the same set-up, loads every one. Where Windows
cannot restrict the search (no SetDefaultDllDirectories), the program's entry point refuses to
start, said with a message, rather than run unprotected.

    test_dll_planting.py <MinGW-w64 gcc> <OrvelDownloader.exe> [unittest arguments]

The planted set is what a clean run of the program loads (Wine's load trace) less the
KnownDLLs and less what Wine loads before any program code runs (the trace of a stub with the
program's static imports), and the program's delay-loaded imports, which a run need not
reach: a DLL the program starts to use is planted without anyone listing it. The planted DLLs
(planting/proxy.c) leave a mark beside themselves when loaded."""

import glob
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import pefile  # noqa: E402

import test_window  # noqa: E402
from xsession import XSession, wait_for  # noqa: E402

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "exe"))
import test_exe  # noqa: E402

COMPILER = None
PROGRAM = None
SOURCES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "planting")
STARTUP = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "src", "WindowsStartup.cpp")


def loaded_by(output, program):
    """The DLLs that Wine's load trace (+pid,+loaddll) shows the program's own process loading,
    as (lower-case file name, path)."""
    loads = []
    for pid, path in re.findall(r'^([0-9a-f]+):[0-9a-f]+:trace:loaddll:\w+ Loaded L"([^"]+)"', output, re.M):
        # Wine's trace writes each backslash of a path doubled.
        loads.append((pid, path.replace("\\\\", "\\")))
    name = os.path.basename(program).lower()
    own = {pid for pid, path in loads if path.lower().endswith("\\" + name)}
    return [(path.rsplit("\\", 1)[-1].lower(), path) for pid, path in loads
            if pid in own and not path.lower().endswith("\\" + name)]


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
        cls.stub = cls.compile_stub_importing_as(PROGRAM)

        # A clean run first, with nothing planted, to find what to plant.
        env = dict(test_window.wine_env())
        env["WINEDEBUG"] = "-all,+pid,+loaddll"
        cls.session = XSession("openbox", extra_env=env)
        test_window.warm_up_wine(cls.session)
        clean = os.path.join(cls.dir, "clean")
        os.mkdir(clean)
        shutil.copy(PROGRAM, clean)
        cls.clean_loads = cls.exercise(cls.session, os.path.join(clean, os.path.basename(PROGRAM)))
        at_start = {name for name, _ in cls.run_stub(cls.session)}
        known = {name.lower() for name in test_exe.KNOWN_DLLS} | {"ntdll.dll"}
        test_exe.pe = pefile.PE(PROGRAM)
        cls.delayed = {name.lower() for name in test_exe.delay_imported_dlls()}
        test_exe.pe.close()
        cls.planted = sorted(({name for name, _ in cls.clean_loads} | cls.delayed) - at_start - known)

        # Each Wine process reads its overrides when it starts.
        cls.session.env["WINEDLLOVERRIDES"] += ";" + ",".join(
            n[:-len(".dll")] if n.endswith(".dll") else n for n in cls.planted) + "=n,b"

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

    @classmethod
    def compile_stub_importing_as(cls, program):
        """A program that does nothing but has the program's static imports, one function of
        each DLL: what Wine loads for it is loaded before any code of the program runs."""
        pe = pefile.PE(program, fast_load=True)
        pe.parse_data_directories([pefile.DIRECTORY_ENTRY["IMAGE_DIRECTORY_ENTRY_IMPORT"]])
        symbols, libraries = [], []
        for entry in pe.DIRECTORY_ENTRY_IMPORT:
            named = [i.name.decode() for i in entry.imports if i.name]
            if named:
                symbols.append("__imp_" + named[0])
                libraries.append("-l" + entry.dll.decode().lower().rsplit(".", 1)[0])
        pe.close()
        source = os.path.join(cls.tools, "stub.c")
        with open(source, "w") as f:
            f.writelines(f"extern void* {s};\n" for s in symbols)
            f.write("void* volatile used[] = { " + ", ".join(f"&{s}" for s in symbols) + " };\n")
            f.write("int main (void) { return 0; }\n")
        path = os.path.join(cls.tools, "stub.exe")
        subprocess.run([COMPILER, "-O2", "-o", path, source, *libraries], check=True)
        return path

    @classmethod
    def run_stub(cls, session):
        run = subprocess.run(["wine", cls.stub], env=session.env, timeout=120,
                             stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        assert run.returncode == 0, run.stdout.decode(errors="replace")
        return loaded_by(run.stdout.decode(errors="replace"), cls.stub)

    @classmethod
    def exercise(cls, session, program):
        """Starts the program, lets it draw, opens a link, asks for its accessibility interface
        (which loads UIAutomationCore.dll) and closes it; returns what it loaded."""
        app = session.launch(["wine", program])
        try:
            app.wait_for_window()
            # Drawing paces itself by dxgi's vertical blank; the picture settles once the
            # framework's splash has faded.
            artwork = test_window.load_artwork()
            app.wait_for_final_picture(
                lambda pixels: all(pixels[y][x] == artwork[y][x] for x, y in [(2, 2), (590, 150)]))

            before = len(session.browser_calls())
            app.click(*test_window.link_centre("maker"))
            wait_for(lambda: len(session.browser_calls()) > before, what="the maker link")

            asked = subprocess.run(["wine", cls.ask, test_window.expected.program_name()], env=session.env,
                                   timeout=60, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            assert asked.returncode == 0, "the window was not found"
            assert app.close_and_wait() == 0
        finally:
            if app.process.poll() is None:
                app.process.kill()
                app.process.wait()
        return loaded_by(app.output(), program)

    def plant_beside(self, program, folder):
        """A folder with a copy of the program and the planted DLLs, as a download leaves it."""
        folder = os.path.join(self.dir, folder)
        os.mkdir(folder)
        for name in self.planted:
            shutil.copy(self.proxy, os.path.join(folder, name))
        copy = os.path.join(folder, os.path.basename(program))
        shutil.copy(program, copy)
        return copy

    def marks(self, program):
        return sorted(os.path.basename(mark)[:-len(".loaded")].lower()
                      for mark in glob.glob(os.path.join(os.path.dirname(program), "*.loaded")))

    # --------------------------------------------------------------------------------------
    def test_the_planted_set_holds_every_dll_the_program_loads_itself(self):
        # At least the four that the program's own code loads while it starts, draws and is
        # asked for accessibility: the derivation has not come out empty or wrong.
        print(f"\nplanted: {' '.join(self.planted)}", file=sys.stderr)
        self.assertLessEqual({"dxgi.dll", "uiautomationcore.dll", "wininet.dll", "winmm.dll"},
                             set(self.planted))

    def test_control_an_unprotected_program_loads_every_planted_dll(self):
        program = self.plant_beside(self.unhardened, "control")
        run = subprocess.run(["wine", program, *self.planted], env=self.session.env, timeout=120,
                             stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        self.assertEqual(run.returncode, 0, run.stdout.decode(errors="replace"))
        self.assertEqual(self.marks(program), self.planted)

    def test_the_program_loads_no_planted_dll(self):
        program = self.plant_beside(PROGRAM, "Downloads")
        loads = self.exercise(self.session, program)

        self.assertEqual(self.marks(program), [], "a planted DLL was loaded")
        # What it loaded of them, it took from System32 and nowhere else.
        for name, path in loads:
            if name in self.planted:
                with self.subTest(dll=name):
                    self.assertEqual(path.lower(), f"c:\\windows\\system32\\{name}")

    def test_without_set_default_dll_directories_it_refuses_to_start(self):
        """The entry point in front of a program that loads a planted DLL by name, built as if
        Windows had no SetDefaultDllDirectories (Vista, Windows 7 without KB2533623)."""
        for without, status in ((False, 0), (True, 1)):
            with self.subTest(without_set_default_dll_directories=without):
                name = "probe-without.exe" if without else "probe.exe"
                probe = os.path.join(self.tools, name)
                subprocess.run([COMPILER, "-O2", "-Wall", "-Werror", "-o", probe, STARTUP,
                                os.path.join(SOURCES, "startup_probe.c"), "-mwindows",
                                "-Wl,--entry,orvelWindowsStartup", '-DORVEL_PROGRAM_NAME="StartupProbe"',
                                f"-DORVEL_WITHOUT_SET_DEFAULT_DLL_DIRECTORIES={int(without)}"], check=True)
                program = self.plant_beside(probe, name[:-4])
                app = self.session.launch(["wine", program])
                try:
                    if without:
                        box = app.wait_for_window()
                        self.assertEqual(self.session.title(box), "StartupProbe")
                        app.close_and_wait()
                    app.process.wait(timeout=60)
                finally:
                    if app.process.poll() is None:
                        app.process.kill()
                        app.process.wait()
                output = app.output()
                self.assertEqual(app.process.returncode, status, output)
                if without:
                    self.assertIn("needs Windows 7 with update KB2533623", output)
                self.assertEqual(self.marks(program), [], "a planted DLL was loaded")

if __name__ == "__main__":
    COMPILER = sys.argv.pop(1)
    PROGRAM = os.path.abspath(sys.argv.pop(1))
    unittest.main(verbosity=2)
