"""A real X server for window tests: Xvfb, optionally openbox (or a window manager that never
answers the frame-size request), a stand-in browser that records
the URLs it is handed, and helpers that look at and poke windows from outside, as a person
(or a window manager) would."""

import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

from Xlib import X, Xatom, display, error, protocol

SCREEN_WIDTH, SCREEN_HEIGHT = 1280, 720

# The recorder stands in for xdg-open: it appends each argument list it is called with.
BROWSER_SCRIPT = """#!/bin/sh
printf '%s\\n' "$*" >> "{log}"
"""

FONT_FILES = ["/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf",
              "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf"]


# How long a wait for an event may take before the test fails. Each wait ends as soon as its event
# arrives, so this only bounds a hang: it is generous because a machine busy with other builds
# can take seconds to schedule the program, the window manager and Wine.
PATIENCE = 90


def wait_for(predicate, timeout=PATIENCE, interval=0.05, what="condition"):
    deadline = time.monotonic() + timeout
    while True:
        result = predicate()
        if result:
            return result
        if time.monotonic() > deadline:
            raise TimeoutError(f"timed out after {timeout} s waiting for {what}")
        time.sleep(interval)


class XSession:
    """One X server with an optional window manager, shared by the tests of one class."""

    def __init__(self, window_manager=None, browser=True, extra_env=None, window_scale=None):
        self.dir = tempfile.mkdtemp(prefix="orvel-x-")
        self.browser_log = os.path.join(self.dir, "browser.log")
        self.processes = []
        self._start_server()
        self.env = self._make_env(browser)
        self.env.update(extra_env or {})
        self.x = display.Display(self.env["DISPLAY"])
        self.root = self.x.screen().root
        # Any desktop session has these; JUCE only takes part in the close protocol when
        # they exist before it starts.
        for name in ("WM_PROTOCOLS", "WM_DELETE_WINDOW", "WM_TAKE_FOCUS", "_NET_WM_PING"):
            self.atom(name)
        self.x.sync()
        if window_manager == "openbox":
            self._spawn(["openbox", "--sm-disable"], stdout=subprocess.DEVNULL,
                        stderr=subprocess.DEVNULL)
            wait_for(lambda: self._atom_on_root("_NET_SUPPORTING_WM_CHECK"),
                     what="openbox to manage the screen")
        elif window_manager == "silent":
            # One that never answers the frame-size request (silent_wm.py).
            self._spawn([sys.executable, os.path.join(os.path.dirname(os.path.abspath(__file__)), "silent_wm.py")])
            wait_for(lambda: self._atom_on_root("_NET_SUPPORTING_WM_CHECK"),
                     what="the silent window manager to manage the screen")
        if window_scale is not None:
            self._serve_window_scale(window_scale)

    def _serve_window_scale(self, scale):
        """The desktop's window scaling setting, as GNOME serves it to programs (XSETTINGS).
        The framework reads it only where a window manager has set the work area."""
        config = os.path.join(self.dir, "xsettingsd.conf")
        with open(config, "w") as f:
            f.write(f"Gdk/WindowScalingFactor {scale}\n")
        self._spawn(["xsettingsd", "-c", config], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        selection = self.atom("_XSETTINGS_S0")
        wait_for(lambda: getattr(self.x.get_selection_owner(selection), "id", X.NONE) != X.NONE,
                 what="xsettingsd to serve")

    # --------------------------------------------------------------------------------------
    def _start_server(self):
        read_fd, write_fd = os.pipe()
        self.server = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_fd), "-screen", "0",
             f"{SCREEN_WIDTH}x{SCREEN_HEIGHT}x24", "-nolisten", "tcp", "-noreset"],
            pass_fds=(write_fd,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write_fd)
        with os.fdopen(read_fd) as f:
            number = f.readline().strip()
        if not number:
            raise RuntimeError("Xvfb did not start")
        self.display_name = ":" + number

    def _make_env(self, browser):
        bin_dir = os.path.join(self.dir, "bin")
        os.makedirs(bin_dir)
        fonts = os.path.join(self.dir, "fonts")
        os.makedirs(fonts)
        for font in FONT_FILES:
            os.symlink(font, os.path.join(fonts, os.path.basename(font)))

        env = {k: v for k, v in os.environ.items() if not k.startswith(("XDG_", "WAYLAND"))}
        path = env.get("PATH", "/usr/bin:/bin")
        if browser:
            script = os.path.join(bin_dir, "xdg-open")
            with open(script, "w") as f:
                f.write(BROWSER_SCRIPT.format(log=self.browser_log))
            os.chmod(script, 0o755)
            path = bin_dir + ":" + path
        else:
            # Nothing that could open a page: only the tools the program's shell line needs.
            for tool in ("sh", "true"):
                os.symlink(shutil.which(tool), os.path.join(bin_dir, tool))
            path = bin_dir
        env.update(DISPLAY=self.display_name, PATH=path, HOME=self.dir,
                   JUCE_FONT_PATH=fonts, XDG_RUNTIME_DIR=self.dir)
        return env

    def _spawn(self, argv, **kwargs):
        p = subprocess.Popen(argv, env=self.env, **kwargs)
        self.processes.append(p)
        return p

    def close(self):
        for p in reversed(self.processes):
            if p.poll() is None:
                p.kill()
            p.wait()
        try:
            self.x.close()
        except Exception:
            pass
        self.server.send_signal(signal.SIGTERM)
        self.server.wait()
        shutil.rmtree(self.dir, ignore_errors=True)

    # --------------------------------------------------------------------------------------
    def _atom_on_root(self, name):
        prop = self.root.get_full_property(self.x.intern_atom(name), X.AnyPropertyType)
        return prop is not None

    def atom(self, name):
        return self.x.intern_atom(name)

    def browser_calls(self):
        try:
            with open(self.browser_log) as f:
                return f.read().splitlines()
        except FileNotFoundError:
            return []

    def launch(self, argv):
        return App(self, self._spawn(argv, stdout=subprocess.PIPE, stderr=subprocess.STDOUT))

    # --------------------------------------------------------------------------------------
    def title(self, window):
        """The window's title as a person reads it (JUCE writes WM_NAME as UTF-8)."""
        for name in ("_NET_WM_NAME", "WM_NAME"):
            prop = window.get_full_property(self.atom(name), X.AnyPropertyType)
            if prop is not None and prop.value:
                value = prop.value
                return value.decode("utf-8", "replace") if isinstance(value, bytes) else str(value)
        return None

    def client_windows(self):
        """Every top-level client window (below a window manager's frames too) with a name."""
        found = []

        def walk(window, depth):
            try:
                name = self.title(window)
                attrs = window.get_attributes()
            except error.XError:
                return
            if name and attrs.map_state == X.IsViewable:
                found.append(window)
                return
            if depth < 2:
                try:
                    children = window.query_tree().children
                except error.XError:  # gone since it was listed: Wine's helper windows come and go
                    return
                for child in children:
                    walk(child, depth + 1)

        for child in self.root.query_tree().children:
            walk(child, 1)
        return found

    def windows_of(self, pid):
        wm_pid = self.atom("_NET_WM_PID")
        result = []
        for w in self.client_windows():
            try:
                prop = w.get_full_property(wm_pid, Xatom.CARDINAL)
            except error.XError:
                continue
            if prop is not None and prop.value[0] == pid:
                result.append(w)
        return result

    def client_rect(self, window):
        """The window's client area in screen coordinates: x, y, width, height."""
        geometry = window.get_geometry()
        origin = window.translate_coords(self.root, 0, 0)
        return (-origin.x, -origin.y, geometry.width, geometry.height)

    def work_area(self):
        prop = self.root.get_full_property(self.atom("_NET_WORKAREA"), Xatom.CARDINAL)
        if prop is None:
            return (0, 0, SCREEN_WIDTH, SCREEN_HEIGHT)
        return tuple(prop.value[:4])

    def screenshot(self, rect):
        """The screen's pixels in rect as rows of 0xRRGGBB ints."""
        x, y, w, h = rect
        raw = self.root.get_image(x, y, w, h, X.ZPixmap, 0xffffffff).data
        stride = len(raw) // h
        return [[int.from_bytes(raw[r * stride + c * 4: r * stride + c * 4 + 3], "little")
                 for c in range(w)] for r in range(h)]

    def save_png(self, rect, path):
        """Writes rect of the screen as a PNG, for a person to look at."""
        import struct
        import zlib
        rows = self.screenshot(rect)
        raw = b"".join(b"\0" + b"".join(p.to_bytes(3, "big") for p in row) for row in rows)

        def chunk(kind, data):
            return (struct.pack(">I", len(data)) + kind + data
                    + struct.pack(">I", zlib.crc32(kind + data)))

        with open(path, "wb") as f:
            f.write(b"\x89PNG\r\n\x1a\n"
                    + chunk(b"IHDR", struct.pack(">IIBBBBB", rect[2], rect[3], 8, 2, 0, 0, 0))
                    + chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b""))

    def run_xdotool(self, *args):
        # Found on the tests' own PATH: the program's may have been emptied on purpose.
        subprocess.run([shutil.which("xdotool"), *map(str, args)], env=self.env, check=True,
                       stdout=subprocess.DEVNULL)

    def move_pointer(self, x, y):
        # xdotool's own --sync waits forever when the pointer is already there.
        self.run_xdotool("mousemove", x, y)

        def arrived():
            pointer = self.root.query_pointer()
            return (pointer.root_x, pointer.root_y) == (x, y)
        wait_for(arrived, what=f"the pointer to reach {x},{y}")

    def click(self, x, y, repeat=1):
        self.move_pointer(x, y)
        self.run_xdotool("click", "--repeat", repeat, "--delay", 80, 1)

    def press_keys(self, *keys):
        """Presses and releases each key (xdotool's names) in turn, in the focused window."""
        self.run_xdotool("key", "--delay", 60, *keys)

    def key_down(self, key):
        """Presses a key and keeps it down: the server repeats it, as for a person holding it."""
        self.run_xdotool("keydown", key)

    def key_up(self, key):
        self.run_xdotool("keyup", key)

    def park_pointer(self):
        self.move_pointer(SCREEN_WIDTH - 1, SCREEN_HEIGHT - 1)

    def cover(self, rect, colour):
        """Maps a plain window of the given colour over rect, unmanaged, as a menu or another
        program's window would lie over it for a while."""
        x, y, w, h = rect
        window = self.root.create_window(x, y, w, h, 0, self.x.screen().root_depth,
                                         X.InputOutput, X.CopyFromParent,
                                         background_pixel=colour, override_redirect=True)
        window.map()
        self.x.sync()
        return window

    def request_close(self, window):
        """Asks the window to close the way a window manager's close button does."""
        protocols = self.atom("WM_PROTOCOLS")
        event = protocol.event.ClientMessage(
            window=window, client_type=protocols,
            data=(32, [self.atom("WM_DELETE_WINDOW"), X.CurrentTime, 0, 0, 0]))
        window.send_event(event, event_mask=0)
        self.x.flush()

    def request_close_via_wm(self, window):
        """Asks the window manager to close the window, as a taskbar or pager would."""
        event = protocol.event.ClientMessage(
            window=window, client_type=self.atom("_NET_CLOSE_WINDOW"),
            data=(32, [X.CurrentTime, 2, 0, 0, 0]))
        self.root.send_event(event, event_mask=X.SubstructureRedirectMask | X.SubstructureNotifyMask)
        self.x.flush()


class App:
    """One running copy of the program."""

    def __init__(self, session, process):
        self.session = session
        self.process = process
        self.window = None

    def wait_for_window(self, timeout=PATIENCE):
        def found():
            if self.process.poll() is not None:
                raise RuntimeError(f"the program exited with {self.process.returncode} "
                                   f"before showing a window:\n{self.output()}")
            windows = self.session.windows_of(self.process.pid)
            return windows[0] if windows else None
        self.window = wait_for(found, timeout, what="the window")
        return self.window

    def rect(self):
        return self.session.client_rect(self.window)

    def screenshot(self):
        return self.session.screenshot(self.rect())

    def wait_for_final_picture(self, probe, timeout=PATIENCE):
        """Waits until the framework's start-up splash has faded: probe(pixels) says when."""
        return wait_for(lambda: probe(self.screenshot()), timeout, interval=0.25,
                        what="the splash to fade")

    def click(self, x, y, repeat=1):
        left, top, _, _ = self.rect()
        self.session.click(left + x, top + y, repeat)

    def close_and_wait(self, timeout=PATIENCE, via_wm=False):
        if via_wm:
            self.session.request_close_via_wm(self.window)
        else:
            self.session.request_close(self.window)
        try:
            return self.process.wait(timeout)
        except subprocess.TimeoutExpired:
            # Where each thread waits tells a lost request (all idle) from a stuck exit.
            stalled = self.thread_states()
            self.process.kill()
            raise AssertionError(f"still running {timeout} s after the close request; "
                                 f"threads: {stalled}") from None

    def context_switches(self):
        """Every context switch of the process's threads so far: how often it has woken."""
        total = 0
        task_dir = f"/proc/{self.process.pid}/task"
        for tid in os.listdir(task_dir):
            try:
                with open(os.path.join(task_dir, tid, "status")) as f:
                    total += sum(int(line.split()[1]) for line in f
                                 if line.startswith(("voluntary_ctxt_switches", "nonvoluntary_ctxt_switches")))
            except OSError:  # a thread that has just ended
                pass
        return total

    def wait_for_rest(self, per_second, timeout=PATIENCE):
        """Waits until the process wakes fewer than per_second times in a second: its window
        has stopped ticking. Returns the wake-ups of that second."""
        deadline = time.monotonic() + timeout
        rate = None
        while time.monotonic() < deadline:
            before = self.context_switches()
            time.sleep(1.0)
            rate = self.context_switches() - before
            if rate < per_second:
                return rate
        raise AssertionError(f"the window never came to rest: {rate} wake-ups in the last second, "
                             f"{timeout} s after it was asked to")

    def thread_states(self):
        """Each thread's name and what it waits in, for a report."""
        states = []
        task_dir = f"/proc/{self.process.pid}/task"
        try:
            for tid in sorted(os.listdir(task_dir)):
                def read(name):
                    try:
                        with open(os.path.join(task_dir, tid, name)) as f:
                            return f.read().strip()
                    except OSError:
                        return "?"
                states.append(f"{read('comm')}:{read('wchan')}")
        except OSError:
            pass
        return ", ".join(states)

    def output(self):
        if self.process.poll() is None:
            return ""
        # What it wrote, without waiting for the end of the pipe: a Wine server that this copy
        # happened to start keeps the pipe open after the copy has exited.
        os.set_blocking(self.process.stdout.fileno(), False)
        return (self.process.stdout.read() or b"").decode(errors="replace")
