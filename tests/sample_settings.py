"""The project's settings file with some values replaced, as a maker would edit it, for the
tests that read settings files."""

import os

SOURCE = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def settings_text(**changes):
    """settings.cmake with each named setting set to its value, written as is (\\n stays two
    characters), or its line dropped for None; a setting the file leaves out (an optional one)
    is added."""
    with open(os.path.join(SOURCE, "settings.cmake"), encoding="utf-8") as f:
        lines = f.read().split("\n")
    out, done = [], set()
    for line in lines:
        for name, value in changes.items():
            if line.startswith(f"set ({name} "):
                line = None if value is None else f'set ({name} "{value}")'
                done.add(name)
                break
        if line is not None:
            out.append(line)
    out += [f'set ({name} "{value}")' for name, value in changes.items() if name not in done and value is not None]
    return "\n".join(out)
