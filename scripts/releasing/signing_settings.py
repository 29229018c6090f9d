"""The signing set-up, from the ORVEL_SIGN_* variables: a key for osslsigncode (a PKCS#12 file,
a PEM key and its chain, a key on a PKCS#11 token) or a signing service's own command, the
time-stamp server, the password, taken from the environment or asked for at a terminal, and the
signing service's own variables that ORVEL_SIGN_SECRET_NAMES names, for the signing tool alone.
Anything that does not make one complete set-up is refused, naming the variable."""

import getpass
import os
import re
import shlex
import shutil
import sys

from .common import ReleaseError

SIGN_PREFIX = "ORVEL_SIGN_"
SECRET_NAMES = "ORVEL_SIGN_SECRET_NAMES"
SIGN_VARIABLES = ["ORVEL_SIGN_PKCS12", "ORVEL_SIGN_CERTS", "ORVEL_SIGN_KEY", "ORVEL_SIGN_PKCS11_MODULE",
                  "ORVEL_SIGN_PASSWORD", "ORVEL_SIGN_TIMESTAMP_URL", "ORVEL_SIGN_COMMAND", SECRET_NAMES]
KEY_VARIABLES = ["ORVEL_SIGN_PKCS12", "ORVEL_SIGN_KEY", "ORVEL_SIGN_PKCS11_MODULE", "ORVEL_SIGN_PASSWORD"]
SETUPS = """set one signing set-up:
  ORVEL_SIGN_PKCS11_MODULE=<module.so> ORVEL_SIGN_KEY=<pkcs11: URI> ORVEL_SIGN_CERTS=<chain.pem or pkcs11: URI>
                                                                    a key on a token or an HSM
  ORVEL_SIGN_COMMAND="<tool> <arguments>" [ORVEL_SIGN_CERTS=<chain.pem>]
                                                                    a signing service's own tool
  ORVEL_SIGN_PKCS12=<file.pfx>                                      a PKCS#12 file
  ORVEL_SIGN_CERTS=<chain.pem> ORVEL_SIGN_KEY=<key.pem>             a PEM key and its certificate chain
and ORVEL_SIGN_TIMESTAMP_URL=<RFC 3161 server> (or none), with ORVEL_SIGN_PASSWORD if the key has one,
and ORVEL_SIGN_SECRET_NAMES="<NAME> ..." naming the variables a token's module or the service's tool
reads its own credentials from"""


def take_signing_variables(environ):
    """Removes every ORVEL_SIGN_* variable and every variable ORVEL_SIGN_SECRET_NAMES names from
    <environ> and gives them: nothing the script runs afterwards inherits a password or a
    service's credential. A name signing_setup refuses is taken all the same."""
    named = environ.get(SECRET_NAMES, "").split()
    taken = {k: environ[k] for k in list(environ) if k.startswith(SIGN_PREFIX) or k in named}
    for name in taken:
        del environ[name]
    return taken


def secret_names(value):
    """The names ORVEL_SIGN_SECRET_NAMES gives, separated by white space, each one a shell can
    hold (./dev fences no other) and none a signing setting, which the signing tool never gets."""
    names = value.split()
    for name in names:
        if not re.fullmatch(r"[A-Za-z_][A-Za-z0-9_]*", name):
            raise ReleaseError(f"signing: {SECRET_NAMES} holds {name!r}, which is not a variable name "
                               "(letters, digits and _, not starting with a digit)")
        if name.startswith(SIGN_PREFIX):
            raise ReleaseError(f"signing: {SECRET_NAMES} names {name}, a signing setting, which no tool is "
                               "given; it names the signing service's own variables")
    if not names:
        raise ReleaseError(f"signing: {SECRET_NAMES} is set but names no variable; unset it or name the "
                           "variables the signing service's module or tool reads")
    return names


def named_secrets(env):
    """The variables of <env> that ORVEL_SIGN_SECRET_NAMES names, each given a value."""
    if SECRET_NAMES not in env:
        return {}
    secrets = {}
    for name in secret_names(env[SECRET_NAMES]):
        if not env.get(name):
            raise ReleaseError(f"signing: {SECRET_NAMES} names {name}, which is not set or is empty; give it "
                               "the service's value (in CI: from a secret, in the signing step's env) or take "
                               "it out of the list")
        secrets[name] = env[name]
    return secrets


class SigningSetup:
    """A complete set-up: osslsigncode's key options (or the signing command), the time-stamp
    server (None for none), whether a password is given or may be asked for, the chain file
    given, if any, and the service's own variables for the signing tool."""

    def __init__(self, kind, key_arguments, timestamp_url, password, ask_password, command=None, certs=None,
                 secrets=None):
        self.kind = kind
        self.key_arguments = key_arguments
        self.timestamp_url = timestamp_url
        self.password = password
        self.ask_password = ask_password
        self.command = command
        self.certs = certs
        self.secrets = secrets or {}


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
                        command=argv if kind == "command" else None, certs=certs, secrets=named_secrets(env))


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
