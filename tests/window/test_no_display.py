"""The built Linux program where it cannot reach a display: it says so in one line on standard
error, naming the display it tried, and exits with status 1 straight away.

    test_no_display.py <program> [unittest arguments]

With DISPLAY unset or empty the program tries the first local display, which the machine
running the tests may well have: those cases run in private mount and network namespaces
(unshare, as root), where no local X server's socket can be seen."""

import os
import subprocess
import sys
import time
import unittest

PROGRAM = None

# Hides the sockets of local X servers: the files in /tmp/.X11-unix behind an empty mount,
# the abstract ones and TCP behind a network namespace of its own.
HIDE_LOCAL_X_SERVERS = ["unshare", "--mount", "--net", "sh", "-c",
                        'if [ -d /tmp/.X11-unix ]; then mount -t tmpfs tmpfs /tmp/.X11-unix; fi; exec "$@"',
                        "hide-x"]

# name, environment changes (None removes the variable), local X servers hidden, display named
CASES = [
    ("DISPLAY unset", {"DISPLAY": None}, True, ":0.0"),
    ("DISPLAY empty", {"DISPLAY": ""}, True, ":0.0"),
    ("a display that does not exist", {"DISPLAY": ":99999"}, False, ":99999"),
    ("a Wayland session without X",
     {"DISPLAY": None, "WAYLAND_DISPLAY": "wayland-0", "XDG_SESSION_TYPE": "wayland"}, True, ":0.0"),
]


def can_hide_local_x_servers():
    try:
        return subprocess.run(HIDE_LOCAL_X_SERVERS + ["true"], stdout=subprocess.DEVNULL,
                              stderr=subprocess.DEVNULL, timeout=30).returncode == 0
    except OSError:
        return False


class NoDisplay(unittest.TestCase):
    def run_program(self, changes, hidden):
        env = dict(os.environ)
        for name, value in changes.items():
            if value is None:
                env.pop(name, None)
            else:
                env[name] = value
        argv = (HIDE_LOCAL_X_SERVERS if hidden else []) + [PROGRAM]
        started = time.monotonic()
        # The timeout only catches a hang; how fast it gives up is for a person to read.
        result = subprocess.run(argv, env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                timeout=20)
        return result, time.monotonic() - started

    def test_each_case_gives_one_line_naming_the_display_and_status_1(self):
        hiding = can_hide_local_x_servers()
        for name, changes, hidden, display in CASES:
            with self.subTest(case=name):
                if hidden and not hiding:
                    # CI runs as root, where a skip would only hide a broken set-up.
                    if os.environ.get("CI"):
                        self.fail("cannot hide the local X servers (unshare --mount --net failed)")
                    self.skipTest("cannot hide the local X servers here (unshare needs root)")
                result, seconds = self.run_program(changes, hidden)
                errors = result.stderr.decode(errors="replace")
                print(f"{name}: status {result.returncode} after {seconds:.2f} s: {errors.strip()}",
                      file=sys.stderr)
                self.assertEqual(result.returncode, 1, errors)
                self.assertEqual(result.stdout, b"")
                lines = errors.splitlines()
                self.assertEqual(len(lines), 1, errors)
                self.assertIn(f'"{display}"', lines[0])
                self.assertIn("display", lines[0])


if __name__ == "__main__":
    PROGRAM = os.path.abspath(sys.argv.pop(1))
    unittest.main(verbosity=2)
