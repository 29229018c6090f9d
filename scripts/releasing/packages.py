"""Debian's package database, as the release reads it: which version of a package is
installed, and which packages hold a file."""

import os
import re
import subprocess

# Debian's own, whatever PATH holds.
DPKG_QUERY = "/usr/bin/dpkg-query"


def installed_versions(packages):
    """{package: version} of installed Debian packages, read as the build reads them; None for
    one that is not installed."""
    result = subprocess.run([DPKG_QUERY, "-W", "-f=${Package}:${Architecture} ${db:Status-Abbrev} ${Version}\\n",
                             *packages], capture_output=True, text=True)
    found = {}
    for line in result.stdout.splitlines():
        # A package known only by name (removed, or half-installed) has no version.
        name, status, version = (line.split(maxsplit=2) + ["", ""])[:3]
        if status == "ii" and version:
            found[name] = version
    versions = {}
    for package in packages:
        qualified = [v for n, v in found.items() if n == package or n.split(":")[0] == package]
        versions[package] = qualified[0] if len(set(qualified)) == 1 else None
    return versions


def owning_packages(files, skip):
    """The Debian packages that hold <files>, leaving out those under the folders <skip>."""
    wanted = sorted(f for f in files if not any(f == s or f.startswith(s + os.sep) for s in skip))
    packages = set()
    for at in range(0, len(wanted), 500):
        batch = wanted[at:at + 500]
        # dpkg knows a file under /usr by the path its package lists, which with the merged
        # /usr may be the one without /usr.
        batch += [f[4:] for f in batch if f.startswith("/usr/")]
        output = subprocess.run([DPKG_QUERY, "-S", *batch], capture_output=True, text=True).stdout
        for line in output.splitlines():
            match = re.match(r"([^:/ ]+(?::[a-z0-9]+)?(?:, [^:/ ]+(?::[a-z0-9]+)?)*): /", line)
            if match and not line.startswith("diversion"):
                packages.update(p.strip() for p in match.group(1).split(","))
    return packages
