"""The benchmark's figures as a chart, in SVG written by hand: for each set-up, the program beside
both floors for the time to its window being mapped, to its first frame, and its peak RSS. A
bar's height is its figure as a multiple of the JUCE floor's in the same set-up and metric, so
one axis serves every metric and each goal is a line; its label is the figure itself."""

import math
from xml.sax.saxutils import escape, quoteattr

METRICS = (("map", "window mapped", "ms"), ("frame", "first frame", "ms"), ("rss", "peak RSS", "MiB"))
ORDER = ("program", "juce", "xlib")
COLOURS = {"program": "#d4881c", "juce": "#46606e", "xlib": "#a9b5bd"}
GOAL_COLOUR = "#c0392b"
TITLES = {"Wine": "the .exe under Wine, openbox"}
# Set-ups shown without the goals' lines: the goals judge the native program only.
UNJUDGED = {"Wine"}
FONT = "DejaVu Sans, Verdana, Arial, sans-serif"

WIDTH = 980
COLUMNS = 2
PANEL_W, PANEL_H = 480, 300
HEAD, FOOT, MARGIN = 104, 34, 10
# Inside a panel: the axis's labels at the left, the set-up's name above, the metrics' below.
LEFT, RIGHT, TOP, BOTTOM = 50, 10, 34, 46
BAR, GAP = 38, 6


def value(figure, unit):
    """A bar's label: its unit is in the metric's name."""
    if unit == "ms":
        return f"{figure * 1000:.0f}"
    return f"{figure / 1024:.1f}"


def text(x, y, content, size=13, anchor="middle", weight="normal", colour="#222", **extra):
    more = "".join(f" {k.replace('_', '-')}={quoteattr(str(v))}" for k, v in extra.items())
    return (f'<text x="{x:.1f}" y="{y:.1f}" font-size="{size}" text-anchor="{anchor}" '
            f'font-weight="{weight}" fill="{colour}"{more}>{escape(content)}</text>')


def subjects_of(setup_figures):
    return [s for s in ORDER if s in setup_figures]


def ratios(figures):
    """Every bar's height and goal's, in multiples of its JUCE floor figure."""
    for setup_figures in figures.values():
        for key, _, _ in METRICS:
            floor = (setup_figures.get("juce") or {}).get(key)
            if not floor:
                continue
            for s in subjects_of(setup_figures):
                figure = (setup_figures[s] or {}).get(key)
                if figure is not None:
                    yield figure / floor


def axis_top(figures, goals):
    # Room above the tallest bar for its label; whole halves, so the ticks read simply.
    highest = max([1.0, *ratios(figures), *goals.values()])
    return math.ceil(highest * 1.12 * 2) / 2


def panel(setup, setup_figures, names, goals, top, left, y0):
    plot_w = PANEL_W - LEFT - RIGHT
    plot_h = PANEL_H - TOP - BOTTOM
    base = y0 + TOP + plot_h
    x0 = left + LEFT
    per_unit = plot_h / top
    out = [text(left + PANEL_W / 2, y0 + 20, TITLES.get(setup, setup), size=15, weight="bold")]

    tick = 0.0
    while tick <= top + 1e-9:
        y = base - tick * per_unit
        out.append(f'<line x1="{x0:.1f}" y1="{y:.1f}" x2="{x0 + plot_w:.1f}" y2="{y:.1f}" '
                   f'stroke="{"#888" if tick == 0 else "#e4e4e4"}" stroke-width="1"/>')
        out.append(text(x0 - 6, y + 4, f"× {tick:g}", size=12, anchor="end", colour="#555"))
        tick += 0.5

    subjects = subjects_of(setup_figures)
    slot = plot_w / len(METRICS)
    for m, (key, name, unit) in enumerate(METRICS):
        centre = x0 + slot * (m + 0.5)
        group = len(subjects) * BAR + (len(subjects) - 1) * GAP
        start = centre - group / 2
        out.append(text(centre, base + 18, f"{name}, {unit}", size=13))
        floor = (setup_figures.get("juce") or {}).get(key)
        shown = {s: (setup_figures[s] or {}).get(key) for s in subjects}
        if all(v is None for v in shown.values()):
            out.append(text(centre, base - 8, "not measured", size=12, colour="#888"))
            continue
        if not floor:
            out.append(text(centre, base - 8, f"no {names['juce']} figure", size=12, colour="#888"))
            continue
        labels = []
        program = shown.get("program")
        if program is not None:
            out.append(text(centre, base + 36, f"× {program / floor:.2f}", size=13, weight="bold",
                            colour=COLOURS["program"]))
        for i, s in enumerate(subjects):
            x = start + i * (BAR + GAP)
            figure = shown[s]
            if figure is None:
                labels.append(text(x + BAR / 2, base - 6, "—", size=13, colour="#888"))
                continue
            h = figure / floor * per_unit
            out.append(f'<rect class="bar" data-setup={quoteattr(setup)} data-metric="{key}" '
                       f'data-subject="{s}" x="{x:.2f}" y="{base - h:.2f}" width="{BAR}" '
                       f'height="{h:.2f}" fill="{COLOURS[s]}"><title>{escape(names[s])}, '
                       f'{escape(name)}: {value(figure, unit)} {unit}</title></rect>')
            # A halo keeps the label legible where the goal's line runs through it.
            labels.append(text(x + BAR / 2, base - h - 5, value(figure, unit), size=12, stroke="#ffffff",
                               stroke_width=4, stroke_linejoin="round", paint_order="stroke"))
        if key in goals and setup not in UNJUDGED:
            y = base - goals[key] * per_unit
            out.append(f'<line class="goal" x1="{start - 5:.1f}" y1="{y:.1f}" x2="{start + group + 5:.1f}" '
                       f'y2="{y:.1f}" stroke="{GOAL_COLOUR}" stroke-width="2" stroke-dasharray="6 4"/>')
        out += labels
    return out


def legend(names, goals, y):
    out, x = [], MARGIN + 8
    for s in ORDER:
        out.append(f'<rect x="{x}" y="{y - 12}" width="14" height="14" fill="{COLOURS[s]}"/>')
        out.append(text(x + 20, y, names[s], anchor="start"))
        x += 20 + 8 * len(names[s]) + 24
    if goals:
        same = set(goals.values())
        label = f"goal: × {same.pop():g} of the {names['juce']}" if len(same) == 1 else "goal"
        out.append(f'<line x1="{x}" y1="{y - 5}" x2="{x + 24}" y2="{y - 5}" stroke="{GOAL_COLOUR}" '
                   'stroke-width="2" stroke-dasharray="6 4"/>')
        out.append(text(x + 30, y, label, anchor="start"))
    return out


def svg(figures, names, goals, caption):
    """figures: {set-up: {subject: {key: figure or None}}}; names: each subject's; goals: the
    program's most, as a multiple of the JUCE floor, by metric key."""
    setups = [s for s in figures if figures[s]]
    top = axis_top(figures, goals)
    rows = max(1, math.ceil(len(setups) / COLUMNS))
    height = HEAD + rows * PANEL_H + FOOT
    out = [f'<svg xmlns="http://www.w3.org/2000/svg" width="{WIDTH}" height="{height}" '
           f'viewBox="0 0 {WIDTH} {height}" font-family="{FONT}">',
           f'<rect width="{WIDTH}" height="{height}" fill="#ffffff"/>',
           text(MARGIN + 8, 28, f"{names['program']} beside the {names['juce']} and the {names['xlib']}",
                size=18, anchor="start", weight="bold"),
           text(MARGIN + 8, 50, f"Each bar is a median, labelled with its figure; its height is that figure "
                f"as a multiple of the {names['juce']}'s in the same set-up.", size=13, anchor="start",
                colour="#444"),
           *legend(names, goals, 80)]
    for i, setup in enumerate(setups):
        left = MARGIN + (i % COLUMNS) * PANEL_W
        out += panel(setup, figures[setup], names, goals, top, left, HEAD + (i // COLUMNS) * PANEL_H)
    if not setups:
        out.append(text(WIDTH / 2, HEAD + PANEL_H / 2, "no figures", size=15, colour="#888"))
    out.append(text(MARGIN + 8, height - 12, caption, size=12, anchor="start", colour="#444"))
    out.append("</svg>")
    return "\n".join(out) + "\n"


def write(path, figures, names, goals, caption):
    with open(path, "w", encoding="utf-8") as f:
        f.write(svg(figures, names, goals, caption))
