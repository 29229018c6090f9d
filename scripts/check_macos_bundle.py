#!/usr/bin/env python3
"""Checks a macOS application bundle before it ships, on any machine with Python 3.9 or later:
the Mac build script runs it, and it checks a bundle brought back from a Mac just as well.

    python3 scripts/check_macos_bundle.py OrvelDownloader.app [--expect FILE]
                                          [--signed] [--notarised]

It reads the Mach-O file itself (no Apple tool needed) and checks:
  - the executable's architectures, and the minimum macOS of every slice;
  - that every slice links only libraries of the system (/System/Library/, /usr/lib/);
  - with --signed, that every slice carries a code signature with the hardened runtime flag;
  - that Contents/MacOS holds the executable and nothing else;
  - that the third-party notices are in Contents/Resources;
  - the Info.plist: identifier, version, executable name, minimum macOS, high-resolution capable;
  - with --notarised, that a notarisation ticket is stapled to the bundle.
FILE is the JSON the build writes beside the bundle (macos-bundle-check.json), naming the
expected identifier, version, architectures and minimum macOS; without it those are only
checked for being present and consistent. Prints one line per fault and exits with status 1
when there is any.
"""

import argparse
import json
import os
import plistlib
import struct
import sys

NOTICES = "THIRD-PARTY-NOTICES.txt"

FAT_MAGIC, FAT_MAGIC_64 = 0xCAFEBABE, 0xCAFEBABF
MH_MAGIC_64 = 0xFEEDFACF
CPU_TYPES = {0x01000007: "x86_64", 0x0100000C: "arm64"}

LC_REQ_DYLD = 0x80000000
LC_LOAD_DYLIB, LC_LOAD_WEAK_DYLIB, LC_REEXPORT_DYLIB = 0x0C, 0x18 | LC_REQ_DYLD, 0x1F | LC_REQ_DYLD
LC_LAZY_LOAD_DYLIB, LC_LOAD_UPWARD_DYLIB = 0x20, 0x23 | LC_REQ_DYLD
DYLIB_COMMANDS = {LC_LOAD_DYLIB, LC_LOAD_WEAK_DYLIB, LC_REEXPORT_DYLIB, LC_LAZY_LOAD_DYLIB, LC_LOAD_UPWARD_DYLIB}
LC_CODE_SIGNATURE = 0x1D
LC_VERSION_MIN_MACOSX = 0x24
LC_BUILD_VERSION = 0x32
PLATFORM_MACOS = 1

CSMAGIC_EMBEDDED_SIGNATURE = 0xFADE0CC0
CSMAGIC_CODEDIRECTORY = 0xFADE0C02
CSSLOT_CODEDIRECTORY = 0
CS_RUNTIME = 0x10000

SYSTEM_LIBRARY_FOLDERS = ("/System/Library/", "/usr/lib/")


def version_text(packed):
    major, minor, patch = packed >> 16, (packed >> 8) & 0xFF, packed & 0xFF
    return f"{major}.{minor}" + (f".{patch}" if patch else "")


def version_key(text):
    return tuple(int(part) for part in text.split("."))


class Slice:
    """What the check needs from one architecture's Mach-O image."""

    def __init__(self, data, offset, size):
        self.architecture = None
        self.minimum_macos = None
        self.libraries = []
        self.signature_flags = None  # None: no code signature at all

        magic, cpu, _, _, ncmds, _, _, _ = struct.unpack_from("<8I", data, offset)
        if magic != MH_MAGIC_64:
            raise ValueError(f"not a 64-bit little-endian Mach-O image at offset {offset}")
        self.architecture = CPU_TYPES.get(cpu, f"cpu type {cpu:#x}")

        at = offset + 32
        for _ in range(ncmds):
            command, length = struct.unpack_from("<2I", data, at)
            if length < 8 or at + length > offset + size:
                raise ValueError(f"{self.architecture}: a load command runs past the image")
            if command in DYLIB_COMMANDS:
                name_offset = struct.unpack_from("<I", data, at + 8)[0]
                name = data[at + name_offset:at + length].split(b"\0", 1)[0]
                self.libraries.append(name.decode("utf-8", "replace"))
            elif command == LC_BUILD_VERSION:
                platform, minos = struct.unpack_from("<2I", data, at + 8)
                if platform == PLATFORM_MACOS:
                    self.minimum_macos = version_text(minos)
            elif command == LC_VERSION_MIN_MACOSX:
                self.minimum_macos = version_text(struct.unpack_from("<I", data, at + 8)[0])
            elif command == LC_CODE_SIGNATURE:
                dataoff, datasize = struct.unpack_from("<2I", data, at + 8)
                self.signature_flags = self._code_directory_flags(data, offset + dataoff, datasize)
            at += length

    def _code_directory_flags(self, data, start, size):
        # The signature's blobs are big-endian, unlike the rest of the file.
        magic, _, count = struct.unpack_from(">3I", data, start)
        if magic != CSMAGIC_EMBEDDED_SIGNATURE:
            raise ValueError(f"{self.architecture}: the code signature is not an embedded signature")
        for index in range(count):
            slot, blob = struct.unpack_from(">2I", data, start + 12 + 8 * index)
            if slot == CSSLOT_CODEDIRECTORY and blob < size:
                blob_magic, _, _, flags = struct.unpack_from(">4I", data, start + blob)
                if blob_magic == CSMAGIC_CODEDIRECTORY:
                    return flags
        raise ValueError(f"{self.architecture}: the code signature has no code directory")


def read_slices(path):
    with open(path, "rb") as f:
        data = f.read()
    if len(data) < 32:
        raise ValueError("too short for a Mach-O file")
    magic = struct.unpack_from(">I", data, 0)[0]
    if magic in (FAT_MAGIC, FAT_MAGIC_64):
        count = struct.unpack_from(">I", data, 4)[0]
        slices = []
        for index in range(count):
            if magic == FAT_MAGIC:
                _, _, offset, size, _ = struct.unpack_from(">5I", data, 8 + 20 * index)
            else:
                _, _, offset, size, _, _ = struct.unpack_from(">2i2QII", data, 8 + 32 * index)
            slices.append(Slice(data, offset, size))
        return slices
    return [Slice(data, 0, len(data))]


def check_bundle(bundle, expected=None, signed=False, notarised=False):
    """Returns the list of faults found; empty when the bundle is as it should be."""
    expected = expected or {}
    faults = []
    contents = os.path.join(bundle, "Contents")

    try:
        with open(os.path.join(contents, "Info.plist"), "rb") as f:
            info = plistlib.load(f)
    except (OSError, plistlib.InvalidFileException) as e:
        return [f"Info.plist: cannot be read ({e})"]

    for key, wanted in (("CFBundleIdentifier", expected.get("identifier")),
                        ("CFBundleShortVersionString", expected.get("version")),
                        ("CFBundleVersion", expected.get("version")),
                        ("LSMinimumSystemVersion", expected.get("minimum_macos"))):
        value = info.get(key)
        if not isinstance(value, str) or not value:
            faults.append(f"Info.plist: {key} is missing")
        elif wanted is not None and value != wanted:
            faults.append(f"Info.plist: {key} is {value!r}, not {wanted!r}")
    if info.get("NSHighResolutionCapable") is not True:
        faults.append("Info.plist: NSHighResolutionCapable is not true, so a Retina display "
                      "would show the program enlarged from 1x")

    executable_name = info.get("CFBundleExecutable")
    macos_folder = os.path.join(contents, "MacOS")
    try:
        in_macos = sorted(os.listdir(macos_folder))
    except OSError:
        in_macos = []
    if not executable_name or executable_name not in in_macos:
        faults.append(f"Contents/MacOS: the executable {executable_name!r} named by Info.plist is missing")
    others = [name for name in in_macos if name != executable_name]
    if others:
        faults.append("Contents/MacOS holds more than the executable (signing seals only code "
                      "there): " + ", ".join(others))

    if not os.path.isfile(os.path.join(contents, "Resources", NOTICES)):
        faults.append(f"Contents/Resources: {NOTICES} is missing")

    ticket = os.path.join(contents, "CodeResources")
    if notarised and not (os.path.isfile(ticket) and os.path.getsize(ticket) > 0):
        faults.append("no notarisation ticket is stapled (Contents/CodeResources); run stapler staple")

    if executable_name and executable_name in in_macos:
        faults += check_executable(os.path.join(macos_folder, executable_name), info, expected, signed)
    return faults


def check_executable(path, info, expected, signed):
    faults = []
    try:
        slices = read_slices(path)
    except (OSError, ValueError, struct.error) as e:
        return [f"executable: cannot be read as Mach-O ({e})"]

    architectures = sorted(s.architecture for s in slices)
    wanted = sorted(expected.get("architectures") or [])
    if wanted and architectures != wanted:
        faults.append(f"executable: architectures {' '.join(architectures)}, not {' '.join(wanted)}")

    # The system reads the minimum from each slice; the Info.plist's must not promise less.
    minimum = expected.get("minimum_macos") or info.get("LSMinimumSystemVersion")
    for s in slices:
        if s.minimum_macos is None:
            faults.append(f"executable ({s.architecture}): no minimum macOS version")
        elif minimum and version_key(s.minimum_macos) != version_key(minimum):
            faults.append(f"executable ({s.architecture}): minimum macOS {s.minimum_macos}, not {minimum}")

        for library in s.libraries:
            if not library.startswith(SYSTEM_LIBRARY_FOLDERS):
                faults.append(f"executable ({s.architecture}): links {library}, which is not part of macOS")

        if signed:
            if s.signature_flags is None:
                faults.append(f"executable ({s.architecture}): no code signature")
            elif not s.signature_flags & CS_RUNTIME:
                faults.append(f"executable ({s.architecture}): signed without the hardened runtime, "
                              "which notarisation requires")
    return faults


def main(arguments=None):
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("bundle")
    parser.add_argument("--expect", help="the build's macos-bundle-check.json")
    parser.add_argument("--signed", action="store_true", help="require a hardened-runtime signature")
    parser.add_argument("--notarised", action="store_true", help="require a stapled ticket (implies --signed)")
    options = parser.parse_args(arguments)

    expected = {}
    if options.expect:
        with open(options.expect) as f:
            expected = json.load(f)

    faults = check_bundle(options.bundle, expected, options.signed or options.notarised, options.notarised)
    for fault in faults:
        print(f"{options.bundle}: {fault}", file=sys.stderr)
    if not faults:
        what = "notarised" if options.notarised else ("signed" if options.signed else "unsigned")
        print(f"{options.bundle}: as it should be ({what})")
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
