"""Where the benchmark builds, and its builds: the program and both floors, in Release, with the
project's own CMake, into build-bench/."""

import os
import subprocess
import sys

ROOT = os.path.abspath(os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
BUILD = os.path.join(ROOT, "build-bench")

# The window tests' X harness, and what they know of the panel, serve the benchmark too.
sys.path.insert(0, os.path.join(ROOT, "tests", "window"))


def jobs():
    return str(min(2, os.cpu_count() or 1))


# The program among the targets to build, whatever CMakeLists.txt calls its target.
PROGRAM = "program"


def cmake_build(build_dir, targets, extra):
    configure = ["cmake", "-S", ROOT, "-B", build_dir, "-G", "Ninja", "-DCMAKE_BUILD_TYPE=Release",
                 "-DORVEL_BUILD_TESTS=OFF",
                 "-DCMAKE_PROJECT_OrvelDownloader_INCLUDE=" + os.path.join(ROOT, "bench", "Floors.cmake"),
                 *extra]
    log = os.path.join(BUILD, os.path.basename(build_dir) + ".log")
    with open(log, "w") as f:
        if subprocess.run(configure, stdout=f, stderr=subprocess.STDOUT).returncode != 0:
            return f"failed, see {os.path.relpath(log, ROOT)}"
        # The program's target, as the configure names it (PROGRAM stands for it here).
        with open(os.path.join(build_dir, "program-target.txt")) as t:
            program = t.read().strip()
        targets = [program if t == PROGRAM else t for t in targets]
        if subprocess.run(["cmake", "--build", build_dir, "-j", jobs(), "--target", *targets],
                          stdout=f, stderr=subprocess.STDOUT).returncode != 0:
            return f"failed, see {os.path.relpath(log, ROOT)}"
    return None


def build(windows):
    os.makedirs(BUILD, exist_ok=True)
    print("Building the program and the floors for Linux (Release) ...", flush=True)
    failure = cmake_build(os.path.join(BUILD, "linux"), [PROGRAM, "orvel_xlib_floor", "orvel_paint_at_scales"], [])
    if failure:
        sys.exit("Linux build " + failure)
    # The JUCE floor is the framework as it comes, without the program's resting vblank timer.
    failure = cmake_build(os.path.join(BUILD, "linux-stock"), ["OrvelJuceFloor"],
                          ["-DORVEL_LINUX_VBLANK_REST=OFF"])
    if failure:
        sys.exit("Linux build of the JUCE floor " + failure)
    if windows:
        print("Building the program and the JUCE floor for Windows (MinGW, Release) ...", flush=True)
        failure = cmake_build(os.path.join(BUILD, "windows"), [PROGRAM, "OrvelJuceFloor"],
                              ["-DCMAKE_TOOLCHAIN_FILE=" + os.path.join(ROOT, "cmake", "toolchains",
                                                                        "mingw-w64-x86_64.cmake")])
        if failure:
            # The Windows build fetches Debian source packages; `./dev windows` sets that up.
            print(f"Windows build {failure}; `./dev windows` once sets up what it needs. "
                  "Going on without the Windows figures.", flush=True)
            return False
    return windows


def artefact(platform, target, suffix=""):
    if target == PROGRAM:
        # Named by the maker's settings: the build says where it is.
        with open(os.path.join(BUILD, platform, "program-path.txt")) as f:
            return f.read().strip()
    return os.path.join(BUILD, platform, f"{target}_artefacts", "Release", target + suffix)


def xlib_floor():
    return os.path.join(BUILD, "linux", "orvel_xlib_floor")


def windows_exes():
    """The program's .exe and the JUCE floor's, by subject."""
    return {"program": artefact("windows", PROGRAM),
            "juce": artefact("windows", "OrvelJuceFloor", ".exe")}
