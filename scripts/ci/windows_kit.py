#!/usr/bin/env python3
"""What CI's Windows job needs beside the release (`./dev ci windows-kit`, on Debian, from the
Windows build of ./dev windows): the checker (tests/windows-check/), the DLL to plant under the name of each DLL
the program may load that is not a KnownDLL, and what the checker expects, from the settings.

    windows_kit.py <Windows build folder> <kit folder>

The kit folder then holds orvel-windows-check.exe, planted/<name>.dll, expected.txt (title,
size and the four links in keyboard order, for the checker) and program.txt (the release's
zip and the program's path in it)."""

import glob
import os
import re
import shutil
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
PROJECT = os.path.normpath(os.path.join(HERE, "..", ".."))
sys.path.insert(0, os.path.join(PROJECT, "scripts"))
from releasing.settings import read_settings  # noqa: E402

OBJDUMP = "x86_64-w64-mingw32-objdump"

# Windows 10's KnownDLLs (HKLM\SYSTEM\CurrentControlSet\Control\Session Manager\KnownDLLs), which
# the loader takes from System32 whatever the folder holds; tests/exe/test_exe.py checks the
# program imports nothing else statically.
KNOWN_DLLS = set((
    "advapi32 clbcatq combase comdlg32 coml2 difxapi gdi32 gdiplus imagehlp imm32 kernel32 "
    "msctf msvcrt normaliz nsi ole32 oleaut32 psapi rpcrt4 sechost setupapi shcore shell32 "
    "shlwapi user32 wldap32 ws2_32").split())

# What a framework program loads at run time on Windows without importing it: UI Automation,
# the compositor, themes, Direct2D and DirectWrite, the session and crypto helpers. A planted
# copy of any of them is what a Downloads folder may hold.
LOADED_AT_RUN_TIME = ("uiautomationcore", "dwmapi", "uxtheme", "d2d1", "dwrite", "d3d11", "wtsapi32",
                      "cryptbase", "propsys")

SIZE = (600, 300)


def delay_imported_dlls(build):
    """The DLLs the program delay-loads: one import library each in the build folder
    (cmake/WindowsDllSearch.cmake); MinGW leaves the delay import directory empty."""
    return {re.match(r"lib(.+)-delay\.def$", os.path.basename(p)).group(1).lower()
            for p in glob.glob(os.path.join(build, "delay-import-libraries", "lib*-delay.def"))}


def imported_dlls(exe):
    """The DLLs the program imports statically, as objdump lists them."""
    out = subprocess.run([OBJDUMP, "-p", exe], check=True, capture_output=True, text=True).stdout
    return {m.lower() for m in re.findall(r"DLL Name: (\S+)\.dll", out, re.IGNORECASE)}


def planted_names(build, exe):
    return sorted((imported_dlls(exe) | delay_imported_dlls(build) | set(LOADED_AT_RUN_TIME)) - KNOWN_DLLS - {"ntdll"})


def expected_lines(settings):
    links = [settings[f"ORVEL_PRODUCT_{n}_CAPTION"] for n in (1, 2, 3)] + [settings["ORVEL_COMPANY_NAME"]]
    return [f"title {settings['ORVEL_PROJECT_NAME']}", f"size {SIZE[0]} {SIZE[1]}", *(f"link {link}" for link in links)]


def program_lines(settings):
    name, version = settings["ORVEL_PROJECT_NAME"], settings["ORVEL_VERSION"]
    top = f"{name}-{version}"
    return [f"zip {top}-windows-x64.zip", f"exe {top}/{name}.exe"]


def make_kit(build, kit, settings):
    with open(os.path.join(build, "program-path.txt")) as f:
        exe = f.read().strip()
    shutil.rmtree(kit, ignore_errors=True)
    os.makedirs(os.path.join(kit, "planted"))
    shutil.copy(os.path.join(build, "tests", "windows-check", "orvel-windows-check.exe"), kit)
    proxy = os.path.join(build, "tests", "windows-check", "planted.dll")
    for name in planted_names(build, exe):
        shutil.copy(proxy, os.path.join(kit, "planted", f"{name}.dll"))
    for file, lines in (("expected.txt", expected_lines(settings)), ("program.txt", program_lines(settings))):
        with open(os.path.join(kit, file), "w", encoding="utf-8", newline="\n") as f:
            f.write("".join(line + "\n" for line in lines))


def main(argv):
    build, kit = argv[1], argv[2]
    make_kit(build, kit, read_settings(os.path.join(PROJECT, "settings.cmake")))
    print(f"windows kit: {', '.join(sorted(os.listdir(os.path.join(kit, 'planted'))))} to plant, in {kit}/")


if __name__ == "__main__":
    main(sys.argv)
