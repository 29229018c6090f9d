"""Building both programs: from an export of the commit, in an environment of its own, and
the checks of what the builds were configured with; stripping."""

import io
import os
import shutil
import signal
import subprocess
import tarfile

from . import common
from .common import SETTINGS_FILE, ReleaseError, cache_value, run
from .settings import read_settings_json

# The CMake target of the program, whatever ORVEL_PROJECT_NAME calls its file.
TARGET = "OrvelDownloader"

# What the builds take from the script's environment; nothing else reaches them, so neither a
# compiler or flag variable nor CMake's own (CMAKE_TOOLCHAIN_FILE, CMAKE_PREFIX_PATH, ...) can
# change a release unrecorded.
PASSED_VARIABLES = ["PATH", "HOME", "TMPDIR", "TERM"]


def build_environment(epoch):
    env = {k: os.environ[k] for k in PASSED_VARIABLES if k in os.environ}
    env.update(SOURCE_DATE_EPOCH=str(epoch), TZ="UTC", LC_ALL="C")
    return env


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


def export_commit(commit, folder):
    """<folder>, made afresh, with exactly the files of <commit>: untracked and ignored files
    of the checkout (a stray picture the build would glob) cannot reach the programs."""
    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(folder)
    archive = run(["git", "-C", common.ROOT, "archive", "--format=tar", commit], capture_output=True).stdout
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
    run_build_step(["cmake", "-S", source, "-B", folder, "-G", "Ninja", "-DCMAKE_BUILD_TYPE=Release",
                    "-DORVEL_BUILD_TESTS=OFF", "-DORVEL_MAP_SOURCE_PATH=ON", *extra], env)
    run_build_step(["cmake", "--build", folder, "--target", TARGET, "-j", str(os.cpu_count() or 2)], env)


def build_both(builds, epoch, debian_source_dir, juce_modules_dir=None):
    """Builds both programs of <builds>.source; <juce_modules_dir> (a source archive's) is
    compiled instead of the installed framework's modules."""
    framework = [f"-DORVEL_JUCE_MODULES_DIR={juce_modules_dir}"] if juce_modules_dir else []
    build(builds.source, builds.linux, epoch, framework)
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


def program_file(build_folder):
    """The program a build made, as the build names it in program-path.txt."""
    record = os.path.join(build_folder, "program-path.txt")
    try:
        with open(record, encoding="utf-8") as f:
            lines = f.read().splitlines()
    except FileNotFoundError:
        raise ReleaseError(f"{os.path.basename(build_folder)} wrote no program-path.txt: the build does not "
                           "name the program it made")
    if len(lines) != 1 or not os.path.isabs(lines[0]):
        raise ReleaseError(f"{record} must hold one line, the program's absolute path, not {lines!r}")
    if not os.path.isfile(lines[0]):
        raise ReleaseError(f"{record} names {lines[0]}, which the build did not make")
    return lines[0]


def strip(build_folder, program, output):
    run([cache_value(build_folder, "CMAKE_STRIP"), "--strip-all", "-o", output, program],
        env=build_environment(0))
