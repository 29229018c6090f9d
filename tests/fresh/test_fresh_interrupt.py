"""`./dev fresh` interrupted while a step runs in its root: Ctrl-C (SIGINT to the foreground
process group) and SIGTERM (what a CI cancel sends) end it within seconds, with every process
the step started, a daemon among them, and with no build-fresh/ left behind. Asked for
Debian 13, its root takes that release's suites from the machine's archive; a release it does not
know is refused before anything is made.

    test_fresh_interrupt.py <project folder> [unittest arguments]

The script runs from a copy of the project's scripts/ in a folder of its own, with a stand-in
root (the machine's bash and coreutils, no debootstrap) and a stand-in start step that starts
a daemon, as Xvfb and wineserver are, and a child, and waits. It needs root, as the script does."""

import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest

PROJECT = None

STAND_IN_STEP = """#!/bin/bash
setsid sleep 600 < /dev/null > /dev/null 2>&1 &
sleep 600 &
: > /project/step-started
wait
"""


def processes_in(root):
    """The processes whose root directory is the given one. Compared as files, not by the link's
    text: seen from inside another chroot (the test run in a fresh root), a process's root in a
    mount namespace of its own reads as a path from the machine's root."""
    wanted = os.stat(root)
    found = []
    for pid in os.listdir("/proc"):
        if pid.isdigit():
            try:
                st = os.stat(f"/proc/{pid}/root")
                if (st.st_dev, st.st_ino) == (wanted.st_dev, wanted.st_ino):
                    found.append(int(pid))
            except OSError:
                pass
    return found


def alive(pids):
    """Those of the processes that still run (a zombie has ended)."""
    running = []
    for pid in pids:
        try:
            with open(f"/proc/{pid}/stat") as f:
                if f.read().rsplit(")", 1)[1].split()[0] != "Z":
                    running.append(pid)
        except OSError:
            pass
    return running


def wait_for(condition, seconds):
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        if condition():
            return True
        time.sleep(0.1)
    return condition()


class Interrupted(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="orvel-fresh-")
        os.mkdir(os.path.join(self.dir, "scripts"))
        shutil.copy(os.path.join(PROJECT, "scripts", "fresh-root.sh"), os.path.join(self.dir, "scripts"))
        with open(os.path.join(self.dir, "stand-in-step.sh"), "w") as f:
            f.write(STAND_IN_STEP)
        self.fresh = os.path.join(self.dir, "build-fresh")
        self.root = os.path.join(self.fresh, "root")
        self.step = []

    def tearDown(self):
        for pid in alive(self.step):
            os.kill(pid, signal.SIGKILL)
        shutil.rmtree(self.dir, ignore_errors=True)

    def interrupt_during_the_start_step(self, send, expected_status, *arguments):
        env = dict(os.environ, ORVEL_FRESH_ROOT_STAND_IN="bash ./stand-in-step.sh")
        # A file, not a pipe: processes left running would hold a pipe open.
        log = open(os.path.join(self.dir, "fresh-root.log"), "w+b")
        self.addCleanup(log.close)
        script = subprocess.Popen(["bash", os.path.join(self.dir, "scripts", "fresh-root.sh"), *arguments], env=env,
                                  stdout=log, stderr=subprocess.STDOUT, start_new_session=True)
        status = None
        started = running = False
        step = self.step = []
        marker = os.path.join(self.root, "project", "step-started")
        try:
            started = wait_for(lambda: os.path.exists(marker), 60)
            if started:
                # the step's shell, the daemon and the child
                running = wait_for(lambda: len(processes_in(self.root)) >= 3, 10)
                step += processes_in(self.root)
                send(script)
                try:
                    status = script.wait(timeout=20)
                except subprocess.TimeoutExpired:
                    pass
        finally:
            if script.poll() is None:
                os.killpg(script.pid, signal.SIGKILL)
                script.wait()
            log.seek(0)
            output = log.read().decode(errors="replace")

        self.assertTrue(started and running, "the stand-in step did not start:\n" + output)
        self.assertIsNotNone(status, "the script was still running 20 s after the signal:\n" + output)
        self.assertEqual(status, expected_status, output)
        self.assertEqual(alive(step), [], "processes of the step are still running")
        self.assertFalse(os.path.exists(self.fresh), "build-fresh/ is left behind")

    def test_ctrl_c_ends_it(self):
        self.interrupt_during_the_start_step(lambda p: os.killpg(p.pid, signal.SIGINT), 130)

    def test_sigterm_ends_it(self):
        self.interrupt_during_the_start_step(lambda p: p.send_signal(signal.SIGTERM), 143)

    def test_debian_13_takes_its_own_suites_from_the_machine_s_archive(self):
        seen = {}

        def look_then_stop(script):
            folder = os.path.join(self.root, "etc", "apt", "sources.list.d")
            seen["files"] = sorted(os.listdir(folder))
            with open(os.path.join(folder, "debian.sources")) as f:
                seen["sources"] = f.read()
            script.send_signal(signal.SIGTERM)

        self.interrupt_during_the_start_step(look_then_stop, 143, "trixie")
        archive = subprocess.run(["bash", os.path.join(self.dir, "scripts", "fresh-root.sh"), "--print-archive"],
                                 capture_output=True, text=True, check=True).stdout.strip()
        self.assertEqual(seen["files"], ["debian.sources"])
        for line in (f"URIs: {archive}", "Suites: trixie trixie-updates", "Types: deb"):
            self.assertIn(line + "\n", seen["sources"])

    def test_a_release_it_does_not_know_is_refused_before_anything_is_made(self):
        result = subprocess.run(["bash", os.path.join(self.dir, "scripts", "fresh-root.sh"), "sid"],
                                capture_output=True, text=True,
                                env=dict(os.environ, ORVEL_FRESH_ROOT_STAND_IN="bash ./stand-in-step.sh"))
        self.assertEqual(result.returncode, 2, result.stderr)
        self.assertIn("usage: ./dev fresh [bookworm | trixie]", result.stderr)
        self.assertFalse(os.path.exists(self.fresh))


if __name__ == "__main__":
    PROJECT = os.path.abspath(sys.argv.pop(1))
    sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
    import skipping
    if os.geteuid() != 0:
        skipping.skip_all("makes namespaces and a chroot: run as root")
    skipping.main(verbosity=2)
