#!/usr/bin/python3
"""Tests scripts/check_macos_bundle.py on a small bundle made here: its executable is a C
program compiled for both architectures with clang and linked with ld64.lld against the
libSystem stubs Zig carries, signed ad hoc by the linker and marked with the hardened runtime
flag as codesign --options runtime marks it. The bundle passes; each case gives it one defect,
which must be the one fault found.

    python3 tests/macos/test_bundle_check.py <clang> <ld64.lld> <llvm-lipo> <llvm-otool> <zig>
"""

import os
import plistlib
import shutil
import struct
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "scripts"))
import check_macos_bundle as check  # noqa: E402

EXPECTED = {"identifier": "com.orvelaudio.OrvelDownloader", "version": "1.0.0",
            "architectures": ["arm64", "x86_64"], "minimum_macos": "12.0"}

PROGRAM = b"int puts (const char*);\nint main (void) { return puts (\"OrvelDownloader\") < 0; }\n"

# A library that is not part of macOS, as a package manager would install it.
FOREIGN_LIBRARY = """--- !tapi-tbd
tbd-version:     4
targets:         [ x86_64-macos, arm64-macos ]
install-name:    '/opt/homebrew/lib/libpng16.16.dylib'
exports:
  - targets:         [ x86_64-macos, arm64-macos ]
    symbols:         [ _png_sig_cmp ]
...
"""

tools = {}
work = None
executables = {}


def run(*command):
    subprocess.run(command, check=True, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)


# The oldest macOS the fixture's programs run on: the bundle's, which a test of a whole release
# sets to its settings' before setUpModule.
MINIMUM = "12.0"


def newer(version):
    return f"{int(version.split('.')[0]) + 1}.0"


def link(name, architecture, minimum=None, extra=(), runtime=True):
    """The program for one architecture, signed ad hoc, with the hardened runtime flag."""
    minimum = minimum or MINIMUM
    output = os.path.join(work, f"{name}-{architecture}")
    run(tools["ld64.lld"], "-arch", architecture, "-platform_version", "macos", minimum, minimum,
        "-adhoc_codesign", "-o", output, os.path.join(work, f"program-{architecture}.o"),
        tools["libSystem"], *extra)
    if runtime:
        set_runtime_flag(output)
    return output


def set_runtime_flag(path):
    # codesign --options runtime sets this flag in the code directory; the check reads no hashes.
    with open(path, "r+b") as f:
        data = bytearray(f.read())
        (s,) = check.read_slices(path)
        assert s.signature_flags is not None
        signature = data.find(struct.pack(">I", check.CSMAGIC_CODEDIRECTORY))
        flags_at = signature + 12
        flags = struct.unpack_from(">I", data, flags_at)[0]
        struct.pack_into(">I", data, flags_at, flags | check.CS_RUNTIME)
        f.seek(0)
        f.write(data)


def universal(name, *slices):
    output = os.path.join(work, name)
    run(tools["llvm-lipo"], "-create", *slices, "-output", output)
    return output


def setUpModule():
    global work
    work = tempfile.mkdtemp(prefix="orvel-bundle-check-")
    source = os.path.join(work, "program.c")
    with open(source, "wb") as f:
        f.write(PROGRAM)
    foreign = os.path.join(work, "libpng16.tbd")
    with open(foreign, "w") as f:
        f.write(FOREIGN_LIBRARY)

    for architecture in ("x86_64", "arm64"):
        run(tools["clang"], f"--target={architecture}-apple-macos{MINIMUM}", "-c", source,
            "-o", os.path.join(work, f"program-{architecture}.o"))

    good = {a: link("good", a) for a in ("x86_64", "arm64")}
    executables["good"] = universal("good", good["x86_64"], good["arm64"])
    executables["thin"] = good["x86_64"]
    executables["newer arm64 slice"] = universal("newer", good["x86_64"], link("newer", "arm64", newer(MINIMUM)))
    executables["foreign library"] = universal(
        "foreign", good["x86_64"], link("foreign", "arm64", extra=("-needed_library", foreign)))
    plain_arm64 = link("plain", "arm64", runtime=False)
    executables["no hardened runtime"] = universal("plain", link("plain", "x86_64", runtime=False), plain_arm64)
    executables["arm64 slice without hardened runtime"] = universal("half", good["x86_64"], plain_arm64)
    unsigned = os.path.join(work, "unsigned-x86_64")
    run(tools["ld64.lld"], "-arch", "x86_64", "-platform_version", "macos", MINIMUM, MINIMUM,
        "-no_adhoc_codesign", "-o", unsigned, os.path.join(work, "program-x86_64.o"), tools["libSystem"])
    executables["unsigned slice"] = universal("unsigned", unsigned, good["arm64"])


def tearDownModule():
    shutil.rmtree(work, ignore_errors=True)


def libsystem_stub(zig):
    """The newest of the libSystem stubs that Zig carries."""
    darwin = os.path.join(os.path.dirname(os.path.realpath(zig)), "lib", "libc", "darwin")
    stubs = sorted((f for f in os.listdir(darwin) if f.startswith("libSystem.") and f.endswith(".tbd")),
                   key=lambda f: int(f.split(".")[1]))
    return os.path.join(darwin, stubs[-1])


def make_bundle(folder, executable="good", plist_changes=None, notices_in=("Resources",),
                extra_in_macos=(), ticket=True):
    bundle = os.path.join(folder, "OrvelDownloader.app")
    contents = os.path.join(bundle, "Contents")
    for sub in ("MacOS", "Resources"):
        os.makedirs(os.path.join(contents, sub))
    shutil.copy(executables[executable], os.path.join(contents, "MacOS", "OrvelDownloader"))

    info = {"CFBundleExecutable": "OrvelDownloader", "CFBundleIdentifier": EXPECTED["identifier"],
            "CFBundleName": "OrvelDownloader", "CFBundlePackageType": "APPL",
            "CFBundleShortVersionString": "1.0.0", "CFBundleVersion": "1.0.0",
            "LSMinimumSystemVersion": "12.0", "NSHighResolutionCapable": True}
    for key, value in (plist_changes or {}).items():
        if value is None:
            info.pop(key, None)
        else:
            info[key] = value
    with open(os.path.join(contents, "Info.plist"), "wb") as f:
        plistlib.dump(info, f)

    for sub in notices_in:
        with open(os.path.join(contents, sub, check.NOTICES), "w") as f:
            f.write("notices\n")
    for name in extra_in_macos:
        with open(os.path.join(contents, "MacOS", name), "w") as f:
            f.write("not code\n")
    if ticket:
        with open(os.path.join(contents, "CodeResources"), "wb") as f:
            f.write(b"s8ch" + bytes(60))
    return bundle


class BundleCheck(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.mkdtemp(dir=work)

    def tearDown(self):
        shutil.rmtree(self.folder, ignore_errors=True)

    def test_the_made_executable_is_read_as_llvm_reads_it(self):
        path = executables["good"]
        slices = check.read_slices(path)
        archs = subprocess.run([tools["llvm-lipo"], "-archs", path], check=True,
                               stdout=subprocess.PIPE, text=True).stdout.split()
        self.assertEqual(sorted(s.architecture for s in slices), sorted(archs))
        for s in slices:
            listed = subprocess.run([tools["llvm-otool"], "-arch", s.architecture, "-L", path], check=True,
                                    stdout=subprocess.PIPE, text=True).stdout.splitlines()[1:]
            self.assertEqual(s.libraries, [line.split(" (")[0].strip() for line in listed])
            self.assertEqual(s.minimum_macos, "12.0")
            self.assertTrue(s.signature_flags & check.CS_RUNTIME)

    def test_a_sound_bundle_passes_at_every_stage(self):
        bundle = make_bundle(self.folder)
        for signed, notarised in ((False, False), (True, False), (True, True)):
            self.assertEqual(check.check_bundle(bundle, EXPECTED, signed, notarised), [])
        # An unsigned build is still checked for everything else.
        unsigned = make_bundle(tempfile.mkdtemp(dir=self.folder), executable="no hardened runtime", ticket=False)
        self.assertEqual(check.check_bundle(unsigned, EXPECTED), [])

    def test_each_defect_is_the_one_fault_found(self):
        cases = [
            ("only one architecture", dict(executable="thin"), "architectures x86_64, not arm64 x86_64"),
            ("a slice for a newer macOS", dict(executable="newer arm64 slice"), "(arm64): minimum macOS 13.0, not 12.0"),
            ("a library from outside macOS", dict(executable="foreign library"),
             "links /opt/homebrew/lib/libpng16.16.dylib, which is not part of macOS"),
            ("a slice signed without the hardened runtime", dict(executable="arm64 slice without hardened runtime"),
             "(arm64): signed without the hardened runtime"),
            ("a slice without a signature", dict(executable="unsigned slice"), "(x86_64): no code signature"),
            ("the notices beside the executable", dict(extra_in_macos=[check.NOTICES]),
             "Contents/MacOS holds more than the executable"),
            ("no notices in Resources", dict(notices_in=()), f"Contents/Resources: {check.NOTICES} is missing"),
            ("another identifier", dict(plist_changes={"CFBundleIdentifier": "com.OrvelAudio.OrvelDownloader"}),
             "CFBundleIdentifier is 'com.OrvelAudio.OrvelDownloader'"),
            ("no identifier", dict(plist_changes={"CFBundleIdentifier": None}), "CFBundleIdentifier is missing"),
            ("another version", dict(plist_changes={"CFBundleVersion": "1.0.1"}), "CFBundleVersion is '1.0.1'"),
            ("not high-resolution capable", dict(plist_changes={"NSHighResolutionCapable": None}),
             "NSHighResolutionCapable is not true"),
            ("high resolution switched off", dict(plist_changes={"NSHighResolutionCapable": False}),
             "NSHighResolutionCapable is not true"),
            ("a plist minimum below the executable's", dict(plist_changes={"LSMinimumSystemVersion": "11.0"}),
             "LSMinimumSystemVersion is '11.0', not '12.0'"),
            ("another executable named", dict(plist_changes={"CFBundleExecutable": "Orvel"}),
             "the executable 'Orvel' named by Info.plist is missing"),
            ("no stapled ticket", dict(ticket=False), "no notarisation ticket is stapled"),
        ]
        for name, defect, fault in cases:
            with self.subTest(name):
                bundle = make_bundle(tempfile.mkdtemp(dir=self.folder), **defect)
                faults = check.check_bundle(bundle, EXPECTED, signed=True, notarised=True)
                # A renamed executable leaves Contents/MacOS with a file Info.plist does not name.
                if name == "another executable named":
                    faults = [f for f in faults if "holds more than" not in f]
                self.assertEqual(len(faults), 1, faults)
                self.assertIn(fault, faults[0])

    def test_command_line_status_and_expectations_file(self):
        good = make_bundle(tempfile.mkdtemp(dir=self.folder))
        bad = make_bundle(tempfile.mkdtemp(dir=self.folder), plist_changes={"NSHighResolutionCapable": None})
        expect = os.path.join(self.folder, "macos-bundle-check.json")
        with open(expect, "w") as f:
            f.write(check.json.dumps(EXPECTED))
        script = os.path.join(HERE, "..", "..", "scripts", "check_macos_bundle.py")
        for bundle, status in ((good, 0), (bad, 1)):
            result = subprocess.run([sys.executable, script, bundle, "--expect", expect, "--notarised"],
                                    stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
            self.assertEqual(result.returncode, status, result.stderr)


if __name__ == "__main__":
    arguments = sys.argv[1:]
    names = ["clang", "ld64.lld", "llvm-lipo", "llvm-otool", "zig"]
    if len(arguments) < len(names):
        sys.exit(__doc__)
    tools.update(zip(names, arguments[:len(names)]))
    tools["libSystem"] = libsystem_stub(tools["zig"])
    unittest.main(argv=[sys.argv[0]] + arguments[len(names):])
