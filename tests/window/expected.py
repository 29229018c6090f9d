"""What the program under test should show and do: the settings its build read, from the JSON
file the build wrote when configured (ORVEL_SETTINGS_JSON), in the link set the program carries
(ORVEL_LINK_SET: WINDOWS, MACOS or LINUX)."""

import json
import os

# The links by the place they stand, top to bottom, then the maker link.
PRODUCTS = ("vossel", "trindle", "kelmore")


def settings():
    with open(os.environ["ORVEL_SETTINGS_JSON"], encoding="utf-8") as f:
        return json.load(f)


def link_set():
    return os.environ.get("ORVEL_LINK_SET", "WINDOWS")


def shown_products():
    """The products that have a tile, top to bottom: one whose settings are all empty has none."""
    values = settings()
    return [name for n, name in enumerate(PRODUCTS, 1) if values[f"ORVEL_PRODUCT_{n}_CAPTION"]]


def reading_order():
    """The links a click or the keyboard reaches, in reading order."""
    return shown_products() + ["maker"]


def links():
    values, platform = settings(), link_set()
    urls = {name: values[f"ORVEL_PRODUCT_{n}_{platform}_URL"] for n, name in enumerate(PRODUCTS, 1)
            if name in shown_products()}
    return dict(urls, maker=values["ORVEL_MAKER_PAGE_URL"])


def program_name():
    return settings()["ORVEL_PROJECT_NAME"]
