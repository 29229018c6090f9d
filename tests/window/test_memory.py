"""A start and a close of the program in Xvfb under a memory checker.

    test_memory.py valgrind <program>     memcheck: no definite or indirect loss, and no error
                                          in the program's own code
    test_memory.py sanitized <program>    a build with AddressSanitizer and UBSan: no report,
                                          and the framework's leak detector silent
"""

import os
import re
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from test_window import load_artwork, splash_gone  # noqa: E402
from xsession import XSession  # noqa: E402

MODE, PROGRAM = None, None

# Frames that belong to the program rather than to the framework or the system.
OWN_CODE = re.compile(r"\b(GUI::|OrvelDownloaderApplication|MainWindow|placeContentExactly)")


def start_and_close(argv, env=None, timeout=180):
    """Starts argv, waits for its window and the splash to go, closes it; returns the
    exit status and everything it printed."""
    session = XSession(None, extra_env=env or {})
    try:
        app = session.launch(argv)
        app.wait_for_window(timeout=timeout)
        # Through the splash's fading, painting at each step, to the final picture.
        artwork = load_artwork()
        app.wait_for_final_picture(lambda pixels: splash_gone(pixels, artwork), timeout=timeout)
        status = app.close_and_wait(timeout=timeout)
        return status, app.output()
    finally:
        session.close()


class MemoryCheck(unittest.TestCase):
    def test_start_and_close_is_clean(self):
        if MODE == "valgrind":
            self.check_under_valgrind()
        else:
            self.check_sanitized_build()

    def check_under_valgrind(self):
        with tempfile.TemporaryDirectory() as folder:
            log = os.path.join(folder, "memcheck.log")
            status, output = start_and_close(
                ["valgrind", "--tool=memcheck", "--leak-check=full", "--num-callers=30",
                 "--show-leak-kinds=definite,indirect", f"--log-file={log}", PROGRAM])
            with open(log) as f:
                report = f.read()

        self.assertEqual(status, 0, output)
        for kind in ("definitely", "indirectly"):
            lost = re.search(rf"{kind} lost: ([\d,]+) bytes", report)
            self.assertTrue(lost is None or lost.group(1) == "0", f"{kind} lost:\n{report[-4000:]}")

        # An error report is a block of lines from its title to a blank line.
        blocks = re.split(r"\n==\d+== \n", report)
        own = [b for b in blocks if OWN_CODE.search(b) and not re.search(r"(lost|reachable) in loss", b)]
        self.assertEqual(own, [], "errors in the program's own code")

    def check_sanitized_build(self):
        status, output = start_and_close(
            [PROGRAM], env={"ASAN_OPTIONS": "detect_leaks=1:abort_on_error=0",
                            "UBSAN_OPTIONS": "print_stacktrace=1",
                            "LSAN_OPTIONS": "suppressions=" + os.path.join(
                                os.path.dirname(os.path.abspath(__file__)), "lsan.supp")})
        self.assertEqual(status, 0, output)
        for sign in ("AddressSanitizer", "LeakSanitizer", "runtime error:", "Leaked objects detected"):
            self.assertNotIn(sign, output)


if __name__ == "__main__":
    MODE = sys.argv.pop(1)
    PROGRAM = os.path.abspath(sys.argv.pop(1))
    unittest.main(verbosity=2)
