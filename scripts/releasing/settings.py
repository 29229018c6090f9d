"""Reading settings.cmake: read_settings(path) -> {name: value} is the one way the release
reads a settings file, through the same reader as the build (scripts/settings_reader.py), which
checks every value."""

import importlib.util
import json
import os

from .common import ReleaseError

# The reader of the project this script belongs to, whichever folder it releases.
SETTINGS_READER = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "settings_reader.py")

_spec = importlib.util.spec_from_file_location("settings_reader", SETTINGS_READER)
settings_reader = importlib.util.module_from_spec(_spec)
_spec.loader.exec_module(settings_reader)


def read_settings(path):
    try:
        return settings_reader.read(os.path.abspath(path))
    except settings_reader.Refusal as e:
        raise ReleaseError(settings_reader.one_line(str(e))) from None


def read_settings_json(path):
    """The settings a build folder was configured with, as its effective-settings.json has them."""
    with open(path, encoding="utf-8") as f:
        return json.load(f)
