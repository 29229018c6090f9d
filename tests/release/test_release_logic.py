#!/usr/bin/python3
"""The release script's decisions, in-process and without building anything: the settings file
(read by the script and by CMake alike), each signing set-up to its osslsigncode arguments or
its error, the password's way to osslsigncode (a stand-in first on PATH records what it gets,
also when the release is stopped with SIGTERM), real osslsigncode failures on a small program,
the version tag, and when dist/ may be replaced.

    test_release_logic.py <cmake> <project source folder> [unittest arguments]

Takes seconds; needs osslsigncode, openssl and MinGW-w64's gcc."""

import os
import secrets
import signal
import stat
import subprocess
import sys
import tempfile
import textwrap
import time
import unittest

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


class Project(unittest.TestCase):
    """The version tag and dist/, on a small repository standing in for the project."""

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

    def make_dist(self):
        os.mkdir(release.common.DIST)
        with open(os.path.join(release.common.DIST, "SHA256SUMS"), "w") as f:
            f.write("old\n")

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
