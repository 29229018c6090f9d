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
from releasing.archives import (LINUX_RUNTIME, Entries, customer_values, fill_template, program_archives,
                                write_tar_gz, write_zip)
from releasing.builds import (PASSED_VARIABLES, TARGET, Builds, build, build_both, build_environment,
                              check_effective_settings, export_commit, program_file, run_build_step, strip)
from releasing.common import DEBIAN_SOURCE, MINGW_CC, SETTINGS_FILE, ReleaseError, cache_value, git, run
from releasing.dist import check_dist_replaceable, release_lock, replace_dist, write_dist
from releasing.settings import SETTINGS, parse_settings, read_settings
from releasing.sources import (PIN_VARIABLES, SIGNING_TOOLS, TOOLS, build_inputs, built_versions, check_pins_used,
                               compiled_modules, debian_source_files, fetch_zlib_source, installed_versions,
                               module_version, owning_packages, package_differences, parse_recorded_packages,
                               pinned_sources, recorded_packages, source_entries)


#===============================================================================
# Signing

SIGN_PREFIX = "ORVEL_SIGN_"
SIGN_VARIABLES = ["ORVEL_SIGN_PKCS12", "ORVEL_SIGN_CERTS", "ORVEL_SIGN_KEY", "ORVEL_SIGN_PKCS11_MODULE",
                  "ORVEL_SIGN_PASSWORD", "ORVEL_SIGN_TIMESTAMP_URL"]
SETUPS = """set one key set-up:
  ORVEL_SIGN_PKCS12=<file.pfx>                                      a PKCS#12 file
  ORVEL_SIGN_CERTS=<chain.pem> ORVEL_SIGN_KEY=<key.pem>             a PEM key and its certificate chain
  ORVEL_SIGN_PKCS11_MODULE=<module.so> ORVEL_SIGN_KEY=<pkcs11: URI> ORVEL_SIGN_CERTS=<chain.pem>
                                                                    a key on a token
and ORVEL_SIGN_TIMESTAMP_URL=<RFC 3161 server> (or none), with ORVEL_SIGN_PASSWORD if the key has one"""


class SigningSetup:
    """A complete key set-up: osslsigncode's key options, the time-stamp server (None for
    none) and whether a password is given or may be asked for."""

    def __init__(self, kind, key_arguments, timestamp_url, password, ask_password):
        self.kind = kind
        self.key_arguments = key_arguments
        self.timestamp_url = timestamp_url
        self.password = password
        self.ask_password = ask_password


def signing_setup(env, isfile=os.path.isfile):
    """The set-up named by the ORVEL_SIGN_* variables of <env>, or None when none is set. Any
    variable that does not make one complete set-up is an error naming it."""
    given = {k: v for k, v in env.items() if k.startswith(SIGN_PREFIX)}
    for name in sorted(given):
        if name not in SIGN_VARIABLES:
            raise ReleaseError(f"signing: {name} is not a signing setting; {SETUPS}")
        if given[name] == "":
            raise ReleaseError(f"signing: {name} is set but empty; unset it or give it a value")
    if not given:
        return None

    pkcs12, certs, key = given.get("ORVEL_SIGN_PKCS12"), given.get("ORVEL_SIGN_CERTS"), given.get("ORVEL_SIGN_KEY")
    module = given.get("ORVEL_SIGN_PKCS11_MODULE")
    if not (pkcs12 or certs or key or module):
        name = sorted(given)[0]
        raise ReleaseError(f"signing: {name} is set but no key is; {SETUPS}")
    if pkcs12:
        others = [n for n in ("ORVEL_SIGN_CERTS", "ORVEL_SIGN_KEY", "ORVEL_SIGN_PKCS11_MODULE") if n in given]
        if others:
            raise ReleaseError(f"signing: ORVEL_SIGN_PKCS12 and {' and '.join(others)} are two set-ups at once; "
                               "set either a PKCS#12 file or a key and its chain")
        kind, files, key_arguments = "pkcs12", {"ORVEL_SIGN_PKCS12": pkcs12}, ["-pkcs12", pkcs12]
    else:
        for needed in ("ORVEL_SIGN_CERTS", "ORVEL_SIGN_KEY"):
            if needed not in given:
                present = [n for n in ("ORVEL_SIGN_CERTS", "ORVEL_SIGN_KEY", "ORVEL_SIGN_PKCS11_MODULE")
                           if n in given]
                raise ReleaseError(f"signing: {' and '.join(present)} set, but {needed} is not; {SETUPS}")
        if module:
            kind = "pkcs11"
            files = {"ORVEL_SIGN_PKCS11_MODULE": module, "ORVEL_SIGN_CERTS": certs}
            key_arguments = ["-pkcs11module", module, "-certs", certs, "-key", key]
            if not key.startswith("pkcs11:"):
                raise ReleaseError(f"signing: with ORVEL_SIGN_PKCS11_MODULE, ORVEL_SIGN_KEY must be a "
                                   f"pkcs11: URI of the key on the token, not {key}")
        else:
            kind = "pem"
            files = {"ORVEL_SIGN_CERTS": certs, "ORVEL_SIGN_KEY": key}
            key_arguments = ["-certs", certs, "-key", key]
    for name, path in files.items():
        if not isfile(path):
            raise ReleaseError(f"signing: {name} names {path}, which does not exist")

    timestamp_url = given.get("ORVEL_SIGN_TIMESTAMP_URL")
    if timestamp_url is None:
        raise ReleaseError("signing: ORVEL_SIGN_TIMESTAMP_URL is not set. Give your certificate authority's "
                           "RFC 3161 time-stamp server, so that the signature stays valid after the "
                           "certificate expires, or ORVEL_SIGN_TIMESTAMP_URL=none to sign without one")
    if timestamp_url == "none":
        timestamp_url = None
    elif not re.fullmatch(r"https?://[^\s\"'\\]+", timestamp_url):
        raise ReleaseError(f"signing: ORVEL_SIGN_TIMESTAMP_URL is {timestamp_url!r}, not an http:// or "
                           "https:// address (or none)")

    password = given.get("ORVEL_SIGN_PASSWORD")
    # A PEM key without a passphrase needs none; PKCS#12 files and tokens usually do.
    ask = password is None and (kind != "pem" or _pem_is_encrypted(key))
    return SigningSetup(kind, key_arguments, timestamp_url, password, ask)


def _pem_is_encrypted(path):
    try:
        with open(path, "rb") as f:
            return b"ENCRYPTED" in f.read(4096)
    except OSError:
        return False


def ask_password(setup, stdin=sys.stdin):
    """Asks a user at a terminal for a password the environment does not give."""
    if setup.ask_password and stdin.isatty():
        what = {"pkcs12": "the PKCS#12 file's password", "pem": "the key's passphrase",
                "pkcs11": "the token's PIN"}[setup.kind]
        setup.password = getpass.getpass(f"Signing: {what} (empty for none): ") or None
    setup.ask_password = False


def osslsigncode_argv(setup, name, url, epoch, unsigned, signed, password_path):
    argv = ["osslsigncode", "sign", *setup.key_arguments, "-h", "sha256", "-n", name, "-i", url]
    if password_path:
        argv += ["-readpass", password_path]
    if setup.timestamp_url:
        argv += ["-ts", setup.timestamp_url]
    else:
        # Without a time stamp a signature carries its signing time; the commit's keeps it
        # reproducible.
        argv += ["-time", str(epoch)]
    return argv + ["-in", unsigned, "-out", signed]


def signing_environment():
    """The environment of osslsigncode and of the builds: none of the signing settings."""
    return {k: v for k, v in os.environ.items() if not k.startswith("ORVEL_")}


def sign(setup, unsigned, signed, name, url, epoch):
    """Signs <unsigned> into <signed>. The password goes through a pipe, which exists only
    while osslsigncode runs and nowhere on disk."""
    read_end = None
    try:
        if setup.password:
            read_end, write_end = os.pipe()
            with os.fdopen(write_end, "wb") as w:
                w.write(setup.password.encode())
        argv = osslsigncode_argv(setup, name, url, epoch, unsigned, signed,
                                 f"/dev/fd/{read_end}" if read_end is not None else None)
        result = subprocess.run(argv, capture_output=True, text=True, env=signing_environment(),
                                pass_fds=[read_end] if read_end is not None else [])
    finally:
        if read_end is not None:
            os.close(read_end)
    if result.returncode != 0 or not os.path.isfile(signed):
        output = (result.stdout + result.stderr).strip()
        if (re.search(r"(?i)wrong password|mac verify failure|bad decrypt", output)
                or re.search(r"\bPIN\b", output)):
            cause = "wrong password: ORVEL_SIGN_PASSWORD does not open the key"
        elif setup.timestamp_url and re.search(r"(?i)connect|resolv|time-?stamp|http", output):
            cause = f"the time-stamp server {setup.timestamp_url} could not be reached or refused"
        else:
            cause = "osslsigncode could not sign with the key given"
        raise ReleaseError(f"signing failed: {cause}\nosslsigncode said:\n{output}")


def signer_subject(signed):
    """The subject of the signer's certificate, as osslsigncode reports it."""
    result = subprocess.run(["osslsigncode", "verify", "-in", signed], capture_output=True, text=True)
    match = re.search(r"Signer #0:\s*\n\s*Subject: *(.+)", result.stdout)
    if not match:
        raise ReleaseError(f"signing: no signer found in the signed program\n{result.stdout}{result.stderr}")
    return match.group(1).strip()


def signature_line(subject, setup):
    if subject is None:
        return "unsigned"
    return f"signed by {subject}, time stamp {setup.timestamp_url or 'none'}"


def try_signing(setup, name, url, epoch):
    """Signs a small program made here, before anything is built, so that a wrong password or
    an unreachable time-stamp server stops the release at once; gives the signer's subject."""
    work = tempfile.mkdtemp(prefix="orvel-sign-")
    try:
        source, unsigned, signed = (os.path.join(work, n) for n in ("trial.c", "trial.exe", "signed.exe"))
        with open(source, "w") as f:
            f.write("int main(void) { return 0; }\n")
        run([MINGW_CC, "-s", "-o", unsigned, source], capture_output=True)
        sign(setup, unsigned, signed, name, url, epoch)
        return signer_subject(signed)
    finally:
        shutil.rmtree(work, ignore_errors=True)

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
    if git("status", "--porcelain", "--untracked-files=no"):
        raise ReleaseError("the checkout has uncommitted changes; a release is made from a commit")
    settings = read_settings(os.path.join(common.ROOT, SETTINGS_FILE))
    name, version = settings["ORVEL_PROJECT_NAME"], settings["ORVEL_VERSION"]
    top = f"{name}-{version}"
    commit = git("rev-parse", "HEAD")
    epoch = int(git("log", "-1", "--format=%ct", commit))
    check_version_tag(version, commit)

    setup = signing_setup(os.environ)
    subject = None
    if setup:
        ask_password(setup)
        subject = try_signing(setup, name, settings["ORVEL_MAKER_PAGE_URL"], epoch)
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

        def sign_exe(exe):
            if not setup:
                return exe
            signed = os.path.join(work, "signed.exe")
            sign(setup, exe, signed, name, settings["ORVEL_MAKER_PAGE_URL"], epoch)
            if signer_subject(signed) != subject:
                raise ReleaseError("signing: the program was signed by another certificate than the trial")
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
