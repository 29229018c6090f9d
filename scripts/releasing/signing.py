"""Signing the Windows program: the password's way to osslsigncode (a pipe), a signing
service's own command, the trial signature made before anything is built, and the signed
program checked (signatures.py) against the trial's signer. The set-up comes from
signing_settings.py."""

import os
import re
import shutil
import subprocess
import tempfile

from .common import MINGW_CC, ReleaseError
from .signatures import OSSLSIGNCODE, check_signed, given_signer
from .signing_settings import SIGN_PREFIX

ENGINE_PACKAGE = "libengine-pkcs11-openssl"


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


def signing_environment(setup):
    """The signing tool's environment: the maker's, without any signing setting, and the
    service's own variables that ORVEL_SIGN_SECRET_NAMES named, which no other program gets (a
    token's module or a service's tool reads its credentials from them)."""
    return dict({k: v for k, v in os.environ.items() if not k.startswith(SIGN_PREFIX)}, **setup.secrets)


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
        result = subprocess.run(argv, capture_output=True, text=True, env=signing_environment(setup),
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


def sign_with_command(setup, exe):
    """Runs the signing command once on <exe>, which it signs in place. Its output goes to the
    maker: a service's tool may ask for a login."""
    argv = [*setup.command, exe]
    status = subprocess.run(argv, env=signing_environment(setup)).returncode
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
