#!/usr/bin/env python3
"""The benchmark's report fed made-up runs, in seconds: a goal's figure against the recorded one
(SLIP when it got worse beyond the runs' spread, not when it got better or stayed within it), and
the chart (well-formed, one bar per figure, heights in proportion, figures missing), including
that docs/benchmark.svg is what bench/recorded.json draws.

    test_report.py [unittest arguments]"""

import contextlib
import io
import os
import re
import sys
import tempfile
import types
import unittest
import xml.etree.ElementTree as ET

REPO = os.path.abspath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
sys.path.insert(0, os.path.join(REPO, "bench"))

import recorded  # noqa: E402
import report  # noqa: E402
import subjects  # noqa: E402

SVG = "{http://www.w3.org/2000/svg}"


def runs(values_by_subject):
    """{subject: {key: [one figure a round]}} as bench/run holds runs."""
    out = {}
    for subject, values in values_by_subject.items():
        rounds = max(len(v) for v in values.values())
        out[subject] = [{k: (v[i] if i < len(v) else None) for k, v in values.items()} for i in range(rounds)]
    return out


def record(setups, sizes=None):
    return recorded.make(setups, sizes or {}, "2026-01-01", "a made-up machine", 5, "system")


def goal_line(lines, text):
    """The goal's verdict line and the line under it."""
    for i, line in enumerate(lines):
        if text in line:
            return line, lines[i + 1]
    raise AssertionError(f"no goal line with {text!r} in:\n" + "\n".join(lines))


class Slips(unittest.TestCase):
    # The program's recorded figures and its floor's, and five rounds of each as steady as can be.
    PROGRAM = {"map": 0.060, "frame": 0.100, "rss": 9000, "wakeups": 15.0, "idle_cpu": 1.0}
    FLOOR = {"map": 0.050, "frame": 0.080, "rss": 8500, "wakeups": 800.0, "idle_cpu": 10.0}
    RECORDED = record({"openbox": {"program": PROGRAM, "juce": FLOOR}},
                      {"Windows .exe": {"program": 5000 * 1024, "juce": 4900 * 1024}})

    def judge(self, program, floor=None, sizes=None, rec=RECORDED):
        steady = {subject: {k: [v] * 5 for k, v in figures.items()}
                  for subject, figures in (("program", self.PROGRAM), ("juce", self.FLOOR))}
        results = {"openbox": runs({"program": dict(steady["program"], **program),
                                    "juce": dict(steady["juce"], **(floor or {}))})}
        return report.goals(results, sizes or {}, rec)

    def test_slip_only_when_worse_beyond_the_spread(self):
        cases = [
            # (what, the program's rounds, the floor's rounds, goal text, slipped)
            ("first frame 30 % slower, steady", {"frame": [0.130] * 5}, None, "first frame", True),
            ("first frame 20 % faster", {"frame": [0.080] * 5}, None, "first frame", False),
            ("first frame unchanged", {}, None, "first frame", False),
            ("first frame 10 % slower, rounds ± 25 %", {"frame": [0.085, 0.110, 0.135, 0.110, 0.112]}, None,
             "first frame", False),
            ("first frame slower with the floor slower alike", {"frame": [0.150] * 5}, {"frame": [0.120] * 5},
             "first frame", False),
            ("mapped 20 % slower against the floor", {"map": [0.072] * 5}, None, "window mapped", True),
            ("peak RSS 2 %: within a run's repeat", {"rss": [9180] * 5}, None, "peak RSS", False),
            ("peak RSS 5 %", {"rss": [9450] * 5}, None, "peak RSS", True),
            ("wake-ups 15 to 19 a second", {"wakeups": [19.0] * 5}, None, "wake-ups at rest", True),
            ("wake-ups 15 to 12 a second", {"wakeups": [12.0] * 5}, None, "wake-ups at rest", False),
            ("CPU at rest 1 to 1.2 ms/s, runs 0.6 to 1.8", {"idle_cpu": [0.6, 1.2, 1.8, 1.2, 1.0]}, None,
             "CPU at rest", False),
        ]
        for what, program, floor, goal, slipped in cases:
            with self.subTest(what):
                line, against = goal_line(self.judge(program, floor), f"openbox: {goal}")
                self.assertEqual(line[5:9] == "SLIP", slipped, f"{line}\n{against}")
                self.assertIn("against recorded", against)

    def test_verdict_and_figures_against_the_recorded(self):
        lines = self.judge({"frame": [0.130] * 5, "map": [0.056] * 5})
        line, against = goal_line(lines, "openbox: first frame")
        self.assertTrue(line.startswith("MISS SLIP"), line)
        self.assertIn("1.1 × floor's 80 ms", line)
        self.assertIn("× 1.62, +30 % against recorded × 1.25", against)
        self.assertIn("the program's 130 ms, +30 % against recorded 100 ms", against)
        line, against = goal_line(lines, "openbox: window mapped")
        self.assertTrue(line.startswith("MISS     "), line)   # × 1.12: misses, but got better
        self.assertIn("-7 % against recorded × 1.20", against)

    def test_exe_size(self):
        for what, over, slipped in (("grown by 60 KiB", 160, True), ("grown by 2 KiB", 102, False),
                                    ("shrunk", 80, False)):
            with self.subTest(what):
                sizes = {"Windows .exe": {"program": (4900 + over) * 1024, "juce": 4900 * 1024}}
                line, against = goal_line(self.judge({}, sizes=sizes), ".exe")
                self.assertEqual(line[5:9] == "SLIP", slipped, f"{line}\n{against}")

    def test_nothing_recorded(self):
        for rec in (None, record({"no window manager": {}})):
            with self.subTest(rec is not None):
                lines = self.judge({"frame": [0.5] * 5}, rec=rec)
                line, against = goal_line(lines, "openbox: first frame")
                self.assertFalse(any(l[5:9] == "SLIP" for l in lines[::2]), lines)
                self.assertEqual(against.strip(), "no recorded figure")


def full_results():
    native = {"program": {"map": [0.07, 0.072, 0.08], "frame": [0.10, 0.102, 0.11], "rss": [9700] * 3},
              "juce": {"map": [0.05, 0.051, 0.06], "frame": [0.065, 0.067, 0.07], "rss": [8600] * 3},
              "xlib": {"map": [0.01] * 3, "frame": [0.023] * 3, "rss": [2570] * 3}}
    scaled = {k: native[k] for k in ("program", "juce")}
    return {"openbox": runs(native), "no window manager": runs(native), "openbox, scale 2": runs(scaled)}


class Chart(unittest.TestCase):
    def draw(self, results, wine_runs=None):
        figures = recorded.figures(results, wine_runs or {})
        text = report.chart.svg(figures, report.NAMES, report.chart_goals(), "a caption")
        return figures, ET.fromstring(text)

    def bars(self, root):
        return {(r.get("data-setup"), r.get("data-metric"), r.get("data-subject")): float(r.get("height"))
                for r in root.iter(SVG + "rect") if r.get("class") == "bar"}

    def check_proportional(self, figures, bars):
        """Every bar's height is its figure over its set-up's JUCE floor figure, on one axis."""
        per_unit = None
        for (setup, key, subject), height in bars.items():
            ratio = figures[setup][subject][key] / figures[setup]["juce"][key]
            per_unit = per_unit or height / ratio
            self.assertAlmostEqual(height / ratio, per_unit, delta=0.02, msg=(setup, key, subject))

    def test_a_bar_per_subject_metric_and_set_up(self):
        wine = runs({"program": {"map": [0.56] * 3, "frame": [0.584] * 3},
                     "juce": {"map": [0.563] * 3, "frame": [0.58] * 3}})
        figures, root = self.draw(full_results(), wine)
        bars = self.bars(root)
        expected = {(setup, key, subject) for setup in ("openbox", "no window manager")
                    for key in ("map", "frame", "rss") for subject in ("program", "juce", "xlib")}
        expected |= {("openbox, scale 2", key, s) for key in ("map", "frame", "rss") for s in ("program", "juce")}
        expected |= {("Wine", key, s) for key in ("map", "frame") for s in ("program", "juce")}
        self.assertEqual(set(bars), expected)
        self.check_proportional(figures, bars)
        # The program's first frame is 102 / 67 of the floor's: the two bars say so.
        self.assertAlmostEqual(bars[("openbox", "frame", "program")] / bars[("openbox", "frame", "juce")],
                               0.102 / 0.067, places=3)
        texts = " ".join(t.text or "" for t in root.iter(SVG + "text"))
        for label in ("102", "67", "23", "9.5", "8.4", "584", "× 1.52", "OrvelDownloader", "JUCE floor",
                      "Xlib floor", "goal: × 1.1", "the .exe under Wine"):
            self.assertIn(label, texts)

    def test_missing_figures(self):
        results = full_results()
        # No run of the program got a figure without a window manager; the floor none at scale 2.
        results["no window manager"]["program"] = [{"exit": "no window"}] * 3
        results["openbox, scale 2"]["juce"] = [{"exit": "no window"}] * 3
        figures, root = self.draw(results)           # and no Wine
        bars = self.bars(root)
        self.assertFalse([b for b in bars if b[0] == "Wine" or b[0] == "openbox, scale 2"], bars)
        self.assertFalse([b for b in bars if b[:3:2] == ("no window manager", "program")], bars)
        self.assertEqual(len([b for b in bars if b[0] == "no window manager"]), 6)
        self.assertEqual(len([b for b in bars if b[0] == "openbox"]), 9)
        self.check_proportional(figures, bars)
        texts = [t.text for t in root.iter(SVG + "text")]
        self.assertIn("no JUCE floor figure", texts)
        self.assertNotIn("the .exe under Wine, openbox", texts)

    def test_record_then_hold_a_run_against_it(self):
        """--record: the run's medians become the record and its chart; the same figures again
        are held against them without a slip, slower ones with one."""
        subject_list = [subjects.Subject(k, n, [], [], None) for k, n in subjects.NAMES.items()]
        sizes = {"Windows .exe": {"program": 5000 * 1024, "juce": 4900 * 1024}}
        saved = recorded.PATH, recorded.DOCS_CHART
        with tempfile.TemporaryDirectory() as folder:
            recorded.PATH, recorded.DOCS_CHART = (os.path.join(folder, n) for n in ("recorded.json", "chart.svg"))
            try:
                def run(results, record):
                    args = types.SimpleNamespace(runs=3, fixed_fonts=False, program=None, record=record,
                                                 out=os.path.join(folder, "results.md"))
                    with contextlib.redirect_stdout(io.StringIO()) as printed:
                        report.report(args, subject_list, results, sizes, None, {}, 1)
                    return printed.getvalue()

                run(full_results(), True)
                kept = recorded.load()
                self.assertEqual(kept["setups"]["openbox"]["program"]["frame"], 0.102)
                self.assertEqual(kept["setups"]["openbox, scale 2"]["juce"]["rss"], 8600)
                self.assertEqual(kept["sizes"], sizes)
                for chart in (recorded.DOCS_CHART, os.path.join(folder, "results.svg")):
                    self.assertEqual(len(self.bars(ET.parse(chart).getroot())), 24, chart)
                again = run(full_results(), False)
                self.assertFalse(re.findall("(?:PASS|MISS) SLIP.*", again))
                self.assertIn("× 1.52, ±0 % against recorded × 1.52", again)
                slower = full_results()
                for r in slower["openbox"]["program"]:
                    r["frame"] *= 1.2
                self.assertIn("MISS SLIP  openbox: first frame", run(slower, False))
            finally:
                recorded.PATH, recorded.DOCS_CHART = saved

    def test_committed_chart_is_the_records(self):
        with tempfile.TemporaryDirectory() as folder:
            drawn = os.path.join(folder, "chart.svg")
            report.write_chart(drawn, recorded.load())
            with open(drawn, encoding="utf-8") as a, open(recorded.DOCS_CHART, encoding="utf-8") as b:
                self.assertEqual(a.read(), b.read(), "bench/run --chart-only redraws docs/benchmark.svg")


if __name__ == "__main__":
    unittest.main()
