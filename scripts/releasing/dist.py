"""dist/: replaced as a whole, and only by a complete release."""

import hashlib
import os
import shutil

from . import common
from .common import ReleaseError


def check_dist_replaceable():
    """Stops before any build when dist/ could not be replaced at the end."""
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
    try:
        os.rename(common.DIST, common.OLD_DIST)
    except OSError as e:
        raise ReleaseError(f"dist/ cannot be replaced ({e.strerror}); nothing was built")
    os.rename(common.OLD_DIST, common.DIST)


def replace_dist(staging):
    """Puts the complete release in place of dist/; the old one goes only once the new one is there."""
    had_dist = os.path.lexists(common.DIST)
    if had_dist:
        os.rename(common.DIST, common.OLD_DIST)
    try:
        os.rename(staging, common.DIST)
    except OSError:
        if had_dist:
            os.rename(common.OLD_DIST, common.DIST)
        raise
    if had_dist:
        shutil.rmtree(common.OLD_DIST, ignore_errors=True)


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
