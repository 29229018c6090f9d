"""What a rebuild from a source archive checks: that the installed packages are those SOURCES.txt
records, which framework modules the archive carries, and that what it made is what the release
published, by the release's own SHA256SUMS."""

import hashlib
import os
import re
import subprocess
import sys
import tempfile
import zipfile

from .common import ReleaseError
from . import packages
from .sources import SIGNING_TOOLS, package_differences, parse_recorded_packages

# Set to 1, a rebuild goes on with installed packages other than the recorded ones.
ANY_VERSIONS = "ORVEL_REBUILD_ANY_VERSIONS"
OSSLSIGNCODE = "osslsigncode"


def check_rebuild_packages(sources_text, environ):
    """Stops a rebuild whose installed packages differ from those SOURCES.txt records, naming
    each, unless <environ> says to go on anyway."""
    recorded = {p: v for p, v in parse_recorded_packages(sources_text).items() if p not in SIGNING_TOOLS}
    differences = package_differences(recorded, packages.installed_versions(sorted(recorded)))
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


def read_sums(path):
    """{file name: SHA-256} of a SHA256SUMS file."""
    try:
        with open(path, encoding="utf-8") as f:
            text = f.read()
    except OSError as e:
        raise ReleaseError(f"the release's SHA256SUMS cannot be read: {path} ({e.strerror})")
    sums = {}
    for line in text.splitlines():
        match = re.fullmatch(r"([0-9a-f]{64}) [ *](\S+)", line)
        if not match:
            raise ReleaseError(f"{path} is not a SHA256SUMS file: {line!r}")
        sums[match.group(2)] = match.group(1)
    return sums


def _sha256(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


def _zip_files(path):
    with zipfile.ZipFile(path) as z:
        return {info.filename: z.read(info) for info in z.infolist()}


def _without_signature(exe_bytes):
    with tempfile.TemporaryDirectory() as work:
        signed, unsigned = os.path.join(work, "signed.exe"), os.path.join(work, "unsigned.exe")
        with open(signed, "wb") as f:
            f.write(exe_bytes)
        result = subprocess.run([OSSLSIGNCODE, "remove-signature", "-in", signed, "-out", unsigned],
                                capture_output=True, text=True)
        if result.returncode != 0:
            return None
        with open(unsigned, "rb") as f:
            return f.read()


def compare_with_release(sums_path, rebuilt):
    """Compares each archive of <rebuilt> (the rebuild's dist/) with the release's SHA256SUMS
    at <sums_path>. A signed release's zip differs by its signature: when the released zip lies
    beside SHA256SUMS (and matches it), its files are compared instead, its .exe after
    `osslsigncode remove-signature`. Gives a line for each archive; stops on any difference.
    Without <rebuilt>, only reads SHA256SUMS, so that a rebuild stops before building."""
    released = read_sums(sums_path)
    if rebuilt is None:
        return []
    folder = os.path.dirname(os.path.abspath(sums_path))
    said, wrong = [], []
    for name in sorted(n for n in os.listdir(rebuilt) if n.endswith((".zip", ".tar.gz"))):
        ours = _sha256(os.path.join(rebuilt, name))
        if name not in released:
            wrong.append(f"  {name}: the release's SHA256SUMS does not list it")
        elif released[name] == ours:
            said.append(f"  {name}: the same SHA-256 as the release's, {ours}")
        elif name.endswith(".zip") and os.path.isfile(os.path.join(folder, name)) \
                and _sha256(os.path.join(folder, name)) == released[name]:
            theirs, mine = _zip_files(os.path.join(folder, name)), _zip_files(os.path.join(rebuilt, name))
            exes = [n for n in theirs if n.endswith(".exe")]
            if set(theirs) == set(mine) and len(exes) == 1 and theirs[exes[0]] != mine[exes[0]] \
                    and _without_signature(theirs[exes[0]]) == mine[exes[0]] \
                    and all(theirs[n] == mine[n] for n in theirs if n not in exes):
                said.append(f"  {name}: its files the same as the released zip's, the .exe once its signature "
                            "is removed")
            else:
                wrong.append(f"  {name}: differs from the released zip beside SHA256SUMS, also once the .exe's "
                             "signature is removed")
        else:
            wrong.append(f"  {name}: SHA-256 {ours}, the release's is {released[name]}"
                         + (" (a signed release's zip: put the released zip beside SHA256SUMS to compare its "
                            ".exe without the signature)" if name.endswith(".zip") else ""))
    if not said and not wrong:
        raise ReleaseError("the rebuild made no archive to compare")
    if wrong:
        raise ReleaseError("the rebuild differs from the release:\n" + "\n".join(wrong + said))
    return said
