"""The built Linux program where it cannot reach a display: it says so in one line on standard
error, naming the display it tried and why it failed, or the library it could not load, and
exits with status 1 straight away.

    test_no_display.py <program> [unittest arguments]

With DISPLAY unset or empty the program tries the first local display, which the machine
running the tests may well have: those cases run in private mount and network namespaces
(unshare, as root), where no local X server's socket can be seen. The cases without one of
the X libraries that the framework loads at run time cover it with an empty file in a
private mount namespace."""

import os
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))

import expected  # noqa: E402
import skipping  # noqa: E402

PROGRAM = None

# Hides the sockets of local X servers: the files in /tmp/.X11-unix behind an empty mount,
# the abstract ones and TCP behind a network namespace of its own.
HIDE_LOCAL_X_SERVERS = ["unshare", "--mount", "--net", "sh", "-c",
                        'if [ -d /tmp/.X11-unix ]; then mount -t tmpfs tmpfs /tmp/.X11-unix; fi; exec "$@"',
                        "hide-x"]

def hide_libraries(*names):
    """The namespace command that covers each named library with an empty file."""
    mounts = "; ".join(f'mount --bind /dev/null "{library_path(name)}"' for name in names)
    return ["unshare", "--mount", "sh", "-c", mounts + '; exec "$@"', "hide-libraries"]


def library_path(name):
    """Where the dynamic loader finds a library, from its cache."""
    for line in subprocess.run(["/sbin/ldconfig", "-p"], stdout=subprocess.PIPE, text=True,
                               check=True).stdout.splitlines():
        if line.strip().startswith(name + " ") and "x86-64" in line:
            return line.split("=>")[1].strip()
    raise AssertionError(f"{name} is not in the loader's cache")


MISSING_X11 = "cannot load libX11.so.6, which it needs to show a window on an X display; install the Debian package libx11-6"
MISSING_XEXT = "cannot load libXext.so.6, which it needs to show a window on an X display; install the Debian package libxext6"
NO_X_SERVER = "; it needs an X server, or Xwayland in a Wayland session"

# name, environment changes (None removes the variable), what hides what the program needs
# (None: nothing), what the one line says after the program's name
CASES = [
    ("DISPLAY unset", {"DISPLAY": None}, HIDE_LOCAL_X_SERVERS,
     'cannot open the X display ":0.0" (DISPLAY is not set)' + NO_X_SERVER),
    ("DISPLAY empty", {"DISPLAY": ""}, HIDE_LOCAL_X_SERVERS,
     'cannot open the X display ":0.0" (DISPLAY is empty)' + NO_X_SERVER),
    ("a display that does not exist", {"DISPLAY": ":99999"}, None,
     'cannot open the X display ":99999"' + NO_X_SERVER),
    ("a Wayland session without Xwayland",
     {"DISPLAY": None, "WAYLAND_DISPLAY": "wayland-0", "XDG_SESSION_TYPE": "wayland"}, HIDE_LOCAL_X_SERVERS,
     'cannot open the X display ":0.0" (DISPLAY is not set): the Wayland session "wayland-0" has no Xwayland, '
     'which it needs to show a window'),
    ("DISPLAY empty in a Wayland session without Xwayland",
     {"DISPLAY": "", "WAYLAND_DISPLAY": "wayland-1"}, HIDE_LOCAL_X_SERVERS,
     'cannot open the X display ":0.0" (DISPLAY is empty): the Wayland session "wayland-1" has no Xwayland, '
     'which it needs to show a window'),
    # The framework loads the libraries before it tries the display, so which one is named
    # does not matter.
    ("no libX11", {"DISPLAY": ":99999"}, hide_libraries("libX11.so.6"), MISSING_X11),
    ("no libXext", {"DISPLAY": ":99999"}, hide_libraries("libXext.so.6"), MISSING_XEXT),
    # libXext cannot load without libX11: it is named once libX11 is there.
    ("neither library", {"DISPLAY": ":99999"}, hide_libraries("libX11.so.6", "libXext.so.6"), MISSING_X11),
]


def can_run_hidden(hide):
    try:
        return subprocess.run(hide + ["true"], stdout=subprocess.DEVNULL,
                              stderr=subprocess.DEVNULL, timeout=30).returncode == 0
    except OSError:
        return False


class NoDisplay(unittest.TestCase):
    def run_program(self, changes, hide):
        env = {k: v for k, v in os.environ.items() if not k.startswith(("XDG_", "WAYLAND"))}
        for name, value in changes.items():
            if value is None:
                env.pop(name, None)
            else:
                env[name] = value
        argv = (hide or []) + [PROGRAM]
        started = time.monotonic()
        # The timeout only catches a hang; how fast it gives up is for a person to read.
        result = subprocess.run(argv, env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                timeout=20)
        return result, time.monotonic() - started

    def test_each_case_gives_one_line_saying_why_and_status_1(self):
        for name, changes, hide, says in CASES:
            with self.subTest(case=name):
                if hide and not can_run_hidden(hide):
                    # CI runs as root, where a skip would only hide a broken set-up.
                    if os.environ.get("CI"):
                        self.fail(f"cannot hide what the case needs hidden ({' '.join(hide[:3])} failed)")
                    skipping.cannot_run_here("cannot hide what the case needs hidden here (unshare needs root)")
                result, seconds = self.run_program(changes, hide)
                errors = result.stderr.decode(errors="replace")
                print(f"{name}: status {result.returncode} after {seconds:.2f} s: {errors.strip()}",
                      file=sys.stderr)
                self.assertEqual(result.returncode, 1, errors)
                self.assertEqual(result.stdout, b"")
                self.assertEqual(errors.splitlines(), [f"{expected.program_name()}: {says}"])


if __name__ == "__main__":
    PROGRAM = os.path.abspath(sys.argv.pop(1))
    skipping.main(verbosity=2)
