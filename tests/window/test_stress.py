"""Stress and fault cases for the built program in Xvfb, each bounded in time: odd command
lines, many copies, bursts of clicks, no browser at all, closing during the splash.

    test_stress.py <program> [unittest arguments]
    test_stress.py --wine <program.exe> [unittest arguments]

Under Wine the command-line, copies and click cases run, with fewer command lines."""

import os
import random
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))

import skipping  # noqa: E402
import test_window  # noqa: E402
from test_window import LINKS, SPLASH_AREA, a_product, inside, link_centre, load_artwork, splash_gone  # noqa: E402
from xsession import XSession, wait_for  # noqa: E402



def generated_command_lines(count, longest, seed=20261215):
    """Random bytes, very long arguments and very many arguments, reproducibly; no line
    longer than `longest` characters."""
    rng = random.Random(seed)
    many = [str(i) for i in range(longest // 6)]
    lines = [["x" * (longest - 10)], many, ["--" + "\u2603" * (longest // 8)], ["-"] * (longest // 4)]
    while len(lines) < count:
        lines.append([bytes(rng.randrange(1, 256) for _ in range(rng.randrange(0, 64)))
                      for _ in range(rng.randrange(1, 12))])
    return lines[:count]


def points_beside_the_links(count, seed=7):
    """Points on the tiles, the platform line and empty areas, but never on a link, nor on
    the framework's splash logo in case it still shows."""
    rng = random.Random(seed)
    points = []
    while len(points) < count:
        x, y = rng.randrange(600), rng.randrange(300)
        if any(inside(r, x, y) for r in LINKS.values()) or inside(SPLASH_AREA, x, y):
            continue
        points.append((x, y))
    return points


class Stress(test_window.ProgramTests, unittest.TestCase):
    command_lines = 200
    # Linux takes 128 KiB in one argument; Windows 32767 characters in the whole line.
    longest_command_line = 100_000

    @classmethod
    def setUpClass(cls):
        # Under Wine as on a Windows desktop, with its window manager; fewer command lines,
        # each start being slower.
        if test_window.WINE:
            cls.window_manager = "openbox"
            cls.command_lines = 20
            cls.longest_command_line = 30_000
        super().setUpClass()

    # --------------------------------------------------------------------------------------
    def test_generated_command_lines_open_the_window_and_exit_0(self):
        for i, args in enumerate(generated_command_lines(self.command_lines, self.longest_command_line)):
            with self.subTest(line=i):
                app = self.launch(*args)
                app.wait_for_window()
                self.assertEqual(app.rect()[2:], (600, 300))
                self.expect_closes_cleanly(app)
        self.assertEqual(self.new_browser_calls(), [])

    def test_ten_copies_at_once(self):
        apps = [self.launch() for _ in range(10)]
        for app in apps:
            app.wait_for_window()
        self.assertEqual(len({app.window.id for app in apps}), 10)
        for app in apps:
            self.expect_closes_cleanly(app)

    def test_click_bursts(self):
        app = self.launch()
        app.wait_for_window()
        left, top, _, _ = app.rect()
        # Past the splash, so that its logo cannot take a click.
        artwork = load_artwork()
        app.wait_for_final_picture(lambda pixels: splash_gone(pixels, artwork))

        # 500 clicks beside the links, in one go.
        commands = []
        for x, y in points_beside_the_links(500):
            commands += ["mousemove", left + x, top + y, "click", 1]
        self.session.run_xdotool(*commands)
        self.assert_handed_over_exactly(app, [])
        self.assertIsNone(app.process.poll(), "the program ended under the clicks")

        # 50 quick clicks on one link hand its page over 50 times, no more, no fewer.
        burst = a_product()
        x, y, w, h = LINKS[burst]
        self.session.move_pointer(left + x + w // 2, top + y + h // 2)
        self.calls_before = len(self.session.browser_calls())
        self.session.run_xdotool("click", "--repeat", 50, "--delay", 60, 1)
        self.assert_handed_over_exactly(app, [burst] * 50)
        self.expect_closes_cleanly(app)

    def test_no_browser_on_the_machine(self):
        if test_window.WINE:
            self.skipTest("Wine always has its own browser launcher")
        if os.path.exists("/etc/alternatives/x-www-browser"):
            skipping.cannot_run_here("this machine has a browser alternative that the test cannot hide")
        session = XSession(None, browser=False)
        try:
            app = self.launch(session=session)
            app.wait_for_window()
            artwork = load_artwork()
            app.wait_for_final_picture(lambda pixels: splash_gone(pixels, artwork))
            left, top, _, _ = app.rect()
            for name in LINKS:
                x, y = link_centre(name)
                session.click(left + x, top + y)
            # Still alive and drawing after the clicks: the link under the pointer changes.
            x, y, w, h = LINKS[a_product()]
            before = app.screenshot()
            session.move_pointer(left + x + w // 2, top + y + h // 2)
            wait_for(lambda: app.screenshot() != before, what="the window to repaint")
            self.assertIsNone(app.process.poll(), "the program ended when no browser could open")
            self.assertEqual(len(session.windows_of(app.process.pid)), 1)
            self.expect_closes_cleanly(app)
        finally:
            session.close()

    def test_closing_during_the_splash_exits_0(self):
        for delay in (0, 0.5, 2.5):   # splash showing, and fading
            with self.subTest(delay=delay):
                app = self.launch()
                app.wait_for_window()
                time.sleep(delay)
                self.expect_closes_cleanly(app)


if __name__ == "__main__":
    if sys.argv[1] == "--wine":
        sys.argv.pop(1)
        test_window.WINE = True
    test_window.PROGRAM = os.path.abspath(sys.argv.pop(1))
    try:
        skipping.main(verbosity=2)
    finally:
        test_window.stop_wine()
