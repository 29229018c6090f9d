"""The checks of a signed .exe, as Windows takes it: the signature's signer (from its own
PKCS#7) and certificate chain, a time stamp where one was asked for, the certificate expected
(the trial's, or the one a signing command is said to sign with), and that osslsigncode
verifies the signature against this system's roots and the chain given."""

import datetime
import os
import re
import shutil
import subprocess
import tempfile

from .certificates import SignedData, check_certificates, read_certificates
from .common import ReleaseError

# Where the signature's certificates are checked against: the system's roots and the
# self-signed ones of the chain given.
SYSTEM_ROOTS = "/etc/ssl/certs/ca-certificates.crt"
OSSLSIGNCODE = "osslsigncode"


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
