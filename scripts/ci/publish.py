#!/usr/bin/env python3
"""CI's last step on a tag (`./dev ci publish`): the release files of the Linux job and the macOS
job, downloaded into <folder>/release and <folder>/macos, become one draft release.

It checks that the tag (GITHUB_REF_NAME) is v<ORVEL_VERSION> of the committed settings, that each
folder holds exactly the files its command makes (scripts/ci/release_files.py) and that each
folder's own sums hold, writes one SHA256SUMS over all files, and makes a draft release of the
tag with `gh` (GH_TOKEN, GITHUB_REPOSITORY), which the maker reads over and publishes.

    publish.py <folder> [--no-release]
"""

import hashlib
import os
import shutil
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
PROJECT = os.path.normpath(os.path.join(HERE, "..", ".."))
sys.path.insert(0, os.path.join(PROJECT, "scripts"))
sys.path.insert(0, HERE)
from releasing.settings import read_settings  # noqa: E402
import release_files  # noqa: E402


class PublishError(Exception):
    pass


def sha256(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


def check_sums(folder, sums_file):
    """The sums a job wrote over its own files still hold after the upload and download."""
    with open(os.path.join(folder, sums_file)) as f:
        for line in f:
            digest, name = line.rstrip("\n").split("  ", 1)
            if sha256(os.path.join(folder, name)) != digest:
                raise PublishError(f"{name} does not match {sums_file}: it changed on its way here")


def check_folder(folder, expected, sums_file):
    found = sorted(os.listdir(folder)) if os.path.isdir(folder) else []
    if found != expected:
        missing = sorted(set(expected) - set(found))
        extra = sorted(set(found) - set(expected))
        raise PublishError(f"{os.path.basename(folder)}/ does not hold exactly the expected files"
                           + (f"; missing: {', '.join(missing)}" if missing else "")
                           + (f"; not expected: {', '.join(extra)}" if extra else ""))
    check_sums(folder, sums_file)


def gather(folder, settings, tag):
    """The draft release's files in <folder>/publish, checked."""
    version = settings["ORVEL_VERSION"]
    if tag != f"v{version}":
        raise PublishError(f"the tag {tag!r} is not v{version}, the version in settings.cmake: tag the "
                           f"commit whose ORVEL_VERSION it names")
    check_folder(os.path.join(folder, "release"), release_files.release_files(settings), "SHA256SUMS")
    check_folder(os.path.join(folder, "macos"), release_files.mac_files(settings), "SHA256SUMS-macos")

    out = os.path.join(folder, "publish")
    shutil.rmtree(out, ignore_errors=True)
    os.makedirs(out)
    for part in ("release", "macos"):
        for name in os.listdir(os.path.join(folder, part)):
            if not name.startswith("SHA256SUMS"):
                shutil.copy(os.path.join(folder, part, name), os.path.join(out, name))
    names = sorted(os.listdir(out))
    with open(os.path.join(out, "SHA256SUMS"), "w") as f:
        for name in names:
            f.write(f"{sha256(os.path.join(out, name))}  {name}\n")
    if sorted(os.listdir(out)) != release_files.published_files(settings):
        raise PublishError("the draft release's files are not the expected ones")
    return out


def main(argv):
    folder = argv[1]
    settings = read_settings(os.path.join(PROJECT, "settings.cmake"))
    tag = os.environ.get("GITHUB_REF_NAME", "")
    out = gather(folder, settings, tag)
    with open(os.path.join(out, "SIGNATURE")) as f:
        signature = f.read().strip()
    print(f"publish: {tag}: {', '.join(sorted(os.listdir(out)))}; Windows program {signature}")
    if "--no-release" in argv:
        return
    notes = (f"{settings['ORVEL_PROJECT_NAME']} {settings['ORVEL_VERSION']}.\n\n"
             f"Windows program: {signature}. SHA256SUMS lists every file; check with `sha256sum -c SHA256SUMS`.\n")
    subprocess.run(["gh", "release", "create", tag, "--draft", "--verify-tag", "--title",
                    f"{settings['ORVEL_PROJECT_NAME']} {settings['ORVEL_VERSION']}", "--notes", notes,
                    "--repo", os.environ["GITHUB_REPOSITORY"],
                    *[os.path.join(out, name) for name in sorted(os.listdir(out))]], check=True)


if __name__ == "__main__":
    try:
        main(sys.argv)
    except PublishError as error:
        print(f"publish: {error}", file=sys.stderr)
        sys.exit(1)
