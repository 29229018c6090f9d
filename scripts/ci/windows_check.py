#!/usr/bin/env python3
"""CI's Windows job (`./dev ci windows-check`, on the Windows runner): the release's zip unpacked
beside the planted DLLs, the program started and checked by the checker of the kit
(scripts/ci/windows_kit.py), which writes a report and a screenshot; a planted DLL's mark
(<name>.dll.loaded) fails it too. Ends with the checker's status; on a real Windows a check it
could not read fails the job.

    windows_check.py <release folder> <kit folder> <work folder>

The report and screenshot are in <work folder>/report/, which the workflow uploads whatever
happened."""

import glob
import os
import shutil
import subprocess
import sys
import zipfile


def read_pairs(path):
    with open(path, encoding="utf-8") as f:
        return dict(line.rstrip("\n").split(" ", 1) for line in f if " " in line)


def plant(kit, folder):
    for dll in glob.glob(os.path.join(kit, "planted", "*.dll")):
        shutil.copy(dll, folder)


def run_checker(exe, kit, report_dir, signed, options=(), launcher=(), timeout=240, env=None):
    """Runs the checker on <exe>, with its <options> besides --signed; returns its status and
    the report's lines, with a line for each planted DLL's mark."""
    os.makedirs(report_dir, exist_ok=True)
    report = os.path.join(report_dir, "report.txt")
    command = [*launcher, os.path.join(kit, "orvel-windows-check.exe"), exe, os.path.join(kit, "expected.txt"),
               report, os.path.join(report_dir, "screenshot.bmp"), *(["--signed"] if signed else []), *options]
    try:
        status = subprocess.run(command, timeout=timeout, env=env).returncode
    except subprocess.TimeoutExpired:
        status = 1
        with open(report, "a", encoding="utf-8") as f:
            f.write(f"FAIL     the checker did not finish within {timeout} s\r\n")
    lines = []
    if os.path.exists(report):
        with open(report, encoding="utf-8") as f:
            lines = [line.rstrip("\r\n") for line in f]
    marks = sorted(os.path.basename(m)[:-len(".loaded")] for m in glob.glob(os.path.join(os.path.dirname(exe), "*.loaded")))
    if marks:
        status = 1
        lines.append("FAIL     planted DLLs left their mark: " + ", ".join(marks))
    else:
        lines.append("PASS     no planted DLL left its mark")
    with open(report, "w", encoding="utf-8") as f:
        f.write("".join(line + "\r\n" for line in lines))
    return status, lines


def main(argv):
    release, kit, work = argv[1], argv[2], argv[3]
    program = read_pairs(os.path.join(kit, "program.txt"))
    shutil.rmtree(work, ignore_errors=True)
    unpacked = os.path.join(work, "program")
    with zipfile.ZipFile(os.path.join(release, program["zip"])) as z:
        z.extractall(unpacked)
    exe = os.path.abspath(os.path.join(unpacked, *program["exe"].split("/")))
    plant(kit, os.path.dirname(exe))
    with open(os.path.join(release, "SIGNATURE"), encoding="utf-8") as f:
        signed = f.read().startswith("signed")
    status, lines = run_checker(exe, os.path.abspath(kit), os.path.join(work, "report"), signed)
    summary = os.environ.get("GITHUB_STEP_SUMMARY")
    if summary:
        with open(summary, "a", encoding="utf-8") as f:
            f.write("### The Windows program on Windows\n\n```\n" + "\n".join(lines) + "\n```\n")
    if status == 3:
        print("windows check: Windows gave less than it should (NOT READ above)", file=sys.stderr)
    sys.exit(0 if status == 0 else 1)


if __name__ == "__main__":
    main(sys.argv)
