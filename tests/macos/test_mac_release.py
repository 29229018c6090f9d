#!/usr/bin/python3
"""Runs `./dev mac`'s script (scripts/mac_release.py) in a fresh clone, as if on a Mac, with
stand-ins for Xcode's tools on PATH: cmake makes a bundle around a small Mach-O program linked
here, codesign marks it with the hardened runtime, notarytool answers with a verdict the test
chooses, stapler staples a ticket, hdiutil packs a folder (or finds the disk busy, or fails, as
asked). What it shows is the script's own logic: the order of the steps, the bundle check at each
stage, the products in dist/macos/, the README in the disk image and the JUCE tree in the source
archive, a build from the commit alone, the version tag, an unsigned build that says so, hdiutil
tried again while the disk is busy, and that a failure stops it with the cause and leaves dist/
as it was. Apple's tools themselves run only on a Mac.

    python3 tests/macos/test_mac_release.py <project> <clang> <ld64.lld> <llvm-lipo> <llvm-otool> <zig>
"""

import io
import json
import os
import re
import shutil
import stat
import subprocess
import sys
import tarfile
import tempfile
import textwrap
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import test_bundle_check as fixture  # noqa: E402

PROJECT = None
work = None
clone = None

# Each stand-in logs its command line, then does just enough of the real tool's job.
# Calls the stand-ins leave to the real tool, unlogged: the settings are read by CMake's own script.
PASSED_ON = {"cmake": 'if [ "${@: -2:1}" = -P ]; then exec "$REAL_CMAKE" "$@"; fi\n'}

# Writes what the project's CMake expects of the bundle (as macos-bundle-check.json) from the
# settings of the source tree SOURCE, with the program's name beside it.
EXPECTATION = r"""
set (SETTINGS_FILE "${SOURCE}/settings.cmake")
include ("${SOURCE}/cmake/Settings.cmake")
set (PROJECT_NAME "${ORVEL_PROJECT_NAME}")
include ("${SOURCE}/cmake/MacPackaging.cmake")
orvel_macos_bundle_identifier (identifier)
file (WRITE "${OUTPUT}" "{\"identifier\": \"${identifier}\", \"version\": \"${ORVEL_VERSION}\", "
     "\"minimum_macos\": \"${ORVEL_MACOS_MINIMUM_VERSION}\", \"architectures\": [\"arm64\", \"x86_64\"], "
     "\"name\": \"${ORVEL_PROJECT_NAME}\"}\n")
"""

STUBS = {
    "cmake": r"""
        if [ "$1" = -S ]; then
            build=$4
            mkdir -p "$build"
            (cd "$2" && find . -type f | sort) > "$STUB_LOG.source-files"
            # What the project's own CMake makes of the exported settings.
            "$REAL_CMAKE" -DSOURCE="$2" -DOUTPUT="$build/macos-bundle-check.json" -P "$STUB_EXPECTATION"
            echo "$build/App_artefacts/Release/$STUB_NAME.app" > "$build/program-path-Release.txt"
            # The target, as the project's CMakeLists.txt names it once.
            sed -n 's/^set (ORVEL_PROGRAM_TARGET \(.*\))$/\1/p' "$2/CMakeLists.txt" > "$build/program-target.txt"
        else
            app=$2/App_artefacts/Release/$STUB_NAME.app
            mkdir -p "$app/Contents/MacOS" "$app/Contents/Resources"
            cp "$STUB_UNSIGNED_PROGRAM" "$app/Contents/MacOS/$STUB_NAME"
            cp "$STUB_PLIST" "$app/Contents/Info.plist"
            echo notices > "$app/Contents/Resources/THIRD-PARTY-NOTICES.txt"
        fi""",
    "ditto": r"""
        if [ "$1" = -c ]; then echo zip > "$5"; else cp -R "$1" "$2"; fi""",
    "codesign": r"""
        case " $* " in
            *" --verify "*) ;;
            *.app" ") cp "$STUB_SIGNED_PROGRAM" "${@: -1}/Contents/MacOS/$STUB_NAME" ;;
        esac""",
    "xcrun": r"""
        case "$1 $2" in
            "notarytool submit") echo "Conducting pre-submission checks"
                                 printf '{"id": "abc-123", "status": "%s"}\n' "$STUB_VERDICT" ;;
            "notarytool log") echo "The signature of the binary is invalid." ;;
            "stapler staple") if [ -d "$3" ]; then echo ticket > "$3/Contents/CodeResources"; fi ;;
        esac""",
    "hdiutil": r"""
        # Busy on its first STUB_HDIUTIL_BUSY calls, or failing with STUB_HDIUTIL_ERROR.
        calls=$(( $(cat "$STUB_LOG.hdiutil-calls" 2>/dev/null || echo 0) + 1 ))
        echo "$calls" > "$STUB_LOG.hdiutil-calls"
        if [ "$calls" -le "${STUB_HDIUTIL_BUSY:-0}" ]; then
            echo "hdiutil: create failed - Resource busy" >&2; exit 1
        fi
        if [ -n "${STUB_HDIUTIL_ERROR:-}" ]; then echo "$STUB_HDIUTIL_ERROR" >&2; exit 1; fi
        for last; do :; done
        tar -cf "$last" -C "$5" .""",
    "spctl": "",
}


def setUpModule():
    global work, clone
    work = tempfile.mkdtemp(prefix="orvel-mac-release-")
    clone = os.path.join(work, "project")
    subprocess.run(["git", "clone", "-q", PROJECT, clone], check=True)

    stubs = os.path.join(work, "stubs")
    os.makedirs(stubs)
    for name, body in STUBS.items():
        path = os.path.join(stubs, name)
        with open(path, "w") as f:
            f.write("#!/bin/bash\n" + PASSED_ON.get(name, "") + f'echo "{name} $*" >> "$STUB_LOG"\n'
                    + textwrap.dedent(body) + "\n")
        os.chmod(path, os.stat(path).st_mode | stat.S_IXUSR)

    juce = os.path.join(work, "JUCE")
    for name in ("modules/juce_core/juce_core.h", "LICENSE.md", "build/left-out.o", ".git/HEAD"):
        os.makedirs(os.path.dirname(os.path.join(juce, name)), exist_ok=True)
        with open(os.path.join(juce, name), "w") as f:
            f.write(name + "\n")

    # The bundle the stand-ins make carries the clone's own values, as the project's CMake
    # works them out from its settings (the bundle identifier by its own rule).
    expectation = os.path.join(work, "expectation.cmake")
    with open(expectation, "w") as f:
        f.write(EXPECTATION)
    expected = os.path.join(work, "expected.json")
    subprocess.run([shutil.which("cmake"), f"-DSOURCE={clone}", f"-DOUTPUT={expected}", "-P", expectation], check=True)
    with open(expected) as f:
        values = json.load(f)
    global NAME, VERSION, MINIMUM, PRODUCTS
    NAME, VERSION, MINIMUM = values["name"], values["version"], values["minimum_macos"]
    # The stand-in build's programs run from the settings' macOS on, as the real build's do.
    fixture.MINIMUM = MINIMUM
    fixture.setUpModule()
    PRODUCTS = [f"{NAME}-{VERSION}-macos-source.tar.gz", f"{NAME}-{VERSION}-macos.dmg", "SHA256SUMS-macos"]
    plist = os.path.join(work, "Info.plist")
    bundle = fixture.make_bundle(tempfile.mkdtemp(dir=work), plist_changes={
        "CFBundleIdentifier": values["identifier"], "CFBundleName": NAME, "CFBundleExecutable": NAME,
        "CFBundleShortVersionString": VERSION, "CFBundleVersion": VERSION, "LSMinimumSystemVersion": MINIMUM})
    shutil.copy(os.path.join(bundle, "Contents", "Info.plist"), plist)

    os.environ.update(REAL_CMAKE=shutil.which("cmake"), STUB_LOG=os.path.join(work, "log"), STUB_PLIST=plist,
                      STUB_EXPECTATION=expectation, STUB_NAME=NAME,
                      STUB_UNSIGNED_PROGRAM=fixture.executables["no hardened runtime"],
                      STUB_SIGNED_PROGRAM=fixture.executables["good"],
                      PATH=stubs + os.pathsep + os.environ["PATH"], ORVEL_JUCE_SOURCE_DIR=juce)


def tearDownModule():
    fixture.tearDownModule()
    shutil.rmtree(work, ignore_errors=True)


# The script's pauses are logged instead of waited (in the log's .pauses).
AS_ON_A_MAC = """import os, runpy, sys, time
def pause(seconds):
    with open(os.environ["STUB_LOG"] + ".pauses", "a") as f:
        f.write(f"{seconds}\\n")
time.sleep = pause
sys.platform = "darwin"
runpy.run_path(sys.argv[1], run_name="__main__")
"""


def release(identity="", profile="", verdict="Accepted", **stubs):
    """Runs the script as on a Mac; returns (status, output, the log of the tools' calls)."""
    log = os.environ["STUB_LOG"]
    with open(log, "w"):
        pass
    for kept in (".hdiutil-calls", ".pauses"):
        if os.path.exists(log + kept):
            os.remove(log + kept)
    env = dict(os.environ, ORVEL_MAC_IDENTITY=identity, ORVEL_MAC_NOTARY_PROFILE=profile, STUB_VERDICT=verdict,
               **stubs)
    script = os.path.join(clone, "scripts", "mac_release.py")
    result = subprocess.run([sys.executable, "-c", AS_ON_A_MAC, script], cwd=clone, env=env,
                            stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    with open(os.environ["STUB_LOG"]) as f:
        return result.returncode, result.stdout, f.read()


def dist(folder="macos"):
    folder = os.path.join(clone, "dist", folder)
    return sorted(os.listdir(folder)) if os.path.isdir(folder) else []


def setting(name):
    with open(os.path.join(clone, "settings.cmake")) as f:
        return re.search(rf'^set \({name} "(.*)"\)', f.read(), re.MULTILINE).group(1)


def git(*args):
    return subprocess.run(["git", "-C", clone, *args], check=True, stdout=subprocess.PIPE, text=True).stdout.strip()


# The clone's program name, version and oldest macOS, and the files ./dev mac makes of them.
NAME = VERSION = MINIMUM = PRODUCTS = None


class MacRelease(unittest.TestCase):
    def setUp(self):
        shutil.rmtree(os.path.join(clone, "dist"), ignore_errors=True)

    def test_signed_notarised_and_stapled_in_order(self):
        status, output, log = release("Developer ID Application: OrvelAudio (TEAM)", "orvel")
        self.assertEqual(status, 0, output)
        self.assertEqual(dist(), sorted(PRODUCTS))
        # What CI's publish step takes from the macOS job (scripts/ci/release_files.py).
        sys.path.insert(0, os.path.join(clone, "scripts"))
        sys.path.insert(0, os.path.join(clone, "scripts", "ci"))
        import release_files
        from releasing.settings import read_settings
        self.assertEqual(dist(), release_files.mac_files(read_settings(os.path.join(clone, "settings.cmake"))))
        self.assertNotIn("UNSIGNED", output)
        steps = [" ".join(word if not word.startswith("/") else "/" for word in line.split()[:2])
                 for line in log.splitlines()]
        self.assertEqual(steps, [
            "cmake -S", "cmake --build", "ditto /", "codesign --force", "codesign --verify", "ditto -c",
            "xcrun notarytool", "xcrun stapler", "hdiutil create", "codesign --force", "codesign --verify",
            "xcrun notarytool", "xcrun stapler", "xcrun stapler", "spctl --assess", "spctl --assess"])
        signing_the_bundle, signing_the_image = log.splitlines()[3], log.splitlines()[9]
        for option in ("--options runtime", "--timestamp", "--sign Developer ID Application: OrvelAudio (TEAM)"):
            self.assertIn(option, signing_the_bundle)
        self.assertIn("--timestamp", signing_the_image)
        self.assertNotIn("--options runtime", signing_the_image)
        self.assertFalse(os.path.exists(os.path.join(clone, "build-mac", "release")))

        with tarfile.open(os.path.join(clone, "dist", "macos", PRODUCTS[0])) as archive:
            names = archive.getnames()
        prefix = f"{NAME}-{VERSION}-macos-source/"
        for name in ("CMakeLists.txt", "scripts/mac_release.py", "SOURCES.txt",
                     "JUCE/modules/juce_core/juce_core.h", "JUCE/LICENSE.md"):
            self.assertIn(prefix + name, names)
        self.assertFalse([n for n in names if "/.git/" in n or "left-out" in n])

        with tarfile.open(os.path.join(clone, "dist", "macos", PRODUCTS[1])) as image:
            self.assertIn(f"./{NAME}.app/Contents/CodeResources", image.getnames())
            readme = image.extractfile("./README.txt").read().decode()
        for line in (f"{setting('ORVEL_PROJECT_NAME')} {setting('ORVEL_VERSION')} for macOS",
                     f"It runs on macOS {MINIMUM} or later.", PRODUCTS[0], setting("ORVEL_SOURCE_URL"),
                     f"write to {setting('ORVEL_SOURCE_CONTACT')}."):
            self.assertIn(line, readme)
        self.assertIsNone(re.search(r"@[A-Z0-9_]+@", readme), readme)

    def test_unsigned_without_an_identity_and_says_so(self):
        status, output, log = release()
        self.assertEqual(status, 0, output)
        self.assertEqual(dist(), sorted(PRODUCTS))
        self.assertIn("UNSIGNED", output)
        self.assertNotIn("codesign", log)
        self.assertNotIn("notarytool", log)

    def test_builds_the_commit_alone_and_replaces_only_dist_macos_saying_so(self):
        for folder, name in (("dist", "release.zip"), ("dist/macos", "earlier.dmg")):
            os.makedirs(os.path.join(clone, folder), exist_ok=True)
            with open(os.path.join(clone, folder, name), "w") as f:
                f.write("earlier\n")
        # Files the commit does not hold: an untracked picture the build's glob would take,
        # and an ignored one.
        strays = ["resources/orveldownloaderImageBg@2.5x.png", "build-stray/stray.txt"]
        for stray in strays:
            os.makedirs(os.path.dirname(os.path.join(clone, stray)), exist_ok=True)
            with open(os.path.join(clone, stray), "w") as f:
                f.write("not committed\n")
        try:
            status, output, _ = release()
        finally:
            os.remove(os.path.join(clone, strays[0]))
            shutil.rmtree(os.path.join(clone, "build-stray"))
        self.assertEqual(status, 0, output)
        with open(os.environ["STUB_LOG"] + ".source-files") as f:
            built_from = sorted(line[2:] for line in f.read().splitlines())
        self.assertEqual(built_from, sorted(git("ls-files").splitlines()))
        self.assertEqual(dist(), sorted(PRODUCTS))
        self.assertEqual(dist("."), ["macos", "release.zip"])
        for product in PRODUCTS:
            self.assertIn(f"wrote dist/macos/{product}", output)
        self.assertIn("./dev release leaves it as it is", output)

    def test_a_version_tagged_on_another_commit_stops_it(self):
        tag = f"v{setting('ORVEL_VERSION')}"
        git("tag", tag, "HEAD~1")
        try:
            status, output, log = release()
        finally:
            git("tag", "-d", tag)
        self.assertEqual(status, 1)
        self.assertIn(f"the tag {tag} is on commit", output)
        self.assertIn("Raise ORVEL_VERSION", output)
        self.assertEqual(log, "", "it built")
        self.assertEqual(dist(), [])

        git("tag", tag, "HEAD")
        try:
            status, output, _ = release()
        finally:
            git("tag", "-d", tag)
        self.assertEqual(status, 0, output)

    def test_a_previous_dist_macos_set_aside_by_an_interrupted_run_is_put_back(self):
        previous = os.path.join(clone, "build-mac", "previous-dist-macos")
        os.makedirs(previous)
        with open(os.path.join(previous, "earlier.dmg"), "w") as f:
            f.write("earlier\n")
        status, output, _ = release(identity="Developer ID Application: X")
        self.assertEqual(status, 1)
        self.assertEqual(dist(), ["earlier.dmg"])
        self.assertIn("put back the previous dist/macos/", output)

    def test_a_failure_stops_with_its_cause_and_leaves_dist_as_it_was(self):
        os.makedirs(os.path.join(clone, "dist", "macos"))
        with open(os.path.join(clone, "dist", "macos", "earlier.txt"), "w") as f:
            f.write("kept\n")
        cases = [
            ("rejected by Apple", dict(identity="Developer ID Application: X", profile="p", verdict="Invalid"),
             "status Invalid"),
            ("identity without a notary profile", dict(identity="Developer ID Application: X"),
             "ORVEL_MAC_NOTARY_PROFILE is not"),
            ("notary profile without an identity", dict(profile="p"), "ORVEL_MAC_IDENTITY is not"),
        ]
        for name, settings, cause in cases:
            with self.subTest(name):
                status, output, _ = release(**settings)
                self.assertEqual(status, 1)
                self.assertIn(cause, output)
                self.assertEqual(dist(), ["earlier.txt"])
                self.assertFalse(os.path.exists(os.path.join(clone, "build-mac", "release")))
        self.assertIn("The signature of the binary is invalid.", release(
            identity="Developer ID Application: X", profile="p", verdict="Invalid")[1])

    def test_hdiutil_is_tried_again_while_the_disk_is_busy_and_no_more(self):
        sys.path.insert(0, os.path.join(clone, "scripts"))
        import mac_release
        tries, pause = mac_release.HDIUTIL_TRIES, mac_release.HDIUTIL_PAUSE
        # (what, the stand-in's failures, made, hdiutil's calls, the cause said)
        cases = [
            ("busy twice", dict(STUB_HDIUTIL_BUSY="2"), True, 3, None),
            ("busy on every try", dict(STUB_HDIUTIL_BUSY=str(tries)), False, tries, "hdiutil info"),
            ("another failure", dict(STUB_HDIUTIL_ERROR="hdiutil: create failed - No space left on device"), False, 1,
             "No space left on device"),
        ]
        for what, stubs, made, calls, cause in cases:
            with self.subTest(what):
                shutil.rmtree(os.path.join(clone, "dist"), ignore_errors=True)
                status, output, log = release(**stubs)
                self.assertEqual([line.split()[1] for line in log.splitlines() if line.startswith("hdiutil")],
                                 ["create"] * calls)
                pauses = os.environ["STUB_LOG"] + ".pauses"
                with open(pauses) if os.path.exists(pauses) else io.StringIO() as f:
                    self.assertEqual([float(p) for p in f.read().split()],
                                     [pause * 2 ** n for n in range(calls - 1)])
                self.assertEqual(status, 0 if made else 1, output)
                self.assertEqual(dist(), sorted(PRODUCTS) if made else [])
                if cause:
                    self.assertIn(cause, output)

    def test_refuses_to_run_elsewhere(self):
        result = subprocess.run([sys.executable, os.path.join(clone, "scripts", "mac_release.py")],
                                stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        self.assertEqual(result.returncode, 1)
        self.assertIn("built on a Mac", result.stdout)
        result = subprocess.run([os.path.join(clone, "dev"), "mac"], stdout=subprocess.PIPE,
                                stderr=subprocess.STDOUT, text=True)
        self.assertEqual(result.returncode, 2)
        self.assertIn("runs only on a Mac", result.stdout)


if __name__ == "__main__":
    arguments = sys.argv[1:]
    names = ["clang", "ld64.lld", "llvm-lipo", "llvm-otool", "zig"]
    if len(arguments) < 1 + len(names):
        sys.exit(__doc__)
    PROJECT = arguments.pop(0)
    fixture.tools.update(zip(names, arguments[:len(names)]))
    fixture.tools["libSystem"] = fixture.libsystem_stub(fixture.tools["zig"])
    unittest.main(argv=[sys.argv[0]] + arguments[len(names):])
