#!/usr/bin/python3
"""Makes the release of the checked-out commit in dist/:

    <name>-<version>-windows-x64.zip      the stripped .exe, LICENSE.txt, THIRD-PARTY-NOTICES.txt, README.txt
    <name>-<version>-linux-x86_64.tar.gz  the stripped program, its README.txt, desktop entry and icon,
                                          LICENSE, font-licence.txt, THIRD-PARTY-NOTICES.txt
    <name>-<version>-source.tar.gz        the project at this commit, the framework's modules as compiled
                                          in, and the Debian source packages the Windows build compiles
    SHA256SUMS                            over the three archives, for `sha256sum -c`
    SIGNATURE                             who signed the .exe, or "unsigned"

Run through `./dev release`, which installs what is needed first. Both programs are built
from an export of the commit (build-release/), whose own settings and reader they use,
configured from scratch in Release with Debian's tools, with no setting from the command line
and only an allowlist of the environment (releasing/builds.py).
dist/ is replaced only once the new release is complete, keeping dist/macos/; one run at a
time holds dist.lock. The same commit gives the same bytes: every time is the commit's time
(SOURCE_DATE_EPOCH), the checkout's path is mapped out of the programs, and archive entries have
a fixed order, time, owner and mode.

    release.py --rebuild <SHA256SUMS>
                            in an unpacked source archive: builds both programs as the release
                            did, on the archive's framework modules, without git or apt-get
                            source, into dist/ (`./dev rebuild`), once the installed packages
                            are those SOURCES.txt records (or ORVEL_REBUILD_ANY_VERSIONS=1), and
                            fails unless its archives match the release's SHA256SUMS

Signing (see releasing/signing_settings.py): a key set-up in ORVEL_SIGN_* variables, and a time-stamp server
or the explicit ORVEL_SIGN_TIMESTAMP_URL=none. It is tried on a small program before anything
is built, so a wrong password or an unreachable server stops the release at once.
"""

import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile

from releasing import common
from releasing.artwork_check import check_sample_artwork
from releasing.archives import program_archives, write_tar_gz
from releasing.builds import Builds, build_both, check_effective_settings, export_commit
from releasing.common import DEBIAN_SOURCE, SETTINGS_FILE, ReleaseError, git
from releasing.dist import check_dist_replaceable, release_lock, replace_dist, write_dist
from releasing.rebuild import archived_modules, check_rebuild_packages, compare_with_release
from releasing.settings import read_settings
from releasing.signing import check_before_building, sign_program, signature_line
from releasing.signing_settings import ask_password, signing_setup, take_signing_variables
from releasing.sources import check_pins_used, check_release_framework, fetch_zlib_source, source_entries
from releasing.tags import check_version_tag


def release():
    with release_lock():
        _release()


def _release():
    setup = signing_setup(take_signing_variables(os.environ))
    if git("status", "--porcelain", "--untracked-files=no"):
        raise ReleaseError("the checkout has uncommitted changes; a release is made from a commit")
    commit = git("rev-parse", "HEAD")
    epoch = int(git("log", "-1", "--format=%ct", commit))
    # The commit's settings, read by its own reader, whatever the work tree holds (a settings
    # file changed without git seeing it).
    with tempfile.TemporaryDirectory(prefix="orvel-settings-") as committed:
        export_commit(commit, committed, [SETTINGS_FILE, "scripts/settings_reader.py"])
        settings = read_settings(os.path.join(committed, SETTINGS_FILE), committed)
    name, version = settings["ORVEL_PROJECT_NAME"], settings["ORVEL_VERSION"]
    top = f"{name}-{version}"
    check_version_tag(version, commit)
    check_sample_artwork(common.ROOT, settings, os.environ)
    check_release_framework()

    expected_signer = None
    if setup:
        ask_password(setup)
        expected_signer = check_before_building(setup, name, settings["ORVEL_MAKER_PAGE_URL"], epoch)
    check_dist_replaceable()

    os.makedirs(common.STAGING)
    work = tempfile.mkdtemp(prefix="work-", dir=common.STAGING)
    try:
        zlib_folder = os.path.join(work, "zlib-source")
        fetch_zlib_source(zlib_folder)
        # The commit's files alone, whatever else the checkout holds; the Debian sources come
        # from Debian's archive through apt.
        builds = Builds(common.EXPORT)
        export_commit(commit, builds.source)
        build_both(builds, epoch, "")
        check_effective_settings(builds, settings)
        check_pins_used(builds.windows)

        subject = None

        def sign_exe(exe):
            nonlocal subject
            if not setup:
                return exe
            signed, signer = sign_program(setup, exe, os.path.join(work, "signed.exe"), name,
                                          settings["ORVEL_MAKER_PAGE_URL"], epoch, expected_signer)
            subject = signer.subject
            return signed

        archives = program_archives(settings, epoch, work, sign_exe, builds)
        source = source_entries(top, commit, epoch, settings, builds, zlib_folder)
        archives[f"{top}-source.tar.gz"] = lambda path: write_tar_gz(source, path, epoch)
        line = signature_line(subject, setup)
        write_dist(common.STAGING, archives, {"SIGNATURE": line + "\n"})
        shutil.rmtree(work)
        kept = replace_dist(common.STAGING)
    finally:
        shutil.rmtree(common.STAGING, ignore_errors=True)

    print(f"Wrote {os.path.relpath(common.DIST)}/:")
    for entry in sorted(os.listdir(common.DIST)):
        print(f"  {entry}" + ("/  (kept as it was: ./dev mac wrote it)" if entry in kept else ""))
    print(line)


def rebuild(released_sums):
    with release_lock():
        _rebuild(released_sums)


def _rebuild(released_sums):
    """Both programs from an unpacked source archive, as the release built them, compared with
    the release's SHA256SUMS."""
    sources = os.path.join(common.ROOT, "SOURCES.txt")
    debian_sources = os.path.join(common.ROOT, DEBIAN_SOURCE)
    if not (os.path.isfile(sources) and os.path.isdir(debian_sources)):
        raise ReleaseError("--rebuild works in an unpacked source archive, which has SOURCES.txt "
                           f"and {DEBIAN_SOURCE}/; in a checkout, ./dev release")
    with open(sources, encoding="utf-8") as f:
        sources_text = f.read()
    match = re.search(r"^SOURCE_DATE_EPOCH=(\d+)$", sources_text, re.M)
    if not match:
        raise ReleaseError("SOURCES.txt names no SOURCE_DATE_EPOCH")
    epoch = int(match.group(1))
    settings = read_settings(os.path.join(common.ROOT, SETTINGS_FILE), common.ROOT)
    compare_with_release(released_sums, None)
    check_rebuild_packages(sources_text, os.environ)
    modules = archived_modules(common.ROOT)
    check_dist_replaceable()

    os.makedirs(common.STAGING)
    work = tempfile.mkdtemp(prefix="work-", dir=common.STAGING)
    try:
        builds = Builds(common.ROOT)
        build_both(builds, epoch, debian_sources, modules)
        check_effective_settings(builds, settings)
        write_dist(common.STAGING, program_archives(settings, epoch, work, lambda exe: exe, builds), {})
        shutil.rmtree(work)
        kept = replace_dist(common.STAGING)
    finally:
        shutil.rmtree(common.STAGING, ignore_errors=True)
    print(f"Wrote {os.path.relpath(common.DIST)}/ with the two program archives, unsigned."
          + "".join(f" Kept dist/{n}/ as it was." for n in kept))
    said = compare_with_release(released_sums, common.DIST)
    print(f"They are the release's ({released_sums}):\n" + "\n".join(said))


def _terminate(signum, frame):
    # Unwinds like Ctrl-C: children are stopped, temporary files and dist.partial/ removed.
    raise SystemExit(128 + signum)


def main(argv):
    signal.signal(signal.SIGTERM, _terminate)
    signal.signal(signal.SIGHUP, _terminate)
    try:
        if len(argv) == 2 and argv[0] == "--rebuild":
            rebuild(os.path.abspath(argv[1]))
        elif argv == []:
            release()
        else:
            sys.exit("usage: release.py [--rebuild <the release's SHA256SUMS>]")
    except ReleaseError as e:
        sys.exit(f"release: {e}")
    except subprocess.CalledProcessError as e:
        sys.exit(f"release: {' '.join(map(str, e.cmd))} failed with status {e.returncode}")
    except KeyboardInterrupt:
        sys.exit("release: interrupted; dist/ is as it was")


if __name__ == "__main__":
    main(sys.argv[1:])
