"""dist/: replaced as a whole, only by a complete release, and never lost; one release or
rebuild at a time."""

import contextlib
import datetime
import fcntl
import hashlib
import os
import re
import shutil
import signal
import socket
import sys

from . import common
from .common import ReleaseError

# What ./dev mac writes into dist/: a release keeps it.
KEPT = ["macos"]

STOPPING_SIGNALS = {signal.SIGINT, signal.SIGTERM, signal.SIGHUP}


@contextlib.contextmanager
def signals_held():
    """Holds Ctrl-C and the stopping signals back while dist/ is between two names; they
    arrive once it has one again."""
    previous = signal.pthread_sigmask(signal.SIG_BLOCK, STOPPING_SIGNALS)
    try:
        yield
    finally:
        signal.pthread_sigmask(signal.SIG_SETMASK, previous)


def say(text):
    print(f"release: {text}", file=sys.stderr, flush=True)


def lock_holder():
    started = datetime.datetime.now(datetime.timezone.utc).strftime("%Y-%m-%d %H:%M:%S UTC")
    return f"pid {os.getpid()} on {socket.gethostname()}, started {started}"


def _pid_runs(pid):
    try:
        os.kill(pid, 0)
    except ProcessLookupError:
        return False
    except PermissionError:
        pass
    return True


@contextlib.contextmanager
def release_lock():
    """One release or rebuild at a time in this folder: dist.lock, held with flock(2) while the
    run lasts, says who holds it. A lock file nobody holds (its run was killed) is taken over."""
    path = common.DIST + ".lock"
    while True:
        try:
            fd = os.open(path, os.O_RDWR | os.O_CREAT, 0o644)
        except OSError as e:
            raise ReleaseError(f"{os.path.relpath(path, common.ROOT)} cannot be made ({e.strerror}); "
                               "a release needs a project folder it can write")
        try:
            fcntl.flock(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
        except BlockingIOError:
            holder = os.read(fd, 4096).decode(errors="replace").strip()
            os.close(fd)
            raise ReleaseError(f"another release or rebuild is running here ({holder or 'it is starting'}; "
                               f"{os.path.relpath(path, common.ROOT)}); wait for it to end")
        try:
            same = os.stat(path).st_ino == os.fstat(fd).st_ino
        except FileNotFoundError:
            same = False
        if same:
            break
        # The run before removed the file between our open and our lock.
        os.close(fd)
    try:
        previous = os.read(fd, 4096).decode(errors="replace").strip()
        if previous:
            holder = re.match(r"pid (\d+) on ([^,]+),", previous)
            gone = holder and holder.group(2) == socket.gethostname() and not _pid_runs(int(holder.group(1)))
            say(f"taking over the lock of a run that was stopped without removing it: {previous}"
                + (", a process that no longer runs" if gone else ""))
        os.ftruncate(fd, 0)
        os.pwrite(fd, (lock_holder() + "\n").encode(), 0)
        yield
    finally:
        with contextlib.suppress(FileNotFoundError):
            os.unlink(path)
        os.close(fd)


def recover():
    """Undoes whatever a run killed outright (SIGKILL, the OOM killer, a power loss) left half
    done in replace_dist, so that the previous release is whole again: a dist.old/ without
    dist/ is dist/ again, and what KEPT had moved into dist.partial/ goes back into dist/. Each
    step is a rename, so a run killed here too leaves a state the next one recovers."""
    with signals_held():
        if os.path.lexists(common.OLD_DIST) and not os.path.lexists(common.DIST):
            os.rename(common.OLD_DIST, common.DIST)
            say("dist.old/ was left without dist/ by a run that was stopped while replacing it; "
                "it is the previous release and is dist/ again")
        if os.path.isdir(common.STAGING) and os.path.isdir(common.DIST) and not os.path.islink(common.DIST):
            for name in KEPT:
                moved = os.path.join(common.STAGING, name)
                if os.path.lexists(moved) and not os.path.lexists(os.path.join(common.DIST, name)):
                    os.rename(moved, os.path.join(common.DIST, name))
                    say(f"dist/{name}/ had been moved into dist.partial/ by a run that was stopped while "
                        "replacing dist/; it is back in dist/")


def check_dist_replaceable():
    """Stops before any build when dist/ could not be replaced at the end. What a stopped run
    left is recovered first (recover)."""
    recover()
    for leftover in (common.STAGING, common.OLD_DIST):
        if os.path.lexists(leftover):
            try:
                shutil.rmtree(leftover)
            except OSError as e:
                raise ReleaseError(f"{os.path.relpath(leftover, common.ROOT)}/ is left from an earlier run and cannot "
                                   f"be removed ({e.strerror}); remove it by hand")
    if not os.path.lexists(common.DIST):
        if not os.access(common.ROOT, os.W_OK | os.X_OK):
            raise ReleaseError("dist/ cannot be written: the project folder is not writable")
        return
    if os.path.islink(common.DIST) or not os.path.isdir(common.DIST):
        raise ReleaseError("dist/ is not a folder; move it away, the release replaces dist/ as a whole")
    # What the end does: rename it away and back.
    with signals_held():
        try:
            os.rename(common.DIST, common.OLD_DIST)
        except OSError as e:
            raise ReleaseError(f"dist/ cannot be replaced ({e.strerror}); nothing was built")
        os.rename(common.OLD_DIST, common.DIST)


def replace_dist(staging):
    """Puts the complete release in place of dist/, keeping what ./dev mac wrote there (KEPT);
    the old one goes only once the new one is there. Gives the names kept.

    Killed outright at any step, it leaves one of these, which recover() makes whole: KEPT
    partly in <staging> (moved back), dist.old/ without dist/ (renamed back), or the new dist/
    beside dist.old/ (removed)."""
    kept = [name for name in KEPT if os.path.lexists(os.path.join(common.DIST, name))]
    moved = []
    with signals_held():
        try:
            for name in kept:
                os.rename(os.path.join(common.DIST, name), os.path.join(staging, name))
                moved.append(name)
            had_dist = os.path.lexists(common.DIST)
            if had_dist:
                os.rename(common.DIST, common.OLD_DIST)
            try:
                os.rename(staging, common.DIST)
            except BaseException:
                if had_dist:
                    os.rename(common.OLD_DIST, common.DIST)
                raise
        except BaseException:
            for name in moved:
                os.rename(os.path.join(staging, name), os.path.join(common.DIST, name))
            raise
    if had_dist:
        shutil.rmtree(common.OLD_DIST, ignore_errors=True)
    return kept


def write_dist(staging, archives, extra_files):
    sums = []
    for archive, write in sorted(archives.items()):
        path = os.path.join(staging, archive)
        write(path)
        with open(path, "rb") as f:
            sums.append(f"{hashlib.sha256(f.read()).hexdigest()}  {archive}\n")
    with open(os.path.join(staging, "SHA256SUMS"), "w") as f:
        f.writelines(sums)
    for name, text in extra_files.items():
        with open(os.path.join(staging, name), "w") as f:
            f.write(text)
