"""Reading settings.cmake: read_settings(path) -> {name: value} is the one way the release
reads a settings file, through the same reader as the build (scripts/settings_reader.py), which
checks every value and hands them over as JSON."""

import json
import os
import subprocess
import sys

from .common import ReleaseError

# The project this script belongs to, whose reader reads a settings file unless another
# project's (a release's export of its commit) is named.
PROJECT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))


def read_settings(path, project=PROJECT):
    """The values of the settings file <path>, as <project>'s scripts/settings_reader.py reads them."""
    reader = os.path.join(project, "scripts", "settings_reader.py")
    result = subprocess.run([sys.executable, reader, "check", os.path.abspath(path), "--json", "-"],
                            stdin=subprocess.DEVNULL, capture_output=True)
    if result.returncode != 0:
        # The reader's refusal is one line already.
        message = result.stderr.decode("utf-8", errors="replace").strip()
        raise ReleaseError(message or f"the settings reader could not read {path}")
    return json.loads(result.stdout.decode("utf-8"))


def read_settings_json(path):
    """The settings a build folder was configured with, as its effective-settings.json has them."""
    with open(path, encoding="utf-8") as f:
        return json.load(f)
