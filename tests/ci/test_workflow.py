#!/usr/bin/python3
"""The CI workflow's own rules, read from its YAML (.github/workflows/), and the publish step's
decisions (scripts/ci/publish.py) on folders of stand-in files:

- only the publishing job may write, every job has a timeout and a runner label supported today;
- secrets appear only in a step's env, and no run: block has an expression in it;
- every run: block is one ./dev word (or ./dev ci step) that exists;
- the Debian 12 jobs prepare before checking out with git, as ./dev fresh does;
- actions are pinned to a full commit with their version beside it, and Dependabot keeps them;
- the macOS job's pins: a JUCE tag docs/mac.md names, its commit, an Xcode the rule accepts;
- the files a tag's release must hold, from the project's settings and tests/maker's, and the
  publish step taking exactly those, summed, or stopping with the reason.

    test_workflow.py <cmake> <project> [unittest arguments]"""

import glob
import hashlib
import os
import re
import shutil
import subprocess
import sys
import tempfile
import textwrap
import unittest

import yaml

CMAKE, PROJECT = None, None

# Runner images GitHub supports today, by the label that names one image; -latest moves.
SUPPORTED_RUNNERS = {"ubuntu-24.04", "ubuntu-22.04", "macos-15", "macos-26", "windows-2025", "windows-2022"}


def workflows():
    return sorted(glob.glob(os.path.join(PROJECT, ".github", "workflows", "*.yml")))


def load(path):
    with open(path, encoding="utf-8") as f:
        text = f.read()
    document = yaml.safe_load(text)
    # YAML 1.1 reads the key `on` as true.
    if True in document:
        document["on"] = document.pop(True)
    return text, document


def steps(document):
    for job_name, job in document["jobs"].items():
        for index, step in enumerate(job.get("steps", [])):
            yield job_name, index, step


def strings(node, path=()):
    """Every string in the document with the keys that lead to it."""
    if isinstance(node, dict):
        for key, value in node.items():
            yield from strings(value, path + (key,))
    elif isinstance(node, list):
        for index, value in enumerate(node):
            yield from strings(value, path + (index,))
    elif isinstance(node, str):
        yield path, node


def dev_words():
    """The words ./dev takes, and the steps ./dev ci takes, from their case statements."""
    def labels(path):
        with open(os.path.join(PROJECT, path)) as f:
            text = f.read()
        return set(re.findall(r"^    ([a-z][a-z-]*)\)\s*$", text, re.MULTILINE))
    return labels("dev"), labels("scripts/ci.sh")


def read_settings(path):
    sys.path.insert(0, os.path.join(PROJECT, "scripts"))
    from releasing.settings import read_settings as reader
    return reader(path)


def pins():
    values = {}
    with open(os.path.join(PROJECT, "scripts", "ci", "pins.txt")) as f:
        for line in f:
            if line.strip() and not line.startswith("#"):
                key, value = line.split()
                values[key] = value
    return values


class Workflow(unittest.TestCase):
    def setUp(self):
        self.files = workflows()
        self.assertTrue(self.files, "no workflow in .github/workflows/")
        self.documents = {os.path.basename(p): load(p) for p in self.files}

    def test_permissions_timeouts_and_runners(self):
        for name, (_, document) in self.documents.items():
            with self.subTest(workflow=name):
                self.assertEqual(document.get("permissions"), {"contents": "read"})
                for job_name, job in document["jobs"].items():
                    timeout = job.get("timeout-minutes")
                    self.assertIsInstance(timeout, int, f"{job_name} has no timeout-minutes")
                    self.assertLessEqual(timeout, 60, job_name)
                    self.assertIn(job.get("runs-on"), SUPPORTED_RUNNERS, f"{job_name}: not an explicit supported label")
                    written = {k: v for k, v in (job.get("permissions") or {}).items() if v == "write"}
                    if written:
                        self.assertEqual(written, {"contents": "write"}, job_name)
                        self.assertTrue(str(job.get("if", "")).find("refs/tags/v") >= 0,
                                        f"{job_name} writes but does not run on tags alone")
                # One job publishes, after all the others.
                writers = [j for j, job in document["jobs"].items() if (job.get("permissions") or {}).get("contents") == "write"]
                self.assertEqual(len(writers), 1)
                self.assertEqual(set(document["jobs"][writers[0]]["needs"]), set(document["jobs"]) - {writers[0]})

    def test_secrets_only_in_step_env_and_no_expression_in_run(self):
        for name, (_, document) in self.documents.items():
            for path, text in strings(document):
                with self.subTest(workflow=name, at=".".join(map(str, path))):
                    if re.search(r"\b(secrets\.|github\.token)", text):
                        self.assertTrue(len(path) == 6 and path[0] == "jobs" and path[2] == "steps" and path[4] == "env",
                                        f"a secret outside a step's env: {text}")
                    if path[-1] == "run":
                        self.assertNotIn("${{", text, "an expression pasted into a shell step")
                        self.assertNotIn("github.event", text)

    def test_each_run_block_is_a_dev_word_that_exists(self):
        words, ci_steps = dev_words()
        self.assertIn("prepare", words)
        for name, (_, document) in self.documents.items():
            for job_name, index, step in steps(document):
                if "run" not in step:
                    continue
                with self.subTest(job=job_name, step=index):
                    command = step["run"].strip().split()
                    self.assertEqual(command[0], "./dev", "a step with logic of its own: put it in the project")
                    self.assertEqual(len(step["run"].strip().splitlines()), 1)
                    self.assertIn(command[1], words)
                    if command[1] == "ci":
                        self.assertIn(command[2], ci_steps)

    def test_debian_jobs_prepare_before_checking_out_with_git(self):
        for name, (_, document) in self.documents.items():
            for job_name, job in document["jobs"].items():
                if "container" not in job:
                    continue
                with self.subTest(job=job_name):
                    self.assertEqual(job["container"]["image"], "debian:12")
                    first = job["steps"][:3]
                    self.assertTrue(first[0]["uses"].startswith("actions/checkout@"))
                    self.assertEqual(first[1]["run"].strip(), "./dev prepare")
                    self.assertTrue(first[2]["uses"].startswith("actions/checkout@"))
        # ./dev fresh runs the same step in its root, before ./dev start.
        with open(os.path.join(PROJECT, "scripts", "fresh-root.sh")) as f:
            fresh = f.read()
        self.assertLess(fresh.index("in_root './dev prepare'"), fresh.index("in_root 'DISPLAY=:99999 ./dev start'"))

    def test_actions_pinned_to_commits_with_their_version(self):
        for name, (text, document) in self.documents.items():
            seen = {}
            for line in text.splitlines():
                m = re.match(r"\s*(?:- )?uses:\s*(\S+)(.*)$", line)
                if not m:
                    continue
                with self.subTest(line=line.strip()):
                    action, ref = m.group(1).split("@")
                    self.assertRegex(ref, r"^[0-9a-f]{40}$", "not pinned to a full commit")
                    self.assertRegex(m.group(2), r"^\s*# v\d+\.\d+\.\d+$", "no version comment")
                    # One commit for each action throughout.
                    self.assertEqual(seen.setdefault(action, (ref, m.group(2).strip())), (ref, m.group(2).strip()))
        with open(os.path.join(PROJECT, ".github", "dependabot.yml")) as f:
            dependabot = yaml.safe_load(f)
        self.assertIn("github-actions", [u["package-ecosystem"] for u in dependabot["updates"]])

    def test_step_order_in_the_macos_and_windows_jobs(self):
        _, document = self.documents["ci.yml"]
        mac = [s.get("run", s.get("uses", "")).strip() for s in document["jobs"]["macos"]["steps"]]
        order = ["./dev ci juce", "./dev ci xcode", "./dev ci keychain", "./dev mac", "./dev ci keychain-delete"]
        self.assertEqual([s for s in mac if s in order], order)
        delete = next(s for s in document["jobs"]["macos"]["steps"] if s.get("run") == "./dev ci keychain-delete")
        self.assertEqual(delete.get("if"), "${{ always() }}")
        report = next(s for s in document["jobs"]["windows"]["steps"]
                      if s.get("with", {}).get("name") == "windows-report")
        self.assertEqual(report.get("if"), "${{ always() }}")
        self.assertEqual(document["jobs"]["windows"]["needs"], "release-files")

    def test_macos_pins(self):
        p = pins()
        self.assertRegex(p["juce-commit"], r"^[0-9a-f]{40}$")
        juce = tuple(int(n) for n in p["juce"].split("."))
        xcode = tuple(int(n) for n in p["xcode"].split("."))
        # The configure rule (tests/macos/test_xcode_rule.py): Xcode 14 or later but 15.0, and
        # with Xcode 16 or later JUCE 8.0.2 or later.
        self.assertGreaterEqual(xcode, (14,))
        self.assertNotEqual(xcode[:2], (15, 0))
        if xcode >= (16,):
            self.assertGreaterEqual(juce, (8, 0, 2))
        with open(os.path.join(PROJECT, "docs", "mac.md")) as f:
            mac = f.read()
        for named in (f"JUCE {p['juce']}", p["juce-commit"], f"Xcode {p['xcode']}"):
            self.assertTrue(named in mac, f"docs/mac.md does not name {named}")


class CiSteps(unittest.TestCase):
    """The logic of ./dev ci's Linux and macOS steps (scripts/ci.sh) in a copy of it whose ./dev,
    git and apt-get are stand-ins that log what they are given."""

    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="orvel-ci-steps-")
        self.addCleanup(shutil.rmtree, self.dir, ignore_errors=True)
        self.project = os.path.join(self.dir, "project")
        os.makedirs(os.path.join(self.project, "scripts", "ci"))
        for path in ("scripts/ci.sh", "scripts/signing-settings.sh", "scripts/ci/pins.txt"):
            shutil.copy(os.path.join(PROJECT, path), os.path.join(self.project, path))
        self.log = os.path.join(self.dir, "log")
        stubs = os.path.join(self.dir, "stubs")
        os.makedirs(stubs)
        scripts = {
            os.path.join(self.project, "dev"): """#!/usr/bin/env bash
                { echo "dev $*"; env | grep -E '^(ORVEL_SIGN_|SERVICE_)' | sort
                  [ -n "${ORVEL_SIGN_CERTS:-}" ] && [ -f "$ORVEL_SIGN_CERTS" ] && echo "chain file: $(cat "$ORVEL_SIGN_CERTS")"; } >> "$STUB_LOG"
                mkdir -p dist && echo "signed by /CN=Maker, time stamp http://ts.example" > dist/SIGNATURE""",
            os.path.join(stubs, "apt-get"): """#!/usr/bin/env bash
                { echo "apt-get $*"; env | grep -E '^(ORVEL_SIGN_|SERVICE_)' | sed 's/^/apt-get sees /'; } >> "$STUB_LOG"
                """,
            os.path.join(stubs, "git"): """#!/usr/bin/env bash
                echo "git $*" >> "$STUB_LOG"
                case "$*" in *" clone "*) mkdir -p "${@: -1}" ;; *"rev-parse HEAD") echo "$STUB_COMMIT" ;; esac""",
        }
        for path, text in scripts.items():
            with open(path, "w") as f:
                f.write(textwrap.dedent(text).lstrip())
            os.chmod(path, 0o755)
        self.github_env = os.path.join(self.dir, "github-env")
        self.summary = os.path.join(self.dir, "summary")
        self.env = {"PATH": stubs + os.pathsep + os.environ["PATH"], "STUB_LOG": self.log,
                    "GITHUB_ENV": self.github_env, "GITHUB_STEP_SUMMARY": self.summary, "HOME": self.dir}

    def step(self, *words, **env):
        result = subprocess.run(["bash", os.path.join(self.project, "scripts", "ci.sh"), *words],
                                env=dict(self.env, **env), capture_output=True, text=True, timeout=60)
        return result.returncode, result.stdout + result.stderr

    def read(self, path):
        if not os.path.exists(path):
            return ""
        with open(path) as f:
            return f.read()

    def test_release_passes_on_only_the_signing_settings_given(self):
        chain = "-----BEGIN CERTIFICATE-----\nMIIB\n-----END CERTIFICATE-----"
        status, output = self.step("release", ORVEL_SIGN_KEY="pkcs11:object=maker", ORVEL_SIGN_PKCS11_MODULE="",
                                   ORVEL_SIGN_COMMAND="", ORVEL_SIGN_CERTS="", ORVEL_SIGN_CERTS_PEM=chain,
                                   ORVEL_SIGN_TIMESTAMP_URL="http://ts.example", ORVEL_SIGN_DEBIAN_PACKAGES="opensc")
        self.assertEqual(status, 0, output)
        log = self.read(self.log)
        self.assertIn("apt-get install -y -qq --no-install-recommends -- opensc", log)
        given = [line for line in log.splitlines() if line.startswith("ORVEL_SIGN_")]
        self.assertEqual([line.split("=")[0] for line in given],
                         ["ORVEL_SIGN_CERTS", "ORVEL_SIGN_KEY", "ORVEL_SIGN_TIMESTAMP_URL"])
        self.assertIn("chain file: " + chain, log)
        self.assertIn("dev release", log)
        self.assertIn("Windows program: signed by /CN=Maker", self.read(self.summary))

    def test_release_passes_the_service_variables_named_to_dev_release_alone(self):
        status, output = self.step("release", ORVEL_SIGN_COMMAND="service-sign", ORVEL_SIGN_TIMESTAMP_URL="none",
                                   ORVEL_SIGN_DEBIAN_PACKAGES="service-sign",
                                   ORVEL_SIGN_SECRET_NAMES="SERVICE_TOKEN SERVICE_ACCOUNT SERVICE_UNSET",
                                   SERVICE_TOKEN="the token", SERVICE_ACCOUNT="the account", SERVICE_UNSET="",
                                   SERVICE_OTHER="not named")
        self.assertEqual(status, 0, output)
        log = self.read(self.log).splitlines()
        self.assertIn("apt-get install -y -qq --no-install-recommends -- service-sign", log)
        self.assertEqual({line for line in log if line.startswith("apt-get sees")}, {"apt-get sees SERVICE_OTHER=not named"})
        # An empty one (a secret not set) is not passed on: the release names it.
        self.assertEqual([line for line in log if line.startswith("SERVICE_")],
                         ["SERVICE_ACCOUNT=the account", "SERVICE_OTHER=not named", "SERVICE_TOKEN=the token"])

    def test_release_refuses_a_service_variable_no_shell_can_fence(self):
        status, output = self.step("release", ORVEL_SIGN_COMMAND="service-sign", ORVEL_SIGN_TIMESTAMP_URL="none",
                                   ORVEL_SIGN_DEBIAN_PACKAGES="service-sign", ORVEL_SIGN_SECRET_NAMES="SERVICE-TOKEN",
                                   **{"SERVICE-TOKEN": "the token"})
        self.assertNotEqual(status, 0)
        self.assertIn('ORVEL_SIGN_SECRET_NAMES: "SERVICE-TOKEN" is not a variable name', output)
        self.assertEqual(self.read(self.log), "")

    def test_release_refuses_what_is_not_a_package_name(self):
        for packages in ("opensc; rm -rf /", "--allow-unauthenticated opensc", "../x.deb"):
            with self.subTest(packages):
                status, output = self.step("release", ORVEL_SIGN_DEBIAN_PACKAGES=packages)
                self.assertNotEqual(status, 0)
                self.assertIn("is not a package name", output)
                self.assertNotIn("apt-get", self.read(self.log))
                self.assertNotIn("dev release", self.read(self.log))

    def test_juce_is_the_recorded_commit_or_nothing(self):
        p = pins()
        status, output = self.step("juce", STUB_COMMIT=p["juce-commit"])
        self.assertEqual(status, 0, output)
        self.assertIn(f"--branch {p['juce']} https://github.com/juce-framework/JUCE.git build-juce", self.read(self.log))
        self.assertEqual(self.read(self.github_env), f"ORVEL_JUCE_SOURCE_DIR={self.project}/build-juce\n")

        os.remove(self.github_env)
        status, output = self.step("juce", STUB_COMMIT="0" * 40)
        self.assertNotEqual(status, 0)
        self.assertIn("the tag has moved", output)
        self.assertEqual(self.read(self.github_env), "")


class ReleaseFiles(unittest.TestCase):
    """The files of a tag's release, named from each maker's settings."""

    @classmethod
    def setUpClass(cls):
        sys.path.insert(0, os.path.join(PROJECT, "scripts", "ci"))
        global release_files, publish
        import release_files
        import publish
        cls.makers = {"project": read_settings(os.path.join(PROJECT, "settings.cmake")),
                      "tests/maker": read_settings(os.path.join(PROJECT, "tests", "maker", "settings.cmake"))}

    def test_names_follow_each_makers_settings(self):
        # Two makers of different names, unless the project's settings are tests/maker's own
        # (./dev test-as tests/maker), where one is enough.
        if self.makers["project"] != self.makers["tests/maker"]:
            self.assertNotEqual(self.makers["project"]["ORVEL_PROJECT_NAME"], self.makers["tests/maker"]["ORVEL_PROJECT_NAME"])
        for maker, settings in self.makers.items():
            with self.subTest(maker=maker):
                top = f"{settings['ORVEL_PROJECT_NAME']}-{settings['ORVEL_VERSION']}"
                self.assertEqual(release_files.published_files(settings), sorted([
                    f"{top}-windows-x64.zip", f"{top}-linux-x86_64.tar.gz", f"{top}-source.tar.gz",
                    f"{top}-macos.dmg", f"{top}-macos-source.tar.gz", "SHA256SUMS", "SIGNATURE"]))

    def make_folder(self, settings, change=None):
        folder = tempfile.mkdtemp(prefix="orvel-publish-")
        self.addCleanup(shutil.rmtree, folder, ignore_errors=True)
        for part, names, sums in (("release", release_files.release_files(settings), "SHA256SUMS"),
                                  ("macos", release_files.mac_files(settings), "SHA256SUMS-macos")):
            os.makedirs(os.path.join(folder, part))
            files = [n for n in names if not n.startswith("SHA256SUMS")]
            for n in files:
                with open(os.path.join(folder, part, n), "w") as f:
                    f.write("signed by Maker\n" if n == "SIGNATURE" else f"the bytes of {n}\n")
            with open(os.path.join(folder, part, sums), "w") as f:
                for n in files:
                    if n != "SIGNATURE":
                        with open(os.path.join(folder, part, n), "rb") as g:
                            f.write(f"{hashlib.sha256(g.read()).hexdigest()}  {n}\n")
        if change:
            change(folder)
        return folder

    def test_publish_takes_exactly_the_files_and_sums_all(self):
        for maker, settings in self.makers.items():
            with self.subTest(maker=maker):
                folder = self.make_folder(settings)
                out = publish.gather(folder, settings, f"v{settings['ORVEL_VERSION']}")
                self.assertEqual(sorted(os.listdir(out)), release_files.published_files(settings))
                result = subprocess.run(["sha256sum", "-c", "--strict", "SHA256SUMS"], cwd=out,
                                        capture_output=True, text=True)
                self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
                with open(os.path.join(out, "SHA256SUMS")) as f:
                    summed = {line.rstrip("\n").split("  ", 1)[1] for line in f}
                self.assertEqual(summed, set(os.listdir(out)) - {"SHA256SUMS"})

    def test_publish_stops_with_the_reason(self):
        settings = self.makers["tests/maker"]
        top = f"{settings['ORVEL_PROJECT_NAME']}-{settings['ORVEL_VERSION']}"

        def rename(old, new):
            return lambda folder: os.replace(os.path.join(folder, old), os.path.join(folder, new))

        def append(path):
            def change(folder):
                with open(os.path.join(folder, path), "a") as f:
                    f.write("changed\n")
            return change

        cases = [
            ("a tag of another version", None, "v0.0.0-other", "is not v"),
            ("an installer package where a disk image is expected",
             rename(f"macos/{top}-macos.dmg", f"macos/{top}-macos.pkg"), None, f"missing: {top}-macos.dmg; not expected: {top}-macos.pkg"),
            ("an extra file", append("release/notes.txt"), None, "not expected: notes.txt"),
            ("the Windows zip left out", lambda f: os.remove(os.path.join(f, "release", f"{top}-windows-x64.zip")), None,
             f"missing: {top}-windows-x64.zip"),
            ("a file changed on its way", append(f"release/{top}-source.tar.gz"), None, "changed on its way"),
        ]
        for what, change, tag, message in cases:
            with self.subTest(what):
                folder = self.make_folder(settings, change)
                with self.assertRaises(publish.PublishError) as caught:
                    publish.gather(folder, settings, tag or f"v{settings['ORVEL_VERSION']}")
                self.assertIn(message, str(caught.exception))


if __name__ == "__main__":
    CMAKE, PROJECT = sys.argv.pop(1), sys.argv.pop(1)
    os.environ["PATH"] = os.path.dirname(CMAKE) + os.pathsep + os.environ["PATH"]
    unittest.main()
