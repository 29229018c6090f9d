"""What every part of the release shares: the project's folders, the error a release stops
with, and running a command."""

import os
import re
import subprocess

# Read through this module (common.ROOT, not a copy), so that a test can move the project.
ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
DIST = os.path.join(ROOT, "dist")
STAGING = DIST + ".partial"
OLD_DIST = DIST + ".old"
# The commit's files, exported for the builds, which build inside it.
EXPORT = os.path.join(ROOT, "build-release")
SETTINGS_FILE = "settings.cmake"
DEBIAN_SOURCE = "third-party/debian-source"
MINGW_CC = "/usr/bin/x86_64-w64-mingw32-gcc-posix"
# Debian's, whatever PATH leads to first: the release is built by what SOURCES.txt records.
CMAKE = "/usr/bin/cmake"


class ReleaseError(Exception):
    pass


def run(argv, **kwargs):
    return subprocess.run(argv, check=True, **kwargs)


def git(*args):
    return run(["git", "-C", ROOT, *args], capture_output=True, text=True).stdout.strip()


def cache_value(build, name):
    with open(os.path.join(build, "CMakeCache.txt"), encoding="utf-8") as f:
        for line in f:
            if re.match(re.escape(name) + r":[A-Z]+=", line):
                return line.split("=", 1)[1].rstrip("\n")
    raise ReleaseError(f"{name} is not set in {build}")
