"""The built program in a real X server, driven only from outside: with the openbox window
manager, with none, and with one that never answers the frame-size request.

    test_window.py <program> [unittest arguments]
    test_window.py --wine <program.exe> [unittest arguments]

With --wine the Windows program runs under Wine, with openbox, as on a desktop. What the
program should show comes from the settings its build read (expected.py)."""

import math
import os
import shutil
import subprocess
import sys
import tempfile
import time
import unittest
from collections import Counter

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "artwork"))

from Xlib import X, Xatom, Xutil, protocol  # noqa: E402

import pngread  # noqa: E402
import expected  # noqa: E402
from xsession import XSession, wait_for  # noqa: E402

PROGRAM = None
WINE = False
RESOURCES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "resources")
ARTWORK = os.path.join(RESOURCES, "orveldownloaderImageBg.png")
# The picture made for each scale the window is tested at.
SCALED_ARTWORK = {scale: os.path.join(RESOURCES, f"orveldownloaderImageBg@{scale:g}x.png") for scale in (1.25, 1.5, 2)}
BADGE = os.path.join(RESOURCES, "badge.png")
# Where the last screenshots are left for a person to look at: CTest names a folder of the
# build. Run by hand without it, the tests keep none, so none lands in the source tree.
SCREENSHOT_DIR = os.environ.get("ORVEL_SCREENSHOT_DIR")

TILES = {"vossel": (6, 70, 150, 32), "trindle": (6, 128, 150, 32), "kelmore": (6, 184, 150, 32)}
# The maker link's room: it ends at x 592 and is 64 px wide for a short company name, growing to
# the left for a longer one as far as x 396.
LINKS = {"maker": (396, 272, 196, 16), "vossel": (13, 76, 136, 19),
         "trindle": (12, 135, 136, 19), "kelmore": (12, 190, 136, 19)}
LINK_COLOURS = {"maker": 0xffae59, "vossel": 0xe2b360, "trindle": 0xe2b360, "kelmore": 0xe2b360}
LABEL = (312, 8, 136, 27)
WIDGETS = list(TILES.values()) + list(LINKS.values()) + [LABEL]

# Well past the X server's delay before it repeats a held key (660 ms); it repeats every 40 ms
# after that.
HOLD_SECONDS = 1.5

def rest_wake_ups_per_second():
    """Fewer wake-ups a second than this show a window at rest. The Linux program's framework
    housekeeping wakes it about 15 times a second, its ticking window about 800; under Wine,
    Wine's own threads wake the Windows program about 100 times a second at rest, and more
    than 1000 while the splash fades."""
    return 250 if WINE else 60


# The framework's start-up splash sits in the bottom-right corner until it has faded.
SPLASH_AREA = (600 - 123 * 3, 300 - 63 * 3, 123 * 3, 63 * 3)

JUNK_ARGUMENTS = [
    ["--help"],
    ["-psn_0_12345", "--version", "-h"],
    ["$(touch pwned)", "`touch pwned`", "; touch pwned", "| touch pwned"],
    ["https://example.invalid/file", "/no/such/file.txt", ""],
    ["\u00e9t\u00e9 \u2603", "x" * 4000],
]


def expected_links():
    links = expected.links()
    assert set(links) == set(expected.reading_order()) and set(links) <= set(LINKS), links
    return links


def a_product():
    """A product link to click: the middle one where there are three."""
    shown = expected.shown_products()
    return shown[min(1, len(shown) - 1)]


def link_centre(name, scale=1):
    """A point on the link whatever its width: the maker link's is at the centre of its
    shortest form."""
    x, y, w, h = LINKS[name]
    if name == "maker":
        x, w = x + w - 64, 64
    x, y, w, h = scaled_rect((x, y, w, h), scale)
    return x + w // 2, y + h // 2


def inside(rect, x, y):
    rx, ry, rw, rh = rect
    return rx <= x < rx + rw and ry <= y < ry + rh


def load_artwork(path=ARTWORK, size=(600, 300)):
    """The artwork as rows of 0xRRGGBB, like the screenshots."""
    with open(path, "rb") as f:
        image = pngread.decode(f.read())
    assert (image.width, image.height, image.channels) == (*size, 3)
    return [[(r << 16) | (g << 8) | b for r, g, b in image.row(y)] for y in range(image.height)]


def matches_artwork_outside_widgets(pixels, artwork, area=(0, 0, 600, 300)):
    ax, ay, aw, ah = area
    for y in range(ay, ay + ah):
        for x in range(ax, ax + aw):
            if not any(inside(r, x, y) for r in WIDGETS) and pixels[y][x] != artwork[y][x]:
                return False
    return True


def splash_gone(pixels, artwork):
    """Whether the framework's start-up splash has faded: its corner shows the artwork wherever
    no widget is drawn."""
    return matches_artwork_outside_widgets(pixels, artwork, SPLASH_AREA)


def scaled_rect(rect, scale):
    """A rectangle of the panel in the physical pixels of a window at the scale: every pixel it
    touches."""
    x, y, w, h = rect
    left, top = math.floor(x * scale), math.floor(y * scale)
    return (left, top, math.ceil((x + w) * scale) - left, math.ceil((y + h) * scale) - top)


def wm_icons(session, window):
    """The window's _NET_WM_ICON images as {(width, height): [0xAARRGGBB, ...]}."""
    prop = window.get_full_property(session.atom("_NET_WM_ICON"), X.AnyPropertyType)
    icons, values = {}, list(prop.value) if prop is not None else []
    while values:
        w, h = values[0], values[1]
        icons[(w, h)] = values[2:2 + w * h]
        values = values[2 + w * h:]
    return icons


def outline(rect):
    """The pixels along the inside edge of rect, as (x, y)."""
    x, y, w, h = rect
    return ([(i, y) for i in range(x, x + w)] + [(i, y + h - 1) for i in range(x, x + w)]
            + [(x, j) for j in range(y + 1, y + h - 1)] + [(x + w - 1, j) for j in range(y + 1, y + h - 1)])


def focus_ring(name):
    """Pixels the link's keyboard outline covers, whatever its width: of the maker link, its top,
    bottom and right edges over its shortest form, which every width shares."""
    if name != "maker":
        return outline(LINKS[name])
    x, y, w, h = LINKS[name]
    shortest = (x + w - 64, y, 64, h)
    return [(i, j) for i, j in outline(shortest) if i != shortest[0] or j in (y, y + h - 1)]


def colour_distance(a, b):
    return max(abs(((a >> s) & 255) - ((b >> s) & 255)) for s in (0, 8, 16))


def executable_icon(path, size):
    """The executable's first icon group's image of the given size, as 0xAARRGGBB top-down."""
    import pefile
    pe = pefile.PE(path)
    kinds = {entry.id: entry for entry in pe.DIRECTORY_ENTRY_RESOURCE.entries}

    def data_of(entry):
        leaf = entry.directory.entries[0].data.struct
        return pe.get_data(leaf.OffsetToData, leaf.Size)

    group = data_of(kinds[14].directory.entries[0])
    count = int.from_bytes(group[4:6], "little")
    for i in range(count):
        entry = group[6 + 14 * i: 20 + 14 * i]
        if entry[0] == size:
            icon_id = int.from_bytes(entry[12:14], "little")
            break
    else:
        raise AssertionError(f"no {size} px icon in the first group")
    image = data_of(next(e for e in kinds[3].directory.entries if e.id == icon_id))
    pixels = image[40:40 + size * size * 4]
    rows = [pixels[r * size * 4:(r + 1) * size * 4] for r in range(size)][::-1]
    return [int.from_bytes(row[c * 4:c * 4 + 4], "little") for row in rows for c in range(size)]


_wine_prefix = None


def wine_env():
    """One Wine prefix for the whole run: making one takes a while."""
    global _wine_prefix
    if _wine_prefix is None:
        _wine_prefix = tempfile.mkdtemp(prefix="orvel-wine-")
    # No Mono or Gecko installers: nothing here needs them.
    return {"WINEPREFIX": _wine_prefix, "WINEDEBUG": "-all", "WINEDLLOVERRIDES": "mscoree,mshtml="}


_wine_server_up = False


def start_wine_server(env):
    """A server that stays up until told to end: one that ends by itself once idle can end just
    as the next program connects to it, which then fails ("recvmsg: Connection reset by peer")."""
    global _wine_server_up
    if not _wine_server_up:
        subprocess.run(["wineserver", "-p"], env=env, timeout=60, check=True)
        _wine_server_up = True


def end_wine_server(env):
    """Ends the server and every Wine program; the server saves the registry as it ends."""
    global _wine_server_up
    subprocess.run(["wineserver", "-k"], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    subprocess.run(["wineserver", "-w"], env=env, timeout=60)
    _wine_server_up = False


def warm_up_wine(session):
    start_wine_server(session.env)
    subprocess.run(["wineboot", "--init"], env=session.env, timeout=300,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def stop_wine():
    if _wine_prefix is not None:
        end_wine_server(dict(os.environ, **wine_env()))
        shutil.rmtree(_wine_prefix, ignore_errors=True)


def set_wine_dpi(session, dpi, then_start=True):
    """The dpi Wine's programs see, as Windows' display scaling sets it; Wine reads it when its
    server starts."""
    subprocess.run(["wine", "reg", "add", r"HKCU\Control Panel\Desktop", "/v", "LogPixels",
                    "/t", "REG_DWORD", "/d", str(dpi), "/f"], env=session.env, timeout=120, check=True,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    end_wine_server(session.env)
    if then_start:
        start_wine_server(session.env)


class ProgramTests:
    """Starts copies of the program in one X session per test class, and cleans up after."""

    window_manager = None
    # The physical pixels per logical pixel that the desktop asks windows for.
    scale = 1

    @classmethod
    def setUpClass(cls):
        linux_scale = cls.scale if cls.scale != 1 and not WINE else None
        cls.session = XSession(cls.window_manager, extra_env=wine_env() if WINE else {}, window_scale=linux_scale)
        cls.links = expected_links()
        if WINE:
            warm_up_wine(cls.session)
            if cls.scale != 1:
                set_wine_dpi(cls.session, round(96 * cls.scale))

    @classmethod
    def tearDownClass(cls):
        # Each class's Wine programs end with its X server, the desktop's among them.
        if WINE and cls.scale != 1:
            set_wine_dpi(cls.session, 96, then_start=False)
        elif WINE:
            end_wine_server(cls.session.env)
        cls.session.close()

    def setUp(self):
        self.apps = []
        self.calls_before = len(self.session.browser_calls())
        self.session.park_pointer()

    def tearDown(self):
        for app in self.apps:
            if app.process.poll() is None:
                app.process.kill()
                app.process.wait()

    def launch(self, *args, session=None):
        session = session or self.session
        app = session.launch(["wine", PROGRAM, *args] if WINE else [PROGRAM, *args])
        self.apps.append(app)
        return app

    def start(self, *args):
        app = self.launch(*args)
        app.wait_for_window()
        # Rest the pointer on a bare part of the new window. Wine only learns where the
        # pointer is while it is over one of its windows, and would otherwise take the new
        # window to be hovered wherever the pointer last left an old one.
        left, top, _, _ = app.rect()
        self.session.move_pointer(left + 240, top + 50)
        return app

    def new_browser_calls(self):
        return self.session.browser_calls()[self.calls_before:]

    def click_link(self, app, name):
        app.click(*link_centre(name, self.scale))

    def assert_handed_over_exactly(self, app, names):
        """Asserts that the browser was handed the pages of these links and nothing else. The
        program handles input in order, so it is asked for one more page, by a click on the maker
        link, after whatever the earlier input could open; the pages themselves may arrive in
        another order (under Wine each goes through a program of Wine's own), so the test waits
        for all of them."""
        want = [self.links[name] for name in names] + [self.links["maker"]]
        self.click_link(app, "maker")
        try:
            wait_for(lambda: Counter(self.new_browser_calls()) == Counter(want),
                     what="the pages, the closing click's among them")
        except TimeoutError:
            self.assertCountEqual(self.new_browser_calls(), want)
            raise

    def expect_closes_cleanly(self, app, **kwargs):
        self.assertEqual(app.close_and_wait(**kwargs), 0, app.output())
        self.assertEqual(app.session.windows_of(app.process.pid), [])


class WindowTests(ProgramTests):
    """Shared by the two window-manager set-ups below."""

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.artwork = load_artwork()

    def matches_artwork_outside_widgets(self, pixels, area=(0, 0, 600, 300)):
        return matches_artwork_outside_widgets(pixels, self.artwork, area)

    def wait_for_final_picture(self, app):
        return app.wait_for_final_picture(
            lambda pixels: self.matches_artwork_outside_widgets(pixels, SPLASH_AREA) and pixels)

    def save_screenshot(self, app, name):
        if SCREENSHOT_DIR:
            app.session.save_png(app.rect(), os.path.join(SCREENSHOT_DIR, name))

    def assert_centred(self, rect):
        wx, wy, ww, wh = self.session.work_area()
        x, y, w, h = rect
        self.assertEqual((w, h), (600, 300))
        self.assertLessEqual(abs((x + w / 2) - (wx + ww / 2)), 1, f"window at {rect}, work area {wx, wy, ww, wh}")
        self.assertLessEqual(abs((y + h / 2) - (wy + wh / 2)), 1, f"window at {rect}, work area {wx, wy, ww, wh}")

    # --------------------------------------------------------------------------------------
    def test_window_title_size_place_and_frame(self):
        for attempt in range(3):
            with self.subTest(start=attempt):
                app = self.start()
                window = app.window
                self.assertEqual(self.session.title(window), expected.program_name())
                self.assert_centred(app.rect())

                # A window manager reads these to offer only moving and closing.
                motif = window.get_full_property(self.session.atom("_MOTIF_WM_HINTS"), X.AnyPropertyType)
                if self.window_manager:
                    functions = motif.value[1]
                    self.assertTrue(functions & 32, "close")
                    self.assertFalse(functions & (2 | 8 | 16), f"resize/minimise/maximise in {functions:#x}")
                self.expect_closes_cleanly(app)

    def test_final_picture_is_the_artwork_with_the_widgets_on_top(self):
        app = self.start()
        pixels = self.wait_for_final_picture(app)
        self.save_screenshot(app, f"window-{'wine-' if WINE else ''}{self.window_manager or 'no-wm'}.png")

        self.assertTrue(self.matches_artwork_outside_widgets(pixels), "the artwork shows outside the widgets")
        # Flat areas of the artwork, sampled by colour as a person would check them.
        artwork = load_artwork()
        for x, y in [(2, 2), (160, 150), (80, 260), (170, 5), (590, 150), (200, 290)]:
            self.assertEqual(pixels[y][x], artwork[y][x], f"at {x},{y}")

        def colours_in(rect):
            x, y, w, h = rect
            return [pixels[j][i] for j in range(y, y + h) for i in range(x, x + w)]

        # The tiles' warm translucent backing shows around their links; a product left out
        # leaves the artwork showing in its place.
        for name, (x, y, w, h) in TILES.items():
            backing = pixels[y + h - 3][x + 3]
            if name not in expected.shown_products():
                self.assertEqual(backing, artwork[y + h - 3][x + 3], f"{name} left out")
                continue
            r, g, b = backing >> 16, (backing >> 8) & 255, backing & 255
            self.assertTrue(r > g > b and r > 0x60, f"{name} tile backing {backing:06x}")
        # Each link's text is drawn in its colour, the platform line in grey.
        for rect, colour in [(LINKS[name], LINK_COLOURS[name]) for name in expected.reading_order()] + [(LABEL, 0x959595)]:
            near = [p for p in colours_in(rect) if colour_distance(p, colour) < 40]
            self.assertGreater(len(near), 10, f"text of colour {colour:06x} in {rect}")
        self.expect_closes_cleanly(app)

    def test_text_is_drawn_without_the_systems_font_files(self):
        if WINE:
            self.skipTest("the Windows program draws with the system's fonts")
        values, platform = expected.settings(), expected.link_set()
        shown = [values["ORVEL_COMPANY_NAME"], values[f"ORVEL_{platform}_PLATFORM_LINE"]]
        shown += [values[f"ORVEL_PRODUCT_{n}_CAPTION"] for n in (1, 2, 3)]
        if not all(text.isascii() for text in shown):
            self.skipTest("the window shows letters beyond ASCII, which the program's typeface leaves to the system's fonts")
        # The Linux program carries its glyphs; a font file the framework picked would stay mapped.
        app = self.start()
        self.wait_for_final_picture(app)
        with open(f"/proc/{app.process.pid}/maps") as maps:
            fonts = [line.split()[-1] for line in maps
                     if line.rstrip().lower().endswith((".ttf", ".otf", ".ttc", ".pfb", ".pfa"))]
        self.assertEqual(fonts, [])
        self.expect_closes_cleanly(app)

    def test_each_link_hands_exactly_its_url_to_the_browser(self):
        app = self.start()
        self.wait_for_final_picture(app)
        for name in expected.reading_order():
            with self.subTest(link=name):
                before = len(self.new_browser_calls())
                self.click_link(app, name)
                wait_for(lambda: len(self.new_browser_calls()) > before, what=f"{name} to open")
                self.assertEqual(self.new_browser_calls()[before:], [self.links[name]])
        self.assert_handed_over_exactly(app, expected.reading_order())
        self.expect_closes_cleanly(app)

    def assert_link_follows_pointer(self, app):
        x, y, w, h = LINKS[a_product()]

        def link_pixels():
            return [row[x:x + w] for row in app.screenshot()[y:y + h]]

        away = link_pixels()
        left, top, _, _ = app.rect()
        self.session.move_pointer(left + x + w // 2, top + y + h // 2)
        wait_for(lambda: link_pixels() != away, what="the link to change under the pointer")
        # The pointer leaves across the window, as a hand moves it.
        self.session.move_pointer(left + 300, top + 150)
        wait_for(lambda: link_pixels() == away, what="the link to look as before")

    def test_a_link_shows_when_the_pointer_is_over_it(self):
        app = self.start()
        self.wait_for_final_picture(app)
        self.assert_link_follows_pointer(app)
        self.assertEqual(self.new_browser_calls(), [])
        self.expect_closes_cleanly(app)

    def test_after_a_rest_hover_uncover_and_close_behave_as_before(self):
        # Each step starts after the window has rested: the splash is gone and the framework
        # has dropped what it keeps after painting, so nothing of the window is ticking, and
        # the process hardly wakes.
        app = self.start()
        self.wait_for_final_picture(app)
        app.wait_for_rest(rest_wake_ups_per_second())
        self.assert_link_follows_pointer(app)

        app.wait_for_rest(rest_wake_ups_per_second())
        left, top, _, _ = app.rect()
        cover = self.session.cover((left + 100, top + 40, 400, 220), 0xff0000)
        wait_for(lambda: app.screenshot()[150][300] == 0xff0000, what="the cover to show")
        cover.destroy()
        self.session.x.sync()
        wait_for(lambda: self.matches_artwork_outside_widgets(app.screenshot()),
                 what="the uncovered window to show the artwork again")

        app.wait_for_rest(rest_wake_ups_per_second())
        self.assertEqual(self.new_browser_calls(), [])
        self.expect_closes_cleanly(app)

    def test_tiles_and_platform_line_hand_nothing_over_and_open_no_editor(self):
        app = self.start()
        before = self.wait_for_final_picture(app)
        for name, (x, y, w, h) in TILES.items():
            app.click(x + 3, y + 3)            # top-left of the tile, beside its link
            app.click(x + w - 3, y + h - 3)    # bottom-right, below its link
        lx, ly, lw, lh = LABEL
        app.click(lx + lw // 2, ly + lh // 2)
        app.click(lx + 10, ly + lh // 2, repeat=2)
        self.assert_handed_over_exactly(app, [])
        self.assertEqual(len(self.session.windows_of(app.process.pid)), 1)

        # A product link's hover look, once the pointer is over it, is painted after anything
        # the clicks before asked to paint.
        hovered = a_product()
        px, py, pw, ph = LINKS[hovered]
        link = lambda pixels: [row[px:px + pw] for row in pixels[py:py + ph]]  # noqa: E731
        unhovered = link(app.screenshot())
        left, top, _, _ = app.rect()
        self.session.move_pointer(left + px + pw // 2, top + py + ph // 2)
        after = wait_for(lambda: (lambda shot: link(shot) != unhovered and shot)(app.screenshot()),
                         what=f"{hovered} to show it is hovered")
        label_before = [row[lx:lx + lw] for row in before[ly:ly + lh]]
        label_after = [row[lx:lx + lw] for row in after[ly:ly + lh]]
        self.assertEqual(label_after, label_before, "the platform line changed: an editor opened?")
        self.expect_closes_cleanly(app)

    def test_the_keyboard_reaches_every_link_and_shows_where_it_is(self):
        if not self.window_manager:
            self.skipTest("without a window manager nothing gives the window the keyboard focus")
        app = self.start()
        unfocused = self.wait_for_final_picture(app)

        # Where the outline goes: the text inside may differ by a level after a repaint, as
        # where the splash sat the first picture still carries its last faint trace.
        def ring(name, pixels=None):
            pixels = pixels or app.screenshot()
            return [pixels[y][x] for x, y in focus_ring(name)]

        # Tab by Tab through the links in reading order and round again, then back.
        order = expected.reading_order()
        steps = [(["Tab", "Return"], name) for name in order]
        steps += [(["Tab", "space"], order[0]), (["shift+Tab", "Return"], "maker")]
        for keys, name in steps:
            with self.subTest(keys=keys, link=name):
                before = len(self.new_browser_calls())
                self.session.press_keys(*keys)
                wait_for(lambda: len(self.new_browser_calls()) > before, what=f"{name} to open")
                self.assertEqual(self.new_browser_calls()[before:], [self.links[name]])

                # The focused link alone is outlined, in its own colour.
                pixels = wait_for(lambda: set(ring(name)) == {LINK_COLOURS[name]} and app.screenshot(),
                                  what=f"{name} to show its focus")
                for other in LINKS:
                    if other != name:
                        self.assertEqual(ring(other, pixels), ring(other, unfocused), f"{other} looks focused too")

        # A click hands the focus to the mouse: the outline goes, and a clicked link shows none.
        app.click(240, 50)
        wait_for(lambda: ring("maker") == ring("maker", unfocused), what="the outline to go")
        clicked = a_product()
        self.click_link(app, clicked)
        # The click comes after every key press, so its page comes after all they opened.
        wait_for(lambda: len(self.new_browser_calls()) > len(steps), what=f"{clicked} to open")
        self.assertEqual(self.new_browser_calls(), [self.links[name] for _, name in steps] + [self.links[clicked]],
                         "each key press opens its link once")
        # An outline would have been asked for when the button went down; the hover look going
        # once the pointer leaves is painted after it.
        left, top, _, _ = app.rect()
        self.session.move_pointer(left + 240, top + 50)
        x, y, w, h = LINKS[clicked]
        inner = lambda pixels: [row[x + 1:x + w - 1] for row in pixels[y + 1:y + h - 1]]  # noqa: E731
        wait_for(lambda: inner(app.screenshot()) == inner(unfocused), what=f"{clicked} to look as before it was hovered")
        self.assertEqual(ring(clicked), ring(clicked, unfocused), "a clicked link shows an outline")
        self.expect_closes_cleanly(app)

    def test_a_held_key_opens_the_focused_link_once(self):
        if not self.window_manager:
            self.skipTest("without a window manager nothing gives the window the keyboard focus")
        app = self.start()
        self.wait_for_final_picture(app)
        self.session.press_keys("Tab")

        # Held well past the server's repeat delay, so that several repeats reach the window:
        # Return opens its link on the first press, space on its release, once each.
        first, second = expected.reading_order()[:2]
        for key, opened_while_held in (("Return", 1), ("space", 0)):
            with self.subTest(key=key):
                before = len(self.new_browser_calls())
                self.session.key_down(key)
                try:
                    time.sleep(HOLD_SECONDS)
                    held = self.new_browser_calls()[before:]
                finally:
                    self.session.key_up(key)
                self.assertEqual(held, [self.links[first]] * opened_while_held, "while held")
                # The next link, opened by keys pressed after the release, opens after all
                # that the held key opened.
                self.session.press_keys("Tab", "Return")
                wait_for(lambda: self.links[second] in self.new_browser_calls()[before:],
                         what=f"the link after {key}'s to open")
                self.assertEqual(self.new_browser_calls()[before:], [self.links[first], self.links[second]],
                                 "after the release")
                self.session.press_keys("shift+Tab")
        self.expect_closes_cleanly(app)

    def test_linux_window_icon_is_the_badge(self):
        if WINE:
            self.skipTest("the Windows program takes its icon from the executable")
        app = self.start()
        with open(BADGE, "rb") as f:
            badge = pngread.decode(f.read())
        icons = wm_icons(self.session, app.window)
        self.assertIn((badge.width, badge.height), icons, f"icons of sizes {list(icons)}")
        shown = icons[(badge.width, badge.height)]
        for y in range(badge.height):
            for x in range(badge.width):
                r, g, b, a = badge.pixel(x, y)
                got = shown[y * badge.width + x]
                self.assertEqual(got >> 24, a, f"alpha at {x},{y}")
                # The framework keeps images premultiplied: a colour goes there and back through
                # two roundings to its alpha's precision, which moves a faint pixel's colour most.
                for shift, want in ((16, r), (8, g), (0, b)):
                    self.assertLessEqual(abs(((got >> shift) & 255) - want) * a, 2 * 255,
                                         f"colour at {x},{y}: ARGB {got:08x}, the badge's {a:02x}{r:02x}{g:02x}{b:02x}")
        # Window managers that do not read _NET_WM_ICON take the icon from WM_HINTS.
        hints = app.window.get_wm_hints()
        self.assertTrue(hints.flags & Xutil.IconPixmapHint and hints.icon_pixmap, "no icon pixmap in WM_HINTS")
        self.expect_closes_cleanly(app)

    def test_two_copies_run_side_by_side(self):
        first = self.start()
        second = self.start()
        self.assertNotEqual(first.window.id, second.window.id)
        self.expect_closes_cleanly(first)

        self.assertIsNone(second.process.poll(), "closing one copy ended the other")
        last = expected.shown_products()[-1]
        self.click_link(second, last)
        wait_for(self.new_browser_calls, what="the second copy's link")
        self.assertEqual(self.new_browser_calls(), [self.links[last]])
        self.expect_closes_cleanly(second)

    def test_command_line_arguments_change_nothing(self):
        for args in JUNK_ARGUMENTS:
            with self.subTest(args=[a[:20] for a in args]):
                before = len(self.new_browser_calls())
                app = self.start(*args)
                self.assertEqual(self.session.title(app.window), expected.program_name())
                self.assert_centred(app.rect())
                self.click_link(app, a_product())
                wait_for(lambda: len(self.new_browser_calls()) > before, what="the link")
                self.assertEqual(self.new_browser_calls()[before:], [self.links[a_product()]])
                self.expect_closes_cleanly(app)
        self.assertFalse(os.path.exists(os.path.join(self.session.dir, "pwned")))
        self.assertFalse(os.path.exists("pwned"))


class WithOpenbox(WindowTests, unittest.TestCase):
    window_manager = "openbox"

    def test_window_cannot_be_maximised_or_resized(self):
        app = self.start()
        session = self.session
        # Openbox writes here what it lets the user do with the window.
        allowed = app.window.get_full_property(session.atom("_NET_WM_ALLOWED_ACTIONS"), Xatom.ATOM)
        names = {session.x.get_atom_name(a) for a in allowed.value}
        self.assertIn("_NET_WM_ACTION_CLOSE", names)
        self.assertFalse(names & {"_NET_WM_ACTION_RESIZE", "_NET_WM_ACTION_MAXIMIZE_HORZ",
                                  "_NET_WM_ACTION_MAXIMIZE_VERT"}, names)

        # What a double click on the title bar or a maximise key binding asks for.
        state = session.atom("_NET_WM_STATE")
        event = protocol.event.ClientMessage(
            window=app.window, client_type=state,
            data=(32, [1, session.atom("_NET_WM_STATE_MAXIMIZED_VERT"),
                       session.atom("_NET_WM_STATE_MAXIMIZED_HORZ"), 1, 0]))
        session.root.send_event(event, event_mask=X.SubstructureRedirectMask | X.SubstructureNotifyMask)
        # Openbox answers requests in order: once it has put the window above the others, it
        # has dealt with the maximise request too.
        above = session.atom("_NET_WM_STATE_ABOVE")
        event = protocol.event.ClientMessage(window=app.window, client_type=state,
                                             data=(32, [1, above, 0, 1, 0]))
        session.root.send_event(event, event_mask=X.SubstructureRedirectMask | X.SubstructureNotifyMask)
        session.x.sync()
        wait_for(lambda: above in getattr(app.window.get_full_property(state, Xatom.ATOM), "value", []),
                 what="openbox to answer the requests")
        self.assertEqual(app.rect()[2:], (600, 300))
        self.expect_closes_cleanly(app)

    def test_window_is_centred_at_every_start_on_a_busy_machine(self):
        if WINE:
            self.skipTest("Wine places the Windows program's window by its own rules")
        # Two processes that never sleep keep both cores busy, so the window manager and the
        # program take turns late, in ever different orders.
        busy = [subprocess.Popen(["sh", "-c", "while :; do :; done"]) for _ in range(2)]
        try:
            for start in range(20):
                with self.subTest(start=start):
                    app = self.launch()
                    app.wait_for_window()
                    self.assert_centred(app.rect())
                    # The first picture is drawn, and the window stays where it is.
                    wait_for(lambda: app.screenshot()[2][2] == self.artwork[2][2], what="the first picture")
                    self.assert_centred(app.rect())
                    self.expect_closes_cleanly(app)
        finally:
            for process in busy:
                process.kill()
                process.wait()

    def test_window_icon_is_the_executables_own(self):
        if not WINE:
            self.skipTest("the Windows program's icon; the Linux program's is tested with and without a window manager")
        app = self.start()
        icons = wm_icons(self.session, app.window)
        self.assertIn((32, 32), icons)

        expected = executable_icon(PROGRAM, 32)
        shown = icons[(32, 32)]
        for i, (want, got) in enumerate(zip(expected, shown)):
            # Opaque pixels exactly; edges may be blended by the system.
            if want >> 24 == 255:
                self.assertEqual(got & 0xffffffff, want, f"icon pixel {i % 32},{i // 32}")
            self.assertEqual(got >> 24 == 0, want >> 24 == 0, f"icon pixel {i % 32},{i // 32}")
        self.expect_closes_cleanly(app)

    def test_window_manager_close_request_ends_the_program(self):
        app = self.start()
        self.expect_closes_cleanly(app, via_wm=True)


class WithoutWindowManager(WindowTests, unittest.TestCase):
    window_manager = None

    @classmethod
    def setUpClass(cls):
        if WINE:
            raise unittest.SkipTest("a Windows desktop always has its window manager")
        super().setUpClass()

    def test_window_is_mapped_once_at_its_final_size_and_place(self):
        session = self.session
        session.root.change_attributes(event_mask=X.SubstructureNotifyMask)
        session.x.sync()
        while session.x.pending_events():
            session.x.next_event()

        app = self.start()
        # Whatever the program does to its window on the way to its first full picture is
        # queued by then.
        self.wait_for_final_picture(app)
        session.x.sync()
        geometry, mapped = {}, []
        while session.x.pending_events():
            e = session.x.next_event()
            if e.type in (X.CreateNotify, X.ConfigureNotify):
                geometry[e.window.id] = (e.x, e.y, e.width, e.height)
            elif e.type == X.MapNotify:
                mapped.append((e.window.id, geometry.get(e.window.id)))
        session.root.change_attributes(event_mask=0)

        self.assertEqual(len(mapped), 1, f"mapped windows: {mapped}")
        window_id, rect = mapped[0]
        self.assertEqual(window_id, app.window.id)
        self.assert_centred(rect)
        self.expect_closes_cleanly(app)


class WithAWindowManagerThatNeverAnswers(ProgramTests, unittest.TestCase):
    """A window manager that lists _NET_REQUEST_FRAME_EXTENTS as supported and never answers
    it: the program gives up waiting for the frame's size in a moment, not seconds."""
    window_manager = "silent"

    @classmethod
    def setUpClass(cls):
        if WINE:
            raise unittest.SkipTest("the frame-size request is the Linux program's")
        super().setUpClass()

    def test_the_window_appears_promptly_centred_and_drawn(self):
        started = time.monotonic()
        app = self.launch()
        app.wait_for_window()
        seconds = time.monotonic() - started
        print(f"window after {seconds:.2f} s", file=sys.stderr)
        # Generous for a busy machine; a start held until the wait runs out takes over 3 s.
        self.assertLess(seconds, 2.0)
        WindowTests.assert_centred(self, app.rect())
        artwork = load_artwork()
        wait_for(lambda: app.screenshot()[2][2] == artwork[2][2], what="the first picture")
        WindowTests.assert_centred(self, app.rect())
        self.expect_closes_cleanly(app)


class ScaledWindowTests(ProgramTests):
    """The window on a screen that scales it: one start checks its size, its picture, and where
    its links open."""

    window_manager = "openbox"

    def test_size_picture_and_links_at_the_scale(self):
        scale = self.scale
        app = self.start()
        size = (math.ceil(600 * scale), math.ceil(300 * scale))
        # The framework may map the window before the desktop's scale has reached it, on a
        # machine busy enough, and sizes it a moment later.
        wait_for(lambda: app.rect()[2:] == size, what=f"the window to be {size[0]} x {size[1]}")

        # The picture made for the scale, pixel for pixel, wherever no widget is drawn.
        picture = load_artwork(SCALED_ARTWORK[scale], size)
        widgets = [scaled_rect(r, scale) for r in WIDGETS]
        spans = []
        for y in range(size[1]):
            edges = sorted({0, size[0]} | {e for (x, wy, w, h) in widgets if wy <= y < wy + h for e in (x, x + w)})
            spans += [(y, a, b) for a, b in zip(edges, edges[1:])
                      if not any(inside(r, a, y) for r in widgets)]

        def mismatch(pixels):
            for y, a, b in spans:
                if pixels[y][a:b] != picture[y][a:b]:
                    return y, next(x for x in range(a, b) if pixels[y][x] != picture[y][x])
            return None

        try:
            app.wait_for_final_picture(lambda pixels: mismatch(pixels) is None)
        finally:
            if SCREENSHOT_DIR:
                app.session.save_png(app.rect(), os.path.join(
                    SCREENSHOT_DIR, f"window-{'wine-' if WINE else ''}scale-{scale:g}.png"))

        # Each link opens exactly its page from its scaled centre; a click on its tile beside it
        # opens nothing.
        for name in expected.reading_order():
            with self.subTest(link=name):
                before = len(self.new_browser_calls())
                app.click(*link_centre(name, scale))
                wait_for(lambda: len(self.new_browser_calls()) > before, what=f"{name} to open")
                self.assertEqual(self.new_browser_calls()[before:], [self.links[name]])
        for name in expected.shown_products():
            tx, ty, tw, th = scaled_rect(TILES[name], scale)
            lx, ly, lw, lh = scaled_rect(LINKS[name], scale)
            app.click(tx + 2, ty + th // 2)          # left of the link
            app.click(lx + lw // 2, ly + lh + 2)     # below it
        app.click(*(v // 2 for v in size))           # the bare artwork
        self.assert_handed_over_exactly(app, expected.reading_order())
        self.expect_closes_cleanly(app)


class AtScale2(ScaledWindowTests, unittest.TestCase):
    scale = 2


class FractionalScaleTests(ScaledWindowTests):
    @classmethod
    def setUpClass(cls):
        if not WINE:
            # The Linux desktop setting takes whole numbers only; these scales are tested in-process.
            raise unittest.SkipTest(f"fractional window scaling is Windows' ({round(96 * cls.scale)} dpi)")
        super().setUpClass()


class AtScale1_5(FractionalScaleTests, unittest.TestCase):
    scale = 1.5


# The window's frame does not divide evenly by this scale either: its size shows a frame
# kept in logical pixels.
class AtScale1_25(FractionalScaleTests, unittest.TestCase):
    scale = 1.25


if __name__ == "__main__":
    if sys.argv[1] == "--wine":
        sys.argv.pop(1)
        WINE = True
    PROGRAM = os.path.abspath(sys.argv.pop(1))
    try:
        unittest.main(verbosity=2)
    finally:
        stop_wine()
