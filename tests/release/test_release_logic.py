#!/usr/bin/python3
"""The release script's decisions, in-process and without building anything: the settings file
(read by the script and by CMake alike), each signing set-up to its osslsigncode arguments or
its error, the password's way to osslsigncode (a stand-in first on PATH records what it gets,
also when the release is stopped with SIGTERM), real osslsigncode failures on a small program,
the version tag, when dist/ may be replaced and how it is never lost, the lock, the builds
(with a stand-in cmake: what they are built from and in which environment), the pins, the
packages SOURCES.txt records and the rebuild's comparison of them.

    test_release_logic.py <cmake> <project source folder> [unittest arguments]

Takes seconds; needs osslsigncode, openssl and MinGW-w64's gcc."""

import io
import os
import re
import secrets
import signal
import socket
import stat
import subprocess
import sys
import tempfile
import textwrap
import time
import unittest
from unittest import mock

CMAKE, SOURCE = None, None
release = None  # scripts/release.py, imported once the source folder is known

# Made up for each run, so that no file of the project holds it.
PASSWORD = "horse " + secrets.token_hex(8)


def settings_text(**changes):
    """The project's settings file with some values replaced (None drops the line)."""
    with open(os.path.join(SOURCE, "settings.cmake")) as f:
        lines = f.read().split("\n")
    out = []
    for line in lines:
        for name, value in changes.items():
            if line.startswith(f"set ({name} "):
                line = None if value is None else f'set ({name} "{value}")'
                break
        if line is not None:
            out.append(line)
    return "\n".join(out)


def cmake_reads(text):
    with tempfile.NamedTemporaryFile("w", suffix=".cmake", delete=False) as f:
        f.write(text)
    try:
        return subprocess.run([CMAKE, f"-DSETTINGS_FILE={f.name}", "-P",
                               os.path.join(SOURCE, "cmake", "Settings.cmake")], capture_output=True, text=True)
    finally:
        os.remove(f.name)


class Settings(unittest.TestCase):
    # (what, text, error the script and CMake both give, or None)
    def cases(self):
        good = settings_text()
        return [
            ("the project's own", good, None),
            ("CRLF line ends", good.replace("\n", "\r\n"), None),
            ("a comment and blank lines added", "# mine\n\n" + good + "\n\n", None),
            ("unknown name", good + '\nset (ORVEL_MAKER_URL "https://x.org/orvel-products")', "ORVEL_MAKER_URL is not a setting"),
            ("set twice", good + '\nset (ORVEL_VERSION "1.0.1")', "ORVEL_VERSION is set twice"),
            ("missing", settings_text(ORVEL_SOURCE_CONTACT=None), "does not set ORVEL_SOURCE_CONTACT"),
            ("variable reference", settings_text(ORVEL_COPYRIGHT="${ORVEL_COMPANY_NAME}"), "expected set (NAME"),
            ("semicolon", settings_text(ORVEL_COMPANY_NAME="a;b"), "expected set (NAME"),
            ("backslash", settings_text(ORVEL_COMPANY_NAME="a\\\\b"), "expected set (NAME"),
            ("unquoted", good.replace('set (ORVEL_VERSION "1.0.0")', "set (ORVEL_VERSION 1.0.0)"), "expected set (NAME"),
            ("other command", good + "\ninclude (Other)", "expected set (NAME"),
        ]

    def test_script_and_cmake_read_the_same(self):
        for what, text, error in self.cases():
            with self.subTest(what):
                cmake = cmake_reads(text)
                if error is None:
                    values = release.parse_settings(text)
                    self.assertEqual(sorted(values), sorted(release.SETTINGS))
                    self.assertEqual(cmake.returncode, 0, cmake.stderr)
                else:
                    with self.assertRaises(release.ReleaseError) as caught:
                        release.parse_settings(text)
                    self.assertIn(error, str(caught.exception))
                    self.assertNotEqual(cmake.returncode, 0)
                    self.assertIn(error, " ".join(cmake.stderr.split()))

    def test_cmake_checks_the_values(self):
        cases = [("ORVEL_VERSION", "1.0", "ORVEL_VERSION"), ("ORVEL_VERSION", "1.0.0-beta", "ORVEL_VERSION"),
                 ("ORVEL_PROJECT_NAME", "Orvel Downloader", "ORVEL_PROJECT_NAME"),
                 ("ORVEL_COMPANY_NAME", "", "ORVEL_COMPANY_NAME is empty"),
                 ("ORVEL_SOURCE_URL", "ftp://example.org/src", "ORVEL_SOURCE_URL"),
                 ("ORVEL_SOURCE_URL", "https://example.org/a b", "ORVEL_SOURCE_URL"),
                 ("ORVEL_SOURCE_CONTACT", "Name & Co", "ORVEL_SOURCE_CONTACT")]
        for name, value, error in cases:
            with self.subTest(name=name, value=value):
                result = cmake_reads(settings_text(**{name: value}))
                self.assertNotEqual(result.returncode, 0)
                self.assertIn(error, result.stderr)


#===============================================================================
class SigningSetups(unittest.TestCase):
    FILES = {"maker.pfx", "chain.pem", "key.pem", "opensc-pkcs11.so"}

    def setup_of(self, **env):
        return release.signing_setup(env, isfile=lambda path: path in self.FILES)

    def test_setups_to_osslsigncode_arguments(self):
        ts = dict(ORVEL_SIGN_TIMESTAMP_URL="http://ts.example.org")
        cases = [
            ("PKCS#12", dict(ORVEL_SIGN_PKCS12="maker.pfx", ORVEL_SIGN_PASSWORD="p", **ts),
             ["-pkcs12", "maker.pfx"], "http://ts.example.org"),
            ("PEM key and chain", dict(ORVEL_SIGN_CERTS="chain.pem", ORVEL_SIGN_KEY="key.pem", **ts),
             ["-certs", "chain.pem", "-key", "key.pem"], "http://ts.example.org"),
            ("token", dict(ORVEL_SIGN_PKCS11_MODULE="opensc-pkcs11.so", ORVEL_SIGN_KEY="pkcs11:object=maker",
                           ORVEL_SIGN_CERTS="chain.pem", ORVEL_SIGN_PASSWORD="1234", **ts),
             ["-pkcs11module", "opensc-pkcs11.so", "-certs", "chain.pem", "-key", "pkcs11:object=maker"],
             "http://ts.example.org"),
            ("no time stamp, explicitly", dict(ORVEL_SIGN_PKCS12="maker.pfx", ORVEL_SIGN_TIMESTAMP_URL="none"),
             ["-pkcs12", "maker.pfx"], None),
        ]
        for what, env, key_arguments, timestamp in cases:
            with self.subTest(what):
                setup = self.setup_of(**env)
                self.assertEqual(setup.key_arguments, key_arguments)
                self.assertEqual(setup.timestamp_url, timestamp)
                argv = release.osslsigncode_argv(setup, "Name", "https://u", 1700000000, "in.exe", "out.exe",
                                                 "/dev/fd/5" if setup.password else None)
                self.assertEqual(argv[:2 + len(key_arguments)], ["osslsigncode", "sign", *key_arguments])
                self.assertEqual(argv[-4:], ["-in", "in.exe", "-out", "out.exe"])
                self.assertEqual("-readpass" in argv, bool(setup.password))
                self.assertNotIn(env.get("ORVEL_SIGN_PASSWORD", "\0"), argv)
                if timestamp:
                    self.assertEqual(argv[argv.index("-ts") + 1], timestamp)
                    self.assertNotIn("-time", argv)
                else:
                    self.assertEqual(argv[argv.index("-time") + 1], "1700000000")
                    self.assertNotIn("-ts", argv)

    def test_nothing_set_is_unsigned(self):
        self.assertIsNone(self.setup_of())
        self.assertIsNone(release.signing_setup({"PATH": "/usr/bin", "ORVEL_OTHER": "x"}))

    def test_incomplete_conflicting_and_misspelt_set_ups_stop_naming_the_variable(self):
        ts = dict(ORVEL_SIGN_TIMESTAMP_URL="none")
        cases = [
            ("password alone", dict(ORVEL_SIGN_PASSWORD="x"), "ORVEL_SIGN_PASSWORD is set but no key is"),
            ("time stamp alone", dict(ORVEL_SIGN_TIMESTAMP_URL="http://ts"), "ORVEL_SIGN_TIMESTAMP_URL is set but no key is"),
            ("module alone", dict(ORVEL_SIGN_PKCS11_MODULE="opensc-pkcs11.so", **ts), "ORVEL_SIGN_CERTS is not"),
            ("module and key, no chain", dict(ORVEL_SIGN_PKCS11_MODULE="opensc-pkcs11.so",
                                              ORVEL_SIGN_KEY="pkcs11:object=m", **ts), "ORVEL_SIGN_CERTS is not"),
            ("chain alone", dict(ORVEL_SIGN_CERTS="chain.pem", **ts), "ORVEL_SIGN_KEY is not"),
            ("key alone", dict(ORVEL_SIGN_KEY="key.pem", **ts), "ORVEL_SIGN_CERTS is not"),
            ("PFX and module", dict(ORVEL_SIGN_PKCS12="maker.pfx", ORVEL_SIGN_PKCS11_MODULE="opensc-pkcs11.so", **ts),
             "ORVEL_SIGN_PKCS12 and ORVEL_SIGN_PKCS11_MODULE are two set-ups"),
            ("PFX and PEM key", dict(ORVEL_SIGN_PKCS12="maker.pfx", ORVEL_SIGN_CERTS="chain.pem",
                                     ORVEL_SIGN_KEY="key.pem", **ts), "ORVEL_SIGN_PKCS12 and ORVEL_SIGN_CERTS and"),
            ("token key not a URI", dict(ORVEL_SIGN_PKCS11_MODULE="opensc-pkcs11.so", ORVEL_SIGN_KEY="key.pem",
                                         ORVEL_SIGN_CERTS="chain.pem", **ts), "pkcs11: URI"),
            ("misspelt", dict(ORVEL_SIGN_PKCS12="maker.pfx", ORVEL_SIGN_PASSWROD="x", **ts), "ORVEL_SIGN_PASSWROD is not"),
            ("misspelt alone", dict(ORVEL_SIGN_PFX="maker.pfx"), "ORVEL_SIGN_PFX is not"),
            ("empty", dict(ORVEL_SIGN_PKCS12="maker.pfx", ORVEL_SIGN_PASSWORD="", **ts), "ORVEL_SIGN_PASSWORD is set but empty"),
            ("no time-stamp choice", dict(ORVEL_SIGN_PKCS12="maker.pfx"), "ORVEL_SIGN_TIMESTAMP_URL is not set"),
            ("time stamp not a URL", dict(ORVEL_SIGN_PKCS12="maker.pfx", ORVEL_SIGN_TIMESTAMP_URL="ts.example.org"),
             "ORVEL_SIGN_TIMESTAMP_URL is 'ts.example.org'"),
            ("missing file", dict(ORVEL_SIGN_PKCS12="other.pfx", **ts), "ORVEL_SIGN_PKCS12 names other.pfx, which does not exist"),
            ("missing module", dict(ORVEL_SIGN_PKCS11_MODULE="none.so", ORVEL_SIGN_KEY="pkcs11:object=m",
                                    ORVEL_SIGN_CERTS="chain.pem", **ts), "ORVEL_SIGN_PKCS11_MODULE names none.so"),
        ]
        for what, env, error in cases:
            with self.subTest(what):
                with self.assertRaises(release.ReleaseError) as caught:
                    self.setup_of(**env)
                self.assertIn(error, str(caught.exception))

    def test_password_is_asked_for_only_at_a_terminal_and_only_where_a_key_may_have_one(self):
        class Stdin:
            def __init__(self, tty):
                self.tty = tty

            def isatty(self):
                return self.tty
        asked = []
        original = release.getpass.getpass
        release.getpass.getpass = lambda prompt: asked.append(prompt) or "typed"
        try:
            cases = [(dict(ORVEL_SIGN_PKCS12="maker.pfx"), True, "typed"),
                     (dict(ORVEL_SIGN_PKCS12="maker.pfx"), False, None),
                     (dict(ORVEL_SIGN_PKCS12="maker.pfx", ORVEL_SIGN_PASSWORD="given"), True, "given"),
                     (dict(ORVEL_SIGN_CERTS="chain.pem", ORVEL_SIGN_KEY="key.pem"), True, None)]
            for env, tty, password in cases:
                with self.subTest(env=env, tty=tty):
                    asked.clear()
                    setup = self.setup_of(ORVEL_SIGN_TIMESTAMP_URL="none", **env)
                    release.ask_password(setup, Stdin(tty))
                    self.assertEqual(setup.password, password)
                    self.assertEqual(len(asked), 1 if password == "typed" else 0)
        finally:
            release.getpass.getpass = original


#===============================================================================
STAND_IN = r"""#!/usr/bin/python3
# Records how osslsigncode was called, then signs by copying (or waits to be stopped).
import json, os, stat, sys, time
argv = sys.argv[1:]
record = {"argv": argv, "pid": os.getpid(), "environment": dict(os.environ)}
if "-readpass" in argv:
    path = argv[argv.index("-readpass") + 1]
    st = os.stat(path)
    record.update(path=path, fifo=stat.S_ISFIFO(st.st_mode), regular=stat.S_ISREG(st.st_mode),
                  mode=stat.S_IMODE(st.st_mode))
    with open(path) as f:
        record["password"] = f.read()
with open(os.environ["STAND_IN_RECORD"], "w") as f:
    json.dump(record, f)
if os.environ.get("STAND_IN_WAIT"):
    time.sleep(60)
with open(argv[argv.index("-in") + 1], "rb") as i, open(argv[argv.index("-out") + 1], "wb") as o:
    o.write(i.read())
"""

SIGN_SNIPPET = """
import sys
sys.path.insert(0, sys.argv[1])
import release
setup = release.signing_setup({"ORVEL_SIGN_PKCS12": sys.argv[2], "ORVEL_SIGN_PASSWORD": sys.argv[3],
                               "ORVEL_SIGN_TIMESTAMP_URL": "none"})
release.main.__globals__["signal"].signal(release.signal.SIGTERM, release._terminate)
try:
    release.sign(setup, sys.argv[4], sys.argv[5], "Name", "https://example.org/orvel-products", 1700000000)
except SystemExit as e:
    sys.exit(e.code)
"""


class PasswordHandOver(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="orvel-sign-logic-")
        self.addCleanup(subprocess.run, ["rm", "-rf", self.dir])
        bin_dir = os.path.join(self.dir, "bin")
        os.mkdir(bin_dir)
        stand_in = os.path.join(bin_dir, "osslsigncode")
        with open(stand_in, "w") as f:
            f.write(STAND_IN)
        os.chmod(stand_in, 0o755)
        self.record = os.path.join(self.dir, "record.json")
        self.env = dict(os.environ, PATH=bin_dir + os.pathsep + os.environ["PATH"], STAND_IN_RECORD=self.record,
                        ORVEL_SIGN_PASSWORD=PASSWORD, TMPDIR=os.path.join(self.dir, "tmp"))
        os.mkdir(self.env["TMPDIR"])
        self.pfx = os.path.join(self.dir, "maker.pfx")
        with open(self.pfx, "w") as f:
            f.write("stand-in")
        self.unsigned, self.signed = os.path.join(self.dir, "in.exe"), os.path.join(self.dir, "out.exe")
        with open(self.unsigned, "wb") as f:
            f.write(b"MZ program")

    def start(self, **env):
        return subprocess.Popen([sys.executable, "-c", SIGN_SNIPPET, os.path.join(SOURCE, "scripts"), self.pfx,
                                 PASSWORD, self.unsigned, self.signed], env=dict(self.env, **env),
                                stdout=subprocess.PIPE, stderr=subprocess.STDOUT)

    def read_record(self):
        import json
        with open(self.record) as f:
            return json.load(f)

    def assert_password_nowhere_on_disk(self):
        for top in (self.dir, os.path.join(SOURCE)):
            for folder, dirs, files in os.walk(top):
                dirs[:] = [d for d in dirs if not d.startswith((".git", "build"))]
                for name in files:
                    path = os.path.join(folder, name)
                    if path == self.record or not os.path.isfile(path) or os.path.getsize(path) > 1 << 20:
                        continue
                    with open(path, "rb") as f:
                        self.assertNotIn(PASSWORD.encode(), f.read(), path)

    def test_through_a_pipe_and_no_child_environment(self):
        process = self.start()
        output = process.communicate(timeout=60)[0].decode()
        self.assertEqual(process.returncode, 0, output)
        record = self.read_record()
        self.assertEqual(record["password"], PASSWORD)
        self.assertTrue(record["fifo"], record)
        self.assertFalse(record["regular"])
        self.assertEqual(record["mode"] & 0o077, 0, oct(record["mode"]))
        self.assertNotIn(PASSWORD, record["argv"])
        self.assertFalse([k for k in record["environment"] if k.startswith("ORVEL_SIGN_")])
        self.assertNotIn(PASSWORD, "".join(record["environment"].values()))
        self.assertEqual(os.listdir(self.env["TMPDIR"]), [])
        self.assert_password_nowhere_on_disk()

    def test_sigterm_while_signing_leaves_nothing(self):
        process = self.start(STAND_IN_WAIT="1")
        deadline = time.monotonic() + 30
        while not os.path.exists(self.record) or os.path.getsize(self.record) == 0:
            self.assertLess(time.monotonic(), deadline, "the stand-in never started")
            time.sleep(0.05)
        time.sleep(0.2)
        stand_in_pid = self.read_record()["pid"]
        process.send_signal(signal.SIGTERM)
        process.communicate(timeout=30)
        self.assertEqual(process.returncode, 128 + signal.SIGTERM)
        # The stand-in was stopped with it, and nothing holds the password.
        time.sleep(0.2)
        self.assertFalse(os.path.exists(f"/proc/{stand_in_pid}") and
                         not open(f"/proc/{stand_in_pid}/stat").read().split()[2] == "Z", "osslsigncode still runs")
        self.assertFalse(os.path.exists(self.signed))
        self.assertEqual(os.listdir(self.env["TMPDIR"]), [])
        self.assert_password_nowhere_on_disk()


#===============================================================================
CA_CONFIG = """[req]
distinguished_name = dn
[dn]
[signer]
basicConstraints = critical,CA:FALSE
keyUsage = critical,digitalSignature
extendedKeyUsage = codeSigning
"""


class RealOsslsigncode(unittest.TestCase):
    """The trial signature the release makes before building, with Debian's osslsigncode."""

    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.mkdtemp(prefix="orvel-sign-real-")
        cls.addClassCleanup(subprocess.run, ["rm", "-rf", cls.dir])
        config = os.path.join(cls.dir, "openssl.cnf")
        with open(config, "w") as f:
            f.write(CA_CONFIG)
        for argv in (["req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", "key.pem", "-out", "cert.pem",
                      "-days", "2", "-subj", "/CN=Throwaway Signer", "-config", config, "-extensions", "signer"],
                     ["pkcs12", "-export", "-inkey", "key.pem", "-in", "cert.pem", "-passout", "pass:" + PASSWORD,
                      "-out", "signer.pfx"]):
            subprocess.run(["openssl", *argv], cwd=cls.dir, check=True, capture_output=True)
        cls.pfx = os.path.join(cls.dir, "signer.pfx")

    def trial(self, **env):
        setup = release.signing_setup(env)
        return release.try_signing(setup, "Name", "https://example.org/orvel-products", 1700000000)

    def test_a_good_key_gives_the_signer(self):
        subject = self.trial(ORVEL_SIGN_PKCS12=self.pfx, ORVEL_SIGN_PASSWORD=PASSWORD, ORVEL_SIGN_TIMESTAMP_URL="none")
        self.assertIn("CN=Throwaway Signer", subject)
        setup = release.signing_setup(dict(ORVEL_SIGN_PKCS12=self.pfx, ORVEL_SIGN_TIMESTAMP_URL="none"))
        self.assertEqual(release.signature_line(subject, setup), f"signed by {subject}, time stamp none")
        self.assertEqual(release.signature_line(None, None), "unsigned")

    def test_failures_name_their_cause(self):
        cases = [("wrong password", dict(ORVEL_SIGN_PASSWORD="wrong"), "wrong password"),
                 ("no password", dict(), "wrong password"),
                 ("unreachable time-stamp server", dict(ORVEL_SIGN_PASSWORD=PASSWORD,
                                                        ORVEL_SIGN_TIMESTAMP_URL="http://127.0.0.1:9/"),
                  "time-stamp server http://127.0.0.1:9/")]
        for what, env, cause in cases:
            with self.subTest(what):
                env = dict(dict(ORVEL_SIGN_PKCS12=self.pfx, ORVEL_SIGN_TIMESTAMP_URL="none"), **env)
                with self.assertRaises(release.ReleaseError) as caught:
                    self.trial(**env)
                self.assertIn(cause, str(caught.exception))


#===============================================================================
# A machine with no git identity of its own (a fresh one) can still commit and tag.
GIT_IDENTITY = dict(GIT_AUTHOR_NAME="t", GIT_AUTHOR_EMAIL="t@t", GIT_COMMITTER_NAME="t", GIT_COMMITTER_EMAIL="t@t")


def git(folder, *args):
    return subprocess.run(["git", "-C", folder, *args], check=True, capture_output=True, text=True,
                          env=dict(os.environ, **GIT_IDENTITY)).stdout.strip()


class ProjectFixture(unittest.TestCase):
    """A small repository standing in for the project, with release.common's folders in it."""

    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="orvel-release-project-")
        self.addCleanup(subprocess.run, ["rm", "-rf", self.dir])
        git(self.dir, "init", "-q")
        for n in (1, 2):
            with open(os.path.join(self.dir, "file"), "w") as f:
                f.write(str(n))
            git(self.dir, "add", "file")
            git(self.dir, "commit", "-qm", str(n))
        paths = release.common
        self.saved = {k: getattr(paths, k) for k in ("ROOT", "DIST", "STAGING", "OLD_DIST")}
        paths.ROOT = self.dir
        paths.DIST = os.path.join(self.dir, "dist")
        paths.STAGING, paths.OLD_DIST = paths.DIST + ".partial", paths.DIST + ".old"
        self.addCleanup(lambda: [setattr(paths, k, v) for k, v in self.saved.items()])

    def make_dist(self):
        os.mkdir(release.common.DIST)
        with open(os.path.join(release.common.DIST, "SHA256SUMS"), "w") as f:
            f.write("old\n")


class Project(ProjectFixture):
    """The version tag and dist/."""

    def test_a_version_tagged_on_another_commit_stops(self):
        head, first = git(self.dir, "rev-parse", "HEAD"), git(self.dir, "rev-parse", "HEAD~1")
        release.check_version_tag("1.0.0", head)
        git(self.dir, "tag", "v1.0.0", head)
        release.check_version_tag("1.0.0", head)
        git(self.dir, "tag", "-f", "-a", "-m", "old", "v1.0.0", first)
        with self.assertRaises(release.ReleaseError) as caught:
            release.check_version_tag("1.0.0", head)
        self.assertIn("v1.0.0", str(caught.exception))
        release.check_version_tag("1.0.1", head)

    def test_dist_is_replaced_only_by_a_complete_release(self):
        self.make_dist()
        release.check_dist_replaceable()
        self.assertEqual(os.listdir(release.common.DIST), ["SHA256SUMS"])
        os.mkdir(release.common.STAGING)
        with open(os.path.join(release.common.STAGING, "SHA256SUMS"), "w") as f:
            f.write("new\n")
        release.replace_dist(release.common.STAGING)
        with open(os.path.join(release.common.DIST, "SHA256SUMS")) as f:
            self.assertEqual(f.read(), "new\n")
        self.assertEqual(sorted(os.listdir(self.dir)), [".git", "dist", "file"])

    def test_leftovers_of_a_stopped_run_are_cleared(self):
        self.make_dist()
        os.makedirs(os.path.join(release.common.STAGING, "work"))
        os.mkdir(release.common.OLD_DIST)
        release.check_dist_replaceable()
        self.assertEqual(sorted(os.listdir(self.dir)), [".git", "dist", "file"])

    def test_a_dist_that_is_not_a_folder_stops_before_building(self):
        for make in (lambda: open(release.common.DIST, "w").close(),
                     lambda: os.symlink(self.dir, release.common.DIST)):
            with self.subTest(make=make):
                make()
                with self.assertRaises(release.ReleaseError) as caught:
                    release.check_dist_replaceable()
                self.assertIn("dist/", str(caught.exception))
                os.remove(release.common.DIST)

    def test_a_dist_that_is_a_mount_point_stops_before_building(self):
        self.make_dist()
        script = textwrap.dedent(f"""
            mount -t tmpfs none {self.dir}/dist || exit 77
            exec {sys.executable} -c 'import sys; sys.path.insert(0, sys.argv[1]); import release
            paths = release.common; paths.ROOT = sys.argv[2]; paths.DIST = sys.argv[2] + "/dist"
            paths.STAGING, paths.OLD_DIST = paths.DIST + ".partial", paths.DIST + ".old"
            release.check_dist_replaceable()' {SOURCE}/scripts {self.dir}
            """)
        result = subprocess.run(["unshare", "--mount", "sh", "-c", script], capture_output=True, text=True)
        if result.returncode == 77 or "unshare failed" in result.stderr:
            self.skipTest("no mount namespace here: " + result.stderr.strip())
        self.assertNotEqual(result.returncode, 0)
        self.assertIn("dist/ cannot be replaced", result.stderr)



#===============================================================================
class Dist(ProjectFixture):
    """dist/ is never lost, and keeps what ./dev mac wrote."""

    def write(self, folder, name, text):
        os.makedirs(folder, exist_ok=True)
        with open(os.path.join(folder, name), "w") as f:
            f.write(text)

    def read(self, folder, name):
        with open(os.path.join(folder, name)) as f:
            return f.read()

    def make_release_and_mac(self):
        self.make_dist()
        self.write(os.path.join(release.common.DIST, "macos"), "Orvel.dmg", "mac")
        self.write(release.common.STAGING, "SHA256SUMS", "new\n")

    def test_replacing_keeps_the_macos_files_and_says_so(self):
        self.make_release_and_mac()
        self.assertEqual(release.replace_dist(release.common.STAGING), ["macos"])
        self.assertEqual(self.read(release.common.DIST, "SHA256SUMS"), "new\n")
        self.assertEqual(self.read(os.path.join(release.common.DIST, "macos"), "Orvel.dmg"), "mac")
        self.assertEqual(sorted(os.listdir(self.dir)), [".git", "dist", "file"])

    def test_an_interruption_while_replacing_restores_the_previous_dist(self):
        real_rename = os.rename
        for interrupted in ("the release's move into place", "moving the previous dist away"):
            with self.subTest(interrupted):
                subprocess.run(["rm", "-rf", release.common.DIST, release.common.STAGING])
                self.make_release_and_mac()

                def rename(source, target):
                    moving_in = source == release.common.STAGING and target == release.common.DIST
                    moving_away = source == release.common.DIST and target == release.common.OLD_DIST
                    if (moving_in if interrupted.startswith("the release") else moving_away):
                        raise KeyboardInterrupt
                    real_rename(source, target)
                with mock.patch.object(release.dist.os, "rename", side_effect=rename):
                    with self.assertRaises(KeyboardInterrupt):
                        release.replace_dist(release.common.STAGING)
                self.assertEqual(self.read(release.common.DIST, "SHA256SUMS"), "old\n")
                self.assertEqual(self.read(os.path.join(release.common.DIST, "macos"), "Orvel.dmg"), "mac")
                self.assertFalse(os.path.exists(release.common.OLD_DIST))

    def test_a_lone_dist_old_is_put_back_not_deleted(self):
        self.make_dist()
        os.rename(release.common.DIST, release.common.OLD_DIST)
        release.check_dist_replaceable()
        self.assertEqual(self.read(release.common.DIST, "SHA256SUMS"), "old\n")
        self.assertFalse(os.path.exists(release.common.OLD_DIST))


class Lock(ProjectFixture):
    def lock_path(self):
        return release.common.DIST + ".lock"

    def test_one_run_at_a_time_and_the_lock_says_who_holds_it(self):
        with release.release_lock():
            with open(self.lock_path()) as f:
                holder = f.read()
            self.assertRegex(holder, rf"^pid {os.getpid()} on {re.escape(socket.gethostname())}, started \d{{4}}-")
            with self.assertRaises(release.ReleaseError) as caught:
                with release.release_lock():
                    self.fail("two runs at once")
            self.assertIn(f"pid {os.getpid()} on {socket.gethostname()}", str(caught.exception))
        self.assertFalse(os.path.exists(self.lock_path()))

    def test_a_folder_that_cannot_hold_the_lock_stops_naming_it(self):
        release.common.DIST = os.path.join(self.dir, "no such folder", "dist")
        with self.assertRaises(release.ReleaseError) as caught:
            with release.release_lock():
                self.fail("locked nowhere")
        self.assertIn("dist.lock cannot be made", str(caught.exception))

    def test_the_lock_of_a_run_that_died_is_taken_over_with_a_message(self):
        dead = subprocess.Popen(["true"])
        dead.wait()
        left = f"pid {dead.pid} on {socket.gethostname()}, started 2026-01-01 00:00:00 UTC\n"
        with open(self.lock_path(), "w") as f:
            f.write(left)
        with mock.patch("sys.stderr", new_callable=io.StringIO) as said:
            with release.release_lock():
                with open(self.lock_path()) as f:
                    self.assertIn(f"pid {os.getpid()} ", f.read())
        self.assertIn(f"taking over the lock of a run that was stopped without removing it: pid {dead.pid}",
                      said.getvalue())
        self.assertIn("no longer runs", said.getvalue())
        self.assertFalse(os.path.exists(self.lock_path()))


#===============================================================================
STAND_IN_CMAKE = r"""#!/usr/bin/python3
# Records each call: its arguments, its environment and, for a configure, the files of the
# source tree it was given, beside itself (the builds' environment names no file of a test).
import json, os, sys
argv = sys.argv[1:]
record = {"argv": argv, "environment": dict(os.environ)}
if "-S" in argv:
    source, build = argv[argv.index("-S") + 1], argv[argv.index("-B") + 1]
    record["files"] = sorted(os.path.relpath(os.path.join(d, n), source) for d, _, names in os.walk(source)
                             for n in names)
    os.makedirs(build, exist_ok=True)
with open(os.path.join(os.path.dirname(os.path.abspath(__file__)), "record"), "a") as f:
    f.write(json.dumps(record) + "\n")
"""

# Each would change what the builds make, and none is recorded.
STEERING = dict(CMAKE_TOOLCHAIN_FILE="/elsewhere/toolchain.cmake", CXXFLAGS="-O0 -DOTHER", CPATH="/elsewhere/include",
                CMAKE_PREFIX_PATH="/elsewhere", LIBRARY_PATH="/elsewhere/lib", CC="clang", CMAKE_GENERATOR="Unix Makefiles",
                CCACHE_DIR="/elsewhere/ccache", ORVEL_SIGN_PASSWORD="secret", LANG="de_DE.UTF-8", TZ="Europe/Berlin")


class Builds(ProjectFixture):
    """What the builds are made from and in which environment, with a stand-in cmake."""

    def setUp(self):
        super().setUp()
        with open(os.path.join(self.dir, ".gitignore"), "w") as f:
            f.write("ignored.png\n")
        git(self.dir, "add", ".gitignore")
        git(self.dir, "commit", "-qm", "ignore")
        self.commit = git(self.dir, "rev-parse", "HEAD")
        # What the checkout holds beside the commit: a stray picture, an ignored one, and an
        # uncommitted change.
        for name, text in (("stray@2.5x.png", "untracked"), ("ignored.png", "ignored"), ("file", "changed")):
            with open(os.path.join(self.dir, name), "w") as f:
                f.write(text)
        bin_dir = os.path.join(self.dir, ".bin")
        os.mkdir(bin_dir)
        with open(os.path.join(bin_dir, "cmake"), "w") as f:
            f.write(STAND_IN_CMAKE)
        os.chmod(os.path.join(bin_dir, "cmake"), 0o755)
        self.record = os.path.join(bin_dir, "record")
        patched = mock.patch.dict(os.environ, dict(PATH=bin_dir + os.pathsep + os.environ["PATH"]))
        patched.start()
        self.addCleanup(patched.stop)

    def calls(self):
        import json
        with open(self.record) as f:
            return [json.loads(line) for line in f]

    def build(self, modules=None):
        os.remove(self.record) if os.path.exists(self.record) else None
        builds = release.Builds(os.path.join(self.dir, "build-release"))
        release.export_commit(self.commit, builds.source)
        release.build_both(builds, 1700000000, "", modules)
        return builds

    def test_both_programs_are_built_from_the_commit_alone(self):
        builds = self.build()
        configures = [c for c in self.calls() if "-S" in c["argv"]]
        self.assertEqual(len(configures), 2)
        for call, folder in zip(configures, (builds.linux, builds.windows)):
            argv = call["argv"]
            self.assertEqual(argv[argv.index("-S") + 1], builds.source)
            self.assertEqual(argv[argv.index("-B") + 1], folder)
            self.assertEqual(os.path.dirname(folder), builds.source)
            self.assertEqual([f for f in call["files"] if not f.startswith("build-release-")], [".gitignore", "file"])
        with open(os.path.join(builds.source, "file")) as f:
            self.assertEqual(f.read(), "2")
        toolchain = [a for a in configures[1]["argv"] if a.startswith("-DCMAKE_TOOLCHAIN_FILE=")]
        self.assertEqual(toolchain, ["-DCMAKE_TOOLCHAIN_FILE=" + os.path.join(builds.source, "cmake", "toolchains",
                                                                                "mingw-w64-x86_64.cmake")])

    def test_the_program_target_whatever_the_program_is_called(self):
        self.build()
        for call in self.calls():
            if "--build" in call["argv"]:
                self.assertEqual(call["argv"][call["argv"].index("--target") + 1], "OrvelDownloader")

    def test_a_rebuild_compiles_the_modules_it_is_given(self):
        self.build("/archive/third-party/juce-7.0.5-modules")
        for call in [c for c in self.calls() if "-S" in c["argv"]]:
            self.assertIn("-DORVEL_JUCE_MODULES_DIR=/archive/third-party/juce-7.0.5-modules", call["argv"])
        self.build()
        self.assertFalse([a for c in self.calls() for a in c["argv"] if "ORVEL_JUCE_MODULES_DIR" in a])

    def test_the_environment_steers_no_build(self):
        self.build()
        plain = self.calls()
        with mock.patch.dict(os.environ, STEERING):
            self.build()
        steered = self.calls()
        for call in steered:
            environment = call["environment"]
            self.assertEqual(sorted(set(environment) - set(release.PASSED_VARIABLES)),
                             ["LC_ALL", "SOURCE_DATE_EPOCH", "TZ"])
            self.assertEqual((environment["LC_ALL"], environment["TZ"], environment["SOURCE_DATE_EPOCH"]),
                             ("C", "UTC", "1700000000"))
            self.assertFalse(set(STEERING) - {"TZ"} & set(environment))
        self.assertEqual([c["environment"] for c in steered], [c["environment"] for c in plain])
        self.assertEqual([c["argv"] for c in steered], [c["argv"] for c in plain])

    def test_the_program_file_is_the_one_the_build_names(self):
        folder = os.path.join(self.dir, "build")
        os.mkdir(folder)
        program = os.path.join(folder, "Other Name_artefacts", "Release", "Other Name")
        os.makedirs(os.path.dirname(program))
        open(program, "w").close()
        cases = [("its path", program + "\n", None),
                 ("no record", None, "wrote no program-path.txt"),
                 ("a relative path", "Other Name\n", "one line, the program's absolute path"),
                 ("two lines", program + "\n" + program + "\n", "one line"),
                 ("a file never made", program + ".exe\n", "which the build did not make")]
        record = os.path.join(folder, "program-path.txt")
        for what, text, error in cases:
            with self.subTest(what):
                if text is None:
                    os.remove(record) if os.path.exists(record) else None
                else:
                    with open(record, "w") as f:
                        f.write(text)
                if error is None:
                    self.assertEqual(release.program_file(folder), program)
                else:
                    with self.assertRaises(release.ReleaseError) as caught:
                        release.program_file(folder)
                    self.assertIn(error, str(caught.exception))


#===============================================================================
class Pins(unittest.TestCase):
    """The Windows build compiled in the pinned versions, read from what it unpacked."""

    def windows_build(self, folder, versions):
        # The cache holds the pins whatever the build took.
        with open(os.path.join(folder, "CMakeCache.txt"), "w") as f:
            for (package, pinned), (_, variable) in zip(release.pinned_sources(), release.PIN_VARIABLES):
                f.write(f"{variable}:STRING={pinned}\n")
        for package, version in versions.items():
            tree = os.path.join(folder, "mingw-image-libs", package, "src", f"orvel_{package}_build", "debian")
            os.makedirs(tree)
            with open(os.path.join(tree, "changelog"), "w") as f:
                f.write(f"{package} ({version}) bookworm; urgency=medium\n\n  * A change.\n")

    def test_a_library_of_another_version_stops_the_release(self):
        pins = dict(release.pinned_sources())
        built = {p: v for p, v in pins.items() if p != "libz-mingw-w64"}
        zlib = pins["libz-mingw-w64"]
        cases = [("the pinned versions", built, zlib, None),
                 ("another libpng", dict(built, **{"libpng1.6": "1.6.40-1"}), zlib, "libpng1.6 1.6.40-1, not the pinned"),
                 ("another installed zlib", built, "1:1.3-1", "libz-mingw-w64 1:1.3-1, not the pinned"),
                 ("no libjpeg unpacked", {"libpng1.6": built["libpng1.6"]}, zlib, "libjpeg-turbo (none found)")]
        for what, versions, installed_zlib, error in cases:
            with self.subTest(what), tempfile.TemporaryDirectory() as folder, \
                    mock.patch.object(release.sources, "installed_versions",
                                      lambda packages: {p: installed_zlib for p in packages}):
                self.windows_build(folder, versions)
                if error is None:
                    release.check_pins_used(folder)
                else:
                    with self.assertRaises(release.ReleaseError) as caught:
                        release.check_pins_used(folder)
                    self.assertIn(error, str(caught.exception))


class RecordedPackages(unittest.TestCase):
    def test_the_packages_of_the_files_a_build_reads(self):
        with tempfile.TemporaryDirectory() as folder:
            font = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"
            with open(os.path.join(folder, "CMakeCache.txt"), "w") as f:
                f.write(f"CMAKE_CXX_COMPILER:FILEPATH=/usr/bin/c++\nORVEL_PANEL_FONT:FILEPATH={font}\n"
                        f"CMAKE_HOME_DIRECTORY:INTERNAL={folder}\n")
            files = release.build_inputs(folder)
            self.assertIn(font, files)
            self.assertTrue([f for f in files if f.endswith("/cc1plus")], files)
            packages = {p.split(":")[0] for p in release.owning_packages(files, [])}
            self.assertTrue({"fonts-dejavu-core", "g++-12", "libstdc++-12-dev", "libc6-dev"} <= packages, packages)
            # The project's own files come from no package.
            self.assertEqual(release.owning_packages({font}, ["/usr/share/fonts"]), set())

    def test_installed_versions_as_dpkg_gives_them(self):
        packages = ["fonts-dejavu-core", "libc6-dev:amd64", "juce-modules-source-data", "no-such-package-here"]
        versions = release.installed_versions(packages)
        for package in packages[:-1]:
            dpkg = subprocess.run(["dpkg-query", "-W", "-f=${Version}", package], capture_output=True, text=True)
            self.assertEqual(versions[package], dpkg.stdout)
        self.assertIsNone(versions["no-such-package-here"])

    def test_the_tools_named_in_the_record(self):
        for package in ("fonts-dejavu-core", "juce-modules-source", "juce-modules-source-data"):
            self.assertIn(package, release.TOOLS)


class Rebuild(unittest.TestCase):
    RECORD = ("SOURCE_DATE_EPOCH=1700000000\n\nsomething else\n\n"
              "Built on Debian 12 with these packages (every one whose files the builds read):\n"
              "  g++-12 12.2.0-14\n  fonts-dejavu-core 2.37-6\n  juce-modules-source 7.0.5+ds-1\n"
              "  osslsigncode 2.5-4\n"
              "\nTo rebuild both programs from this folder: ./dev rebuild\n")

    def check(self, installed, environ):
        with mock.patch.object(release, "installed_versions", lambda packages: {p: installed.get(p) for p in packages}), \
                mock.patch("sys.stderr", new_callable=io.StringIO) as said:
            release.check_rebuild_packages(self.RECORD, environ)
        return said.getvalue()

    def test_installed_packages_other_than_the_recorded_stop_the_rebuild_naming_each(self):
        recorded = release.parse_recorded_packages(self.RECORD)
        self.assertEqual(recorded, {"g++-12": "12.2.0-14", "fonts-dejavu-core": "2.37-6",
                                    "juce-modules-source": "7.0.5+ds-1", "osslsigncode": "2.5-4"})
        self.assertEqual(self.check(recorded, {}), "")
        # The signing tool is not needed for the unsigned programs a rebuild makes.
        self.assertEqual(self.check({p: v for p, v in recorded.items() if p != "osslsigncode"}, {}), "")
        other = dict(recorded, **{"g++-12": "12.2.0-15"})
        del other["fonts-dejavu-core"]
        with self.assertRaises(release.ReleaseError) as caught:
            self.check(other, {})
        for line in ("g++-12: 12.2.0-14 in the record, 12.2.0-15 here",
                     "fonts-dejavu-core: 2.37-6 in the record, not installed here", release.ANY_VERSIONS):
            self.assertIn(line, str(caught.exception))
        self.assertNotIn("juce-modules-source", str(caught.exception))
        self.assertNotIn("osslsigncode", str(caught.exception))
        said = self.check(other, {release.ANY_VERSIONS: "1"})
        self.assertIn("g++-12: 12.2.0-14 in the record, 12.2.0-15 here", said)
        self.assertIn("building anyway", said)

    def test_the_modules_the_archive_carries(self):
        with tempfile.TemporaryDirectory() as root:
            with self.assertRaises(release.ReleaseError):
                os.mkdir(os.path.join(root, "third-party"))
                release.archived_modules(root)
            os.mkdir(os.path.join(root, "third-party", "juce-7.0.5-modules"))
            os.mkdir(os.path.join(root, "third-party", "debian-source"))
            self.assertEqual(release.archived_modules(root), os.path.join(root, "third-party", "juce-7.0.5-modules"))


class CompleteSource(unittest.TestCase):
    def test_a_source_package_that_cannot_be_fetched_stops_the_release_naming_it(self):
        with tempfile.TemporaryDirectory() as folder:
            apt = os.path.join(folder, "apt-get")
            with open(apt, "w") as f:
                f.write("#!/bin/sh\necho 'E: Failed to fetch' >&2\nexit 100\n")
            os.chmod(apt, 0o755)
            path = os.environ["PATH"]
            os.environ["PATH"] = folder + os.pathsep + path
            try:
                with self.assertRaises(release.ReleaseError) as caught:
                    release.fetch_zlib_source(os.path.join(folder, "zlib"))
            finally:
                os.environ["PATH"] = path
        version = dict(release.pinned_sources())["libz-mingw-w64"]
        self.assertIn(f"libz-mingw-w64 {version}", str(caught.exception))
        self.assertIn("Failed to fetch", str(caught.exception))

    def test_each_compiled_library_is_pinned(self):
        self.assertEqual([p for p, _ in release.pinned_sources()], ["libpng1.6", "libjpeg-turbo", "libz-mingw-w64"])


class Templates(unittest.TestCase):
    def test_customer_files_name_only_known_values(self):
        settings = release.read_settings(os.path.join(SOURCE, "settings.cmake"))
        top = f"{settings['ORVEL_PROJECT_NAME']}-{settings['ORVEL_VERSION']}"
        values = release.customer_values(settings, top)
        for template in (("windows", "README.txt.in"), ("linux", "README.txt.in"), ("linux", "program.desktop.in")):
            with self.subTest(template=template):
                text = release.fill_template(os.path.join(SOURCE, "packaging", *template), values).decode()
                self.assertNotIn("@", text.replace(settings["ORVEL_SOURCE_CONTACT"], ""))
        with tempfile.NamedTemporaryFile("w", suffix=".in") as f:
            f.write("@ORVEL_NOT_A_VALUE@")
            f.flush()
            with self.assertRaises(release.ReleaseError) as caught:
                release.fill_template(f.name, values)
            self.assertIn("ORVEL_NOT_A_VALUE", str(caught.exception))


if __name__ == "__main__":
    CMAKE, SOURCE = sys.argv.pop(1), os.path.abspath(sys.argv.pop(1))
    sys.path.insert(0, os.path.join(SOURCE, "scripts"))
    import release  # noqa: E402
    unittest.main(verbosity=2)
