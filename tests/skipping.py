"""How a test file tells CTest that this machine could not run all of it: a case that cannot
run here (it needs root, a mount namespace, a browser-free machine) calls cannot_run_here(),
and main() then ends the file with SKIPPED once nothing has failed. tests/CMakeLists.txt gives
those tests SKIP_RETURN_CODE 77, so ctest says "Skipped" instead of "Passed".

A case that does not apply to one variant of a test (the Windows program under Wine, a
session without a window manager) is an ordinary skip: that variant has run in full."""

import sys
import unittest

SKIPPED = 77

_cannot_run = []


def cannot_run_here(reason):
    """Skips the running case, and makes the whole file count as skipped."""
    _cannot_run.append(reason)
    raise unittest.SkipTest(reason)


def skip_all(reason):
    """Ends a file none of whose cases can run here."""
    print(f"skipped: {reason}", file=sys.stderr)
    sys.exit(SKIPPED)


def main(**options):
    """unittest.main, with status SKIPPED when a case could not run here and none failed."""
    result = unittest.main(exit=False, **options).result
    if not result.wasSuccessful():
        sys.exit(1)
    if _cannot_run:
        print("\nskipped here: " + "; ".join(sorted(set(_cannot_run))), file=sys.stderr)
        sys.exit(SKIPPED)
    sys.exit(0)
