#!/usr/bin/env python3
"""The macOS release of the checked-out commit, made on a Mac by `./dev mac`: configures and
builds OrvelDownloader.app with Xcode from an export of the commit (so that no untracked or
ignored file reaches it) against a JUCE source tree, checks the bundle, signs it
with the maker's Developer ID and the hardened runtime, has Apple notarise it, staples the
ticket, packs it into a disk image (signed, notarised and stapled too; hdiutil tried again while
the disk is busy) and checks both with Gatekeeper. Without a signing identity it makes the same
disk image unsigned, and says so.

Settings, from the environment:
  ORVEL_JUCE_SOURCE_DIR      the JUCE source tree to build with (JUCE 8.0.2 or later)
  ORVEL_MAC_IDENTITY         the signing identity, e.g. "Developer ID Application: Maker (TEAMID)"
  ORVEL_MAC_NOTARY_PROFILE   the notarytool keychain profile (xcrun notarytool store-credentials)
  ORVEL_MAC_KEYCHAIN         optional: the keychain holding both, if not the default one

Writes dist/macos/, a folder of its own that `./dev release` leaves as it is:
<name>-<version>-macos.dmg (the program, LICENSE and a README with the source offer), the
source archive <name>-<version>-macos-source.tar.gz (the project at this commit and the JUCE
tree it was built from) and SHA256SUMS-macos. A version already tagged v<version> on another
commit stops it. dist/macos/ is replaced only once the new one is complete: any failure or
interruption stops it with the cause and leaves the previous dist/macos/ as it was.
"""

import hashlib
import io
import json
import os
import shutil
import subprocess
import sys
import tarfile
import time

SCRIPTS = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, SCRIPTS)
# The settings, the README templates and the version tag, as the release reads them.
from releasing.archives import fill_template  # noqa: E402
from releasing.common import SETTINGS_FILE, ReleaseError  # noqa: E402
from releasing.settings import read_settings  # noqa: E402
from releasing.tags import check_version_tag  # noqa: E402

SOURCE = os.path.normpath(os.path.join(SCRIPTS, ".."))
WORK = os.path.join(SOURCE, "build-mac")
EXPORT = os.path.join(WORK, "source")
BUILD = os.path.join(WORK, "build")
STAGE = os.path.join(WORK, "release")
# Where the previous dist/macos/ waits until the new one is in place.
PREVIOUS = os.path.join(WORK, "previous-dist-macos")
DIST = os.path.join(SOURCE, "dist", "macos")
# hdiutil create fails now and then with "Resource busy" on hosted Macs, where the system still
# holds a volume or the folder for a moment: it is tried again, this many times in all, the
# pause doubling from HDIUTIL_PAUSE seconds.
HDIUTIL_TRIES = 5
HDIUTIL_PAUSE = 2


class Failure(Exception):
    pass


def say(text):
    print(f"mac release: {text}", flush=True)


def run(*command, what=None, capture=False, cwd=SOURCE):
    """Runs a command; stops the release with its output when it fails."""
    result = subprocess.run(command, cwd=cwd, text=True, stdout=subprocess.PIPE if capture else None,
                            stderr=subprocess.STDOUT if capture else None)
    if result.returncode != 0:
        output = f":\n{result.stdout}" if capture and result.stdout else ""
        raise Failure(f"{what or command[0]} failed (status {result.returncode}){output}")
    return result.stdout if capture else None


def settings():
    juce = os.environ.get("ORVEL_JUCE_SOURCE_DIR", "")
    if not juce or not os.path.isfile(os.path.join(juce, "modules", "juce_core", "juce_core.h")):
        raise Failure("set ORVEL_JUCE_SOURCE_DIR to a JUCE source tree (JUCE 8.0.2 or later), "
                      "e.g. a clone of JUCE's repository at its latest 8 release")
    identity = os.environ.get("ORVEL_MAC_IDENTITY", "")
    profile = os.environ.get("ORVEL_MAC_NOTARY_PROFILE", "")
    if identity and not profile:
        raise Failure("ORVEL_MAC_IDENTITY is set but ORVEL_MAC_NOTARY_PROFILE is not: a signed program "
                      "that is not notarised is still refused by Gatekeeper. Set both, or neither for "
                      "an unsigned build.")
    if profile and not identity:
        raise Failure("ORVEL_MAC_NOTARY_PROFILE is set but ORVEL_MAC_IDENTITY is not: only a signed "
                      "program can be notarised.")
    keychain = os.environ.get("ORVEL_MAC_KEYCHAIN", "")
    return os.path.abspath(juce), identity, profile, keychain


def keychain_option(keychain, name="--keychain"):
    return [name, keychain] if keychain else []


def export_commit(project):
    """The commit's files alone, from `git archive`, in EXPORT."""
    os.makedirs(EXPORT)
    with tarfile.open(fileobj=io.BytesIO(project)) as tree:
        tree.extractall(EXPORT)


def build(juce):
    say("configuring with Xcode")
    run("cmake", "-S", EXPORT, "-B", BUILD, "-G", "Xcode", "-DORVEL_BUILD_TESTS=OFF",
        f"-DORVEL_JUCE_SOURCE_DIR={juce}", what="configuring")
    say("building")
    # The program's target, as the configure names it.
    with open(os.path.join(BUILD, "program-target.txt")) as f:
        target = f.read().strip()
    run("cmake", "--build", BUILD, "--config", "Release", "--target", target, what="building")
    with open(os.path.join(BUILD, "macos-bundle-check.json")) as f:
        expected = json.load(f)
    # The bundle is named by the settings; the build says where it is.
    with open(os.path.join(BUILD, "program-path-Release.txt")) as f:
        app = f.read().strip()
    if not app.endswith(".app") or not os.path.isdir(app):
        raise Failure(f"the build made no application bundle at {app}")
    return app, expected


def check_bundle(app, stage):
    run(sys.executable, os.path.join(EXPORT, "scripts", "check_macos_bundle.py"), app, "--expect", os.path.join(BUILD, "macos-bundle-check.json"),
        *(["--notarised"] if stage == "notarised" else ["--signed"] if stage == "signed" else []),
        what=f"the bundle check ({stage})")


def notarise(path, profile, keychain):
    """Submits a zip or disk image and waits for Apple's verdict."""
    say(f"notarising {os.path.basename(path)} (this takes minutes)")
    output = run("xcrun", "notarytool", "submit", path, "--keychain-profile", profile,
                 *keychain_option(keychain), "--wait", "--output-format", "json",
                 what="notarytool submit", capture=True)
    # Progress lines may come before the JSON verdict; the verdict is the last JSON line.
    verdict = None
    for line in reversed(output.strip().splitlines()):
        try:
            verdict = json.loads(line)
            break
        except ValueError:
            continue
    if not isinstance(verdict, dict):
        raise Failure(f"notarytool gave no verdict:\n{output}")
    if verdict.get("status") != "Accepted":
        log = subprocess.run(["xcrun", "notarytool", "log", verdict.get("id", ""), "--keychain-profile",
                              profile, *keychain_option(keychain)], text=True,
                             stdout=subprocess.PIPE, stderr=subprocess.STDOUT).stdout
        raise Failure(f"Apple did not notarise {os.path.basename(path)} "
                      f"(status {verdict.get('status')}):\n{log}")


def sign(path, identity, keychain, runtime):
    run("codesign", "--force", "--timestamp", *(["--options", "runtime"] if runtime else []),
        "--sign", identity, *keychain_option(keychain), path, what=f"codesign of {os.path.basename(path)}")
    run("codesign", "--verify", "--strict", "--verbose=2", path, what=f"codesign --verify of {os.path.basename(path)}")


def source_archive(project, juce, output, prefix):
    """The project at this commit (<project>, its `git archive`) with the JUCE tree it was built
    from, for the GPL/AGPL offer."""
    juce_commit = subprocess.run(["git", "-C", juce, "rev-parse", "HEAD"], text=True,
                                 stdout=subprocess.PIPE, stderr=subprocess.DEVNULL).stdout.strip()
    with tarfile.open(output, "w:gz") as archive:
        with tarfile.open(fileobj=io.BytesIO(project)) as tree:
            for member in tree.getmembers():
                member.name = f"{prefix}/{member.name}"
                archive.addfile(member, tree.extractfile(member) if member.isfile() else None)

        def leave_out(info):
            parts = info.name.split("/")
            return None if ".git" in parts or any(p.startswith("build") for p in parts[2:3]) else info

        archive.add(juce, arcname=f"{prefix}/JUCE", filter=leave_out)
        note = (f"JUCE/ is the framework tree this macOS program was built from"
                f"{f' (git commit {juce_commit})' if juce_commit else ''}. Build it on a Mac with\n"
                f"ORVEL_JUCE_SOURCE_DIR=\"$PWD/JUCE\" ./dev mac\n").encode()
        info = tarfile.TarInfo(f"{prefix}/SOURCES.txt")
        info.size = len(note)
        archive.addfile(info, io.BytesIO(note))


def make_disk_image(folder, volume_name, dmg):
    command = ["hdiutil", "create", "-volname", volume_name, "-srcfolder", folder, "-fs", "HFS+", "-format", "UDZO",
               "-ov", dmg]
    for attempt in range(1, HDIUTIL_TRIES + 1):
        result = subprocess.run(command, cwd=SOURCE, text=True, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        print(result.stdout, end="", flush=True)
        if result.returncode == 0:
            return
        if "Resource busy" not in result.stdout:
            raise Failure(f"hdiutil create failed (status {result.returncode}):\n{result.stdout}")
        if attempt == HDIUTIL_TRIES:
            raise Failure(f"hdiutil create found the disk busy ({result.stdout.strip()}) on each of its "
                          f"{HDIUTIL_TRIES} tries. Something on this Mac still holds a disk image: `hdiutil info` "
                          "lists the ones attached, `hdiutil detach <device>` detaches one; then run it again")
        pause = HDIUTIL_PAUSE * 2 ** (attempt - 1)
        say(f"hdiutil create: resource busy, trying again in {pause} s (try {attempt + 1} of {HDIUTIL_TRIES})")
        time.sleep(pause)


def put_back_previous():
    """A previous dist/macos/ that an interrupted run had set aside goes back in place; one that
    a finished run had not yet removed has been replaced and goes."""
    if os.path.isdir(PREVIOUS):
        if os.path.lexists(DIST):
            shutil.rmtree(PREVIOUS)
        else:
            os.makedirs(os.path.dirname(DIST), exist_ok=True)
            os.replace(PREVIOUS, DIST)
            say("put back the previous dist/macos/, which an interrupted run had set aside")


def replace_dist(folder):
    """Puts <folder> in place of dist/macos/, the previous one aside until then."""
    os.makedirs(os.path.dirname(DIST), exist_ok=True)
    if os.path.lexists(DIST):
        if not os.path.isdir(DIST) or os.path.islink(DIST):
            raise Failure("dist/macos is not a folder; move it away first")
        os.replace(DIST, PREVIOUS)
    try:
        os.replace(folder, DIST)
    except BaseException:
        put_back_previous()
        raise
    shutil.rmtree(PREVIOUS, ignore_errors=True)


def customer_readme(values):
    """The disk image's README.txt, filled as the release fills the other archives' READMEs."""
    try:
        return fill_template(os.path.join(EXPORT, "packaging", "macos", "README.txt.in"), values)
    except ReleaseError as error:
        raise Failure(str(error))


def main():
    if sys.platform != "darwin":
        raise Failure("the macOS program is built on a Mac with Xcode; see the README, \"On a Mac\"")
    juce, identity, profile, keychain = settings()
    changed = run("git", "status", "--porcelain", "--untracked-files=no", capture=True, what="git status")
    if changed.strip():
        raise Failure("tracked files have uncommitted changes; commit them first:\n" + changed)

    put_back_previous()
    shutil.rmtree(WORK, ignore_errors=True)
    commit = run("git", "rev-parse", "HEAD", capture=True, what="git rev-parse").strip()
    project = subprocess.run(["git", "archive", "--format=tar", commit], cwd=SOURCE,
                             stdout=subprocess.PIPE, check=True).stdout
    export_commit(project)
    try:
        values = read_settings(os.path.join(EXPORT, SETTINGS_FILE), EXPORT)
        check_version_tag(values["ORVEL_VERSION"], commit)
    except ReleaseError as error:
        raise Failure(str(error))

    app, expected = build(juce)
    name = os.path.splitext(os.path.basename(app))[0]
    base = f"{name}-{expected['version']}-macos"
    values.update(ORVEL_SOURCE_ARCHIVE=f"{base}-source.tar.gz", ORVEL_MACOS_MINIMUM_VERSION=expected["minimum_macos"])

    shutil.rmtree(STAGE, ignore_errors=True)
    payload = os.path.join(STAGE, "disk image")
    products = os.path.join(STAGE, "macos")
    os.makedirs(payload)
    os.makedirs(products)
    staged_app = os.path.join(payload, os.path.basename(app))
    run("ditto", app, staged_app, what="copying the bundle")

    if identity:
        say(f"signing with {identity}")
        sign(staged_app, identity, keychain, runtime=True)
        check_bundle(staged_app, "signed")
        submission = os.path.join(STAGE, f"{name}.zip")
        run("ditto", "-c", "-k", "--keepParent", staged_app, submission, what="zipping the bundle")
        notarise(submission, profile, keychain)
        os.remove(submission)
        run("xcrun", "stapler", "staple", staged_app, what="stapler staple of the bundle")
        check_bundle(staged_app, "notarised")
    else:
        check_bundle(staged_app, "unsigned")

    shutil.copy(os.path.join(EXPORT, "LICENSE"), os.path.join(payload, "LICENSE"))
    with open(os.path.join(payload, "README.txt"), "wb") as f:
        f.write(customer_readme(values))
    os.symlink("/Applications", os.path.join(payload, "Applications"))
    dmg = os.path.join(products, f"{base}.dmg")
    say("making the disk image")
    make_disk_image(payload, f"{name} {expected['version']}", dmg)

    if identity:
        sign(dmg, identity, keychain, runtime=False)
        notarise(dmg, profile, keychain)
        run("xcrun", "stapler", "staple", dmg, what="stapler staple of the disk image")
        run("xcrun", "stapler", "validate", dmg, what="stapler validate")
        run("spctl", "--assess", "--type", "execute", "--verbose=2", staged_app, what="Gatekeeper (spctl) on the bundle")
        run("spctl", "--assess", "--type", "open", "--context", "context:primary-signature", "--verbose=2", dmg,
            what="Gatekeeper (spctl) on the disk image")

    source = os.path.join(products, values["ORVEL_SOURCE_ARCHIVE"])
    source_archive(project, juce, source, f"{base}-source")

    files = [dmg, source]
    with open(os.path.join(products, "SHA256SUMS-macos"), "w") as f:
        for path in files:
            with open(path, "rb") as p:
                f.write(f"{hashlib.sha256(p.read()).hexdigest()}  {os.path.basename(path)}\n")

    replace_dist(products)
    shutil.rmtree(STAGE, ignore_errors=True)

    for file in sorted(os.listdir(DIST)):
        say(f"wrote dist/macos/{file}")
    say("dist/macos/ holds this macOS release alone; ./dev release leaves it as it is")
    if not identity:
        say("UNSIGNED: ORVEL_MAC_IDENTITY is not set, so the program is neither signed nor notarised; "
            "Gatekeeper will refuse to open it on customers' Macs. For testing only.")


if __name__ == "__main__":
    try:
        main()
    except Failure as failure:
        shutil.rmtree(STAGE, ignore_errors=True)
        put_back_previous()
        print(f"mac release: {failure}", file=sys.stderr)
        sys.exit(1)
    except BaseException:
        shutil.rmtree(STAGE, ignore_errors=True)
        put_back_previous()
        raise
