"""Reading settings.cmake: read_settings(path) -> {name: value} is the one way the release
reads a settings file."""

import os
import re

from .common import ReleaseError, SETTINGS_FILE

SETTINGS = ["ORVEL_PROJECT_NAME", "ORVEL_VERSION", "ORVEL_COMPANY_NAME", "ORVEL_COPYRIGHT",
            "ORVEL_MAKER_PAGE_URL",
            "ORVEL_WINDOWS_VOSSEL_URL", "ORVEL_WINDOWS_TRINDLE_URL", "ORVEL_WINDOWS_KELMORE_URL",
            "ORVEL_MACOS_VOSSEL_URL", "ORVEL_MACOS_TRINDLE_URL", "ORVEL_MACOS_KELMORE_URL",
            "ORVEL_SOURCE_URL", "ORVEL_SOURCE_CONTACT"]

SETTING_LINE = re.compile(r'set \((ORVEL_[A-Z0-9_]+) "([^"\\$;<>\[]*)"\)[ \t]*')


def parse_settings(text, where=SETTINGS_FILE):
    """{name: value} of a settings file, read exactly as cmake/Settings.cmake reads it; the
    build checks the values themselves."""
    values = {}
    for number, line in enumerate(text.split("\n"), 1):
        line = line.rstrip("\r")
        if re.fullmatch(r"[ \t]*(#.*)?", line):
            continue
        match = SETTING_LINE.fullmatch(line)
        if not match:
            raise ReleaseError(f'{where}, line {number}: expected set (NAME "value") with a value free '
                               "of double quotes, backslashes, dollar signs and semicolons")
        name, value = match.groups()
        if name not in SETTINGS:
            raise ReleaseError(f"{where}, line {number}: {name} is not a setting")
        if name in values:
            raise ReleaseError(f"{where}, line {number}: {name} is set twice")
        values[name] = value
    missing = [name for name in SETTINGS if name not in values]
    if missing:
        raise ReleaseError(f"{where} does not set {', '.join(missing)}")
    return values


def read_settings(path):
    with open(path, encoding="utf-8") as f:
        return parse_settings(f.read(), os.path.basename(path))

