#!/usr/bin/env python3
"""What CI's Windows job needs beside the release (`./dev ci windows-kit`, on Debian, from the
Windows build of ./dev windows): the checker (tests/windows-check/), the DLL to plant under the name of each DLL
the program may load that is not a KnownDLL, and what the checker expects, from what the build
made of the settings.

    windows_kit.py <Windows build folder> <kit folder>

The kit folder then holds orvel-windows-check.exe, planted/<name>.dll, expected.txt (title,
size and the links the program shows in keyboard order, each its address and caption, for the
checker) and program.txt (the release's zip and the program's path in it). The build must have
been configured with the committed settings.cmake, as the release is: else the checker would
expect another program."""

import glob
import os
import re
import shutil
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
PROJECT = os.path.normpath(os.path.join(HERE, "..", ".."))
sys.path.insert(0, os.path.join(PROJECT, "scripts"))
sys.path.insert(0, HERE)
from releasing.common import ReleaseError  # noqa: E402
from releasing.settings import read_settings, read_settings_json  # noqa: E402
import release_files  # noqa: E402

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


class KitError(Exception):
    pass


def built_settings(build):
    """The settings the build folder was configured with."""
    return read_settings_json(os.path.join(build, "effective-settings.json"))


def built_links(build):
    """The links the build's program shows, in keyboard order, as (address, caption) pairs:
    links.txt, which the build writes (cmake/LinkSet.cmake)."""
    path = os.path.join(build, "links.txt")
    with open(path, encoding="utf-8") as f:
        lines = [line for line in f.read().split("\n") if line]
    if not all(" " in line for line in lines):
        raise KitError(f"{path} is not one \"<address> <caption>\" a line: configure the build again")
    return [tuple(line.split(" ", 1)) for line in lines]


def expected_lines(settings, links):
    return [f"title {settings['ORVEL_PROJECT_NAME']}", f"size {SIZE[0]} {SIZE[1]}",
            *(f"link {address} {caption}" for address, caption in links)]


def program_lines(settings):
    return [f"zip {release_files.windows_zip(settings)}",
            f"exe {release_files.top(settings)}/{settings['ORVEL_PROJECT_NAME']}.exe"]


def make_kit(build, kit):
    settings = built_settings(build)
    with open(os.path.join(build, "program-path.txt")) as f:
        exe = f.read().strip()
    shutil.rmtree(kit, ignore_errors=True)
    os.makedirs(os.path.join(kit, "planted"))
    shutil.copy(os.path.join(build, "tests", "windows-check", "orvel-windows-check.exe"), kit)
    proxy = os.path.join(build, "tests", "windows-check", "planted.dll")
    for name in planted_names(build, exe):
        shutil.copy(proxy, os.path.join(kit, "planted", f"{name}.dll"))
    for file, lines in (("expected.txt", expected_lines(settings, built_links(build))),
                        ("program.txt", program_lines(settings))):
        with open(os.path.join(kit, file), "w", encoding="utf-8", newline="\n") as f:
            f.write("".join(line + "\n" for line in lines))


def check_configured_as_released(build, committed):
    """The release is built from the committed settings: a build configured otherwise (a -D
    override, another settings file) would give the checker another program's expectations."""
    built = built_settings(build)
    differing = sorted(name for name in set(built) | set(committed) if built.get(name) != committed.get(name))
    if differing:
        raise KitError(f"{build} was configured with other settings than settings.cmake's ({', '.join(differing)}): "
                       "delete it and build it again with ./dev windows")


def main(argv):
    build, kit = argv[1], argv[2]
    check_configured_as_released(build, read_settings(os.path.join(PROJECT, "settings.cmake")))
    make_kit(build, kit)
    print(f"windows kit: {', '.join(sorted(os.listdir(os.path.join(kit, 'planted'))))} to plant, in {kit}/")


if __name__ == "__main__":
    try:
        main(sys.argv)
    except (KitError, ReleaseError) as error:
        print(f"windows kit: {error}", file=sys.stderr)
        sys.exit(1)
