"""Reading settings.cmake: read_settings(path) -> {name: value} is the one way the release
reads a settings file, through the same reader as the build (cmake/Settings.cmake), which checks
every value and hands them over as JSON."""

import json
import os
import subprocess
import tempfile

from .common import CMAKE, ReleaseError

# The project this script belongs to, whose reader reads a settings file unless another
# project's (a release's export of its commit) is named.
PROJECT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))


def read_settings(path, project=PROJECT, cmake=CMAKE):
    """The values of the settings file <path>, as <project>'s cmake/Settings.cmake reads them."""
    with tempfile.TemporaryDirectory() as folder:
        output = os.path.join(folder, "settings.json")
        result = subprocess.run([cmake, f"-DSETTINGS_FILE={os.path.abspath(path)}", f"-DJSON_OUTPUT={output}",
                                 "-P", os.path.join(project, "cmake", "Settings.cmake")], capture_output=True, text=True)
        if result.returncode != 0:
            # CMake wraps its messages and names its own call stack.
            message = result.stderr.split("Call Stack")[0].replace("CMake Error at", "")
            raise ReleaseError(" ".join(message.split()) or f"cmake could not read {path}")
        return read_settings_json(output)


def read_settings_json(path):
    """The settings a build folder was configured with, as its effective-settings.json has them."""
    with open(path, encoding="utf-8") as f:
        return json.load(f)
