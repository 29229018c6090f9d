#!/usr/bin/python3
"""The release, made as a maker makes it: `scripts/release.py` (what `./dev release` runs) in
two fresh clones of the project's current commit, one in a folder whose name has a blank, one
after the other. Both give the same bytes; the archives hold exactly what they should, the
programs stripped. Then, in one clone, signing with a throwaway CA and signer made here with
openssl: the signature verifies, fails after one changed byte, changes no resource, and the
signed program passes the Wine window tests; a wrong password, a missing key file or an
unreachable time-stamp server stop the release with a message naming the cause and leave no
dist/ behind.

    test_release.py <project source folder> [unittest arguments]

Slow: it builds both programs twice from scratch."""

import hashlib
import io
import os
import shutil
import struct
import subprocess
import sys
import tarfile
import tempfile
import time
import unittest
import zipfile

import pefile

SOURCE = None
HERE = os.path.dirname(os.path.abspath(__file__))
NAME, VERSION = "OrvelDownloader", "1.0.0"
TOP = f"{NAME}-{VERSION}"
ZIP, LINUX, SOURCE_ARCHIVE = (f"{TOP}-windows-x64.zip", f"{TOP}-linux-x86_64.tar.gz",
                              f"{TOP}-source.tar.gz")
PASSWORD = "correct horse"

CA_CONFIG = """[req]
distinguished_name = dn
[dn]
[throwaway_ca]
basicConstraints = critical,CA:TRUE
keyUsage = critical,keyCertSign,cRLSign
subjectKeyIdentifier = hash
[throwaway_signer]
basicConstraints = critical,CA:FALSE
keyUsage = critical,digitalSignature
extendedKeyUsage = codeSigning
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
"""


def run(argv, **kwargs):
    return subprocess.run(argv, check=True, **kwargs)


def release(clone, **env):
    """Runs the release in <clone>: (exit status, output)."""
    environment = {k: v for k, v in os.environ.items() if not k.startswith("ORVEL_SIGN_")}
    environment.update(env)
    result = subprocess.run(["/usr/bin/python3", os.path.join(clone, "scripts", "release.py")],
                            cwd=clone, env=environment, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    return result.returncode, result.stdout.decode(errors="replace")


def read_dist(clone):
    dist = os.path.join(clone, "dist")
    files = {}
    for name in sorted(os.listdir(dist)):
        with open(os.path.join(dist, name), "rb") as f:
            files[name] = f.read()
    return files


def zip_members(data):
    with zipfile.ZipFile(io.BytesIO(data)) as z:
        return {info.filename: (z.read(info), info) for info in z.infolist()}


def tar_members(data):
    with tarfile.open(fileobj=io.BytesIO(data)) as tar:
        return {m.name: ((tar.extractfile(m).read() if m.isfile() else None), m) for m in tar.getmembers()}


def elf_section_names(data):
    """The section names of a 64-bit little-endian ELF file."""
    shoff, = struct.unpack_from("<Q", data, 0x28)
    shentsize, shnum, shstrndx = struct.unpack_from("<HHH", data, 0x3A)
    def header(i):
        return struct.unpack_from("<IIQQQQ", data, shoff + i * shentsize)
    strings_at = header(shstrndx)[4]
    names = []
    for i in range(shnum):
        at = strings_at + header(i)[0]
        names.append(data[at:data.index(b"\0", at)].decode())
    return names


class Release(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.mkdtemp(prefix="orvel-release-")
        # Also when a release below fails.
        cls.addClassCleanup(shutil.rmtree, cls.dir, ignore_errors=True)
        cls.commit = run(["git", "-C", SOURCE, "rev-parse", "HEAD"], capture_output=True,
                         text=True).stdout.strip()
        cls.clones = [os.path.join(cls.dir, "first clone"), os.path.join(cls.dir, "second")]
        cls.outputs, cls.dists, cls.seconds = [], [], []
        for clone in cls.clones:
            run(["git", "clone", "--quiet", "--no-hardlinks", SOURCE, clone])
            run(["git", "-C", clone, "checkout", "--quiet", "--detach", cls.commit])
            started = time.monotonic()
            status, output = release(clone)
            cls.seconds.append(time.monotonic() - started)
            if status != 0:
                raise AssertionError(f"the release in {clone} failed:\n{output[-4000:]}")
            cls.outputs.append(output)
            cls.dists.append(read_dist(clone))
        print(f"\nreleases took {', '.join(f'{s:.0f} s' for s in cls.seconds)}", file=sys.stderr)

    # --------------------------------------------------------------------------------------
    def test_two_clones_give_the_same_bytes(self):
        first, second = self.dists
        self.assertEqual(sorted(first), sorted(second))
        for name in first:
            self.assertEqual(hashlib.sha256(first[name]).hexdigest(),
                             hashlib.sha256(second[name]).hexdigest(), name)

    def test_dist_holds_the_three_archives_and_their_sums(self):
        dist = self.dists[0]
        self.assertEqual(sorted(dist), sorted([ZIP, LINUX, SOURCE_ARCHIVE, "SHA256SUMS"]))
        check = subprocess.run(["sha256sum", "-c", "SHA256SUMS"], cwd=os.path.join(self.clones[0], "dist"),
                               capture_output=True, text=True)
        self.assertEqual(check.returncode, 0, check.stdout + check.stderr)
        self.assertEqual(check.stdout.splitlines(), sorted(f"{n}: OK" for n in (ZIP, LINUX, SOURCE_ARCHIVE)))

    def test_windows_zip(self):
        members = zip_members(self.dists[0][ZIP])
        self.assertEqual(sorted(members), sorted([f"{TOP}/", f"{TOP}/{NAME}.exe", f"{TOP}/LICENSE",
                                                  f"{TOP}/README.txt", f"{TOP}/THIRD-PARTY-NOTICES.txt"]))
        exe = members[f"{TOP}/{NAME}.exe"][0]
        pe = pefile.PE(data=exe)
        self.assertEqual((pe.FILE_HEADER.PointerToSymbolTable, pe.FILE_HEADER.NumberOfSymbols), (0, 0),
                         "symbols left in the .exe")
        sections = [s.Name.rstrip(b"\0").decode() for s in pe.sections]
        self.assertEqual([s for s in sections if s.startswith(("/", ".debug"))], [], sections)
        self.assertLess(len(exe), 8 << 20)

        with open(os.path.join(SOURCE, "LICENSE"), "rb") as f:
            self.assertEqual(members[f"{TOP}/LICENSE"][0], f.read())
        readme = members[f"{TOP}/README.txt"][0].decode()
        for text in (NAME, SOURCE_ARCHIVE, "GNU General Public License", "THIRD-PARTY-NOTICES.txt"):
            self.assertIn(text, readme)
        notices = members[f"{TOP}/THIRD-PARTY-NOTICES.txt"][0].decode()
        self.assertIn("Independent JPEG Group", notices)

        # Fixed times and modes, the commit's time for every entry.
        epoch = int(run(["git", "-C", SOURCE, "log", "-1", "--format=%ct", self.commit],
                        capture_output=True, text=True).stdout)
        when = time.gmtime(max(epoch, 315532800))[:5]
        for name, (_, info) in members.items():
            self.assertEqual(info.date_time[:5], when, name)
            mode = info.external_attr >> 16
            self.assertEqual(mode & 0o777, 0o755 if name.endswith(("/", ".exe")) else 0o644, name)

    def test_linux_archive(self):
        members = tar_members(self.dists[0][LINUX])
        self.assertEqual(sorted(members), sorted([TOP, f"{TOP}/{NAME}", f"{TOP}/LICENSE",
                                                  f"{TOP}/THIRD-PARTY-NOTICES.txt", f"{TOP}/font-licence.txt"]))
        program = members[f"{TOP}/{NAME}"][0]
        self.assertEqual(program[:4], b"\x7fELF")
        sections = elf_section_names(program)
        self.assertNotIn(".symtab", sections)
        self.assertEqual([s for s in sections if s.startswith(".debug")], [])
        self.assertIn("DejaVu", members[f"{TOP}/THIRD-PARTY-NOTICES.txt"][0].decode())
        for name, (_, info) in members.items():
            self.assertEqual((info.uid, info.gid, info.uname, info.gname), (0, 0, "root", "root"), name)

    def test_source_archive_is_the_commit_and_the_framework_as_compiled(self):
        members = tar_members(self.dists[0][SOURCE_ARCHIVE])
        tracked = run(["git", "-C", SOURCE, "ls-tree", "-r", "--name-only", self.commit],
                      capture_output=True, text=True).stdout.splitlines()
        for path in tracked:
            with self.subTest(path=path):
                blob = run(["git", "-C", SOURCE, "show", f"{self.commit}:{path}"], capture_output=True).stdout
                self.assertEqual(members[f"{TOP}/{path}"][0], blob)

        modules = "/usr/share/juce/modules"
        for module in ("juce_core", "juce_events", "juce_data_structures", "juce_graphics", "juce_gui_basics"):
            for folder, _, files in os.walk(os.path.join(modules, module)):
                for name in files:
                    relative = os.path.relpath(os.path.join(folder, name), modules)
                    with open(os.path.join(folder, name), "rb") as f:
                        self.assertEqual(members[f"{TOP}/third-party/juce-7.0.5-modules/{relative}"][0],
                                         f.read(), relative)
        self.assertFalse(any("/juce_audio" in name for name in members))

        sources = members[f"{TOP}/SOURCES.txt"][0].decode()
        self.assertIn(self.commit, sources)
        self.assertIn("packaging/windows/juce-vblank-fallback.patch", sources)
        self.assertRegex(sources, r"libpng1\.6 \d\S+")
        self.assertRegex(sources, r"libjpeg-turbo \d\S+")

    # --------------------------------------------------------------------------------------
    def test_signing(self):
        clone = self.clones[1]
        keys = os.path.join(self.dir, "keys")
        os.mkdir(keys)
        make_throwaway_signer(keys)
        pfx, ca = os.path.join(keys, "signer.pfx"), os.path.join(keys, "ca.pem")

        def exe_of(dist):
            return zip_members(dist[ZIP])[f"{TOP}/{NAME}.exe"][0]

        unsigned = exe_of(self.dists[1])

        with self.subTest("signed with a PKCS#12 file"):
            status, output = release(clone, ORVEL_SIGN_PKCS12=pfx, ORVEL_SIGN_PASSWORD=PASSWORD)
            self.assertEqual(status, 0, output[-3000:])
            signed_dist = read_dist(clone)
            signed = exe_of(signed_dist)
            path = os.path.join(self.dir, "signed.exe")
            with open(path, "wb") as f:
                f.write(signed)
            self.assertNotEqual(signed, unsigned)

            verify = verify_signature(path, ca)
            self.assertEqual(verify.returncode, 0, verify.stdout)
            self.assertIn("sha256", verify.stdout.lower())
            self.assertIn(NAME, verify.stdout)
            self.assertIn("orvel-products", verify.stdout)

            # One changed byte in the code breaks it.
            pe = pefile.PE(data=signed)
            at = pe.sections[0].PointerToRawData + 4096
            tampered = os.path.join(self.dir, "tampered.exe")
            with open(tampered, "wb") as f:
                f.write(signed[:at] + bytes([signed[at] ^ 1]) + signed[at + 1:])
            self.assertNotEqual(verify_signature(tampered, ca).returncode, 0)

            # The signature is added beside the image: removing it gives back the unsigned
            # file, and the resources are the unsigned ones.
            removed = os.path.join(self.dir, "removed.exe")
            run(["osslsigncode", "remove-signature", "-in", path, "-out", removed], capture_output=True)
            with open(removed, "rb") as f:
                self.assertEqual(f.read(), unsigned)
            self.assertEqual(resources(signed), resources(unsigned))

            # A fixed signing time keeps a signed release reproducible.
            status, output = release(clone, ORVEL_SIGN_PKCS12=pfx, ORVEL_SIGN_PASSWORD=PASSWORD)
            self.assertEqual(status, 0, output[-3000:])
            self.assertEqual(read_dist(clone), signed_dist)

            env = dict(os.environ)
            window = subprocess.run([sys.executable, os.path.join(HERE, "..", "window", "test_window.py"),
                                     "--wine", path], env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
            self.assertEqual(window.returncode, 0, window.stdout.decode(errors="replace")[-5000:])

        with self.subTest("signed with a PEM key and chain"):
            status, output = release(clone, ORVEL_SIGN_CERTS=os.path.join(keys, "chain.pem"),
                                     ORVEL_SIGN_KEY=os.path.join(keys, "signer.key"))
            self.assertEqual(status, 0, output[-3000:])
            path = os.path.join(self.dir, "signed-pem.exe")
            with open(path, "wb") as f:
                f.write(exe_of(read_dist(clone)))
            self.assertEqual(verify_signature(path, ca).returncode, 0)

        failures = [
            ("wrong password", dict(ORVEL_SIGN_PKCS12=pfx, ORVEL_SIGN_PASSWORD="wrong"), "wrong password"),
            ("missing key file", dict(ORVEL_SIGN_PKCS12=os.path.join(keys, "none.pfx"),
                                      ORVEL_SIGN_PASSWORD=PASSWORD), "none.pfx, which does not exist"),
            ("unreachable time-stamp server", dict(ORVEL_SIGN_PKCS12=pfx, ORVEL_SIGN_PASSWORD=PASSWORD,
                                                   ORVEL_SIGN_TIMESTAMP_URL="http://127.0.0.1:9/"),
             "time-stamp server http://127.0.0.1:9/"),
        ]
        for case, env, cause in failures:
            with self.subTest(case):
                status, output = release(clone, **env)
                self.assertNotEqual(status, 0, output[-3000:])
                self.assertIn(cause, output)
                self.assertFalse(os.path.exists(os.path.join(clone, "dist")), "dist/ left behind")
                self.assertFalse(os.path.exists(os.path.join(clone, "dist.partial")))


def make_throwaway_signer(folder):
    config = os.path.join(folder, "openssl.cnf")
    with open(config, "w") as f:
        f.write(CA_CONFIG)

    def openssl(*args):
        run(["openssl", *args], cwd=folder, capture_output=True)

    openssl("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", "ca.key", "-out", "ca.pem",
            "-days", "2", "-subj", "/CN=Throwaway CA", "-config", config, "-extensions", "throwaway_ca")
    openssl("req", "-new", "-newkey", "rsa:2048", "-nodes", "-keyout", "signer.key", "-out", "signer.csr",
            "-subj", "/CN=Throwaway Signer", "-config", config)
    openssl("x509", "-req", "-in", "signer.csr", "-CA", "ca.pem", "-CAkey", "ca.key", "-set_serial", "2",
            "-days", "2", "-extfile", config, "-extensions", "throwaway_signer", "-out", "signer.pem")
    openssl("pkcs12", "-export", "-inkey", "signer.key", "-in", "signer.pem", "-certfile", "ca.pem",
            "-passout", "pass:" + PASSWORD, "-out", "signer.pfx")
    with open(os.path.join(folder, "chain.pem"), "wb") as chain:
        for part in ("signer.pem", "ca.pem"):
            with open(os.path.join(folder, part), "rb") as f:
                chain.write(f.read())


def verify_signature(path, ca):
    # The signing time is the commit's, before the throwaway certificates' validity: the
    # chain is checked as of now.
    return subprocess.run(["osslsigncode", "verify", "-CAfile", ca, "-time", str(int(time.time())),
                           "-in", path], capture_output=True, text=True)


def resources(exe):
    pe = pefile.PE(data=exe)
    directory = pe.OPTIONAL_HEADER.DATA_DIRECTORY[pefile.DIRECTORY_ENTRY["IMAGE_DIRECTORY_ENTRY_RESOURCE"]]
    return pe.get_data(directory.VirtualAddress, directory.Size)


if __name__ == "__main__":
    SOURCE = os.path.abspath(sys.argv.pop(1))
    unittest.main(verbosity=2)
