"""The figures each run is held against: one run's medians of what the goals judge, per set-up and
subject, with when and where they were measured (bench/recorded.json, beside the chart made from
them, docs/benchmark.svg); and the test of a slip."""

import json
import os
import statistics

HERE = os.path.dirname(os.path.abspath(__file__))
PATH = os.path.join(HERE, "recorded.json")
DOCS_CHART = os.path.join(HERE, "..", "docs", "benchmark.svg")

WINE = "Wine"
# What is recorded: the figures the goals judge (and the chart shows), and under Wine the times.
KEYS = ("map", "frame", "rss", "wakeups", "idle_cpu")
WINE_KEYS = ("map", "frame")

# A judged figure has slipped when it is worse than the recorded one by more than this run's
# spread and by at least this much: peak RSS, the steadiest figure, repeats its ratio to the
# floor within 2 % from run to run on one machine, and a size never varies.
SLIP_AT_LEAST = 0.03


def median(runs, key):
    values = [r[key] for r in runs if r.get(key) is not None]
    return statistics.median(values) if values else None


def figures(results, wine_runs):
    """{set-up: {subject: {key: median or None}}} of a run's set-ups, Wine's as WINE."""
    out = {setup: {s: {k: median(rs, k) for k in KEYS} for s, rs in runs.items()}
           for setup, runs in results.items()}
    if wine_runs:
        out[WINE] = {s: {k: median(rs, k) for k in WINE_KEYS} for s, rs in wine_runs.items()}
    return out


def load(path=None):
    """The record, or None where there is none yet."""
    try:
        with open(path or PATH, encoding="utf-8") as f:
            return json.load(f)
    except FileNotFoundError:
        return None


def save(record, path=None):
    with open(path or PATH, "w", encoding="utf-8") as f:
        json.dump(record, f, indent=2, ensure_ascii=False)
        f.write("\n")


def make(run_figures, sizes, date, machine, runs, fonts):
    return {"about": "Medians of one bench/run, written by bench/run --record: times in seconds from "
                     "exec, peak RSS in KiB, CPU at rest in ms a second, wake-ups at rest a second, "
                     "stripped sizes in bytes. bench/run compares every run with these.",
            "date": date, "machine": machine, "runs": runs, "fonts": fonts,
            "setups": run_figures, "sizes": sizes}


def recorded_figure(record, setup, subject, key):
    try:
        return record["setups"][setup][subject][key]
    except (KeyError, TypeError):
        return None


def rounds_ratio(runs, key, a="program", b="juce"):
    """The ratio of a's figure to b's in each round: the two start one after the other, so a busy
    moment weighs on both."""
    return [p[key] / q[key] for p, q in zip(runs.get(a, []), runs.get(b, []))
            if p.get(key) is not None and q.get(key)]


def spread(values, centre):
    """Half the lowest-to-highest range, relative to the centre."""
    if len(values) < 2 or not centre:
        return 0.0
    return (max(values) - min(values)) / 2 / centre


def change(now, was, rounds=()):
    """How a figure for which higher is worse moved: (relative change, this run's spread, slipped),
    or None without a recorded figure to hold it against."""
    if now is None or was is None or was <= 0:
        return None
    moved = now / was - 1
    noise = spread(list(rounds), now)
    return moved, noise, moved > max(SLIP_AT_LEAST, noise)
