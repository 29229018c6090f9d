"""Building both programs: from an export of the commit, in an environment of its own, and
the checks of what the builds were configured with; stripping."""

import io
import os
import shutil
import signal
import subprocess
import tarfile

from . import common, packages
from .common import SETTINGS_FILE, ReleaseError, cache_value, run
from .settings import read_settings_json

# What the builds take from the script's environment; nothing else reaches them, so neither a
# compiler or flag variable nor CMake's own (CMAKE_TOOLCHAIN_FILE, CMAKE_PREFIX_PATH, ...) can
# change a release unrecorded.
PASSED_VARIABLES = ["HOME", "TMPDIR", "TERM"]

# The builds run Debian's tools, which SOURCES.txt records, whatever the caller's PATH leads to
# first; /usr/local is searched for nothing (CMAKE_SYSTEM_IGNORE_PREFIX_PATH).
SYSTEM_PATH = "/usr/bin:/bin"
CMAKE = common.CMAKE
DEBIAN_TOOLS = ["-DCMAKE_MAKE_PROGRAM=/usr/bin/ninja", "-DCMAKE_SYSTEM_IGNORE_PREFIX_PATH=/usr/local",
                "-DCMAKE_INSTALL_PREFIX=/usr"]
LINUX_COMPILERS = ["-DCMAKE_C_COMPILER=/usr/bin/gcc", "-DCMAKE_CXX_COMPILER=/usr/bin/g++"]

# What a configured build folder says it builds with; each must be a file of a Debian package.
TOOL_ENTRIES = ["CMAKE_COMMAND", "CMAKE_MAKE_PROGRAM", "CMAKE_C_COMPILER", "CMAKE_CXX_COMPILER", "CMAKE_RC_COMPILER",
                "CMAKE_AR", "CMAKE_RANLIB", "CMAKE_LINKER", "CMAKE_STRIP", "JUCE_DIR"]


def build_environment(epoch):
    env = {k: os.environ[k] for k in PASSED_VARIABLES if k in os.environ}
    env.update(PATH=SYSTEM_PATH, SOURCE_DATE_EPOCH=str(epoch), TZ="UTC", LC_ALL="C")
    return env


def cache_entries(build_folder):
    entries = {}
    with open(os.path.join(build_folder, "CMakeCache.txt"), encoding="utf-8") as f:
        for line in f:
            name, _, value = line.rstrip("\n").partition("=")
            if ":" in name and not line.startswith(("#", "//")):
                entries[name.split(":")[0]] = value
    return entries


def check_debian_tools(build_folder):
    """Stops unless every tool and the framework <build_folder> was configured with is a file
    of a Debian package outside /usr/local, naming each that is not."""
    entries = cache_entries(build_folder)
    found = []
    for name in TOOL_ENTRIES:
        path = entries.get(name)
        if not path:
            continue
        real = os.path.realpath(path)
        if real.startswith("/usr/local/") or not os.path.isabs(path) or not packages.owning_packages({real}, []):
            found.append(f"  {name}: {path}" + (f" (that is {real})" if real != path else "")
                         + ", which no Debian package installed")
    if found:
        raise ReleaseError(f"{os.path.basename(build_folder)} would be built with tools that are not Debian "
                           "12's, which SOURCES.txt records:\n" + "\n".join(found)
                           + "\nInstall Debian's packages (./dev installs them) and remove or move these")


class Builds:
    """The two build folders of the source tree <source>. They are named and placed as in an
    unpacked source archive, so that the paths mapped out of the programs are the same in a
    release and in a rebuild."""

    def __init__(self, source):
        self.source = source
        self.linux = os.path.join(source, "build-release-linux")
        self.windows = os.path.join(source, "build-release-windows")

    def folders(self):
        return [self.linux, self.windows]


def export_commit(commit, folder, paths=()):
    """<folder>, made afresh, with exactly the files of <commit> (or those of its <paths>):
    untracked and ignored files of the checkout (a stray picture the build would glob) cannot
    reach the programs."""
    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(folder)
    archive = run(["git", "-C", common.ROOT, "archive", "--format=tar", commit, *paths], capture_output=True).stdout
    with tarfile.open(fileobj=io.BytesIO(archive)) as tar:
        tar.extractall(folder)


def run_build_step(argv, env):
    """Runs <argv> in a process group of its own, which a stopped release stops as a whole:
    killing cmake alone would leave ninja and the compilers running."""
    process = subprocess.Popen(argv, env=env, start_new_session=True)
    try:
        status = process.wait()
    except BaseException:
        try:
            os.killpg(process.pid, signal.SIGTERM)
        except ProcessLookupError:
            pass
        process.wait()
        raise
    if status != 0:
        raise subprocess.CalledProcessError(status, argv)


def build(source, folder, epoch, extra):
    """Configures <folder> from scratch, so that nothing of an earlier run reaches the release."""
    shutil.rmtree(folder, ignore_errors=True)
    env = build_environment(epoch)
    run_build_step([CMAKE, "-S", source, "-B", folder, "-G", "Ninja", "-DCMAKE_BUILD_TYPE=Release",
                    "-DORVEL_BUILD_TESTS=OFF", "-DORVEL_MAP_SOURCE_PATH=ON", *DEBIAN_TOOLS, *extra], env)
    check_debian_tools(folder)
    run_build_step([CMAKE, "--build", folder, "--target", program_target(folder), "-j", str(os.cpu_count() or 2)], env)


def build_both(builds, epoch, debian_source_dir, juce_modules_dir=None):
    """Builds both programs of <builds>.source; <juce_modules_dir> (a source archive's) is
    compiled instead of the installed framework's modules."""
    framework = [f"-DORVEL_JUCE_MODULES_DIR={juce_modules_dir}"] if juce_modules_dir else []
    build(builds.source, builds.linux, epoch, [*LINUX_COMPILERS, *framework])
    build(builds.source, builds.windows, epoch, [
        *framework, "-DORVEL_STRICT_SOURCE_VERSIONS=ON", f"-DORVEL_DEBIAN_SOURCE_DIR={debian_source_dir}",
        "-DCMAKE_TOOLCHAIN_FILE=" + os.path.join(builds.source, "cmake", "toolchains", "mingw-w64-x86_64.cmake")])


def check_effective_settings(builds, settings):
    """The builds were configured with exactly the committed settings."""
    for folder in builds.folders():
        effective = read_settings_json(os.path.join(folder, "effective-settings.json"))
        if effective != settings:
            changed = [n for n in settings if effective.get(n) != settings.get(n)]
            raise ReleaseError(f"{os.path.basename(folder)} was configured with other values of "
                               f"{', '.join(changed)} than {SETTINGS_FILE}")


def _build_record(build_folder, name, names):
    """The text of <name>, which a build writes into its folder to say what it <names>."""
    record = os.path.join(build_folder, name)
    try:
        with open(record, encoding="utf-8") as f:
            return record, f.read()
    except FileNotFoundError:
        raise ReleaseError(f"{os.path.basename(build_folder)} wrote no {name}: the build does not name {names}")


def program_target(build_folder):
    """The program's CMake target, as the configure named it in program-target.txt (the
    program's file is named by the settings, its target by CMakeLists.txt)."""
    record, text = _build_record(build_folder, "program-target.txt", "the program's target")
    target = text.strip()
    if not target or any(c.isspace() for c in target):
        raise ReleaseError(f"{record} must name one CMake target, not {target!r}")
    return target


def program_file(build_folder):
    """The program a build made, as the build names it in program-path.txt."""
    record, text = _build_record(build_folder, "program-path.txt", "the program it made")
    lines = text.splitlines()
    if len(lines) != 1 or not os.path.isabs(lines[0]):
        raise ReleaseError(f"{record} must hold one line, the program's absolute path, not {lines!r}")
    if not os.path.isfile(lines[0]):
        raise ReleaseError(f"{record} names {lines[0]}, which the build did not make")
    return lines[0]


def strip(build_folder, program, output):
    run([cache_value(build_folder, "CMAKE_STRIP"), "--strip-all", "-o", output, program],
        env=build_environment(0))
