"""Building both programs: the environment, the build steps, the check of the settings they
were configured with, stripping."""

import os
import shutil
import signal
import subprocess

from . import common
from .common import SETTINGS_FILE, ReleaseError, cache_value, run
from .settings import SETTINGS, read_settings

# Taken by CMake into a fresh configuration and recorded nowhere: a release builds without them.
UNRECORDED_BUILD_VARIABLES = {"CC", "CXX", "CFLAGS", "CXXFLAGS", "CPPFLAGS", "LDFLAGS", "RC", "RCFLAGS"}


def build_environment(epoch):
    env = {k: v for k, v in os.environ.items()
           if not k.startswith("ORVEL_") and k not in UNRECORDED_BUILD_VARIABLES}
    env.update(SOURCE_DATE_EPOCH=str(epoch), TZ="UTC", LC_ALL="C")
    return env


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


def build(folder, epoch, target, extra):
    """Configures <folder> from scratch, so that nothing of an earlier run reaches the release."""
    shutil.rmtree(folder, ignore_errors=True)
    env = build_environment(epoch)
    run_build_step(["cmake", "-S", common.ROOT, "-B", folder, "-G", "Ninja", "-DCMAKE_BUILD_TYPE=Release",
                    "-DORVEL_BUILD_TESTS=OFF", "-DORVEL_MAP_SOURCE_PATH=ON", *extra], env)
    run_build_step(["cmake", "--build", folder, "--target", target, "-j", str(os.cpu_count() or 2)], env)


def build_both(epoch, target, debian_source_dir):
    build(common.LINUX_BUILD, epoch, target, [])
    build(common.WINDOWS_BUILD, epoch, target, [
        "-DORVEL_STRICT_SOURCE_VERSIONS=ON", f"-DORVEL_DEBIAN_SOURCE_DIR={debian_source_dir}",
        "-DCMAKE_TOOLCHAIN_FILE=" + os.path.join(common.ROOT, "cmake", "toolchains", "mingw-w64-x86_64.cmake")])


def check_effective_settings(settings):
    """The builds were configured with exactly the committed settings."""
    for folder in (common.LINUX_BUILD, common.WINDOWS_BUILD):
        effective = read_settings(os.path.join(folder, "effective-settings.cmake"))
        if effective != settings:
            changed = [n for n in SETTINGS if effective.get(n) != settings.get(n)]
            raise ReleaseError(f"{os.path.basename(folder)} was configured with other values of "
                               f"{', '.join(changed)} than {SETTINGS_FILE}")


def artefacts(build_folder, name):
    return os.path.join(build_folder, f"{name}_artefacts", "Release")


def strip(build_folder, program, output):
    run([cache_value(build_folder, "CMAKE_STRIP"), "--strip-all", "-o", output, program],
        env=build_environment(0))
