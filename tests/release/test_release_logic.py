#!/usr/bin/python3
"""The release script's decisions, in-process and without building anything: the settings file
(read by the script and by CMake alike), each signing set-up to its osslsigncode arguments or
its error, the password's way to osslsigncode (a stand-in first on PATH records what it gets,
also when the release is stopped with SIGTERM), real osslsigncode signatures on a small program
and their checks (certificates of a throwaway authority by validity, purpose and chain, time
stamps from a local server, a key on a SoftHSM token, a signing service's own tool), the
release stopped by an expired certificate before building, the version tag, when dist/ may be
replaced and how it is never lost, the lock, the builds (with a stand-in cmake: what they are
built from and in which environment), the pins, the packages SOURCES.txt records and the
rebuild's comparison of them.

    test_release_logic.py <cmake> <project source folder> [unittest arguments]

Takes under a minute; needs osslsigncode with the PKCS#11 engine, openssl, softhsm2, p11tool and
MinGW-w64's gcc."""

import datetime
import hashlib
import io
import os
import re
import secrets
import shlex
import shutil
import signal
import socket
import stat
import subprocess
import sys
import tempfile
import textwrap
import time
import unittest
import zipfile
from unittest import mock

CMAKE, SOURCE = None, None
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))

from sample_settings import settings_text  # noqa: E402

# The release's parts, scripts/releasing/*, imported once the source folder is known.
archives = builds = certificates = common = dist = packages = rebuild = None
settings = signing = signing_settings = sources = tags = None

# Made up for each run, so that no file of the project holds it.
PASSWORD = "horse " + secrets.token_hex(8)


class Settings(unittest.TestCase):
    """The release reads the settings through the build's own reader (their own tables are
    tests/settings'): what it gets, and what it says of a file the reader refuses."""

    def read(self, text):
        with tempfile.TemporaryDirectory() as folder:
            path = os.path.join(folder, "settings.cmake")
            with open(path, "w", encoding="utf-8") as f:
                f.write(text)
            return settings.read_settings(path)

    def test_values_as_the_build_reads_them(self):
        values = self.read(settings_text(ORVEL_COMPANY_NAME="Smith & Sons <Audio>",
                                         ORVEL_PRODUCT_1_WINDOWS_TEXT="Get it\\n now"))
        self.assertEqual(values["ORVEL_COMPANY_NAME"], "Smith & Sons <Audio>")
        self.assertEqual(values["ORVEL_PRODUCT_1_WINDOWS_TEXT"], "Get it\n now")
        # What the change leaves alone stays as the project's file has it.
        self.assertEqual(values["ORVEL_PRODUCT_1_LINUX_URL"], self.read(settings_text())["ORVEL_PRODUCT_1_LINUX_URL"])

    def test_a_refused_file_stops_naming_the_setting(self):
        for what, text, error in [
                ("a link with a dollar sign", settings_text(ORVEL_MAKER_PAGE_URL="https://x.org/$(id)"), "ORVEL_MAKER_PAGE_URL"),
                ("a link with a space", settings_text(ORVEL_MAKER_PAGE_URL="https://x.org/a b"), "space"),
                ("a setting missing", settings_text(ORVEL_SOURCE_CONTACT=None), "does not set ORVEL_SOURCE_CONTACT")]:
            with self.subTest(what):
                with self.assertRaises(common.ReleaseError) as caught:
                    self.read(text)
                self.assertIn(error, str(caught.exception))


#===============================================================================
class SigningSetups(unittest.TestCase):
    FILES = {"maker.pfx", "chain.pem", "key.pem", "opensc-pkcs11.so"}

    def setup_of(self, **env):
        return signing_settings.signing_setup(env, isfile=lambda path: path in self.FILES)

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
            ("token, certificate on it", dict(ORVEL_SIGN_PKCS11_MODULE="opensc-pkcs11.so", ORVEL_SIGN_KEY="pkcs11:object=maker",
                                              ORVEL_SIGN_CERTS="pkcs11:object=maker;type=cert", **ts),
             ["-pkcs11module", "opensc-pkcs11.so", "-pkcs11cert", "pkcs11:object=maker;type=cert", "-key",
              "pkcs11:object=maker"], "http://ts.example.org"),
            ("no time stamp, explicitly", dict(ORVEL_SIGN_PKCS12="maker.pfx", ORVEL_SIGN_TIMESTAMP_URL="none"),
             ["-pkcs12", "maker.pfx"], None),
        ]
        for what, env, key_arguments, timestamp in cases:
            with self.subTest(what):
                setup = self.setup_of(**env)
                self.assertEqual(setup.key_arguments, key_arguments)
                self.assertEqual(setup.timestamp_url, timestamp)
                argv = signing.osslsigncode_argv(setup, "Name", "https://u", 1700000000, "in.exe", "out.exe",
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
        self.assertIsNone(signing_settings.signing_setup({"PATH": "/usr/bin", "ORVEL_OTHER": "x"}))

    def test_incomplete_conflicting_and_misspelt_set_ups_stop_naming_the_variable(self):
        ts = dict(ORVEL_SIGN_TIMESTAMP_URL="none")
        pfx = dict(ORVEL_SIGN_PKCS12="maker.pfx", **ts)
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
            ("service variables alone", dict(ORVEL_SIGN_SECRET_NAMES="SERVICE_TOKEN", SERVICE_TOKEN="t", **ts),
             "ORVEL_SIGN_SECRET_NAMES is set but no key is"),
            ("a service variable no shell can hold", dict(pfx, ORVEL_SIGN_SECRET_NAMES="SERVICE_TOKEN SERVICE-ID",
                                                          SERVICE_TOKEN="t", **{"SERVICE-ID": "i"}),
             "ORVEL_SIGN_SECRET_NAMES holds 'SERVICE-ID', which is not a variable name"),
            ("a signing setting named as a service variable", dict(pfx, ORVEL_SIGN_SECRET_NAMES="ORVEL_SIGN_PASSWORD",
                                                                   ORVEL_SIGN_PASSWORD="x"),
             "ORVEL_SIGN_SECRET_NAMES names ORVEL_SIGN_PASSWORD, a signing setting"),
            ("a service variable not set", dict(pfx, ORVEL_SIGN_SECRET_NAMES="SERVICE_TOKEN"),
             "ORVEL_SIGN_SECRET_NAMES names SERVICE_TOKEN, which is not set or is empty"),
            ("a service variable empty", dict(pfx, ORVEL_SIGN_SECRET_NAMES="SERVICE_TOKEN", SERVICE_TOKEN=""),
             "ORVEL_SIGN_SECRET_NAMES names SERVICE_TOKEN, which is not set or is empty"),
            ("no service variable named", dict(pfx, ORVEL_SIGN_SECRET_NAMES=" \n"),
             "ORVEL_SIGN_SECRET_NAMES is set but names no variable"),
        ]
        for what, env, error in cases:
            with self.subTest(what):
                with self.assertRaises(common.ReleaseError) as caught:
                    self.setup_of(**env)
                self.assertIn(error, str(caught.exception))

    def test_the_service_variables_named_are_taken_out_and_kept_for_the_signing_tool(self):
        token = dict(ORVEL_SIGN_PKCS11_MODULE="opensc-pkcs11.so", ORVEL_SIGN_KEY="pkcs11:object=maker",
                     ORVEL_SIGN_CERTS="chain.pem", ORVEL_SIGN_TIMESTAMP_URL="none")
        for separated, names in [("by spaces", "SERVICE_TOKEN  SERVICE_ID"), ("by lines", "SERVICE_TOKEN\n\tSERVICE_ID\n")]:
            with self.subTest(separated):
                environ = dict(token, ORVEL_SIGN_SECRET_NAMES=names, SERVICE_TOKEN="secret token",
                               SERVICE_ID="the account", PATH="/usr/bin", SERVICE_OTHER="not named")
                taken = signing_settings.take_signing_variables(environ)
                self.assertEqual(environ, {"PATH": "/usr/bin", "SERVICE_OTHER": "not named"})
                setup = self.setup_of(**taken)
                self.assertEqual(setup.secrets, {"SERVICE_TOKEN": "secret token", "SERVICE_ID": "the account"})
        # Named in a way the set-up refuses, they leave the environment all the same.
        environ = dict(token, ORVEL_SIGN_SECRET_NAMES="SERVICE-TOKEN", PATH="/usr/bin", **{"SERVICE-TOKEN": "t"})
        signing_settings.take_signing_variables(environ)
        self.assertEqual(environ, {"PATH": "/usr/bin"})
        self.assertEqual(self.setup_of(**token).secrets, {})

    def test_password_is_asked_for_only_at_a_terminal_and_only_where_a_key_may_have_one(self):
        class Stdin:
            def __init__(self, tty):
                self.tty = tty

            def isatty(self):
                return self.tty
        asked = []
        original = signing_settings.getpass.getpass
        signing_settings.getpass.getpass = lambda prompt: asked.append(prompt) or "typed"
        try:
            cases = [(dict(ORVEL_SIGN_PKCS12="maker.pfx"), True, "typed"),
                     (dict(ORVEL_SIGN_PKCS12="maker.pfx"), False, None),
                     (dict(ORVEL_SIGN_PKCS12="maker.pfx", ORVEL_SIGN_PASSWORD="given"), True, "given"),
                     (dict(ORVEL_SIGN_CERTS="chain.pem", ORVEL_SIGN_KEY="key.pem"), True, None)]
            for env, tty, password in cases:
                with self.subTest(env=env, tty=tty):
                    asked.clear()
                    setup = self.setup_of(ORVEL_SIGN_TIMESTAMP_URL="none", **env)
                    signing_settings.ask_password(setup, Stdin(tty))
                    self.assertEqual(setup.password, password)
                    self.assertEqual(len(asked), 1 if password == "typed" else 0)
        finally:
            signing_settings.getpass.getpass = original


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
import signal
import release
from releasing import signing, signing_settings
setup = signing_settings.signing_setup({"ORVEL_SIGN_PKCS12": sys.argv[2], "ORVEL_SIGN_PASSWORD": sys.argv[3],
                               "ORVEL_SIGN_TIMESTAMP_URL": "none"})
signal.signal(signal.SIGTERM, release._terminate)
try:
    signing.sign(setup, sys.argv[4], sys.argv[5], "Name", "https://example.org/orvel-products", 1700000000)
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
        setup = signing_settings.signing_setup(env)
        return signing.try_signing(setup, "Name", "https://example.org/orvel-products", 1700000000)

    def test_a_good_key_gives_the_signer(self):
        subject = self.trial(ORVEL_SIGN_PKCS12=self.pfx, ORVEL_SIGN_PASSWORD=PASSWORD,
                             ORVEL_SIGN_TIMESTAMP_URL="none").subject
        self.assertIn("CN=Throwaway Signer", subject)
        setup = signing_settings.signing_setup(dict(ORVEL_SIGN_PKCS12=self.pfx, ORVEL_SIGN_TIMESTAMP_URL="none"))
        self.assertEqual(signing.signature_line(subject, setup), f"signed by {subject}, time stamp none")
        self.assertEqual(signing.signature_line(None, None), "unsigned")

    def test_failures_name_their_cause(self):
        cases = [("wrong password", dict(ORVEL_SIGN_PASSWORD="wrong"), "wrong password"),
                 ("no password", dict(), "wrong password"),
                 ("unreachable time-stamp server", dict(ORVEL_SIGN_PASSWORD=PASSWORD,
                                                        ORVEL_SIGN_TIMESTAMP_URL="http://127.0.0.1:9/"),
                  "time-stamp server http://127.0.0.1:9/")]
        for what, env, cause in cases:
            with self.subTest(what):
                env = dict(dict(ORVEL_SIGN_PKCS12=self.pfx, ORVEL_SIGN_TIMESTAMP_URL="none"), **env)
                with self.assertRaises(common.ReleaseError) as caught:
                    self.trial(**env)
                self.assertIn(cause, str(caught.exception))


#===============================================================================
# A throwaway certificate authority with certificates of every kind the checks tell apart, and a
# time-stamp server on the loopback address answering with `openssl ts`.
PKI_CONFIG = """[req]
distinguished_name = dn
prompt = no
[dn]
CN = unused
[ca]
default_ca = authority
[authority]
database = index.txt
new_certs_dir = .
serial = serial
default_md = sha256
policy = any
unique_subject = no
[any]
commonName = supplied
[root]
basicConstraints = critical,CA:TRUE
keyUsage = critical,keyCertSign,cRLSign
[signer]
basicConstraints = critical,CA:FALSE
keyUsage = critical,digitalSignature
extendedKeyUsage = codeSigning
[server]
basicConstraints = critical,CA:FALSE
keyUsage = critical,digitalSignature,keyEncipherment
extendedKeyUsage = serverAuth
[encipher_only]
basicConstraints = critical,CA:FALSE
keyUsage = critical,keyEncipherment
extendedKeyUsage = codeSigning
[no_usage]
basicConstraints = critical,CA:FALSE
[tsa]
basicConstraints = critical,CA:FALSE
keyUsage = critical,digitalSignature
extendedKeyUsage = critical,timeStamping
[tsa_section]
serial = tsa-serial
signer_digest = sha256
default_policy = 1.2.3.4
digests = sha256
ess_cert_id_alg = sha256
"""

TSA_SERVER = r"""
import http.server, os, subprocess, sys, tempfile
folder = sys.argv[1]
class Answer(http.server.BaseHTTPRequestHandler):
    def do_POST(self):
        query = self.rfile.read(int(self.headers["Content-Length"]))
        with tempfile.TemporaryDirectory() as work:
            with open(os.path.join(work, "query"), "wb") as f:
                f.write(query)
            subprocess.run(["openssl", "ts", "-reply", "-config", "openssl.cnf", "-section", "tsa_section",
                            "-queryfile", os.path.join(work, "query"), "-signer", "tsa.pem", "-inkey", "tsa.key",
                            "-chain", "ca.pem", "-out", os.path.join(work, "reply")],
                           cwd=folder, check=True, capture_output=True)
            with open(os.path.join(work, "reply"), "rb") as f:
                body = f.read()
        self.send_response(200)
        self.send_header("Content-Type", "application/timestamp-reply")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)
    def log_message(self, *args):
        pass
server = http.server.HTTPServer(("127.0.0.1", 0), Answer)
print(server.server_port, flush=True)
server.serve_forever()
"""


# Elliptic-curve keys: made in milliseconds, and Authenticode signs with them as with RSA.
NEW_KEY = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes"]


class Pki:
    """Made once per run: <name>.pem, <name>.key, <name>-chain.pem (with the CA) and <name>.pfx."""
    folder = None

    @classmethod
    def get(cls):
        if cls.folder is None:
            cls.folder = tempfile.mkdtemp(prefix="orvel-pki-")
            unittest.addModuleCleanup(subprocess.run, ["rm", "-rf", cls.folder])
            cls.make()
        return cls

    @classmethod
    def openssl(cls, *argv):
        subprocess.run(["openssl", *argv], cwd=cls.folder, check=True, capture_output=True)

    @classmethod
    def issue(cls, name, extensions, start, end, ca="ca"):
        cls.openssl("req", "-new", *NEW_KEY, "-keyout", f"{name}.key", "-out", f"{name}.csr",
                    "-subj", f"/CN=Throwaway {name}", "-config", "openssl.cnf")
        cls.openssl("ca", "-batch", "-config", "openssl.cnf", "-cert", f"{ca}.pem", "-keyfile", f"{ca}.key",
                    "-in", f"{name}.csr", "-out", f"{name}.pem", "-notext", "-startdate", start, "-enddate", end,
                    "-extfile", "openssl.cnf", "-extensions", extensions)
        with open(cls.path(f"{name}-chain.pem"), "w") as f:
            f.write(cls.read(f"{name}.pem") + cls.read(f"{ca}-chain.pem" if ca != "ca" else "ca.pem"))
        cls.openssl("pkcs12", "-export", "-inkey", f"{name}.key", "-in", f"{name}.pem", "-certfile",
                    f"{ca}-chain.pem" if ca != "ca" else "ca.pem", "-passout", "pass:" + PASSWORD, "-out", f"{name}.pfx")

    @classmethod
    def make(cls):
        with open(cls.path("openssl.cnf"), "w") as f:
            f.write(PKI_CONFIG)
        for name, text in (("index.txt", ""), ("serial", "10\n"), ("tsa-serial", "01\n")):
            with open(cls.path(name), "w") as f:
                f.write(text)
        now = time.time()

        def when(days):
            return time.strftime("%Y%m%d%H%M%SZ", time.gmtime(now + days * 86400))
        cls.openssl("req", "-x509", *NEW_KEY, "-keyout", "ca.key", "-out", "ca.pem", "-days", "3650",
                    "-subj", "/CN=Throwaway CA", "-config", "openssl.cnf", "-extensions", "root")
        cls.openssl("req", "-x509", *NEW_KEY, "-keyout", "other-ca.key", "-out", "other-ca.pem",
                    "-days", "3650", "-subj", "/CN=Throwaway Other CA", "-config", "openssl.cnf", "-extensions", "root")
        cls.issue("intermediate", "root", when(-1), when(30))
        for name, extensions, start, end, ca in [
                ("signer", "signer", when(-1), when(30), "ca"),
                ("other-signer", "signer", when(-1), when(30), "ca"),
                ("expired", "signer", "20190101000000Z", "20200101000000Z", "ca"),
                ("not-yet", "signer", when(10), when(30), "ca"),
                ("server", "server", when(-1), when(30), "ca"),
                ("encipher-only", "encipher_only", when(-1), when(30), "ca"),
                ("no-usage", "no_usage", when(-1), when(30), "ca"),
                ("below-intermediate", "signer", when(-1), when(30), "intermediate"),
                ("tsa", "tsa", when(-1), when(30), "ca")]:
            cls.issue(name, extensions, start, end, ca)

    @classmethod
    def path(cls, name):
        return os.path.join(cls.folder, name)

    @classmethod
    def read(cls, name):
        with open(cls.path(name)) as f:
            return f.read()

    @classmethod
    def certificate(cls, name):
        return certificates.read_certificates(cls.read(name))

    @classmethod
    def time_stamp_server(cls):
        """Started once; its URL."""
        if not hasattr(cls, "tsa_url"):
            server = subprocess.Popen([sys.executable, "-c", TSA_SERVER, cls.folder], stdout=subprocess.PIPE, text=True)
            unittest.addModuleCleanup(server.stdout.close)
            unittest.addModuleCleanup(server.wait)
            unittest.addModuleCleanup(server.terminate)
            cls.tsa_url = f"http://127.0.0.1:{server.stdout.readline().strip()}/"
        return cls.tsa_url


class Certificates(unittest.TestCase):
    """What the release takes as a signer's certificate and chain, as Windows would."""

    def test_validity_purpose_and_chain(self):
        pki = Pki.get()
        # (what, signer's file, chain files, error or None)
        cases = [
            ("valid, with its CA", "signer.pem", ["ca.pem"], None),
            ("valid, alone", "signer.pem", [], None),
            ("through an intermediate", "below-intermediate.pem", ["intermediate.pem", "ca.pem"], None),
            ("intermediate without its CA", "below-intermediate.pem", ["intermediate.pem"], None),
            ("expired", "expired.pem", ["ca.pem"], "expired on 2020-01-01 00:00 UTC (valid from 2019-01-01 00:00 UTC)"),
            ("not valid yet", "not-yet.pem", ["ca.pem"], "is not valid yet: valid from"),
            ("for web servers", "server.pem", ["ca.pem"], "its extended key usage is TLS Web Server Authentication"),
            ("no digital signature", "encipher-only.pem", ["ca.pem"], "its key usage is Key Encipherment"),
            ("no usage given", "no-usage.pem", ["ca.pem"], "its extended key usage is not given"),
            ("another CA's chain", "signer.pem", ["other-ca.pem"], "Throwaway Other CA issues none of"),
            ("a stray certificate", "signer.pem", ["ca.pem", "other-signer.pem"], "other-signer issues none of"),
            ("intermediate missing", "below-intermediate.pem", ["ca.pem"], "Throwaway CA issues none of"),
        ]
        for what, signer, chain, error in cases:
            with self.subTest(what):
                signer_certificate = pki.certificate(signer)[0]
                chain_certificates = [c for name in chain for c in pki.certificate(name)]
                if error is None:
                    certificates.check_certificates(signer_certificate, chain_certificates)
                    continue
                with self.assertRaises(common.ReleaseError) as caught:
                    certificates.check_certificates(signer_certificate, chain_certificates)
                self.assertIn(error, str(caught.exception))

    def test_an_expired_intermediate_is_named(self):
        pki = Pki.get()
        signer, intermediate = pki.certificate("below-intermediate.pem")[0], pki.certificate("intermediate.pem")[0]
        later = intermediate.not_after + datetime.timedelta(days=1)
        with self.assertRaises(common.ReleaseError) as caught:
            certificates.check_certificates(signer, [intermediate], now=later)
        self.assertIn("Throwaway below-intermediate expired", str(caught.exception))
        # The signer expires first here; an intermediate alone expiring is named as such.
        signer.not_after = later + datetime.timedelta(days=1)
        with self.assertRaises(common.ReleaseError) as caught:
            certificates.check_certificates(signer, [intermediate], now=later)
        self.assertIn("the certificate /CN=Throwaway intermediate expired", str(caught.exception))


def small_program(folder):
    """A small Windows program, built in a second."""
    source, exe = os.path.join(folder, "small.c"), os.path.join(folder, "small.exe")
    with open(source, "w") as f:
        f.write("int main(void) { return 0; }\n")
    subprocess.run([common.MINGW_CC, "-s", "-o", exe, source], check=True, capture_output=True)
    return exe


class TrialCertificates(unittest.TestCase):
    """The trial signature before building stops on a certificate Windows rejects and proves a
    requested time stamp."""

    def test_trial_with_real_osslsigncode(self):
        pki = Pki.get()
        tsa = pki.time_stamp_server()
        cases = [("valid, time-stamped", "signer.pfx", tsa, None),
                 ("valid, through an intermediate", "below-intermediate.pfx", "none", None),
                 ("expired", "expired.pfx", "none", "expired on 2020-01-01 00:00 UTC"),
                 ("for web servers", "server.pfx", "none", "is not for code signing")]
        for what, pfx, timestamp, error in cases:
            with self.subTest(what):
                setup = signing_settings.signing_setup(dict(ORVEL_SIGN_PKCS12=pki.path(pfx), ORVEL_SIGN_PASSWORD=PASSWORD,
                                                   ORVEL_SIGN_TIMESTAMP_URL=timestamp))
                if error is None:
                    signer = signing.try_signing(setup, "Name", "https://example.org/orvel-products", 1700000000)
                    self.assertEqual(signer.subject, f"/CN=Throwaway {pfx[:-4]}")
                    continue
                with self.assertRaises(common.ReleaseError) as caught:
                    signing.check_before_building(setup, "Name", "https://example.org/orvel-products", 1700000000)
                self.assertIn(error, str(caught.exception))


#===============================================================================
# A signing service's own tool: signs its last argument in place with osslsigncode and the key
# its own settings name, and counts its calls.
SIGNING_TOOL = r"""#!/usr/bin/python3
import json, os, subprocess, sys
exe = sys.argv[-1]
with open(os.environ["TOOL_RECORD"], "a") as f:
    f.write(json.dumps({"argv": sys.argv[1:], "environment": dict(os.environ)}) + "\n")
mode = os.environ.get("TOOL_MODE", "sign")
if mode == "fail":
    sys.exit(3)
if mode == "sign":
    argv = ["osslsigncode", "sign", "-certs", os.environ["TOOL_CERTS"], "-key", os.environ["TOOL_KEY"], "-h", "sha256"]
    argv += ["-ts", os.environ["TOOL_TS"]] if os.environ.get("TOOL_TS") else []
    subprocess.run(argv + ["-in", exe, "-out", exe + ".signed"], check=True, capture_output=True)
    os.replace(exe + ".signed", exe)
"""


class SigningCommand(unittest.TestCase):
    def setUp(self):
        self.pki = Pki.get()
        self.dir = tempfile.mkdtemp(prefix="orvel-sign-command-")
        self.addCleanup(subprocess.run, ["rm", "-rf", self.dir])
        self.tool = os.path.join(self.dir, "service tool")
        with open(self.tool, "w") as f:
            f.write(SIGNING_TOOL)
        os.chmod(self.tool, 0o755)
        self.record = os.path.join(self.dir, "calls.jsonl")
        self.exe = small_program(self.dir)
        self.saved = dict(os.environ)
        self.addCleanup(lambda: (os.environ.clear(), os.environ.update(self.saved)))

    def calls(self):
        import json
        if not os.path.exists(self.record):
            return []
        with open(self.record) as f:
            return [json.loads(line) for line in f]

    def set_up(self, **env):
        command = f"{shlex.quote(self.tool)} --account 'my account'"
        return signing_settings.signing_setup(dict(ORVEL_SIGN_COMMAND=command, **env))

    # The service's credential, as the release has it once taken out of its environment.
    SERVICE = dict(ORVEL_SIGN_SECRET_NAMES="SERVICE_TOKEN", SERVICE_TOKEN="token " + secrets.token_hex(8))

    def test_signed_once_in_place_then_checked(self):
        tsa = self.pki.time_stamp_server()
        chain = self.pki.path("signer-chain.pem")
        # (what, set-up, the tool's settings, error or None)
        cases = [
            ("no time stamp asked", dict(ORVEL_SIGN_TIMESTAMP_URL="none"), dict(), None),
            ("time-stamped as asked", dict(ORVEL_SIGN_TIMESTAMP_URL=tsa), dict(TOOL_TS=tsa), None),
            ("with the certificate given", dict(ORVEL_SIGN_TIMESTAMP_URL="none", ORVEL_SIGN_CERTS=chain), dict(), None),
            ("no time stamp although asked", dict(ORVEL_SIGN_TIMESTAMP_URL=tsa), dict(),
             f"carries no time stamp, although ORVEL_SIGN_TIMESTAMP_URL is {tsa}"),
            ("left unsigned", dict(ORVEL_SIGN_TIMESTAMP_URL="none"), dict(TOOL_MODE="nothing"), "carries no signature"),
            ("the tool fails", dict(ORVEL_SIGN_TIMESTAMP_URL="none"), dict(TOOL_MODE="fail"), "failed with status 3"),
            ("an expired certificate", dict(ORVEL_SIGN_TIMESTAMP_URL="none"), dict(TOOL_KEY="expired.key",
                                                                                  TOOL_CERTS="expired-chain.pem"),
             "expired on 2020-01-01"),
            ("another certificate than the one given", dict(ORVEL_SIGN_TIMESTAMP_URL="none", ORVEL_SIGN_CERTS=chain),
             dict(TOOL_KEY="other-signer.key", TOOL_CERTS="other-signer-chain.pem"),
             "signed by /CN=Throwaway other-signer"),
        ]
        for what, env, tool, error in cases:
            with self.subTest(what):
                exe = os.path.join(self.dir, f"{what}.exe")
                subprocess.run(["cp", self.exe, exe], check=True)
                if os.path.exists(self.record):
                    os.remove(self.record)
                tool = dict(dict(TOOL_KEY="signer.key", TOOL_CERTS="signer-chain.pem"), **tool)
                for name in [k for k in os.environ if k.startswith("TOOL_")]:
                    del os.environ[name]
                os.environ.update({k: self.pki.path(v) if k in ("TOOL_KEY", "TOOL_CERTS") else v
                                   for k, v in tool.items()}, TOOL_RECORD=self.record,
                                  ORVEL_SIGN_LEFTOVER="never passed on")
                setup = self.set_up(**env, **self.SERVICE)
                # No trial: a metered service is called once, for the release's program.
                expected = signing.check_before_building(setup, "Name", "https://u", 1700000000)
                self.assertEqual(self.calls(), [])
                if error is None:
                    signed, signer = signing.sign_program(setup, exe, os.path.join(self.dir, "unused.exe"),
                                                          "Name", "https://u", 1700000000, expected)
                    self.assertEqual((signed, signer.subject), (exe, "/CN=Throwaway signer"))
                    self.assertEqual(signing.signature_line(signer.subject, setup),
                                     f"signed by /CN=Throwaway signer, time stamp {setup.timestamp_url or 'none'}")
                else:
                    with self.assertRaises(common.ReleaseError) as caught:
                        signing.sign_program(setup, exe, os.path.join(self.dir, "unused.exe"),
                                             "Name", "https://u", 1700000000, expected)
                    self.assertIn(error, str(caught.exception))
                    self.assertNotIn("my account", str(caught.exception))
                calls = self.calls()
                self.assertEqual(len(calls), 1)
                self.assertEqual(calls[0]["argv"], ["--account", "my account", exe])
                self.assertFalse([k for k in calls[0]["environment"] if k.startswith("ORVEL_SIGN_")])
                self.assertEqual(calls[0]["environment"]["TOOL_RECORD"], self.record)
                self.assertEqual(calls[0]["environment"]["SERVICE_TOKEN"], self.SERVICE["SERVICE_TOKEN"])

    def test_a_certificate_given_is_checked_before_building(self):
        setup = self.set_up(ORVEL_SIGN_TIMESTAMP_URL="none", ORVEL_SIGN_CERTS=self.pki.path("expired-chain.pem"))
        with self.assertRaises(common.ReleaseError) as caught:
            signing.check_before_building(setup, "Name", "https://u", 1700000000)
        self.assertIn("expired on 2020-01-01", str(caught.exception))
        self.assertEqual(self.calls(), [])

    def test_set_ups_with_a_command(self):
        ts = dict(ORVEL_SIGN_TIMESTAMP_URL="none")
        command = shlex.quote(self.tool)
        cases = [("and a PFX", dict(ORVEL_SIGN_COMMAND=command, ORVEL_SIGN_PKCS12="maker.pfx", **ts),
                  "ORVEL_SIGN_COMMAND and ORVEL_SIGN_PKCS12 are two set-ups at once"),
                 ("and a token", dict(ORVEL_SIGN_COMMAND=command, ORVEL_SIGN_PKCS11_MODULE="m.so",
                                      ORVEL_SIGN_KEY="pkcs11:object=m", ORVEL_SIGN_CERTS="chain.pem", **ts),
                  "ORVEL_SIGN_COMMAND and ORVEL_SIGN_KEY and ORVEL_SIGN_PKCS11_MODULE are two set-ups"),
                 ("and a password", dict(ORVEL_SIGN_COMMAND=command, ORVEL_SIGN_PASSWORD="x", **ts),
                  "ORVEL_SIGN_COMMAND and ORVEL_SIGN_PASSWORD are two set-ups"),
                 ("unknown tool", dict(ORVEL_SIGN_COMMAND="no-such-signing-tool --x", **ts),
                  "runs no-such-signing-tool, which is not found"),
                 ("unbalanced quote", dict(ORVEL_SIGN_COMMAND=command + " 'a", **ts), "cannot be split into words"),
                 ("no time-stamp choice", dict(ORVEL_SIGN_COMMAND=command), "ORVEL_SIGN_TIMESTAMP_URL is not set")]
        for what, env, error in cases:
            with self.subTest(what):
                with self.assertRaises(common.ReleaseError) as caught:
                    signing_settings.signing_setup(env, isfile=lambda path: True)
                self.assertIn(error, str(caught.exception))
        setup = signing_settings.signing_setup(dict(ORVEL_SIGN_COMMAND=command + " --flag 'a b'", **ts))
        self.assertEqual((setup.kind, setup.command, setup.password, setup.ask_password),
                         ("command", [self.tool, "--flag", "a b"], None, False))


SOFTHSM_MODULE = "/usr/lib/softhsm/libsofthsm2.so"


class SoftToken:
    """Made once per run: a SoftHSM token holding Pki's signer key and certificate with the
    authority beside them, its settings file (conf, which the module finds in SOFTHSM2_CONF)
    and its chain as docs/releasing.md exports it."""
    PIN = "4321" + secrets.token_hex(2)
    dir = None

    @classmethod
    def get(cls):
        if cls.dir is None:
            cls.make()
        return cls

    @classmethod
    def make(cls):
        cls.pki = Pki.get()
        cls.dir = tempfile.mkdtemp(prefix="orvel-token-")
        unittest.addModuleCleanup(subprocess.run, ["rm", "-rf", cls.dir])
        os.mkdir(os.path.join(cls.dir, "tokens"))
        cls.conf = os.path.join(cls.dir, "softhsm2.conf")
        with open(cls.conf, "w") as f:
            f.write(f"directories.tokendir = {cls.dir}/tokens\nobjectstore.backend = file\nlog.level = ERROR\n")
        env = dict(os.environ, SOFTHSM2_CONF=cls.conf)
        for argv in (["--init-token", "--free", "--label", "orvel", "--so-pin", "000000", "--pin", cls.PIN],
                     ["--import", cls.pki.path("signer.key"), "--token", "orvel", "--label", "maker", "--id", "01",
                      "--pin", cls.PIN]):
            subprocess.run(["softhsm2-util", *argv], env=env, check=True, capture_output=True)
        # The certificate kept beside the key, as a token delivered by a certificate authority has it.
        subprocess.run(["p11tool", "--provider", SOFTHSM_MODULE, "--login", "--set-pin", cls.PIN, "--write",
                        "--load-certificate", cls.pki.path("signer.pem"), "--label", "maker", "--id", "01",
                        "pkcs11:token=orvel"], env=env, check=True, capture_output=True)
        subprocess.run(["p11tool", "--provider", SOFTHSM_MODULE, "--login", "--set-pin", cls.PIN, "--so-login",
                        "--set-so-pin", "000000", "--write", "--load-certificate", cls.pki.path("ca.pem"), "--label",
                        "authority", "--mark-ca", "--mark-trusted", "pkcs11:token=orvel"],
                       env=env, check=True, capture_output=True)
        # As docs/releasing.md exports it.
        cls.exported = os.path.join(cls.dir, "exported-chain.pem")
        with open(cls.exported, "w") as f:
            subprocess.run(["p11tool", "--provider", SOFTHSM_MODULE, "--export-chain",
                            "pkcs11:token=orvel;object=maker;type=cert"], env=env, check=True, stdout=f)

    @classmethod
    def settings(cls, **env):
        """The signing settings of the token's key and its chain, no time stamp."""
        return dict(dict(ORVEL_SIGN_PKCS11_MODULE=SOFTHSM_MODULE,
                         ORVEL_SIGN_KEY="pkcs11:token=orvel;object=maker;type=private",
                         ORVEL_SIGN_CERTS=cls.pki.path("signer-chain.pem"), ORVEL_SIGN_TIMESTAMP_URL="none"), **env)


class Token(unittest.TestCase):
    """A key on a PKCS#11 token (SoftHSM) signs for real through Debian's osslsigncode and its
    PKCS#11 engine, the PIN through a pipe; the token's module finds its own settings in the
    environment the maker gave, or in the variables ORVEL_SIGN_SECRET_NAMES names."""
    PIN = SoftToken.PIN

    @classmethod
    def setUpClass(cls):
        token = SoftToken.get()
        cls.pki, cls.dir, cls.conf, cls.exported = token.pki, token.dir, token.conf, token.exported
        cls.exe = small_program(cls.dir)

    def setUp(self):
        saved = dict(os.environ)
        self.addCleanup(lambda: (os.environ.clear(), os.environ.update(saved)))
        os.environ["SOFTHSM2_CONF"] = self.conf

    def set_up(self, **env):
        return signing_settings.signing_setup(SoftToken.settings(**env))

    def test_signs_and_verifies_against_the_ca(self):
        # The certificate kept on the token is used as it is; its authority is one this system
        # does not know, so the release asks for the chain it cannot complete.
        on_token = self.set_up(ORVEL_SIGN_PASSWORD=self.PIN, ORVEL_SIGN_CERTS="pkcs11:token=orvel;object=maker;type=cert")
        with self.assertRaises(common.ReleaseError) as caught:
            signing.check_before_building(on_token, "Name", "https://u", 1700000000)
        self.assertIn("/CN=Throwaway signer's certificate without the certificates that issued it",
                      str(caught.exception))
        for what, certs in [("chain in a file", self.pki.path("signer-chain.pem")),
                            ("the token's certificate exported with its chain", self.exported)]:
            with self.subTest(what):
                setup = self.set_up(ORVEL_SIGN_PASSWORD=self.PIN, ORVEL_SIGN_CERTS=certs)
                # The trial's signer is the one the release's program must be signed by.
                trial = signing.check_before_building(setup, "Name", "https://u", 1700000000)
                self.assertEqual(trial.subject, "/CN=Throwaway signer")
                signed, signer = signing.sign_program(setup, self.exe, os.path.join(self.dir, f"{what}.exe"), "Name",
                                                      "https://example.org/orvel-products", 1700000000, trial)
                self.assertEqual(signer.subject, "/CN=Throwaway signer")
                verify = subprocess.run(["osslsigncode", "verify", "-in", signed, "-CAfile", self.pki.path("ca.pem")],
                                        capture_output=True, text=True)
                self.assertEqual(verify.returncode, 0, verify.stdout + verify.stderr)
                self.assertIn("Signature verification: ok", verify.stdout)

    def test_the_module_reads_its_settings_from_a_variable_named_for_it_alone(self):
        # Named, the module's variable is the signing tool's alone: taken out of the release's
        # environment, it reaches osslsigncode and the module it loads all the same.
        environ = dict(os.environ, **SoftToken.settings(ORVEL_SIGN_PASSWORD=self.PIN,
                                                         ORVEL_SIGN_SECRET_NAMES="SOFTHSM2_CONF"))
        setup = signing_settings.signing_setup(signing_settings.take_signing_variables(environ))
        self.assertNotIn("SOFTHSM2_CONF", environ)
        os.environ.clear()
        os.environ.update(environ)
        self.assertEqual(signing.try_signing(setup, "Name", "https://u", 1700000000).subject, "/CN=Throwaway signer")
        # Without it, the module finds no token.
        setup.secrets.clear()
        with self.assertRaises(common.ReleaseError):
            signing.try_signing(setup, "Name", "https://u", 1700000000)

    def test_failures_name_their_cause(self):
        cases = [("wrong PIN", dict(ORVEL_SIGN_PASSWORD="9999"), {},
                  "wrong PIN: ORVEL_SIGN_PASSWORD does not open the token"),
                 ("no engine", dict(ORVEL_SIGN_PASSWORD=self.PIN), dict(OPENSSL_ENGINES=self.dir),
                  "install libengine-pkcs11-openssl")]
        for what, env, environment, cause in cases:
            with self.subTest(what):
                os.environ.update(environment)
                with self.assertRaises(common.ReleaseError) as caught:
                    signing.try_signing(self.set_up(**env), "Name", "https://u", 1700000000)
                self.assertIn(cause, str(caught.exception))

    def test_no_pin_and_no_terminal_says_the_pin_is_missing(self):
        class NoTerminal:
            def isatty(self):
                return False
        setup = self.set_up()
        with self.assertRaises(common.ReleaseError) as caught:
            signing_settings.ask_password(setup, NoTerminal())
        self.assertIn("the token's PIN is missing", str(caught.exception))
        self.assertNotIn("wrong", str(caught.exception))


#===============================================================================
# A machine with no git identity of its own (a fresh one) can still commit and tag.
GIT_IDENTITY = dict(GIT_AUTHOR_NAME="t", GIT_AUTHOR_EMAIL="t@t", GIT_COMMITTER_NAME="t", GIT_COMMITTER_EMAIL="t@t")


def git(folder, *args):
    return subprocess.run(["git", "-C", folder, *args], check=True, capture_output=True, text=True,
                          env=dict(os.environ, **GIT_IDENTITY)).stdout.strip()


class ProjectFixture(unittest.TestCase):
    """A small repository standing in for the project, with common's folders in it."""

    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="orvel-release-project-")
        self.addCleanup(subprocess.run, ["rm", "-rf", self.dir])
        git(self.dir, "init", "-q")
        for n in (1, 2):
            with open(os.path.join(self.dir, "file"), "w") as f:
                f.write(str(n))
            git(self.dir, "add", "file")
            git(self.dir, "commit", "-qm", str(n))
        paths = common
        self.saved = {k: getattr(paths, k) for k in ("ROOT", "DIST", "STAGING", "OLD_DIST")}
        paths.ROOT = self.dir
        paths.DIST = os.path.join(self.dir, "dist")
        paths.STAGING, paths.OLD_DIST = paths.DIST + ".partial", paths.DIST + ".old"
        self.addCleanup(lambda: [setattr(paths, k, v) for k, v in self.saved.items()])

    def make_dist(self):
        os.mkdir(common.DIST)
        with open(os.path.join(common.DIST, "SHA256SUMS"), "w") as f:
            f.write("old\n")


class Project(ProjectFixture):
    """The version tag and dist/."""

    def test_a_version_tagged_on_another_commit_stops(self):
        head, first = git(self.dir, "rev-parse", "HEAD"), git(self.dir, "rev-parse", "HEAD~1")
        tags.check_version_tag("1.0.0", head)
        git(self.dir, "tag", "v1.0.0", head)
        tags.check_version_tag("1.0.0", head)
        git(self.dir, "tag", "-f", "-a", "-m", "old", "v1.0.0", first)
        with self.assertRaises(common.ReleaseError) as caught:
            tags.check_version_tag("1.0.0", head)
        self.assertIn("v1.0.0", str(caught.exception))
        tags.check_version_tag("1.0.1", head)

    def test_dist_is_replaced_only_by_a_complete_release(self):
        self.make_dist()
        dist.check_dist_replaceable()
        self.assertEqual(os.listdir(common.DIST), ["SHA256SUMS"])
        os.mkdir(common.STAGING)
        with open(os.path.join(common.STAGING, "SHA256SUMS"), "w") as f:
            f.write("new\n")
        dist.replace_dist(common.STAGING)
        with open(os.path.join(common.DIST, "SHA256SUMS")) as f:
            self.assertEqual(f.read(), "new\n")
        self.assertEqual(sorted(os.listdir(self.dir)), [".git", "dist", "file"])

    def test_leftovers_of_a_stopped_run_are_cleared(self):
        self.make_dist()
        os.makedirs(os.path.join(common.STAGING, "work"))
        os.mkdir(common.OLD_DIST)
        dist.check_dist_replaceable()
        self.assertEqual(sorted(os.listdir(self.dir)), [".git", "dist", "file"])

    def test_a_dist_that_is_not_a_folder_stops_before_building(self):
        for make in (lambda: open(common.DIST, "w").close(),
                     lambda: os.symlink(self.dir, common.DIST)):
            with self.subTest(make=make):
                make()
                with self.assertRaises(common.ReleaseError) as caught:
                    dist.check_dist_replaceable()
                self.assertIn("dist/", str(caught.exception))
                os.remove(common.DIST)

    def test_a_dist_that_is_a_mount_point_stops_before_building(self):
        self.make_dist()
        script = textwrap.dedent(f"""
            mount -t tmpfs none {self.dir}/dist || exit 77
            exec {sys.executable} -c 'import sys; sys.path.insert(0, sys.argv[1]); from releasing import common, dist
            paths = common; paths.ROOT = sys.argv[2]; paths.DIST = sys.argv[2] + "/dist"
            paths.STAGING, paths.OLD_DIST = paths.DIST + ".partial", paths.DIST + ".old"
            dist.check_dist_replaceable()' {SOURCE}/scripts {self.dir}
            """)
        result = subprocess.run(["unshare", "--mount", "sh", "-c", script], capture_output=True, text=True)
        if result.returncode == 77 or "unshare failed" in result.stderr:
            skipping.cannot_run_here("no mount namespace here: " + result.stderr.strip())
        self.assertNotEqual(result.returncode, 0)
        self.assertIn("dist/ cannot be replaced", result.stderr)


RELEASE_IN = """
import sys
sys.path.insert(0, sys.argv[1])
import release
from releasing import common
root = sys.argv[2]
common.ROOT, common.DIST = root, root + "/dist"
common.STAGING, common.OLD_DIST = common.DIST + ".partial", common.DIST + ".old"
common.EXPORT = root + "/build-release"
release.main([])
"""

# Records the environment of every git the release runs, then runs git.
GIT_STAND_IN = """#!/bin/sh
env >> "$GIT_RECORD"
exec /usr/bin/git "$@"
"""


class SignerRefusedBeforeBuilding(unittest.TestCase):
    """The release itself, in a small repository holding the settings: a certificate Windows
    rejects stops it before anything is built, naming why, with dist/ as it was."""

    def test_an_expired_certificate_stops_the_release(self):
        # Also when the work tree's settings differ from the commit's where git does not look
        # (marked unchanged): the release reads the commit's, and gets as far as the signer.
        for unseen_change in (False, True):
            with self.subTest(unseen_change=unseen_change):
                self.stop_at_the_signer(unseen_change)

    def stop_at_the_signer(self, unseen_change):
        pki = Pki.get()
        folder = tempfile.mkdtemp(prefix="orvel-release-refused-")
        self.addCleanup(subprocess.run, ["rm", "-rf", folder])
        root, bin_dir = os.path.join(folder, "project"), os.path.join(folder, "bin")
        os.mkdir(root)
        os.mkdir(bin_dir)
        with open(os.path.join(root, "settings.cmake"), "w") as f:
            f.write(settings_text())
        # The commit's settings are read by the commit's own reader.
        os.mkdir(os.path.join(root, "scripts"))
        shutil.copy(os.path.join(SOURCE, "scripts", "settings_reader.py"), os.path.join(root, "scripts"))
        git(root, "init", "-q")
        git(root, "add", "settings.cmake", "scripts")
        git(root, "commit", "-qm", "settings")
        if unseen_change:
            git(root, "update-index", "--assume-unchanged", "settings.cmake")
            with open(os.path.join(root, "settings.cmake"), "a") as f:
                f.write('set (ORVEL_VERSION "not a version")\n')
            self.assertEqual(git(root, "status", "--porcelain", "--untracked-files=no"), "")
        os.mkdir(os.path.join(root, "dist"))
        with open(os.path.join(root, "dist", "SHA256SUMS"), "w") as f:
            f.write("the previous release\n")
        with open(os.path.join(bin_dir, "git"), "w") as f:
            f.write(GIT_STAND_IN)
        os.chmod(os.path.join(bin_dir, "git"), 0o755)
        record = os.path.join(folder, "git-environments")

        started = time.monotonic()
        result = subprocess.run([sys.executable, "-c", RELEASE_IN, os.path.join(SOURCE, "scripts"), root],
                                env=dict(os.environ, **GIT_IDENTITY, PATH=bin_dir + os.pathsep + os.environ["PATH"],
                                         GIT_RECORD=record, ORVEL_SIGN_PKCS12=pki.path("expired.pfx"),
                                         ORVEL_SIGN_PASSWORD=PASSWORD, ORVEL_SIGN_TIMESTAMP_URL="none"),
                                stdin=subprocess.DEVNULL, capture_output=True, text=True)
        print(f"\nthe expired certificate stopped the release after {time.monotonic() - started:.1f} s", file=sys.stderr)
        self.assertNotEqual(result.returncode, 0)
        self.assertIn("release: signing: the signer's certificate /CN=Throwaway expired expired on 2020-01-01 00:00 UTC",
                      result.stderr)
        self.assertEqual(sorted(os.listdir(root)), [".git", "dist", "scripts", "settings.cmake"])
        self.assertEqual(os.listdir(os.path.join(root, "dist")), ["SHA256SUMS"])
        with open(os.path.join(root, "dist", "SHA256SUMS")) as f:
            self.assertEqual(f.read(), "the previous release\n")
        # The signing settings had left the script's environment before its first command.
        with open(record) as f:
            environments = f.read()
        self.assertIn("GIT_RECORD=", environments)
        self.assertEqual(sorted(set(re.findall(r"^(ORVEL_SIGN_\w+)=", environments, re.M))), [])
        self.assertFalse(PASSWORD in environments, "the password reached git")

# Stand-ins first on PATH, so that `./dev release` takes its package step: dpkg-query finds
# nothing installed, apt-get (through sudo where not root) "installs" it.
DEV_STAND_INS = {"dpkg-query": "exit 0", "apt-get": "exit 0", "sudo": 'exec "$@"'}


class DevReleaseEnvironments(unittest.TestCase):
    """`./dev release` itself, traced: no process it starts but the release script (which hands
    the password to osslsigncode through a pipe) has a signing setting in its environment, not
    apt-get, nor git, cmake, the compiler or osslsigncode; and the signing service's own
    variables that ORVEL_SIGN_SECRET_NAMES names reach the release script and the signing tool
    (osslsigncode, whose token module reads them) alone. Each run signs its trial program, then
    stops before building at a dist/ that is a file, in a few seconds."""

    def test_no_child_sees_a_signing_setting(self):
        if not shutil.which("strace"):
            skipping.cannot_run_here("strace, which records every child's environment, is not installed")
        pki, token = Pki.get(), SoftToken.get()
        service_token = "service " + secrets.token_hex(8)
        # (what, the signing settings and the service's variables, the variables only the signing
        # tool may be given)
        cases = [
            ("a PFX", dict(ORVEL_SIGN_PKCS12=pki.path("signer.pfx"), ORVEL_SIGN_PASSWORD=PASSWORD,
                           ORVEL_SIGN_TIMESTAMP_URL="none"), []),
            ("a token whose module reads variables of its own",
             token.settings(ORVEL_SIGN_PASSWORD=token.PIN, ORVEL_SIGN_SECRET_NAMES="SOFTHSM2_CONF SERVICE_TOKEN",
                            SOFTHSM2_CONF=token.conf, SERVICE_TOKEN=service_token), ["SOFTHSM2_CONF", "SERVICE_TOKEN"]),
        ]
        for what, signing_env, for_the_tool in cases:
            with self.subTest(what):
                started = self.traced_release(signing_env)
                programs = [re.search(r'execve\("([^"]*)"', line).group(1) for line in started]
                # The trace reaches every step: the packages, the settings, the trial signature.
                for program in ("apt-get", "git", "osslsigncode", "x86_64-w64-mingw32-gcc-posix"):
                    self.assertIn(program, {os.path.basename(p) for p in programs})
                self.assertTrue(any("settings_reader.py" in line for line in started), "the settings were not read")
                # ./dev (through env, which looks for bash on PATH) and the release script it becomes.
                allowed = [line for line in started
                           if re.search(r'execve\("[^"]*", \[(?:"[^"]*", )*"\./dev", "release"\], ', line)
                           or re.search(r'execve\("/usr/bin/python3", \["/usr/bin/python3", "scripts/release.py"\], ', line)]
                signing_tool = [line for line in started if re.search(r'execve\("[^"]*/osslsigncode", \[[^]]*"sign", ', line)]
                self.assertTrue(signing_tool, "the trial was not signed")
                for line in signing_tool:
                    for name in for_the_tool:
                        self.assertIn(f'"{name}={signing_env[name]}"', line, f"osslsigncode did not get {name}")
                for line in started:
                    if line in allowed:
                        continue
                    program = re.search(r'execve\("([^"]*)"', line).group(1)
                    self.assertNotIn('"ORVEL_SIGN_', line, f"{program} got a signing setting")
                    self.assertNotIn(signing_env["ORVEL_SIGN_PASSWORD"], line, f"{program} got the password")
                    if line not in signing_tool:
                        for name in for_the_tool:
                            self.assertNotIn(f'"{name}=', line, f"{program} got {name}")
                            self.assertNotIn(signing_env[name], line, f"{program} got {name}'s value")

    def traced_release(self, signing_env):
        """Runs `./dev release` in a copy of the project under strace; gives the execve lines."""
        folder = tempfile.mkdtemp(prefix="orvel-dev-release-")
        self.addCleanup(subprocess.run, ["rm", "-rf", folder])
        root, bin_dir = os.path.join(folder, "project"), os.path.join(folder, "bin")
        os.makedirs(bin_dir)
        os.makedirs(root)
        for name in ("dev", "settings.cmake", "LICENSE"):
            shutil.copy2(os.path.join(SOURCE, name), root)
        for name in ("scripts", "cmake", "packaging", "resources"):
            shutil.copytree(os.path.join(SOURCE, name), os.path.join(root, name),
                            ignore=shutil.ignore_patterns("__pycache__"))
        git(root, "init", "-q")
        git(root, "add", ".")
        git(root, "commit", "-qm", "project")
        with open(os.path.join(root, "dist"), "w") as f:
            f.write("not a folder\n")
        for name, body in DEV_STAND_INS.items():
            with open(os.path.join(bin_dir, name), "w") as f:
                f.write(f"#!/bin/sh\n{body}\n")
            os.chmod(os.path.join(bin_dir, name), 0o755)
        trace = os.path.join(folder, "trace")
        environment = {k: v for k, v in os.environ.items() if k != "SOFTHSM2_CONF"}
        result = subprocess.run(["strace", "-f", "-qq", "-v", "-s", "65536", "-e", "trace=execve", "-o", trace,
                                 "./dev", "release"], cwd=root,
                                env=dict(environment, **GIT_IDENTITY, PATH=bin_dir + os.pathsep + os.environ["PATH"],
                                         **signing_env),
                                stdin=subprocess.DEVNULL, capture_output=True, text=True)
        self.assertIn("dist/ is not a folder", result.stderr)
        with open(trace) as f:
            return [line for line in f if " execve(" in line]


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
        self.write(os.path.join(common.DIST, "macos"), "Orvel.dmg", "mac")
        self.write(common.STAGING, "SHA256SUMS", "new\n")

    def test_replacing_keeps_the_macos_files_and_says_so(self):
        self.make_release_and_mac()
        self.assertEqual(dist.replace_dist(common.STAGING), ["macos"])
        self.assertEqual(self.read(common.DIST, "SHA256SUMS"), "new\n")
        self.assertEqual(self.read(os.path.join(common.DIST, "macos"), "Orvel.dmg"), "mac")
        self.assertEqual(sorted(os.listdir(self.dir)), [".git", "dist", "file"])

    def test_an_interruption_while_replacing_restores_the_previous_dist(self):
        real_rename = os.rename
        for interrupted in ("the release's move into place", "moving the previous dist away"):
            with self.subTest(interrupted):
                subprocess.run(["rm", "-rf", common.DIST, common.STAGING])
                self.make_release_and_mac()

                def rename(source, target):
                    moving_in = source == common.STAGING and target == common.DIST
                    moving_away = source == common.DIST and target == common.OLD_DIST
                    if (moving_in if interrupted.startswith("the release") else moving_away):
                        raise KeyboardInterrupt
                    real_rename(source, target)
                with mock.patch.object(dist.os, "rename", side_effect=rename):
                    with self.assertRaises(KeyboardInterrupt):
                        dist.replace_dist(common.STAGING)
                self.assertEqual(self.read(common.DIST, "SHA256SUMS"), "old\n")
                self.assertEqual(self.read(os.path.join(common.DIST, "macos"), "Orvel.dmg"), "mac")
                self.assertFalse(os.path.exists(common.OLD_DIST))

    def test_killed_at_any_step_of_the_replacement_the_next_run_recovers(self):
        # A run killed outright (SIGKILL, the OOM killer, a power loss) gets no chance to undo
        # anything: each step of replace_dist, every rename and every removal, is a row.
        killing = textwrap.dedent("""
            import os, signal, sys
            sys.path.insert(0, sys.argv[1])
            from releasing import common, dist
            root = sys.argv[2]
            common.ROOT, common.DIST = root, root + "/dist"
            common.STAGING, common.OLD_DIST = common.DIST + ".partial", common.DIST + ".old"
            steps, kill_at = [0], int(sys.argv[3])
            def killing(real):
                def step(*args, **kwargs):
                    steps[0] += 1
                    if steps[0] == kill_at:
                        os.kill(os.getpid(), signal.SIGKILL)
                    return real(*args, **kwargs)
                return step
            os.rename, os.unlink, os.rmdir = killing(os.rename), killing(os.unlink), killing(os.rmdir)
            dist.replace_dist(common.STAGING)
            """)
        step = 0
        while True:
            step += 1
            with self.subTest(killed_at_step=step):
                subprocess.run(["rm", "-rf", common.DIST, common.STAGING, common.OLD_DIST])
                self.make_release_and_mac()
                self.write(common.STAGING, "program.zip", "new program")
                run = subprocess.run([sys.executable, "-c", killing, os.path.join(SOURCE, "scripts"), self.dir, str(step)])
                with mock.patch("sys.stderr", new_callable=io.StringIO):
                    dist.check_dist_replaceable()
                self.assertEqual(self.read(os.path.join(common.DIST, "macos"), "Orvel.dmg"), "mac")
                release_files = sorted(set(os.listdir(common.DIST)) - {"macos"})
                if release_files == ["SHA256SUMS"]:
                    self.assertEqual(self.read(common.DIST, "SHA256SUMS"), "old\n")
                else:
                    self.assertEqual(release_files, ["SHA256SUMS", "program.zip"])
                    self.assertEqual(self.read(common.DIST, "SHA256SUMS"), "new\n")
                self.assertEqual(sorted(os.listdir(self.dir)), [".git", "dist", "file"])
            if run.returncode == 0:
                break
            self.assertEqual(run.returncode, -signal.SIGKILL)
        self.assertGreater(step, 4, "the replacement took fewer steps than it has")

    def test_a_lone_dist_old_is_put_back_not_deleted(self):
        self.make_dist()
        os.rename(common.DIST, common.OLD_DIST)
        dist.check_dist_replaceable()
        self.assertEqual(self.read(common.DIST, "SHA256SUMS"), "old\n")
        self.assertFalse(os.path.exists(common.OLD_DIST))


class Lock(ProjectFixture):
    def lock_path(self):
        return common.DIST + ".lock"

    def test_one_run_at_a_time_and_the_lock_says_who_holds_it(self):
        with dist.release_lock():
            with open(self.lock_path()) as f:
                holder = f.read()
            self.assertRegex(holder, rf"^pid {os.getpid()} on {re.escape(socket.gethostname())}, started \d{{4}}-")
            with self.assertRaises(common.ReleaseError) as caught:
                with dist.release_lock():
                    self.fail("two runs at once")
            self.assertIn(f"pid {os.getpid()} on {socket.gethostname()}", str(caught.exception))
        self.assertFalse(os.path.exists(self.lock_path()))

    def test_a_folder_that_cannot_hold_the_lock_stops_naming_it(self):
        common.DIST = os.path.join(self.dir, "no such folder", "dist")
        with self.assertRaises(common.ReleaseError) as caught:
            with dist.release_lock():
                self.fail("locked nowhere")
        self.assertIn("dist.lock cannot be made", str(caught.exception))

    def test_the_lock_of_a_run_that_died_is_taken_over_with_a_message(self):
        dead = subprocess.Popen(["true"])
        dead.wait()
        left = f"pid {dead.pid} on {socket.gethostname()}, started 2026-01-01 00:00:00 UTC\n"
        with open(self.lock_path(), "w") as f:
            f.write(left)
        with mock.patch("sys.stderr", new_callable=io.StringIO) as said:
            with dist.release_lock():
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
    # The tools the configure "found", as the test lays them out beside the stand-in.
    with open(os.path.join(os.path.dirname(os.path.abspath(__file__)), "cache")) as f:
        cache = f.read()
    with open(os.path.join(build, "CMakeCache.txt"), "w") as f:
        f.write(cache)
    with open(os.path.join(os.path.dirname(os.path.abspath(__file__)), "target")) as f:
        target = f.read()
    with open(os.path.join(build, "program-target.txt"), "w") as f:
        f.write(target)
with open(os.path.join(os.path.dirname(os.path.abspath(__file__)), "record"), "a") as f:
    f.write(json.dumps(record) + "\n")
"""

# What a configure with Debian's tools finds.
DEBIAN_CACHE = "CMAKE_COMMAND:INTERNAL=/usr/bin/cmake\nCMAKE_MAKE_PROGRAM:FILEPATH=/usr/bin/ninja\n" \
               "CMAKE_CXX_COMPILER:FILEPATH=/usr/bin/g++\n"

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
        self.record, self.cache = os.path.join(bin_dir, "record"), os.path.join(bin_dir, "cache")
        with open(self.cache, "w") as f:
            f.write(DEBIAN_CACHE)
        self.target = os.path.join(bin_dir, "target")
        with open(self.target, "w") as f:
            f.write("OrvelDownloader\n")
        patched = mock.patch.object(builds, "CMAKE", os.path.join(bin_dir, "cmake"))
        patched.start()
        self.addCleanup(patched.stop)

    def calls(self):
        import json
        with open(self.record) as f:
            return [json.loads(line) for line in f]

    def build(self, modules=None):
        os.remove(self.record) if os.path.exists(self.record) else None
        made = builds.Builds(os.path.join(self.dir, "build-release"))
        builds.export_commit(self.commit, made.source)
        builds.build_both(made, 1700000000, "", modules)
        return made

    def test_both_programs_are_built_from_the_commit_alone(self):
        made = self.build()
        configures = [c for c in self.calls() if "-S" in c["argv"]]
        self.assertEqual(len(configures), 2)
        for call, folder in zip(configures, (made.linux, made.windows)):
            argv = call["argv"]
            self.assertEqual(argv[argv.index("-S") + 1], made.source)
            self.assertEqual(argv[argv.index("-B") + 1], folder)
            self.assertEqual(os.path.dirname(folder), made.source)
            self.assertEqual([f for f in call["files"] if not f.startswith("build-release-")], [".gitignore", "file"])
        with open(os.path.join(made.source, "file")) as f:
            self.assertEqual(f.read(), "2")
        toolchain = [a for a in configures[1]["argv"] if a.startswith("-DCMAKE_TOOLCHAIN_FILE=")]
        self.assertEqual(toolchain, ["-DCMAKE_TOOLCHAIN_FILE=" + os.path.join(made.source, "cmake", "toolchains",
                                                                                "mingw-w64-x86_64.cmake")])

    def test_the_program_target_is_the_one_the_configure_names(self):
        # (what program-target.txt says, the target built, or the error)
        cases = [("OrvelDownloader\n", "OrvelDownloader", None), ("Vossel_Launcher\n", "Vossel_Launcher", None),
                 ("", None, "must name one CMake target"), ("two targets\n", None, "must name one CMake target")]
        for written, target, error in cases:
            with self.subTest(written=written):
                with open(self.target, "w") as f:
                    f.write(written)
                if error:
                    with self.assertRaises(common.ReleaseError) as caught:
                        self.build()
                    self.assertIn(error, str(caught.exception))
                    continue
                self.build()
                built = [c["argv"] for c in self.calls() if "--build" in c["argv"]]
                self.assertEqual(len(built), 2)
                for argv in built:
                    self.assertEqual(argv[argv.index("--target") + 1], target)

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
            self.assertEqual(sorted(set(environment) - set(builds.PASSED_VARIABLES)),
                             ["LC_ALL", "PATH", "SOURCE_DATE_EPOCH", "TZ"])
            self.assertEqual((environment["LC_ALL"], environment["TZ"], environment["SOURCE_DATE_EPOCH"],
                              environment["PATH"]), ("C", "UTC", "1700000000", "/usr/bin:/bin"))
            self.assertFalse(set(STEERING) - {"TZ"} & set(environment))
        self.assertEqual([c["environment"] for c in steered], [c["environment"] for c in plain])
        self.assertEqual([c["argv"] for c in steered], [c["argv"] for c in plain])

    def test_tools_that_are_not_debian_s_stop_the_build_naming_them(self):
        local = os.path.join(self.dir, "usr-local-cmake")
        with open(local, "w") as f:
            f.write("")
        # (what the configure found, the entry named or None)
        cases = [(DEBIAN_CACHE, None),
                 (DEBIAN_CACHE + "JUCE_DIR:PATH=/usr/lib/x86_64-linux-gnu/cmake\n", None),
                 (DEBIAN_CACHE.replace("/usr/bin/ninja", "/usr/local/bin/ninja"), "CMAKE_MAKE_PROGRAM: /usr/local/bin/ninja"),
                 (DEBIAN_CACHE + f"JUCE_DIR:PATH={local}\n", f"JUCE_DIR: {local}"),
                 (DEBIAN_CACHE.replace("/usr/bin/cmake", local), f"CMAKE_COMMAND: {local}"),
                 (DEBIAN_CACHE.replace("/usr/bin/g++", "g++"), "CMAKE_CXX_COMPILER: g++")]
        for cache, named in cases:
            with self.subTest(named=named):
                with open(self.cache, "w") as f:
                    f.write(cache)
                if named is None:
                    self.build()
                    continue
                with self.assertRaises(common.ReleaseError) as caught:
                    self.build()
                self.assertIn(named, str(caught.exception))
                self.assertIn("not Debian 12's", str(caught.exception))
                # Stopped after configuring, before building.
                self.assertFalse([c for c in self.calls() if "--build" in c["argv"]])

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
                    self.assertEqual(builds.program_file(folder), program)
                else:
                    with self.assertRaises(common.ReleaseError) as caught:
                        builds.program_file(folder)
                    self.assertIn(error, str(caught.exception))


#===============================================================================
class Pins(unittest.TestCase):
    """The Windows build compiled in the pinned versions, read from what it unpacked."""

    def windows_build(self, folder, versions):
        for package, version in versions.items():
            tree = os.path.join(folder, "mingw-image-libs", package, "src", f"orvel_{package}_build", "debian")
            os.makedirs(tree)
            with open(os.path.join(tree, "changelog"), "w") as f:
                f.write(f"{package} ({version}) bookworm; urgency=medium\n\n  * A change.\n")

    def test_a_library_of_another_version_stops_the_release(self):
        pins = dict(sources.pinned_sources())
        built = {p: v for p, v in pins.items() if p != "libz-mingw-w64"}
        zlib = pins["libz-mingw-w64"]
        cases = [("the pinned versions", built, zlib, None),
                 ("another libpng", dict(built, **{"libpng1.6": "1.6.40-1"}), zlib, "libpng1.6 1.6.40-1, not the pinned"),
                 ("another installed zlib", built, "1:1.3-1", "libz-mingw-w64 1:1.3-1, not the pinned"),
                 ("no libjpeg unpacked", {"libpng1.6": built["libpng1.6"]}, zlib, "libjpeg-turbo (none found)")]
        for what, versions, installed_zlib, error in cases:
            with self.subTest(what), tempfile.TemporaryDirectory() as folder, \
                    mock.patch.object(packages, "installed_versions",
                                      lambda packages: {p: installed_zlib for p in packages}):
                self.windows_build(folder, versions)
                if error is None:
                    sources.check_pins_used(folder)
                else:
                    with self.assertRaises(common.ReleaseError) as caught:
                        sources.check_pins_used(folder)
                    self.assertIn(error, str(caught.exception))

    def test_a_framework_other_than_the_one_releases_are_built_on_stops_the_release(self):
        cases = [("Debian 12's", "7.0.5+ds-1", None),
                 ("Debian 13's", "8.0.6+ds-2", ["JUCE 8.0.6", "juce-modules-source 8.0.6+ds-2", "MinGW", "Debian 12"]),
                 ("a backport's", "8.0.12~bpo12+1", ["JUCE 8.0.12", "Debian 12"]),
                 ("none installed", None, ["juce-modules-source is not installed"])]
        for what, version, words in cases:
            with self.subTest(what), mock.patch.object(packages, "installed_versions",
                                                       lambda names: {n: version for n in names}):
                if words is None:
                    sources.check_release_framework()
                    continue
                with self.assertRaises(common.ReleaseError) as caught:
                    sources.check_release_framework()
                message = str(caught.exception)
                self.assertNotIn("\n", message)
                for word in words:
                    self.assertIn(word, message)


class RecordedPackages(unittest.TestCase):
    def test_the_packages_of_the_files_a_build_reads(self):
        with tempfile.TemporaryDirectory() as folder:
            font = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"
            with open(os.path.join(folder, "CMakeCache.txt"), "w") as f:
                f.write(f"CMAKE_CXX_COMPILER:FILEPATH=/usr/bin/c++\nORVEL_PANEL_FONT:FILEPATH={font}\n"
                        f"CMAKE_HOME_DIRECTORY:INTERNAL={folder}\n")
            files = sources.build_inputs(folder)
            self.assertIn(font, files)
            self.assertTrue([f for f in files if f.endswith("/cc1plus")], files)
            owners = {p.split(":")[0] for p in packages.owning_packages(files, [])}
            self.assertTrue({"fonts-dejavu-core", "libc6-dev"} <= owners, owners)
            # The compiler's version is the Debian release's: 12 on Debian 12, 14 on Debian 13.
            for versioned in (r"g\+\+-\d+", r"libstdc\+\+-\d+-dev"):
                self.assertTrue([p for p in owners if re.fullmatch(versioned, p)], (versioned, owners))
            # The project's own files come from no package.
            self.assertEqual(packages.owning_packages({font}, ["/usr/share/fonts"]), set())

    def test_installed_versions_as_dpkg_gives_them(self):
        names = ["fonts-dejavu-core", "libc6-dev:amd64", "juce-modules-source-data", "no-such-package-here"]
        versions = packages.installed_versions(names)
        for package in names[:-1]:
            dpkg = subprocess.run(["dpkg-query", "-W", "-f=${Version}", package], capture_output=True, text=True)
            self.assertEqual(versions[package], dpkg.stdout)
        self.assertIsNone(versions["no-such-package-here"])

    def test_every_line_dpkg_gives_is_read(self):
        # (what dpkg-query prints for the package foo, the version found)
        cases = [("foo:amd64 ii  1.0\n", "1.0"),
                 ("foo:amd64 ii  1:2.1.5-2+deb12u1\n", "1:2.1.5-2+deb12u1"),
                 ("foo:amd64 un \n", None),
                 ("foo:amd64 un\n", None),
                 ("foo:amd64 rc  1.0\n", None),
                 ("foo:amd64 ii  1.0\nfoo:i386 ii  1.1\n", None),
                 ("foo:amd64 ii  1.0\nfoo:i386 ii  1.0\n", "1.0"),
                 ("", None)]
        for printed, version in cases:
            with self.subTest(printed=printed):
                answer = subprocess.CompletedProcess([], 0, stdout=printed, stderr="")
                with mock.patch.object(packages.subprocess, "run", return_value=answer):
                    self.assertEqual(packages.installed_versions(["foo"]), {"foo": version})

    def test_the_record_follows_what_the_builds_read(self):
        # (a file the build's cache names, the package it comes from): each build records the
        # package of what it read, besides the tools every build runs.
        cases = [("/usr/bin/gzip", "gzip"), ("/usr/bin/perl", "perl-base"), ("/usr/bin/openssl", "openssl")]
        for path, package in cases:
            with self.subTest(path=path), tempfile.TemporaryDirectory() as source:
                made = builds.Builds(source)
                for folder in made.folders():
                    os.makedirs(folder)
                    with open(os.path.join(folder, "CMakeCache.txt"), "w") as f:
                        f.write(f"ORVEL_PANEL_FONT:FILEPATH={path}\n")
                recorded = {p.split(":")[0] for p in sources.recorded_packages(made)}
                self.assertIn(package, recorded)
                self.assertTrue(set(sources.TOOLS) <= recorded)
                others = {p for _, p in cases if p != package and p not in sources.TOOLS}
                self.assertFalse(others & recorded, f"{others & recorded} recorded, though no build read them")


class Rebuild(unittest.TestCase):
    RECORD = ("SOURCE_DATE_EPOCH=1700000000\n\nsomething else\n\n"
              "Built on Debian 12 with these packages (every one whose files the builds read):\n"
              "  g++-12 12.2.0-14\n  fonts-dejavu-core 2.37-6\n  juce-modules-source 7.0.5+ds-1\n"
              "  osslsigncode 2.5-4\n"
              "\nTo rebuild both programs from this folder: ./dev rebuild\n")

    def check(self, installed, environ):
        with mock.patch.object(packages, "installed_versions", lambda packages: {p: installed.get(p) for p in packages}), \
                mock.patch("sys.stderr", new_callable=io.StringIO) as said:
            rebuild.check_rebuild_packages(self.RECORD, environ)
        return said.getvalue()

    def test_installed_packages_other_than_the_recorded_stop_the_rebuild_naming_each(self):
        recorded = sources.parse_recorded_packages(self.RECORD)
        self.assertEqual(recorded, {"g++-12": "12.2.0-14", "fonts-dejavu-core": "2.37-6",
                                    "juce-modules-source": "7.0.5+ds-1", "osslsigncode": "2.5-4"})
        self.assertEqual(self.check(recorded, {}), "")
        # The signing tool is not needed for the unsigned programs a rebuild makes.
        self.assertEqual(self.check({p: v for p, v in recorded.items() if p != "osslsigncode"}, {}), "")
        other = dict(recorded, **{"g++-12": "12.2.0-15"})
        del other["fonts-dejavu-core"]
        with self.assertRaises(common.ReleaseError) as caught:
            self.check(other, {})
        for line in ("g++-12: 12.2.0-14 in the record, 12.2.0-15 here",
                     "fonts-dejavu-core: 2.37-6 in the record, not installed here", rebuild.ANY_VERSIONS):
            self.assertIn(line, str(caught.exception))
        self.assertNotIn("juce-modules-source", str(caught.exception))
        self.assertNotIn("osslsigncode", str(caught.exception))
        said = self.check(other, {rebuild.ANY_VERSIONS: "1"})
        self.assertIn("g++-12: 12.2.0-14 in the record, 12.2.0-15 here", said)
        self.assertIn("building anyway", said)

    def test_the_rebuild_is_compared_with_the_release_s_sums(self):
        def sha(data):
            return hashlib.sha256(data).hexdigest()

        def zipped(files):
            raw = io.BytesIO()
            with zipfile.ZipFile(raw, "w") as z:
                for name, data in files.items():
                    z.writestr(name, data)
            return raw.getvalue()
        linux, exe = b"the Linux archive", b"MZ the program"
        windows = zipped({"p/p.exe": exe, "p/README.txt": b"readme"})
        other_windows = zipped({"p/p.exe": b"MZ another program", "p/README.txt": b"readme"})
        # (the release's SHA256SUMS, the released zip beside it, what the difference names or None)
        cases = [(f"{sha(windows)}  p-windows-x64.zip\n{sha(linux)}  p-linux-x86_64.tar.gz\n", None, None),
                 (f"{sha(windows)} *p-windows-x64.zip\n{sha(linux)} *p-linux-x86_64.tar.gz\n", None, None),
                 (f"{sha(windows)}  p-windows-x64.zip\n{sha(b'other')}  p-linux-x86_64.tar.gz\n", None,
                  f"p-linux-x86_64.tar.gz: SHA-256 {sha(linux)}, the release's is {sha(b'other')}"),
                 (f"{sha(windows)}  p-windows-x64.zip\n", None, "p-linux-x86_64.tar.gz: the release's SHA256SUMS does not list it"),
                 (f"{sha(other_windows)}  p-windows-x64.zip\n{sha(linux)}  p-linux-x86_64.tar.gz\n", None,
                  "put the released zip beside SHA256SUMS"),
                 (f"{sha(other_windows)}  p-windows-x64.zip\n{sha(linux)}  p-linux-x86_64.tar.gz\n", other_windows,
                  "p-windows-x64.zip: differs from the released zip"),
                 ("not a sum\n", None, "is not a SHA256SUMS file")]
        for sums, released_zip, named in cases:
            with self.subTest(sums=sums, named=named), tempfile.TemporaryDirectory() as folder:
                rebuilt, published = os.path.join(folder, "dist"), os.path.join(folder, "published")
                for where, files in ((rebuilt, {"p-windows-x64.zip": windows, "p-linux-x86_64.tar.gz": linux,
                                                "SHA256SUMS": b"the rebuild's own"}),
                                     (published, {"SHA256SUMS": sums.encode()}
                                      | ({"p-windows-x64.zip": released_zip} if released_zip else {}))):
                    os.mkdir(where)
                    for name, data in files.items():
                        with open(os.path.join(where, name), "wb") as f:
                            f.write(data)
                if named is None:
                    said = rebuild.compare_with_release(os.path.join(published, "SHA256SUMS"), rebuilt)
                    self.assertEqual(len(said), 2)
                    continue
                with self.assertRaises(common.ReleaseError) as caught:
                    rebuild.compare_with_release(os.path.join(published, "SHA256SUMS"), rebuilt)
                self.assertIn(named, str(caught.exception))

    def test_the_modules_the_archive_carries(self):
        with tempfile.TemporaryDirectory() as root:
            with self.assertRaises(common.ReleaseError):
                os.mkdir(os.path.join(root, "third-party"))
                rebuild.archived_modules(root)
            os.mkdir(os.path.join(root, "third-party", "juce-7.0.5-modules"))
            os.mkdir(os.path.join(root, "third-party", "debian-source"))
            self.assertEqual(rebuild.archived_modules(root), os.path.join(root, "third-party", "juce-7.0.5-modules"))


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
                with self.assertRaises(common.ReleaseError) as caught:
                    sources.fetch_zlib_source(os.path.join(folder, "zlib"))
            finally:
                os.environ["PATH"] = path
        version = dict(sources.pinned_sources())["libz-mingw-w64"]
        self.assertIn(f"libz-mingw-w64 {version}", str(caught.exception))
        self.assertIn("Failed to fetch", str(caught.exception))

    def test_the_pins_are_those_the_build_includes(self):
        # The release reads the very file the build includes, whatever it pins.
        for versions in (("1.6.39-2+deb12u5", "1:2.1.5-2", "1.2.13+dfsg-1"), ("1.6.43-1", "1:3.0.2-1", "1.3+dfsg-1")):
            with self.subTest(versions=versions), tempfile.TemporaryDirectory() as project:
                os.mkdir(os.path.join(project, "cmake"))
                with open(os.path.join(SOURCE, "cmake", "SourcePins.cmake")) as f:
                    text = f.read()
                for variable, version in zip(("ORVEL_LIBPNG_SOURCE_VERSION", "ORVEL_LIBJPEG_TURBO_SOURCE_VERSION",
                                              "ORVEL_ZLIB_SOURCE_VERSION"), versions):
                    text = re.sub(rf'(set \({variable} )"[^"]*"', rf'\g<1>"{version}"', text)
                with open(os.path.join(project, "cmake", "SourcePins.cmake"), "w") as f:
                    f.write(text)
                self.assertEqual(sources.pinned_sources(project),
                                 list(zip(("libpng1.6", "libjpeg-turbo", "libz-mingw-w64"), versions)))
                # And CMake configures the build with them.
                script = os.path.join(project, "show.cmake")
                with open(script, "w") as f:
                    f.write(f'include ("{project}/cmake/SourcePins.cmake")\n'
                            'message ("${ORVEL_LIBPNG_SOURCE_VERSION} ${ORVEL_LIBJPEG_TURBO_SOURCE_VERSION} '
                            '${ORVEL_ZLIB_SOURCE_VERSION}")\n')
                shown = subprocess.run([CMAKE, "-P", script], capture_output=True, text=True).stderr.split()
                self.assertEqual(tuple(shown), versions)


class Templates(unittest.TestCase):
    def test_customer_files_name_only_known_values(self):
        values = settings.read_settings(os.path.join(SOURCE, "settings.cmake"))
        top = f"{values['ORVEL_PROJECT_NAME']}-{values['ORVEL_VERSION']}"
        values = archives.customer_values(values, top, "WINDOWS")
        for template in (("windows", "README.txt.in"), ("linux", "README.txt.in"), ("linux", "program.desktop.in")):
            with self.subTest(template=template):
                text = archives.fill_template(os.path.join(SOURCE, "packaging", *template), values).decode()
                self.assertNotIn("@", text.replace(values["ORVEL_SOURCE_CONTACT"], ""))
        with tempfile.NamedTemporaryFile("w", suffix=".in") as f:
            f.write("@ORVEL_NOT_A_VALUE@")
            f.flush()
            with self.assertRaises(common.ReleaseError) as caught:
                archives.fill_template(f.name, values)
            self.assertIn("ORVEL_NOT_A_VALUE", str(caught.exception))


if __name__ == "__main__":
    CMAKE, SOURCE = sys.argv.pop(1), os.path.abspath(sys.argv.pop(1))
    sys.path.insert(0, os.path.join(SOURCE, "scripts"))
    from releasing import (archives, builds, certificates, common, dist, packages, rebuild, settings,  # noqa: E402
                           signing, signing_settings, sources, tags)
    sys.path.insert(0, os.path.join(SOURCE, "tests"))
    import skipping  # noqa: E402
    skipping.main(verbosity=2)
