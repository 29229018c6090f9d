"""How the benchmark reports: Markdown tables of medians with their spreads and ratios to the
floors, the timeline before the rest, PASS or MISS for each goal with its figure against the
recorded one (SLIP where it got worse), a chart, and every run."""

import os
import time

import chart
import recorded
from measure import REST_FROM, REST_SECONDS, STABLE_SECONDS
from recorded import median
from subjects import NAMES

# Goals, as ratios to (or differences from) the JUCE floor; each set-up is judged on its own.
MAPPED_GOAL = 1.10
FIRST_FRAME_GOAL = 1.10
PEAK_RSS_GOAL = 1.10
EXE_SIZE_GOAL = 100 * 1024
# At rest, all threads.
REST_WAKEUPS_GOAL = 20.0      # context switches a second
REST_CPU_GOAL = 1.5           # ms of CPU a second


def fmt(value, unit):
    if value is None:
        return "—"
    if unit == "ms":
        return f"{value * 1000:.0f} ms"
    if unit == "ms/s":
        return f"{value:.2f} ms/s"
    if unit == "/s":
        return f"{value:.1f} /s"
    if unit == "KiB":
        return f"{value / 1024:.1f} MiB" if value >= 10240 else f"{value:.0f} KiB"
    if unit == "B":
        return f"{value / 1024:.0f} KiB"
    return str(value)


def ratio(a, b):
    if a is None or b is None or b == 0:
        return "—"
    return f"× {a / b:.2f}"


def spread(runs, key):
    values = [r[key] for r in runs if r.get(key) is not None]
    return (min(values), max(values)) if len(values) > 1 else None


def table(rows, columns, ratios):
    """rows: (label, unit, {column: median}, {column: (lowest, highest)}); ratios: pairs of
    columns, compared by their medians."""
    names = dict(columns)
    head = ["", *names.values()] + [f"{names[a]} ÷ {names[b]}" for a, b in ratios]
    lines = ["| " + " | ".join(head) + " |", "|" + "---|" * len(head)]
    for label, unit, values, ranges in rows:
        cells = []
        for key, _ in columns:
            cell = fmt(values.get(key), unit)
            if ranges.get(key) and ranges[key][0] != ranges[key][1]:
                lo, hi = (fmt(v, unit).split()[0] for v in ranges[key])
                cell += f" ({lo}–{hi})"
            cells.append(cell)
        cells += [ratio(values.get(a), values.get(b)) for a, b in ratios]
        lines.append("| " + " | ".join([label, *cells]) + " |")
    return "\n".join(lines)


METRICS = [("time to window mapped", "map", "ms"),
           ("time to first frame", "frame", "ms"),
           ("time to final picture (splash gone)", "final", "ms"),
           ("peak RSS (VmHWM after the splash)", "rss", "KiB"),
           ("CPU at rest, run time (schedstat)", "idle_cpu", "ms/s"),
           ("CPU at rest, utime+stime (10 ms ticks)", "idle_ticks", "ms/s"),
           ("wake-ups at rest (context switches)", "wakeups", "/s"),
           ("close request to exit", "close", "ms")]


def timeline(runs, subjects):
    head = ["second after map", *(f"{s.name} {what}" for s in subjects for what in ("wake-ups", "CPU"))]
    lines = ["| " + " | ".join(head) + " |", "|" + "---|" * len(head)]
    for second in range(REST_FROM):
        cells = []
        for s in subjects:
            cells += [fmt(median(runs.get(s.key, []), f"s{second}_wakeups"), "/s"),
                      fmt(median(runs.get(s.key, []), f"s{second}_cpu"), "ms/s")]
        lines.append("| " + " | ".join([f"{second}–{second + 1} s", *cells]) + " |")
    return "\n".join(lines)


def percent(moved):
    whole = round(moved * 100)
    return f"{whole:+d} %" if whole else "±0 %"


def verdict(ok, text, against):
    """A goal's lines: PASS or MISS, SLIP where its figure got worse than the recorded one beyond
    this run's spread, and the figure against the recorded one."""
    slipped = against is not None and against[1]
    return [f"{'PASS' if ok else 'MISS'} {'SLIP' if slipped else '    '}  {text}",
            " " * 11 + (against[0] if against else "no recorded figure")]


def against_ratio(runs, key, med, setup, unit, record):
    """The program's ratio to the JUCE floor, and its own figure, against the recorded ones."""
    p, j = med[key]["program"], med[key]["juce"]
    rp, rj = (recorded.recorded_figure(record, setup, s, key) for s in ("program", "juce"))
    if None in (rp, rj) or not rj:
        return None
    moved, noise, slipped = recorded.change(p / j, rp / rj, recorded.rounds_ratio(runs, key))
    own = recorded.change(p, rp)
    return (f"× {p / j:.2f}, {percent(moved)} against recorded × {rp / rj:.2f} (runs' spread ± "
            f"{noise * 100:.0f} %); the program's {fmt(p, unit)}"
            + (f", {percent(own[0])} against recorded {fmt(rp, unit)}" if own else "")), slipped


def against_figure(runs, key, value, setup, unit, record):
    was = recorded.recorded_figure(record, setup, "program", key)
    moved = recorded.change(value, was, [r[key] for r in runs.get("program", []) if r.get(key) is not None])
    if moved is None:
        return None if was is None else (f"{fmt(value, unit)} against recorded {fmt(was, unit)}", False)
    return (f"{fmt(value, unit)}, {percent(moved[0])} against recorded {fmt(was, unit)} "
            f"(runs' spread ± {moved[1] * 100:.0f} %)"), moved[2]


def goals(results, sizes, record):
    """The goals block's lines: each goal judged per set-up, and held against the record."""
    lines = []
    for setup, runs in results.items():
        med = {key: {s: median(runs.get(s, []), key) for s in ("program", "juce", "xlib")}
               for key in ("map", "frame", "rss", "wakeups", "idle_cpu")}
        for key, name, goal, unit in (("map", "window mapped", MAPPED_GOAL, "ms"),
                                      ("frame", "first frame", FIRST_FRAME_GOAL, "ms"),
                                      ("rss", "peak RSS", PEAK_RSS_GOAL, "KiB")):
            p, j = med[key]["program"], med[key]["juce"]
            if None in (p, j):
                continue
            lines += verdict(p <= goal * j, f"{setup}: {name} {fmt(p, unit)} ≤ {goal} × floor's "
                                            f"{fmt(j, unit)} ({ratio(p, j)})",
                             against_ratio(runs, key, med, setup, unit, record))
        wake, cpu = med["wakeups"], med["idle_cpu"]
        if wake["program"] is not None:
            lines += verdict(wake["program"] <= REST_WAKEUPS_GOAL,
                             f"{setup}: wake-ups at rest {fmt(wake['program'], '/s')} ≤ "
                             f"{REST_WAKEUPS_GOAL:.0f} /s (JUCE floor {fmt(wake['juce'], '/s')}, "
                             f"Xlib floor {fmt(wake['xlib'], '/s')})",
                             against_figure(runs, "wakeups", wake["program"], setup, "/s", record))
        if cpu["program"] is not None:
            lines += verdict(cpu["program"] <= REST_CPU_GOAL,
                             f"{setup}: CPU at rest {fmt(cpu['program'], 'ms/s')} ≤ "
                             f"{REST_CPU_GOAL} ms/s (JUCE floor {fmt(cpu['juce'], 'ms/s')}, "
                             f"Xlib floor {fmt(cpu['xlib'], 'ms/s')})",
                             against_figure(runs, "idle_cpu", cpu["program"], setup, "ms/s", record))

    exe = sizes.get("Windows .exe", {})
    if None not in (exe.get("program"), exe.get("juce")):
        over = exe["program"] - exe["juce"]
        was = ((record or {}).get("sizes") or {}).get("Windows .exe") or {}
        against = None
        if None not in (was.get("program"), was.get("juce")):
            was_over = was["program"] - was["juce"]
            moved = recorded.change(over, was_over)
            against = ((f"{fmt(over, 'B')} over, " + (f"{percent(moved[0])} " if moved else "")
                        + f"against recorded {fmt(was_over, 'B')} over"), bool(moved and moved[2]))
        lines += verdict(over <= EXE_SIZE_GOAL,
                         f".exe {fmt(exe['program'], 'B')} is {fmt(over, 'B')} more than the floor's "
                         f"{fmt(exe['juce'], 'B')} (≤ 100 KiB allowed)", against)
    return lines


def chart_caption(record_like):
    return (f"Medians of {record_like['runs']} starts each in Xvfb ({record_like['machine']}), "
            f"{record_like['fonts']} fonts, {record_like['date']}: bench/run.")


def chart_goals():
    return {"map": MAPPED_GOAL, "frame": FIRST_FRAME_GOAL, "rss": PEAK_RSS_GOAL}


def write_chart(path, record_like):
    chart.write(path, record_like["setups"], NAMES, chart_goals(), chart_caption(record_like))


def headline(r):
    """A run's figures without its timeline."""
    return {k: v for k, v in r.items() if not (k[0] == "s" and k[1:2].isdigit())}


def print_run(subject, i, r):
    print(f"  {subject.name:20} run {i + 1}: " + ", ".join(
        f"{k} {v:.3f}" if isinstance(v, float) else f"{k} {v}" for k, v in headline(r).items()),
        flush=True)


def machine():
    model = "unknown CPU"
    with open("/proc/cpuinfo") as f:
        for line in f:
            if line.startswith("model name"):
                model = line.split(":", 1)[1].strip()
                break
    with open("/proc/loadavg") as f:
        load = " ".join(f.read().split()[:3])
    return f"{model}, {os.cpu_count()} cores, load average {load} at the end"


def report(args, subjects, results, sizes, paints, wine_runs, seconds):
    """Prints the results as Markdown and writes them to args.out."""
    columns = [(s.key, s.name) for s in subjects]
    ratios = [("program", "juce"), ("program", "xlib"), ("juce", "xlib")]
    where = machine()
    fonts = "fixed" if args.fixed_fonts else "system"
    this_run = recorded.make(recorded.figures(results, wine_runs), sizes, time.strftime("%Y-%m-%d", time.gmtime()),
                             where, args.runs, fonts)
    svg_out = os.path.splitext(args.out)[0] + ".svg"
    out = ["# OrvelDownloader benchmark", "",
           f"Medians (lowest–highest) of {args.runs} starts each in Xvfb ({where}); the program and the JUCE "
           "floor are Release builds of the same framework modules and options; on Linux the floor's "
           "framework is as it comes, without the program's resting vblank timer. Fonts: "
           + ("the window tests' two (JUCE_FONT_PATH)" if args.fixed_fonts else
              "the system's (no JUCE_FONT_PATH)") + ". Times are from exec."
           + (f" The program measured is {os.path.relpath(args.program)}." if args.program else ""), "",
           "Window mapped: the MapNotify of the window with the process's _NET_WM_PID (of its frame, "
           "under openbox). First frame: the artwork's flat colours at three points outside the "
           "splash and the VOSSEL link's text on screen; for the floors, their fill. Final picture: "
           "the artwork everywhere outside the widgets (the floors: their fill everywhere), then "
           f"unchanged for {STABLE_SECONDS} s. At rest: from {REST_FROM} s after the window mapped, "
           f"for {REST_SECONDS} s, pointer away, all threads summed; the timeline gives each second "
           "before. Close: WM_DELETE_WINDOW sent to the window, until the process has exited.", "",
           f"![The program beside both floors, per set-up]({os.path.basename(svg_out)})", ""]
    record = recorded.load()
    for setup, runs in results.items():
        med = {key: {s.key: median(runs.get(s.key, []), key) for s in subjects} for _, key, _ in METRICS}
        out += [f"## {setup[0].upper() + setup[1:]}", "",
                table([(label, unit, med[key], {s.key: spread(runs.get(s.key, []), key) for s in subjects})
                       for label, key, unit in METRICS], columns, ratios), ""]
        out += ["Timeline from the window's map: wake-ups (context switches) and CPU in each second, "
                "medians.", "", timeline(runs, subjects), ""]

    out += ["## Size, stripped", "",
            table([(label, "B", v, {}) for label, v in sizes.items()], columns, ratios), ""]

    if paints:
        out += ["## The panel's paint, in-process", "",
                "The panel with its widgets painted into an image through a scale transform, as the "
                "window paints it (`orvel_paint_at_scales`, the panel of this build): the first paint "
                "at a scale makes the picture for it; a repaint is the fastest of five after it.", "",
                "| scale | first paint | repaint |", "|---|---|---|",
                *(f"| {scale} | {first} ms | {repaint} ms |" for scale, first, repaint in paints), ""]

    if wine_runs:
        wine_metrics = [m for m in METRICS if m[1] in ("map", "frame", "final", "close")]
        out += ["## Windows .exe under Wine, with openbox", "",
                "The prefix is made and the Wine server started before the first start; neither is "
                "counted.", "",
                table([(label, unit, {k: median(wine_runs[k], key) for k in wine_runs},
                        {k: spread(wine_runs[k], key) for k in wine_runs})
                       for label, key, unit in wine_metrics],
                      [("program", "OrvelDownloader.exe"), ("juce", "JUCE floor .exe")],
                      [("program", "juce")]), ""]

    failed = [f"{setup} {key} run {i + 1}: {r['exit']}"
              for setup, runs in list(results.items()) + ([("Wine", wine_runs)] if wine_runs else [])
              for key, rs in runs.items() for i, r in enumerate(rs) if "exit" in r]
    if failed:
        out += ["Runs that did not end cleanly (their other figures still count):", "", "```",
                *failed, "```", ""]
    lines = goals(results, sizes, record)
    if record:
        held = (f"Each goal's figure against the recorded one (bench/recorded.json: {record['date']}, "
                f"{record['machine']}, {record['runs']} starts each, {record['fonts']} fonts): SLIP where "
                f"it got worse by more than this run's spread (half the range of its per-round ratios, "
                f"or of its runs) and by at least {recorded.SLIP_AT_LEAST * 100:.0f} %. A slip never "
                "fails the run either.")
        if record["fonts"] != fonts:
            held += f" This run used {fonts} fonts: the figures are not alike."
    else:
        held = "No recorded figures yet (bench/recorded.json): `bench/run --record` records this run's."
    out += ["## Goals", "", held, "", "```", *lines, "```", "",
            "## Every run", "", "```"]
    for setup, runs in list(results.items()) + ([("Wine", wine_runs)] if wine_runs else []):
        for key, rs in runs.items():
            for i, r in enumerate(rs):
                out.append(f"{setup:18} {key:8} {i + 1}: " + ", ".join(
                    f"{k}={v:.4g}" if isinstance(v, float) else f"{k}={v}" for k, v in headline(r).items()))
    out += ["```", "", f"Measured in {seconds:.0f} s."]

    text = "\n".join(out) + "\n"
    os.makedirs(os.path.dirname(os.path.abspath(args.out)), exist_ok=True)
    with open(args.out, "w") as f:
        f.write(text)
    print()
    print(text)
    write_chart(svg_out, this_run)
    print(f"Written to {os.path.relpath(args.out)} and {os.path.relpath(svg_out)}")
    slips = [f"{line}\n{against}" for line, against in zip(lines[::2], lines[1::2]) if line[5:9] == "SLIP"]
    if slips:
        print(f"{len(slips)} slipped against the figures recorded {record['date']}:", *slips, sep="\n")
    if args.record:
        recorded.save(this_run)
        write_chart(recorded.DOCS_CHART, this_run)
        print(f"Recorded in {os.path.relpath(recorded.PATH)}, charted in {os.path.relpath(recorded.DOCS_CHART)}")
