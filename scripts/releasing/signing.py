"""Signing the Windows program: the set-up from ORVEL_SIGN_* variables (a key for osslsigncode or
a signing service's own command), the password's way to osslsigncode, the trial signature made
before anything is built, and the checks of every signed file: the signature verifies, its
certificate is valid now and for code signing, its chain is the one given, and a requested time
stamp is in it."""

import datetime
import getpass
import os
import re
import shlex
import shutil
import subprocess
import sys
import tempfile

from .certificates import SignedData, check_certificates, read_certificates
from .common import MINGW_CC, ReleaseError



SIGN_PREFIX = "ORVEL_SIGN_"
SIGN_VARIABLES = ["ORVEL_SIGN_PKCS12", "ORVEL_SIGN_CERTS", "ORVEL_SIGN_KEY", "ORVEL_SIGN_PKCS11_MODULE",
                  "ORVEL_SIGN_PASSWORD", "ORVEL_SIGN_TIMESTAMP_URL", "ORVEL_SIGN_COMMAND"]
KEY_VARIABLES = ["ORVEL_SIGN_PKCS12", "ORVEL_SIGN_KEY", "ORVEL_SIGN_PKCS11_MODULE", "ORVEL_SIGN_PASSWORD"]
SETUPS = """set one signing set-up:
  ORVEL_SIGN_PKCS11_MODULE=<module.so> ORVEL_SIGN_KEY=<pkcs11: URI> ORVEL_SIGN_CERTS=<chain.pem or pkcs11: URI>
                                                                    a key on a token or an HSM
  ORVEL_SIGN_COMMAND="<tool> <arguments>" [ORVEL_SIGN_CERTS=<chain.pem>]
                                                                    a signing service's own tool
  ORVEL_SIGN_PKCS12=<file.pfx>                                      a PKCS#12 file
  ORVEL_SIGN_CERTS=<chain.pem> ORVEL_SIGN_KEY=<key.pem>             a PEM key and its certificate chain
and ORVEL_SIGN_TIMESTAMP_URL=<RFC 3161 server> (or none), with ORVEL_SIGN_PASSWORD if the key has one"""
# Where the signature's certificates are checked against: the system's roots and the
# self-signed ones of the chain given.
SYSTEM_ROOTS = "/etc/ssl/certs/ca-certificates.crt"
OSSLSIGNCODE = "osslsigncode"
ENGINE_PACKAGE = "libengine-pkcs11-openssl"


def take_signing_variables(environ):
    """Removes every ORVEL_SIGN_* variable from <environ> and gives them: nothing the script
    runs afterwards inherits a password."""
    taken = {k: environ[k] for k in list(environ) if k.startswith(SIGN_PREFIX)}
    for name in taken:
        del environ[name]
    return taken


class SigningSetup:
    """A complete set-up: osslsigncode's key options (or the signing command), the time-stamp
    server (None for none), whether a password is given or may be asked for, and the chain
    file given, if any."""

    def __init__(self, kind, key_arguments, timestamp_url, password, ask_password, command=None, certs=None):
        self.kind = kind
        self.key_arguments = key_arguments
        self.timestamp_url = timestamp_url
        self.password = password
        self.ask_password = ask_password
        self.command = command
        self.certs = certs


def signing_setup(env, isfile=os.path.isfile, which=shutil.which):
    """The set-up named by the ORVEL_SIGN_* variables of <env>, or None when none is set. Any
    variable that does not make one complete set-up is an error naming it."""
    given = {k: v for k, v in env.items() if k.startswith(SIGN_PREFIX)}
    for name in sorted(given):
        if name not in SIGN_VARIABLES:
            raise ReleaseError(f"signing: {name} is not a signing setting; {SETUPS}")
        if given[name] == "":
            raise ReleaseError(f"signing: {name} is set but empty; unset it or give it a value")
    if not given:
        return None

    pkcs12, certs, key = given.get("ORVEL_SIGN_PKCS12"), given.get("ORVEL_SIGN_CERTS"), given.get("ORVEL_SIGN_KEY")
    module, command = given.get("ORVEL_SIGN_PKCS11_MODULE"), given.get("ORVEL_SIGN_COMMAND")
    if not (pkcs12 or certs or key or module or command):
        name = sorted(given)[0]
        raise ReleaseError(f"signing: {name} is set but no key is; {SETUPS}")
    if command:
        others = [n for n in KEY_VARIABLES if n in given]
        if others:
            raise ReleaseError(f"signing: ORVEL_SIGN_COMMAND and {' and '.join(others)} are two set-ups at once; "
                               "a signing command signs with the service's own key and credentials")
        try:
            argv = shlex.split(command)
        except ValueError as e:
            raise ReleaseError(f"signing: ORVEL_SIGN_COMMAND cannot be split into words ({e}): {command}")
        if not argv:
            raise ReleaseError("signing: ORVEL_SIGN_COMMAND holds no command")
        if not which(argv[0]):
            raise ReleaseError(f"signing: ORVEL_SIGN_COMMAND runs {argv[0]}, which is not found")
        kind, files, key_arguments = "command", {}, None
        if certs:
            files["ORVEL_SIGN_CERTS"] = certs
    elif pkcs12:
        others = [n for n in ("ORVEL_SIGN_CERTS", "ORVEL_SIGN_KEY", "ORVEL_SIGN_PKCS11_MODULE") if n in given]
        if others:
            raise ReleaseError(f"signing: ORVEL_SIGN_PKCS12 and {' and '.join(others)} are two set-ups at once; "
                               "set either a PKCS#12 file or a key and its chain")
        kind, files, key_arguments = "pkcs12", {"ORVEL_SIGN_PKCS12": pkcs12}, ["-pkcs12", pkcs12]
    else:
        for needed in ("ORVEL_SIGN_CERTS", "ORVEL_SIGN_KEY"):
            if needed not in given:
                present = [n for n in ("ORVEL_SIGN_CERTS", "ORVEL_SIGN_KEY", "ORVEL_SIGN_PKCS11_MODULE")
                           if n in given]
                raise ReleaseError(f"signing: {' and '.join(present)} set, but {needed} is not; {SETUPS}")
        if module:
            kind = "pkcs11"
            files = {"ORVEL_SIGN_PKCS11_MODULE": module}
            if certs.startswith("pkcs11:"):
                # The certificate kept on the token, as it is.
                key_arguments = ["-pkcs11module", module, "-pkcs11cert", certs, "-key", key]
                certs = None
            else:
                files["ORVEL_SIGN_CERTS"] = certs
                key_arguments = ["-pkcs11module", module, "-certs", certs, "-key", key]
            if not key.startswith("pkcs11:"):
                raise ReleaseError(f"signing: with ORVEL_SIGN_PKCS11_MODULE, ORVEL_SIGN_KEY must be a "
                                   f"pkcs11: URI of the key on the token, not {key}")
        else:
            kind = "pem"
            files = {"ORVEL_SIGN_CERTS": certs, "ORVEL_SIGN_KEY": key}
            key_arguments = ["-certs", certs, "-key", key]
    for name, path in files.items():
        if not isfile(path):
            raise ReleaseError(f"signing: {name} names {path}, which does not exist")

    timestamp_url = given.get("ORVEL_SIGN_TIMESTAMP_URL")
    if timestamp_url is None:
        raise ReleaseError("signing: ORVEL_SIGN_TIMESTAMP_URL is not set. Give your certificate authority's "
                           "RFC 3161 time-stamp server, so that the signature stays valid after the "
                           "certificate expires, or ORVEL_SIGN_TIMESTAMP_URL=none to sign without one")
    if timestamp_url == "none":
        timestamp_url = None
    elif not re.fullmatch(r"https?://[^\s\"'\\]+", timestamp_url):
        raise ReleaseError(f"signing: ORVEL_SIGN_TIMESTAMP_URL is {timestamp_url!r}, not an http:// or "
                           "https:// address (or none)")

    password = given.get("ORVEL_SIGN_PASSWORD")
    # A PEM key without a passphrase needs none; PKCS#12 files and tokens usually do.
    ask = password is None and kind != "command" and (kind != "pem" or _pem_is_encrypted(key))
    return SigningSetup(kind, key_arguments, timestamp_url, password, ask,
                        command=argv if kind == "command" else None, certs=certs)


def _pem_is_encrypted(path):
    try:
        with open(path, "rb") as f:
            return b"ENCRYPTED" in f.read(4096)
    except OSError:
        return False


def ask_password(setup, stdin=sys.stdin):
    """Asks a user at a terminal for a password the environment does not give."""
    if setup.ask_password and stdin.isatty():
        what = {"pkcs12": "the PKCS#12 file's password", "pem": "the key's passphrase",
                "pkcs11": "the token's PIN"}[setup.kind]
        setup.password = getpass.getpass(f"Signing: {what} (empty for none): ") or None
    elif setup.ask_password and setup.kind == "pkcs11":
        # A PKCS#12 file may have no password; a token never signs without its PIN.
        raise ReleaseError("signing: the token's PIN is missing: set ORVEL_SIGN_PASSWORD to it, or run "
                           "the release at a terminal, which asks for it")
    setup.ask_password = False


def osslsigncode_argv(setup, name, url, epoch, unsigned, signed, password_path):
    argv = [OSSLSIGNCODE, "sign", *setup.key_arguments, "-h", "sha256", "-n", name, "-i", url]
    if password_path:
        argv += ["-readpass", password_path]
    if setup.timestamp_url:
        argv += ["-ts", setup.timestamp_url]
    else:
        # Without a time stamp a signature carries its signing time; the commit's keeps it
        # reproducible.
        argv += ["-time", str(epoch)]
    return argv + ["-in", unsigned, "-out", signed]


def signing_environment():
    """The maker's environment (a token's module may read its own variables) without any
    signing setting."""
    return {k: v for k, v in os.environ.items() if not k.startswith(SIGN_PREFIX)}


def sign(setup, unsigned, signed, name, url, epoch):
    """Signs <unsigned> into <signed>. The password goes through a pipe, which exists only
    while osslsigncode runs and nowhere on disk."""
    read_end = None
    try:
        if setup.password:
            read_end, write_end = os.pipe()
            with os.fdopen(write_end, "wb") as w:
                w.write(setup.password.encode())
        argv = osslsigncode_argv(setup, name, url, epoch, unsigned, signed,
                                 f"/dev/fd/{read_end}" if read_end is not None else None)
        result = subprocess.run(argv, capture_output=True, text=True, env=signing_environment(),
                                pass_fds=[read_end] if read_end is not None else [])
    finally:
        if read_end is not None:
            os.close(read_end)
    if result.returncode != 0 or not os.path.isfile(signed):
        output = (result.stdout + result.stderr).strip()
        if setup.kind == "pkcs11" and re.search(r"(?i)load 'pkcs11' engine|no such engine|dso not found", output):
            cause = f"the PKCS#11 engine could not be loaded; install {ENGINE_PACKAGE}"
        elif setup.kind == "pkcs11" and re.search(r"(?i)\bPIN\b|login", output):
            cause = "wrong PIN: ORVEL_SIGN_PASSWORD does not open the token"
        elif (re.search(r"(?i)wrong password|mac verify failure|bad decrypt", output)
                or re.search(r"\bPIN\b", output)):
            cause = "wrong password: ORVEL_SIGN_PASSWORD does not open the key"
        elif setup.timestamp_url and re.search(r"(?i)connect|resolv|time-?stamp|http", output):
            cause = f"the time-stamp server {setup.timestamp_url} could not be reached or refused"
        else:
            cause = "osslsigncode could not sign with the key given"
        raise ReleaseError(f"signing failed: {cause}\nosslsigncode said:\n{output}")


def _trust_anchors(certificates, work):
    """A file of the system's roots and the self-signed certificates among <certificates>."""
    path = os.path.join(work, "anchors.pem")
    with open(path, "w") as f:
        if os.path.isfile(SYSTEM_ROOTS):
            with open(SYSTEM_ROOTS) as roots:
                f.write(roots.read())
        for cert in certificates:
            if cert.self_signed():
                f.write(cert.pem)
    return path


def check_signed(setup, signed, expected=None, now=None):
    """Checks the signature of <signed> as Windows would take it: its certificate (and, if given,
    that it is <expected>), the chain, a time stamp when one was asked for, and that the
    signature verifies. Gives the signer's certificate."""
    now = now or datetime.datetime.now(datetime.timezone.utc)
    work = tempfile.mkdtemp(prefix="orvel-verify-")
    try:
        signature = os.path.join(work, "signature.pem")
        extracted = subprocess.run([OSSLSIGNCODE, "extract-signature", "-pem", "-in", signed, "-out", signature],
                                   capture_output=True, text=True)
        if extracted.returncode != 0:
            raise ReleaseError(f"signing: {os.path.basename(signed)} carries no signature\n"
                               + (extracted.stdout + extracted.stderr).strip())
        with open(signature) as f:
            signed_data = SignedData(f.read())
        certificates = signed_data.certificates
        anchors = _trust_anchors(certificates + (read_certificates(_read(setup.certs)) if setup.certs else []), work)
        result = subprocess.run([OSSLSIGNCODE, "verify", "-in", signed, "-CAfile", anchors, "-TSA-CAfile", anchors,
                                 "-time", str(int(now.timestamp()))], capture_output=True, text=True)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    output = result.stdout + result.stderr
    signer = signed_data.signer()
    if signer is None:
        raise ReleaseError(f"signing: the signature of {os.path.basename(signed)} does not carry its signer's "
                           f"certificate (serial {signed_data.serial:X})")
    if expected is not None and signer.fingerprint != expected.fingerprint:
        raise ReleaseError(f"signing: {os.path.basename(signed)} was signed by {signer.subject} (SHA-256 "
                           f"{signer.fingerprint}), not by the certificate given, {expected.subject} "
                           f"(SHA-256 {expected.fingerprint})")
    check_certificates(signer, [c for c in certificates if c is not signer], now)
    if setup.timestamp_url and not signed_data.time_stamped:
        raise ReleaseError(f"signing: {os.path.basename(signed)} carries no time stamp, although "
                           f"ORVEL_SIGN_TIMESTAMP_URL is {setup.timestamp_url}: without one its signature ends "
                           "with the certificate")
    if result.returncode != 0 or not re.search(r"^Signature verification: ok", output, re.M):
        if len(certificates) == 1 and not signer.self_signed():
            raise ReleaseError(f"signing: the signature of {os.path.basename(signed)} carries {signer.subject}'s "
                               "certificate without the certificates that issued it, and this system cannot "
                               "complete its chain: give the chain in ORVEL_SIGN_CERTS (a token's certificate "
                               "with its chain: p11tool --provider <module.so> --export-chain '<its pkcs11: URI>' "
                               "> chain.pem)")
        raise ReleaseError(f"signing: the signature of {os.path.basename(signed)} does not verify. If its chain "
                           "ends below a root this system does not know, add the root to the chain given."
                           f"\nosslsigncode said:\n{output.strip()}")
    return signer


def _read(path):
    with open(path, encoding="utf-8", errors="replace") as f:
        return f.read()


def given_signer(setup):
    """The signer's certificate a signing command's set-up names in ORVEL_SIGN_CERTS (the first
    one), checked with the rest as its chain; None when none is given."""
    if not setup.certs:
        return None
    certificates = read_certificates(_read(setup.certs))
    if not certificates:
        raise ReleaseError(f"signing: ORVEL_SIGN_CERTS names {setup.certs}, which holds no PEM certificate")
    check_certificates(certificates[0], certificates[1:])
    return certificates[0]


def sign_with_command(setup, exe):
    """Runs the signing command once on <exe>, which it signs in place. Its output goes to the
    maker: a service's tool may ask for a login."""
    argv = [*setup.command, exe]
    status = subprocess.run(argv, env=signing_environment()).returncode
    if status != 0:
        # Its arguments are left out: a service's tool may be given a credential in them.
        raise ReleaseError(f"signing: the signing command ({os.path.basename(argv[0])}) failed with status {status}")


def sign_program(setup, exe, signed, name, url, epoch, expected=None):
    """Signs the release's <exe> (into <signed>, or in place with a command) and checks the
    result; gives the signed file's path and its signer's certificate."""
    if setup.kind == "command":
        sign_with_command(setup, exe)
        signed = exe
    else:
        sign(setup, exe, signed, name, url, epoch)
    return signed, check_signed(setup, signed, expected)


def signature_line(subject, setup):
    if subject is None:
        return "unsigned"
    return f"signed by {subject}, time stamp {setup.timestamp_url or 'none'}"


def check_before_building(setup, name, url, epoch):
    """What can be checked of a set-up before anything is built: a key signs a small program
    made here, whose signature and certificate are checked, so that a wrong password, an
    unreachable time-stamp server or a certificate Windows rejects stops the release at once.
    A signing command, which may be metered, runs once only, on the release's program: here
    only the certificate it is said to sign with is checked. Gives the certificate the release
    must be signed with, if known: the trial's signer, or the one a command's set-up names."""
    if setup.kind == "command":
        return given_signer(setup)
    return try_signing(setup, name, url, epoch)


def try_signing(setup, name, url, epoch):
    """Signs a small program made here and checks it; gives the signer's certificate."""
    work = tempfile.mkdtemp(prefix="orvel-sign-")
    try:
        source, unsigned, signed = (os.path.join(work, n) for n in ("trial.c", "trial.exe", "signed.exe"))
        with open(source, "w") as f:
            f.write("int main(void) { return 0; }\n")
        subprocess.run([MINGW_CC, "-s", "-o", unsigned, source], check=True, capture_output=True)
        sign(setup, unsigned, signed, name, url, epoch)
        return check_signed(setup, signed)
    finally:
        shutil.rmtree(work, ignore_errors=True)
