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
from an export of the commit (build-release/), configured from scratch in Release, with no
setting from the command line and only an allowlist of the environment (releasing/builds.py).
dist/ is replaced only once the new release is complete, keeping dist/macos/; one run at a
time holds dist.lock. The same commit gives the same bytes: every time is the commit's time
(SOURCE_DATE_EPOCH), the checkout's path is mapped out of the programs, and archive entries have
a fixed order, time, owner and mode.

    release.py --rebuild    in an unpacked source archive: builds both programs as the release
                            did, on the archive's framework modules, without git or apt-get
                            source, into dist/ (`./dev rebuild`), once the installed packages
                            are those SOURCES.txt records (or ORVEL_REBUILD_ANY_VERSIONS=1)

Signing (see signing_setup): a key set-up in ORVEL_SIGN_* variables, and a time-stamp server
or the explicit ORVEL_SIGN_TIMESTAMP_URL=none. It is tried on a small program before anything
is built, so a wrong password or an unreachable server stops the release at once.
"""

import getpass
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile

# The parts, one concern each; their names are this module's too, as the tests use them.
from releasing import common, dist, sources
from releasing.artwork_check import check_sample_artwork
from releasing.archives import (Entries, customer_values, fill_template, program_archives,
                                write_tar_gz, write_zip)
from releasing.builds import (PASSED_VARIABLES, TARGET, Builds, build, build_both, build_environment,
                              check_effective_settings, export_commit, program_file, run_build_step, strip)
from releasing.common import DEBIAN_SOURCE, MINGW_CC, SETTINGS_FILE, ReleaseError, cache_value, git, run
from releasing.dist import check_dist_replaceable, release_lock, replace_dist, write_dist
from releasing.settings import read_settings, read_settings_json
from releasing.sources import (PIN_VARIABLES, SIGNING_TOOLS, TOOLS, build_inputs, built_versions, check_pins_used,
                               compiled_modules, debian_source_files, fetch_zlib_source, installed_versions,
                               module_version, owning_packages, package_differences, parse_recorded_packages,
                               pinned_sources, recorded_packages, source_entries)


#===============================================================================
# Signing
from releasing.signing import (  # noqa: E402
    SETUPS, SIGN_PREFIX, SIGN_VARIABLES, SigningSetup, ask_password, check_before_building, check_signed,
    osslsigncode_argv, sign, sign_program, signature_line, signing_environment, signing_setup,
    take_signing_variables, try_signing)


#===============================================================================
def check_version_tag(version, commit):
    tag = f"v{version}"
    if git("tag", "--list", tag):
        tagged = git("rev-parse", f"{tag}^{{commit}}")
        if tagged != commit:
            raise ReleaseError(f"the tag {tag} is on commit {tagged}, not on this one: version {version} "
                               f"has been released as another program. Raise ORVEL_VERSION in {SETTINGS_FILE}")


def release():
    with release_lock():
        _release()


def _release():
    setup = signing_setup(take_signing_variables(os.environ))
    if git("status", "--porcelain", "--untracked-files=no"):
        raise ReleaseError("the checkout has uncommitted changes; a release is made from a commit")
    settings = read_settings(os.path.join(common.ROOT, SETTINGS_FILE))
    name, version = settings["ORVEL_PROJECT_NAME"], settings["ORVEL_VERSION"]
    top = f"{name}-{version}"
    commit = git("rev-parse", "HEAD")
    epoch = int(git("log", "-1", "--format=%ct", commit))
    check_version_tag(version, commit)
    check_sample_artwork(common.ROOT, settings, os.environ)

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


# Set to 1, a rebuild goes on with installed packages other than the recorded ones.
ANY_VERSIONS = "ORVEL_REBUILD_ANY_VERSIONS"


def check_rebuild_packages(sources_text, environ):
    """Stops a rebuild whose installed packages differ from those SOURCES.txt records, naming
    each, unless <environ> says to go on anyway."""
    recorded = {p: v for p, v in parse_recorded_packages(sources_text).items() if p not in SIGNING_TOOLS}
    differences = package_differences(recorded, installed_versions(sorted(recorded)))
    if not differences:
        return
    text = ("the installed packages are not those the release was built with, so the programs may "
            "differ from the released ones:\n" + "\n".join(differences))
    if environ.get(ANY_VERSIONS) == "1":
        print(f"release: {text}\nbuilding anyway ({ANY_VERSIONS}=1)", file=sys.stderr, flush=True)
        return
    raise ReleaseError(f"{text}\nInstall those versions (Debian's snapshot archive has every one), or "
                       f"set {ANY_VERSIONS}=1 to rebuild with these")


def archived_modules(root):
    """The framework's modules a source archive carries."""
    third_party = os.path.join(root, "third-party")
    found = [n for n in sorted(os.listdir(third_party)) if re.fullmatch(r"juce-[0-9.]+-modules", n)]
    if len(found) != 1:
        raise ReleaseError(f"third-party/ holds {len(found)} folders of the framework's modules, not one")
    return os.path.join(third_party, found[0])


def rebuild():
    with release_lock():
        _rebuild()


def _rebuild():
    """Both programs from an unpacked source archive, as the release built them."""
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
    settings = read_settings(os.path.join(common.ROOT, SETTINGS_FILE))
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
    print(f"Wrote {os.path.relpath(common.DIST)}/ with the two program archives, unsigned. Their SHA256SUMS "
          "match the release's, or, for a signed release, the .exe matches the released one after "
          "`osslsigncode remove-signature`." + "".join(f" Kept dist/{n}/ as it was." for n in kept))


def _terminate(signum, frame):
    # Unwinds like Ctrl-C: children are stopped, temporary files and dist.partial/ removed.
    raise SystemExit(128 + signum)


def main(argv):
    signal.signal(signal.SIGTERM, _terminate)
    signal.signal(signal.SIGHUP, _terminate)
    try:
        if argv == ["--rebuild"]:
            rebuild()
        elif argv == []:
            release()
        else:
            sys.exit("usage: release.py [--rebuild]")
    except ReleaseError as e:
        sys.exit(f"release: {e}")
    except subprocess.CalledProcessError as e:
        sys.exit(f"release: {' '.join(map(str, e.cmd))} failed with status {e.returncode}")
    except KeyboardInterrupt:
        sys.exit("release: interrupted; dist/ is as it was")


if __name__ == "__main__":
    main(sys.argv[1:])
