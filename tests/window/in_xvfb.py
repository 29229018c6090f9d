"""Runs a program, with its arguments, in a private Xvfb with no window manager, and exits
with its status: for in-process tests that need an X server.

    in_xvfb.py <program> [arguments]"""

import subprocess
import sys

from xsession import XSession


def main():
    session = XSession(None)
    # Any desktop has this atom; without it the framework's window calls fail.
    session.atom("WM_STATE")
    session.x.sync()
    try:
        status = subprocess.run(sys.argv[1:], env=session.env, timeout=300).returncode
    finally:
        session.close()
    sys.exit(status)


if __name__ == "__main__":
    main()
