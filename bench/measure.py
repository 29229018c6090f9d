"""How the benchmark measures: one start of one subject in an X session, watched from a
connection of its own (times to the window, its first frame and its final picture, memory,
CPU and wake-ups at rest, the close), the stripped sizes, and the panel's paint in-process."""

import os
import select
import shutil
import subprocess
import tempfile
import threading
import time

from Xlib import X, Xatom, display, error

from builds import BUILD, artefact, windows_exes, xlib_floor
from subjects import H, PROBE_POINTS, SCALE, W

import test_window as tw  # the panel's geometry and colours, as the window tests know them

# At rest: from REST_FROM seconds after the window maps (the splash has faded and the
# framework has released its back buffer by then) for REST_SECONDS; the seconds before are
# shown as a timeline.
REST_FROM = 12
REST_SECONDS = 10
STABLE_SECONDS = 0.5

# Per blue, green and red byte: 1 where it is within the window tests' tolerance of the link
# colour's, so a row of pixels is judged by a few operations on whole byte strings.
NEAR_LINK_COLOUR = [bytes(int(abs(v - ((0xe2b360 >> s) & 255)) < 40) for v in range(256))
                    for s in (0, 8, 16)]


class Planes:
    """A screenshot as three byte planes (red, green, blue), compared by slices at C speed."""

    def __init__(self, raw, width, height):
        stride = len(raw) // height
        if stride != width * 4:
            raw = b"".join(raw[r * stride: r * stride + width * 4] for r in range(height))
        self.b, self.g, self.r = raw[0::4], raw[1::4], raw[2::4]


class Watcher:
    """Its own X connection, which hears every top-level window being made and mapped."""

    def __init__(self, session):
        self.x = display.Display(session.env["DISPLAY"])
        self.root = self.x.screen().root
        self.pid_atom = self.x.intern_atom("_NET_WM_PID")
        self.root.change_attributes(event_mask=X.SubstructureNotifyMask)
        self.x.sync()

    def drain(self):
        while self.x.pending_events():
            self.x.next_event()

    def owner(self, window):
        try:
            prop = window.get_full_property(self.pid_atom, Xatom.CARDINAL)
            return prop.value[0] if prop is not None and len(prop.value) else None
        except error.XError:
            return None

    def owned_in(self, window, pid, depth=3):
        """The window of pid at or below a newly mapped top-level window (a window manager's
        frame holds the client a level or two down)."""
        if self.owner(window) == pid:
            return window
        if depth:
            try:
                children = window.query_tree().children
            except error.XError:
                return None
            for child in children:
                found = self.owned_in(child, pid, depth - 1)
                if found:
                    return found
        return None

    def wait_for_map(self, process, timeout):
        """The moment a window of the process became viewable, and the window: its own map
        without a window manager, its frame's map with one."""
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if process.poll() is not None:
                raise RuntimeError(f"exited with {process.returncode} before showing a window")
            if not self.x.pending_events():
                select.select([self.x], [], [], 0.05)
            while self.x.pending_events():
                e = self.x.next_event()
                now = time.monotonic()
                if e.type != X.MapNotify:
                    continue
                client = self.owned_in(e.window, process.pid)
                try:
                    if client and client.get_attributes().map_state == X.IsViewable:
                        return now, client
                except error.XError:
                    pass
        raise TimeoutError("no window")

    def rect(self, window):
        origin = window.translate_coords(self.root, 0, 0)
        return -origin.x, -origin.y

    def pixels(self, window, points):
        left, top = self.rect(window)
        out = []
        for x, y in points:
            raw = self.root.get_image(left + x, top + y, 1, 1, X.ZPixmap, 0xffffffff).data
            out.append(int.from_bytes(raw[:3], "little"))
        return out

    def glyph_shown(self, window, scale=1):
        """The VOSSEL link's text in its colour, as the window tests look for it. At C speed, so
        that looking costs the program no more than a floor's three pixels do."""
        left, top = self.rect(window)
        x, y, w, h = tw.scaled_rect(tw.LINKS["vossel"], scale)
        raw = self.root.get_image(left + x, top + y, w, h, X.ZPixmap, 0xffffffff).data
        near = -1
        for plane, want in zip((raw[0::4], raw[1::4], raw[2::4]), NEAR_LINK_COLOUR):
            near &= int.from_bytes(plane.translate(want), "little")
        return bin(near).count("1") > 10

    def shot(self, window, scale=1):
        left, top = self.rect(window)
        w, h = W * scale, H * scale
        return Planes(self.root.get_image(left, top, w, h, X.ZPixmap, 0xffffffff).data, w, h)

    def close(self):
        self.x.close()


def read_proc(pid):
    """CPU nanoseconds and context switches summed over the process's threads, and VmHWM."""
    cpu = switches = 0
    task_dir = f"/proc/{pid}/task"
    for tid in os.listdir(task_dir):
        try:
            with open(f"{task_dir}/{tid}/schedstat") as f:
                cpu += int(f.read().split()[0])
            with open(f"{task_dir}/{tid}/status") as f:
                for line in f:
                    if line.startswith(("voluntary_ctxt_switches", "nonvoluntary_ctxt_switches")):
                        switches += int(line.split()[1])
        except (FileNotFoundError, ProcessLookupError):
            pass     # a thread that ended meanwhile
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    ticks = int(fields[11]) + int(fields[12])      # utime + stime, whole process
    with open(f"/proc/{pid}/status") as f:
        hwm = next(int(line.split()[1]) for line in f if line.startswith("VmHWM"))
    return cpu, switches, ticks, hwm


class Sampler(threading.Thread):
    """Reads the process's CPU time and context switches at each whole second from a start
    (the window's map), until a given second."""

    def __init__(self, pid, start, seconds):
        super().__init__(daemon=True)
        self.pid, self.start_time, self.seconds = pid, start, seconds
        self.samples = []           # (cpu ns, switches, utime+stime ticks) at second 0, 1, ...

    def run(self):
        for second in range(self.seconds + 1):
            delay = self.start_time + second - time.monotonic()
            if delay > 0:
                time.sleep(delay)
            try:
                self.samples.append(read_proc(self.pid)[:3])
            except (FileNotFoundError, ProcessLookupError):
                return

    def per_second(self, first, last):
        """CPU (ms/s), utime+stime (ms/s) and context switches (/s) from second first to last."""
        if len(self.samples) <= last:
            return None
        (c0, s0, t0), (c1, s1, t1) = self.samples[first], self.samples[last]
        span = last - first
        return ((c1 - c0) / 1e6 / span, (t1 - t0) * 1000 / os.sysconf("SC_CLK_TCK") / span,
                (s1 - s0) / span)


def wait_until(check, timeout, interval):
    """The moment the check that first held began: when it read what it judged, so the time it
    took to judge is not counted, and a slower check costs a subject nothing."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        looked = time.monotonic()
        if check():
            return looked
        time.sleep(interval)
    return None


def measure(session, watcher, subject, full=True, wine=False):
    """One start of one subject; times are seconds from just before exec."""
    session.park_pointer()
    watcher.drain()
    t0 = time.monotonic()
    process = subprocess.Popen(subject.argv, env=session.env, stdout=subprocess.DEVNULL,
                               stderr=subprocess.DEVNULL)
    result = {}
    try:
        mapped, window = watcher.wait_for_map(process, 60 if wine else 20)
        result["map"] = mapped - t0
        sampler = None
        if full and not wine:
            sampler = Sampler(process.pid, mapped, REST_FROM + REST_SECONDS)
            sampler.start()

        def first_frame():
            points = [(x * subject.scale, y * subject.scale) for x, y in PROBE_POINTS]
            if watcher.pixels(window, points) != subject.colours:
                return False
            return not subject.glyph or watcher.glyph_shown(window, subject.scale)
        shown = wait_until(first_frame, 30 if wine else 15, 0.004)
        result["frame"] = shown - t0 if shown else None
        if not full:
            return result

        # Settled: the splash gone and the picture what it stays, for STABLE_SECONDS.
        settled = None
        deadline = time.monotonic() + 20
        while time.monotonic() < deadline:
            now = time.monotonic()
            if subject.final(watcher.shot(window, subject.scale)):
                settled = settled or now
                if now - settled >= STABLE_SECONDS:
                    break
            else:
                settled = None
            time.sleep(0.05)
        result["final"] = settled - t0 if settled else None

        if sampler:
            result["rss"] = read_proc(process.pid)[3]
            sampler.join()
            rest = sampler.per_second(REST_FROM, REST_FROM + REST_SECONDS)
            if rest:
                result["idle_cpu"], result["idle_ticks"], result["wakeups"] = rest
            for second in range(REST_FROM):
                second_figures = sampler.per_second(second, second + 1)
                if second_figures:
                    result[f"s{second}_cpu"], _, result[f"s{second}_wakeups"] = second_figures

        closing = time.monotonic()
        session.request_close(window)
        watcher.x.flush()      # the window belongs to the watcher's connection
        try:
            code = process.wait(15)
            result["close"] = time.monotonic() - closing
            if code != 0:
                result["exit"] = code
        except subprocess.TimeoutExpired:
            result["close"] = None
            result["exit"] = "still running 15 s after the close request"
        return result
    finally:
        if process.poll() is None:
            process.kill()
            process.wait()


def measure_or_note(session, watcher, subject, **kwargs):
    """A run that fails is noted in the results; the others still count."""
    try:
        return measure(session, watcher, subject, **kwargs)
    except (RuntimeError, TimeoutError, error.XError) as e:
        return {"exit": f"{type(e).__name__}: {e}"}


def stripped_size(path, strip_tool):
    if not os.path.exists(path) or not shutil.which(strip_tool):
        return None
    with tempfile.TemporaryDirectory() as d:
        copy = os.path.join(d, os.path.basename(path))
        shutil.copyfile(path, copy)
        subprocess.run([strip_tool, copy], check=True)
        return os.path.getsize(copy)


def sizes(program, windows):
    """Stripped sizes by row and subject: the Linux binaries, and the .exe files if built."""
    out = {"Linux binary": {"program": stripped_size(program, "strip"),
                            "juce": stripped_size(artefact("linux-stock", "OrvelJuceFloor"), "strip"),
                            "xlib": stripped_size(xlib_floor(), "strip")}}
    if windows:
        strip = "x86_64-w64-mingw32-strip"
        out["Windows .exe"] = {k: stripped_size(p, strip) for k, p in windows_exes().items()}
    return out


def paint_times():
    """(scale, first paint ms, repaint ms) of the panel at scales 1 and SCALE, or None."""
    painter = os.path.join(BUILD, "linux", "orvel_paint_at_scales")
    if not os.path.exists(painter):
        return None
    with tempfile.TemporaryDirectory() as folder:
        result = subprocess.run([painter, folder, "1", str(SCALE)], capture_output=True, text=True)
    if result.returncode != 0:
        return None
    # "<scale> first <ms> ms, repaint <ms> ms"
    return [(f[0], f"{float(f[2]):.1f}", f"{float(f[5]):.2f}") for f in (line.split() for line in result.stdout.splitlines())]
