#!/usr/bin/python3
"""The signing keychain of CI's macOS job (scripts/ci/mac-keychain.sh), with stand-ins for Apple's
`security` and `xcrun` and for curl that log each command line and do just enough of the real
tool's job: the order of the steps, a keychain that never locks itself, the certificate for
codesign alone, Apple's Developer ID G2 intermediate beside it (the runner's copy, or Apple's file
with the hash scripts/ci/pins.txt pins; stand-in certificates made here, with a pins.txt naming
theirs), the notary credentials in that keychain, what ./dev mac is then given; nothing left
after a failure at any step or after the delete step, and for each reason security gives for an
identity that is not valid the advice that fits it; an unsigned build said so when there is no
certificate; and no secret (the passwords, the certificate, the API key, the keychain's own
password) in any command line, output or file the job keeps. `security` and notarytool
themselves run only on a Mac.

    test_mac_keychain.py <project> [unittest arguments]"""

import base64
import hashlib
import os
import re
import shutil
import stat
import subprocess
import sys
import tempfile
import textwrap
import unittest

PROJECT = None

IDENTITY = "0123456789ABCDEF0123456789ABCDEF01234567"
BEFORE = "/Users/runner/Library/Keychains/login.keychain-db"
SYSTEM_KEYCHAIN = "/Library/Keychains/System.keychain"
INTERMEDIATE_NAME = "Developer ID Certification Authority"

# Each stand-in logs its command line; `security -i` logs the commands it reads apart, since
# those are where the passwords go.
SECURITY = r"""#!/usr/bin/env bash
set -u
state=$STUB_STATE
one() {
    local command=$1; shift
    case "$command" in
        list-keychains)
            if [ "${3:-}" = -s ]; then shift 3; printf '%s\n' "$@" > "$state/list"
            else sed 's/.*/    "&"/' "$state/list"; fi ;;
        create-keychain) printf '%s' "$2" > "$state/password"; : > "$3" ;;
        set-keychain-settings) [ -e "${!#}" ] || return 1 ;;
        unlock-keychain) [ "$2" = "$(cat "$state/password")" ] || return 1 ;;
        find-certificate)
            # Every keychain holds a certificate of that name (Apple's first intermediate has
            # it too); STUB_RUNNER_KEYCHAIN holds the G2 one as well.
            cat "$STUB_OTHER_INTERMEDIATE"
            [ "${!#}" = "${STUB_RUNNER_KEYCHAIN:-}" ] && cat "$STUB_INTERMEDIATE_PEM"
            return 0 ;;
        import)
            if [ $# -eq 3 ]; then cp "$1" "$state/intermediate"; return 0; fi
            [ "${STUB_FAIL:-}" = import ] && { echo "security: SecKeychainItemImport: MAC verification failed" >&2; return 1; }
            cmp -s "$1" "$STUB_P12" || return 1
            [ "$7" = "$STUB_P12_PASSWORD" ] || return 1 ;;
        set-key-partition-list) [ "$5" = "$(cat "$state/password")" ] || return 1 ;;
        find-identity)
            [ "${STUB_FAIL:-}" = identity ] && { echo "     0 valid identities found"; return 0; }
            # Valid with the intermediate in the keychain, unless STUB_CERT says otherwise.
            case "${STUB_CERT:-}" in
                expired) reason=CSSMERR_TP_CERT_EXPIRED ;;
                other-intermediate) reason=CSSMERR_TP_NOT_TRUSTED ;;
                trusted) reason= ;;
                *) if [ -e "$state/intermediate" ]; then reason=; else reason=CSSMERR_TP_NOT_TRUSTED; fi ;;
            esac
            if [ "$1" = -v ] && [ -n "$reason" ]; then echo "     0 valid identities found"; return 0; fi
            echo "  1) $STUB_IDENTITY \"Developer ID Application: Maker (TEAM123456)\"${reason:+ ($reason)}"
            if [ "$1" = -v ]; then echo "     1 valid identities found"; else echo "     1 identities found"; fi ;;
        delete-keychain) rm -f "$1" ;;
        *) return 1 ;;
    esac
}
if [ "${1:-}" = -i ]; then
    echo "security -i" >> "$STUB_LOG"
    while IFS= read -r line; do
        printf '%s\n' "$line" >> "$STUB_LOG.stdin"
        eval "set -- $line"
        one "$@" || exit 1
    done
else
    echo "security $*" >> "$STUB_LOG"
    one "$@"
fi
"""

XCRUN = r"""#!/usr/bin/env bash
echo "xcrun $*" >> "$STUB_LOG"
if [ "$1 $2" = "notarytool store-credentials" ]; then
    [ "${STUB_FAIL:-}" = notary ] && { echo "Error: HTTP status code: 401. Unable to authenticate." >&2; exit 1; }
    for ((i = 1; i <= $#; i++)); do
        if [ "${!i}" = --key ]; then j=$((i + 1)); cmp -s "${!j}" "$STUB_KEY_FILE" || exit 1; fi
    done
    case " $* " in
        *" --apple-id "*) IFS= read -r password; printf 'notarytool password %s\n' "$password" >> "$STUB_LOG.stdin" ;;
    esac
fi
"""

CURL = r"""#!/usr/bin/env bash
echo "curl $*" >> "$STUB_LOG"
for ((i = 1; i <= $#; i++)); do
    if [ "${!i}" = --output ]; then j=$((i + 1)); output=${!j}; fi
done
if [ -z "${STUB_CURL:-}" ]; then echo "curl: (22) The requested URL returned error: 503" >&2; exit 22; fi
cp "$STUB_CURL" "$output"
"""

P12 = bytes(range(256)) * 4
SECRETS = {
    "ORVEL_MAC_CERTIFICATE_P12": base64.b64encode(P12).decode(),
    "ORVEL_MAC_CERTIFICATE_PASSWORD": "p12-pass word!",
}
API_KEY = {
    "ORVEL_NOTARY_API_KEY": "-----BEGIN PRIVATE KEY-----\nMIGTAgEAMBMGByqGSM49AgEGCCqGSM49AwEHBHkwdwIBAQQg\n-----END PRIVATE KEY-----",
    "ORVEL_NOTARY_API_KEY_ID": "2X9R4HXF34",
    "ORVEL_NOTARY_API_ISSUER": "57246542-96fe-1a63-e053-0824d011072a",
}
APPLE_ID = {
    "ORVEL_NOTARY_APPLE_ID": "maker@example.org",
    "ORVEL_NOTARY_PASSWORD": "abcd-efgh-ijkl-mnop",
    "ORVEL_NOTARY_TEAM_ID": "TEAM123456",
}
SECRET_VALUES = [SECRETS["ORVEL_MAC_CERTIFICATE_PASSWORD"], SECRETS["ORVEL_MAC_CERTIFICATE_P12"],
                 API_KEY["ORVEL_NOTARY_API_KEY"], "MIGTAgEAMBMGByqGSM49", APPLE_ID["ORVEL_NOTARY_PASSWORD"]]


def pins(path):
    values = {}
    with open(path) as f:
        for line in f:
            if line.strip() and not line.startswith("#"):
                key, value = line.split()
                values[key] = value
    return values


class Keychain(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        # Stand-ins for Apple's two Developer ID intermediates, which bear one name: PEM as a
        # keychain gives them, DER as Apple publishes them.
        cls.certificates = tempfile.mkdtemp(prefix="orvel-keychain-certificates-")
        cls.addClassCleanup(shutil.rmtree, cls.certificates, ignore_errors=True)
        cls.sha256 = {}
        for name, unit in (("g2", "G2"), ("g1", "Apple Certification Authority")):
            pem, der = (os.path.join(cls.certificates, f"{name}.{e}") for e in ("pem", "cer"))
            subprocess.run(["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
                            "-keyout", os.path.join(cls.certificates, f"{name}.key"), "-out", pem, "-days", "2",
                            "-subj", f"/CN={INTERMEDIATE_NAME}/OU={unit}/O=Stand-in"], check=True, capture_output=True)
            subprocess.run(["openssl", "x509", "-in", pem, "-outform", "der", "-out", der], check=True)
            with open(der, "rb") as f:
                cls.sha256[name] = hashlib.sha256(f.read()).hexdigest()

    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="orvel-keychain-")
        self.addCleanup(shutil.rmtree, self.dir, ignore_errors=True)
        # The script in a copy of its folder whose pins.txt pins the stand-in G2's hash.
        ci = os.path.join(self.dir, "project", "scripts", "ci")
        os.makedirs(ci)
        shutil.copy(os.path.join(PROJECT, "scripts", "ci", "mac-keychain.sh"), ci)
        with open(os.path.join(PROJECT, "scripts", "ci", "pins.txt")) as f:
            text = f.read()
        self.pins = pins(os.path.join(PROJECT, "scripts", "ci", "pins.txt"))
        with open(os.path.join(ci, "pins.txt"), "w") as f:
            f.write(re.sub(r"^developer-id-g2-sha256 .*$", f"developer-id-g2-sha256 {self.sha256['g2']}", text,
                           flags=re.MULTILINE))
        self.script = os.path.join(ci, "mac-keychain.sh")
        stubs = os.path.join(self.dir, "stubs")
        os.makedirs(stubs)
        for name, text in (("security", SECURITY), ("xcrun", XCRUN), ("curl", CURL)):
            path = os.path.join(stubs, name)
            with open(path, "w") as f:
                f.write(text)
            os.chmod(path, os.stat(path).st_mode | stat.S_IEXEC)
        self.state = os.path.join(self.dir, "state")
        os.makedirs(self.state)
        with open(os.path.join(self.state, "list"), "w") as f:
            f.write(BEFORE + "\n")
        self.runner_temp = os.path.join(self.dir, "runner-temp")
        os.makedirs(self.runner_temp)
        self.log = os.path.join(self.dir, "log")
        self.github_env = os.path.join(self.dir, "github-env")
        self.summary = os.path.join(self.dir, "summary")
        for path in (self.github_env, self.summary):
            open(path, "w").close()
        p12 = os.path.join(self.dir, "expected.p12")
        with open(p12, "wb") as f:
            f.write(P12)
        key = os.path.join(self.dir, "expected.p8")
        with open(key, "w") as f:
            f.write(API_KEY["ORVEL_NOTARY_API_KEY"] + "\n")
        self.env = {"PATH": stubs + os.pathsep + os.environ["PATH"], "HOME": self.dir,
                    "RUNNER_TEMP": self.runner_temp, "GITHUB_ENV": self.github_env,
                    "GITHUB_STEP_SUMMARY": self.summary, "STUB_LOG": self.log, "STUB_STATE": self.state,
                    "STUB_P12": p12, "STUB_P12_PASSWORD": SECRETS["ORVEL_MAC_CERTIFICATE_PASSWORD"],
                    "STUB_KEY_FILE": key, "STUB_IDENTITY": IDENTITY,
                    # The runner keeps the intermediate in the system's keychain.
                    "STUB_RUNNER_KEYCHAIN": SYSTEM_KEYCHAIN,
                    "STUB_INTERMEDIATE_PEM": os.path.join(self.certificates, "g2.pem"),
                    "STUB_OTHER_INTERMEDIATE": os.path.join(self.certificates, "g1.pem")}
        self.keychain = os.path.join(self.runner_temp, "orvel-signing", "signing.keychain-db")

    def run_step(self, step, secrets=None, fail=None, **stubs):
        env = dict(self.env, **(secrets or {}), **stubs)
        if fail:
            env["STUB_FAIL"] = fail
        result = subprocess.run(["bash", self.script, step], env=env, capture_output=True, text=True, timeout=60)
        return result.returncode, result.stdout + result.stderr

    def read(self, path):
        if not os.path.exists(path):
            return ""
        with open(path) as f:
            return f.read()

    def calls(self):
        return self.read(self.log).splitlines()

    def search_list(self):
        return self.read(os.path.join(self.state, "list")).split()

    def assert_no_secret_shown(self, output):
        keychain_password = self.read(os.path.join(self.state, "password"))
        shown = {"command lines": self.read(self.log), "output": output, "job environment": self.read(self.github_env),
                 "summary": self.read(self.summary)}
        for what, text in shown.items():
            for secret in SECRET_VALUES + ([keychain_password] if keychain_password else []):
                self.assertNotIn(secret, text, f"a secret in the {what}")

    def assert_nothing_left(self):
        self.assertFalse(os.path.exists(self.keychain), "the keychain is still there")
        self.assertFalse(os.path.exists(os.path.join(self.runner_temp, "orvel-signing")), "its folder is still there")
        self.assertEqual(self.search_list(), [BEFORE])

    def test_unsigned_without_the_certificate(self):
        status, output = self.run_step("create")
        self.assertEqual(status, 0, output)
        self.assertEqual(self.calls(), [])
        self.assertIn("UNSIGNED", self.read(self.summary))
        self.assertEqual(self.read(self.github_env), "")

    def test_api_key_set_up_in_order_never_locking_and_codesign_only(self):
        status, output = self.run_step("create", dict(SECRETS, **API_KEY))
        self.assertEqual(status, 0, output)
        k = self.keychain
        self.assertEqual(self.calls(), [
            "security list-keychains -d user",
            "security -i",                                   # create-keychain
            f"security set-keychain-settings {k}",           # no -t, no -l: never locks itself
            "security -i",                                   # unlock-keychain
            f"security list-keychains -d user -s {k} {BEFORE}",
            "security -i",                                   # import
            "security -i",                                   # set-key-partition-list
            f"security find-certificate -a -p -c {INTERMEDIATE_NAME} {BEFORE}",
            f"security find-certificate -a -p -c {INTERMEDIATE_NAME} {SYSTEM_KEYCHAIN}",
            f"security import {self.runner_temp}/orvel-signing/developer-id-g2.pem -k {k}",
            f"security find-identity -v -p codesigning {k}",
            f"xcrun notarytool store-credentials orvel-notary --key {self.runner_temp}/orvel-signing/notary-key.p8 "
            f"--key-id {API_KEY['ORVEL_NOTARY_API_KEY_ID']} --issuer {API_KEY['ORVEL_NOTARY_API_ISSUER']} --keychain {k}",
        ])
        commands = [line.split('" "')[0].strip('"') for line in self.read(self.log + ".stdin").splitlines()]
        self.assertEqual(commands, ["create-keychain", "unlock-keychain", "import", "set-key-partition-list"])
        self.assertIn('"-T" "/usr/bin/codesign"', self.read(self.log + ".stdin"))
        password = self.read(os.path.join(self.state, "password"))
        self.assertRegex(password, r"^[0-9a-f]{64}$")
        self.assertEqual(self.read(self.github_env).splitlines(), [
            f"ORVEL_MAC_IDENTITY={IDENTITY}", f"ORVEL_MAC_KEYCHAIN={k}", "ORVEL_MAC_NOTARY_PROFILE=orvel-notary"])
        self.assertEqual(sorted(os.listdir(os.path.dirname(k))),
                         ["developer-id-g2.pem", "keychains-before.txt", "signing.keychain-db"],
                         "the certificate or the key is left on disk")
        self.assert_no_secret_shown(output)
        self.assertIn("signed", self.read(self.summary))

        # The delete step, and a second one with nothing left to delete.
        for _ in range(2):
            status, output = self.run_step("delete")
            self.assertEqual(status, 0, output)
            self.assert_nothing_left()

    def test_each_set_up_has_a_new_password(self):
        passwords = set()
        for _ in range(2):
            self.assertEqual(self.run_step("create", dict(SECRETS, **API_KEY))[0], 0)
            passwords.add(self.read(os.path.join(self.state, "password")))
            self.run_step("delete")
        self.assertEqual(len(passwords), 2)

    def test_apple_id_password_only_at_the_prompt(self):
        status, output = self.run_step("create", dict(SECRETS, **APPLE_ID))
        self.assertEqual(status, 0, output)
        store = [c for c in self.calls() if "store-credentials" in c]
        self.assertEqual(store, [f"xcrun notarytool store-credentials orvel-notary --apple-id {APPLE_ID['ORVEL_NOTARY_APPLE_ID']} "
                                 f"--team-id {APPLE_ID['ORVEL_NOTARY_TEAM_ID']} --keychain {self.keychain}"])
        self.assertIn(f"notarytool password {APPLE_ID['ORVEL_NOTARY_PASSWORD']}", self.read(self.log + ".stdin"))
        self.assert_no_secret_shown(output)

    def test_a_failure_at_any_step_leaves_nothing(self):
        for fail, said in (("import", "MAC verification failed"), ("identity", "no valid Developer ID Application identity"),
                           ("notary", "Unable to authenticate")):
            with self.subTest(fail=fail):
                status, output = self.run_step("create", dict(SECRETS, **API_KEY), fail=fail)
                self.assertNotEqual(status, 0)
                self.assertIn(said, output)
                self.assert_nothing_left()
                self.assertIn(f"security delete-keychain {self.keychain}", self.calls())
                self.assert_no_secret_shown(output)
                self.assertEqual(self.read(self.github_env), "")

    def test_the_intermediate_from_the_runner_or_apple_as_pinned_and_advice_that_fits(self):
        with open(os.path.join(self.certificates, "g2.pem"), "rb") as f:
            runners = f.read()
        with open(os.path.join(self.certificates, "g2.cer"), "rb") as f:
            apples = f.read()
        url = self.pins["developer-id-g2-url"]
        self.assertRegex(url, r"^https://")
        self.assertRegex(self.pins["developer-id-g2-sha256"], r"^[0-9a-f]{64}$")
        no_copy = dict(STUB_RUNNER_KEYCHAIN="")
        import_it = "The .p12 is not at fault: import the intermediate into the keychain"
        # (what, the stand-ins' settings, what is imported (None: nothing), downloaded, what is
        # said (None: signed), what is not)
        cases = [
            ("the runner's own copy", {}, runners, False, None, None),
            ("Apple's file, as pinned", dict(no_copy, STUB_CURL=os.path.join(self.certificates, "g2.cer")),
             apples, True, None, None),
            ("Apple's file, not as pinned", dict(no_copy, STUB_CURL=os.path.join(self.certificates, "g1.cer")),
             None, True, f"SHA-256 {self.sha256['g1']}, not the {self.sha256['g2']}", "export"),
            ("Apple's site not answering", no_copy, None, True, f"{url} could not be downloaded", "export"),
            ("a certificate trusted without it", dict(no_copy, STUB_CERT="trusted"), None, True, None, None),
            ("a certificate of another intermediate", dict(STUB_CERT="other-intermediate"), runners, False,
             "another intermediate issued it, such as the first Developer ID one (Apple's DeveloperIDCA.cer)",
             "export"),
            ("an expired certificate", dict(STUB_CERT="expired"), runners, False,
             "no valid Developer ID Application identity: the Developer ID Application certificate has expired",
             "intermediate"),
        ]
        for what, stubs, imported, downloaded, said, unsaid in cases:
            with self.subTest(what):
                for name in ("intermediate", "list"):
                    path = os.path.join(self.state, name)
                    if os.path.exists(path):
                        os.remove(path)
                with open(os.path.join(self.state, "list"), "w") as f:
                    f.write(BEFORE + "\n")
                if os.path.exists(self.log):
                    os.remove(self.log)
                status, output = self.run_step("create", dict(SECRETS, **API_KEY), **stubs)
                intermediate = os.path.join(self.state, "intermediate")
                if imported is None:
                    self.assertFalse(os.path.exists(intermediate), "a certificate was imported")
                else:
                    with open(intermediate, "rb") as f:
                        self.assertEqual(f.read(), imported)
                downloads = [c for c in self.calls() if c.startswith("curl ")]
                self.assertEqual(len(downloads), 1 if downloaded else 0, downloads)
                if downloaded:
                    self.assertIn("--proto =https", downloads[0])
                    self.assertTrue(downloads[0].endswith(" " + url), downloads[0])
                if said is None:
                    self.assertEqual(status, 0, output)
                    self.assertIn(f"ORVEL_MAC_IDENTITY={IDENTITY}", self.read(self.github_env))
                    self.run_step("delete")
                else:
                    self.assertNotEqual(status, 0)
                    self.assertIn(said, output)
                    if "intermediate" in what or "Apple's" in what:
                        self.assertIn(import_it if "Apple's" in what else "Import that intermediate", output)
                    self.assertNotIn(unsaid, output.split("no valid Developer ID Application identity")[-1])
                    self.assert_nothing_left()
                self.assert_no_secret_shown(output)

    def test_refused_before_anything_is_made(self):
        cases = [
            ("no notary credentials", dict(SECRETS), "no notary credentials"),
            ("an API key without its issuer", dict(SECRETS, ORVEL_NOTARY_API_KEY="k", ORVEL_NOTARY_API_KEY_ID="i"),
             "ORVEL_NOTARY_API_ISSUER"),
            ("an Apple ID without its password", dict(SECRETS, ORVEL_NOTARY_APPLE_ID="a", ORVEL_NOTARY_TEAM_ID="t"),
             "ORVEL_NOTARY_PASSWORD"),
        ]
        for what, secrets, said in cases:
            with self.subTest(what):
                status, output = self.run_step("create", secrets)
                self.assertNotEqual(status, 0)
                self.assertIn(said, output)
                self.assertEqual(self.calls(), [])
                self.assert_nothing_left()

    def test_a_password_security_cannot_take_is_refused(self):
        secrets = dict(SECRETS, **API_KEY, ORVEL_MAC_CERTIFICATE_PASSWORD='with a " quote')
        status, output = self.run_step("create", secrets)
        self.assertNotEqual(status, 0)
        self.assertIn("holds a quote", output)
        self.assertNotIn('with a " quote', output)
        self.assert_nothing_left()


if __name__ == "__main__":
    PROJECT = sys.argv.pop(1)
    unittest.main()
