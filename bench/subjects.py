"""What the benchmark starts: the program and its two floors, each with the pixels that show its
first frame and the picture it settles on."""

import os

from builds import PROGRAM, artefact, windows_exes, xlib_floor

import test_window as tw  # the panel's geometry and artwork, as the window tests know them

W, H = 600, 300
# The scale of the scaled set-up: what every current Mac and many Windows laptops show.
SCALE = 2

# Pixels of the first frame, outside the framework's splash (which sits over the bottom-right
# 369 x 189 and is drawn in the same frame), so a frame shows or does not show them whatever
# the splash is doing.
PROBE_POINTS = [(2, 2), (170, 5), (200, 290)]
PROGRAM_COLOURS = [0x222222, 0x333333, 0x333333]
JUCE_FLOOR_COLOUR = 0x323e44    # LookAndFeel_V4's window background
XLIB_FLOOR_COLOUR = 0x333333    # bench/xlib_floor.c's fill

NAMES = {"program": "OrvelDownloader", "juce": "JUCE floor", "xlib": "Xlib floor"}


class Subject:
    def __init__(self, key, name, argv, colours, final, glyph=False, scale=1):
        self.key, self.name, self.argv = key, name, argv
        self.colours, self.final, self.glyph = colours, final, glyph
        self.scale = scale      # physical pixels per logical pixel of its window


def artwork_expectation(scale=1):
    """Whether a picture is the artwork made for the scale outside the widgets, as the window
    tests judge it."""
    w, h = W * scale, H * scale
    art = tw.load_artwork(*((tw.SCALED_ARTWORK[scale], (w, h)) if scale != 1 else ()))
    widgets = [tw.scaled_rect(r, scale) for r in tw.WIDGETS]
    flat = [p for row in art for p in row]
    planes = (bytes((p >> 16) & 255 for p in flat), bytes((p >> 8) & 255 for p in flat),
              bytes(p & 255 for p in flat))
    spans = []
    for y in range(h):
        edges = sorted({0, w} | {e for (x, wy, ww, wh) in widgets if wy <= y < wy + wh
                                 for e in (x, x + ww)})
        for a, b in zip(edges, edges[1:]):
            if not any(tw.inside(r, a, y) for r in widgets):
                spans.append((y * w + a, y * w + b))

    def matches(shot):
        for (have, want) in ((shot.r, planes[0]), (shot.g, planes[1]), (shot.b, planes[2])):
            for a, b in spans:
                if have[a:b] != want[a:b]:
                    return False
        return True
    return matches


def uniform_expectation(colour, scale=1):
    planes = [bytes([(colour >> s) & 255]) * (W * H * scale * scale) for s in (16, 8, 0)]
    return lambda shot: (shot.r, shot.g, shot.b) == tuple(planes)


def linux_subjects(program=None):
    """The program (this build's, or the one named) and both floors."""
    return [
        Subject("program", NAMES["program"],
                [os.path.abspath(program) if program else artefact("linux", PROGRAM)],
                PROGRAM_COLOURS, artwork_expectation(), glyph=True),
        Subject("juce", NAMES["juce"], [artefact("linux-stock", "OrvelJuceFloor")],
                [JUCE_FLOOR_COLOUR] * 3, uniform_expectation(JUCE_FLOOR_COLOUR)),
        Subject("xlib", NAMES["xlib"], [xlib_floor()],
                [XLIB_FLOOR_COLOUR] * 3, uniform_expectation(XLIB_FLOOR_COLOUR)),
    ]


def scaled_subjects(subjects):
    """The program and the JUCE floor on a screen that scales windows (the Xlib floor does not
    scale)."""
    return [Subject(s.key, s.name, s.argv, [c for c in s.colours], final, s.glyph, SCALE)
            for s, final in ((subjects[0], artwork_expectation(SCALE)),
                             (subjects[1], uniform_expectation(JUCE_FLOOR_COLOUR, SCALE)))]


def wine_subjects(subjects):
    """The program's and the JUCE floor's .exe, started with wine."""
    exes = windows_exes()
    return [Subject(s.key, s.name + " .exe", ["wine", exes[s.key]], s.colours, s.final, s.glyph)
            for s in subjects[:2]]
