#!/usr/bin/python3
"""The release, made as a maker makes it, with scripts/release.py (what `./dev release` runs),
in a fresh clone of the project's current commit, in a folder whose name has a blank:

1. a download link changed in settings.cmake: refused while uncommitted;
2. committed, a release signed with a throwaway signer (made here with openssl), without a time
   stamp, whose programs carry the new link and not the old one, made with a stray untracked
   picture in the checkout and build variables in the environment (CMAKE_TOOLCHAIN_FILE,
   CXXFLAGS, CPATH, CMAKE_PREFIX_PATH), which must reach neither program;
3. re-runs that must fail before building (a wrong password, a version tagged on another
   commit) and leave dist/ exactly as it was;
4. the release's source archive unpacked elsewhere and rebuilt with `./dev rebuild`, with
   apt-get made to fail, on the framework's modules the archive carries: the same Linux archive
   byte for byte, and the same Windows zip but for the signature, which `osslsigncode
   remove-signature` takes off the released .exe (so neither the stray picture nor the
   environment reached them).

Then the archives' contents, the shipped .exe (signed, and the rebuilt unsigned one) through the
build's file checks, and the signed .exe under Wine (start, final picture, close).

    test_release.py <project source folder> [unittest arguments]

Slow: it builds both programs from scratch twice."""

import hashlib
import io
import json
import os
import re
import secrets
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
PASSWORD = "horse " + secrets.token_hex(8)
# The link the release changes before it is made (the last product's Windows link the settings
# show, set from them), and its new key.
CHANGED = None
NEW_KEY = "zz9plural9alpha"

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

# A stand-in for apt-get and apt-cache: the rebuild must need neither.
NO_APT = "#!/bin/sh\necho \"$0 is not available in this test\" >&2\nexit 100\n"

# For the releases, where the machine's Debian mirror has libz-mingw-w64's .dsc but not the
# files it lists: the release would rightly stop, so they are stood in for, and the source
# archive's check of them is left out (and said so).
ZLIB_STAND_IN = r"""#!/bin/sh
/usr/bin/apt-get "$@" && exit 0
case "$*" in *libz-mingw-w64=*) ;; *) exit 100 ;; esac
for f in $(sed -n '/^Files:/,/^[^ F]/s/^ [0-9a-f]* [0-9]* //p' *.dsc); do
    [ -e "$f" ] || echo "stand-in for $f" > "$f"
done
"""


def mirror_serves_zlib_source(version):
    with tempfile.TemporaryDirectory() as folder:
        return subprocess.run(["apt-get", "source", "--download-only", f"libz-mingw-w64={version}"], cwd=folder,
                              capture_output=True).returncode == 0


def run(argv, **kwargs):
    return subprocess.run(argv, check=True, **kwargs)


def git(folder, *args):
    return run(["git", "-C", folder, *args], capture_output=True, text=True).stdout.strip()


def release(clone, *arguments, command=None, **env):
    """Runs the release in <clone>: (exit status, output, seconds)."""
    environment = {k: v for k, v in os.environ.items() if not k.startswith("ORVEL_SIGN_")}
    # A compiler cache would hide a difference between two builds.
    environment["CCACHE_DISABLE"] = "1"
    # A maker's clone may keep the sample's artwork with its own settings; this test is of the rest.
    environment["ORVEL_KEEP_SAMPLE_ARTWORK"] = "1"
    environment.update(env)
    started = time.monotonic()
    # The builds run beside the other tests, at the lowest priority, so the window tests keep
    # the machine's time they need.
    result = subprocess.run(command or ["/usr/bin/python3", os.path.join(clone, "scripts", "release.py"), *arguments],
                            cwd=clone, env=environment, stdin=subprocess.DEVNULL,
                            stdout=subprocess.PIPE, stderr=subprocess.STDOUT, preexec_fn=lambda: os.nice(19))
    return result.returncode, result.stdout.decode(errors="replace"), time.monotonic() - started


def read_dist(folder):
    dist = os.path.join(folder, "dist")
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


def elf_sections(data):
    """{name: (type, offset, size)} of a 64-bit little-endian ELF file's sections."""
    shoff, = struct.unpack_from("<Q", data, 0x28)
    shentsize, shnum, shstrndx = struct.unpack_from("<HHH", data, 0x3A)

    def header(i):
        return struct.unpack_from("<IIQQQQ", data, shoff + i * shentsize)
    strings_at = header(shstrndx)[4]
    sections = {}
    for i in range(shnum):
        name_at, kind, _, _, offset, size = header(i)
        at = strings_at + name_at
        sections[data[at:data.index(b"\0", at)].decode()] = (kind, offset, size)
    return sections


def elf_needed_and_glibc(data):
    """The NEEDED libraries and the highest GLIBC_ symbol version a 64-bit ELF program asks for."""
    sections = elf_sections(data)
    _, dynstr_at, dynstr_size = sections[".dynstr"]
    dynstr = data[dynstr_at:dynstr_at + dynstr_size]
    _, dynamic_at, dynamic_size = sections[".dynamic"]
    needed = []
    for at in range(dynamic_at, dynamic_at + dynamic_size, 16):
        tag, value = struct.unpack_from("<qQ", data, at)
        if tag == 1:  # DT_NEEDED
            needed.append(dynstr[value:dynstr.index(b"\0", value)].decode())
    versions = {tuple(int(n) for n in v.split(b".")) for v in re.findall(rb"GLIBC_([0-9.]+)\0", dynstr)}
    return needed, max(versions)


def check_tree_modes(test, members, epoch, executables):
    for name, (_, info) in members.items():
        test.assertEqual(info.mtime, epoch, name)
        test.assertEqual((info.uid, info.gid, info.uname, info.gname), (0, 0, "root", "root"), name)
        expected = 0o755 if info.isdir() or name in executables else 0o644
        test.assertEqual(info.mode, expected, name)


class Release(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.mkdtemp(prefix="orvel-release-")
        # Also when a release below fails.
        cls.addClassCleanup(shutil.rmtree, cls.dir, ignore_errors=True)
        sys.path.insert(0, os.path.join(SOURCE, "scripts"))
        from releasing import settings, sources
        cls.settings = settings.read_settings(os.path.join(SOURCE, "settings.cmake"))
        global CHANGED
        CHANGED = next(f"ORVEL_PRODUCT_{n}_WINDOWS_URL" for n in (3, 2, 1) if cls.settings[f"ORVEL_PRODUCT_{n}_CAPTION"])
        cls.name, cls.version = cls.settings["ORVEL_PROJECT_NAME"], cls.settings["ORVEL_VERSION"]
        cls.top = f"{cls.name}-{cls.version}"
        cls.zip, cls.linux, cls.source = (f"{cls.top}-windows-x64.zip", f"{cls.top}-linux-x86_64.tar.gz",
                                          f"{cls.top}-source.tar.gz")
        cls.times = {}
        cls.keys = os.path.join(cls.dir, "keys")
        os.mkdir(cls.keys)
        make_throwaway_signer(cls.keys)
        cls.pfx, cls.ca = os.path.join(cls.keys, "signer.pfx"), os.path.join(cls.keys, "ca.pem")

        cls.release_env = {}
        zlib_version = dict(sources.pinned_sources())["libz-mingw-w64"]
        cls.zlib_stood_in = not mirror_serves_zlib_source(zlib_version)
        if cls.zlib_stood_in:
            print(f"\nThis machine's Debian mirror does not serve libz-mingw-w64 {zlib_version}'s source files: "
                  "stand-ins take their place in the releases here.", file=sys.stderr)
            stand_in = os.path.join(cls.dir, "zlib-stand-in")
            os.mkdir(stand_in)
            with open(os.path.join(stand_in, "apt-get"), "w") as f:
                f.write(ZLIB_STAND_IN)
            os.chmod(os.path.join(stand_in, "apt-get"), 0o755)
            cls.release_env["PATH"] = stand_in + os.pathsep + os.environ["PATH"]

        cls.source_commit = git(SOURCE, "rev-parse", "HEAD")
        clone = cls.clone = os.path.join(cls.dir, "maker clone")
        run(["git", "clone", "--quiet", "--no-hardlinks", SOURCE, clone])
        run(["git", "-C", clone, "checkout", "--quiet", "--detach", cls.source_commit])

        # 1. A link changed: refused while the tree is dirty.
        cls.old_url = cls.settings[CHANGED]
        cls.new_url = re.sub(r"/file/[a-z0-9]{15}/", f"/file/{NEW_KEY}/", cls.old_url)
        if cls.new_url == cls.old_url:
            # A link of the maker's own form: another folder right after the host.
            cls.new_url = re.sub(r"^(https://[^/?#]+)", r"\1/" + NEW_KEY, cls.old_url)
        settings_file = os.path.join(clone, "settings.cmake")
        with open(settings_file) as f:
            text = f.read()
        with open(settings_file, "w") as f:
            f.write(text.replace(cls.old_url, cls.new_url))
        cls.dirty = release(clone, **cls.release_env)
        cls.released_settings = dict(cls.settings, **{CHANGED: cls.new_url})

        # 2. Committed, then released, signed, past a stray picture and a steering environment.
        git(clone, "-c", "user.name=Maker", "-c", "user.email=maker@example.org", "commit", "-qam", "Another link")
        pictures = os.path.join(clone, "resources")
        shutil.copy(os.path.join(pictures, "orveldownloaderImageBg@2x.png"),
                    os.path.join(pictures, "orveldownloaderImageBg@2.5x.png"))
        steering = os.path.join(cls.dir, "steering")
        os.makedirs(os.path.join(steering, "include"))
        with open(os.path.join(steering, "toolchain.cmake"), "w") as f:
            f.write('message (FATAL_ERROR "the environment\'s toolchain file was used")\n')
        cls.output = cls.checked_release("signed release", clone, **cls.release_env,
                                         ORVEL_SIGN_PKCS12=cls.pfx, ORVEL_SIGN_PASSWORD=PASSWORD,
                                         ORVEL_SIGN_TIMESTAMP_URL="none",
                                         CMAKE_TOOLCHAIN_FILE=os.path.join(steering, "toolchain.cmake"),
                                         CXXFLAGS="-O0 -DJUCE_DEBUG=1", CPATH=os.path.join(steering, "include"),
                                         CMAKE_PREFIX_PATH=steering)
        cls.dist = read_dist(clone)
        cls.commit = git(clone, "rev-parse", "HEAD")

        # 3. Re-runs that fail before building.
        cls.failed_reruns = []
        for what, env, tag in [("wrong password", dict(ORVEL_SIGN_PKCS12=cls.pfx, ORVEL_SIGN_PASSWORD="wrong",
                                                      ORVEL_SIGN_TIMESTAMP_URL="none"), False),
                               ("version tagged on another commit", {}, True)]:
            if tag:
                git(clone, "tag", f"v{cls.version}", cls.source_commit)
            status, output, seconds = release(clone, **env, **cls.release_env)
            if tag:
                git(clone, "tag", "-d", f"v{cls.version}")
            cls.failed_reruns.append((what, status, output, read_dist(clone)))
            cls.times[f"failed re-run: {what}"] = seconds

        # 4. The release's source archive, rebuilt elsewhere without apt.
        unpacked = os.path.join(cls.dir, "unpacked source")
        os.mkdir(unpacked)
        with tarfile.open(fileobj=io.BytesIO(cls.dist[cls.source])) as tar:
            tar.extractall(unpacked)
        cls.rebuilt_folder = os.path.join(unpacked, cls.top)
        no_apt = os.path.join(cls.dir, "no-apt")
        os.mkdir(no_apt)
        for tool in ("apt-get", "apt-cache"):
            with open(os.path.join(no_apt, tool), "w") as f:
                f.write(NO_APT)
            os.chmod(os.path.join(no_apt, tool), 0o755)
        # What the maker published: the sums, and the signed zip beside them.
        published = os.path.join(cls.dir, "published")
        os.mkdir(published)
        for name in ("SHA256SUMS", cls.zip):
            with open(os.path.join(published, name), "wb") as f:
                f.write(cls.dist[name])
        status, output, seconds = release(cls.rebuilt_folder, command=["./dev", "rebuild",
                                                                       os.path.join(published, "SHA256SUMS")],
                                          PATH=no_apt + os.pathsep + os.environ["PATH"])
        cls.times["rebuild from the source archive"] = seconds
        if status != 0:
            raise AssertionError(f"the rebuild from the source archive failed:\n{output[-4000:]}")
        cls.rebuild_output = output
        cls.rebuilt_dist = read_dist(cls.rebuilt_folder)
        print("\n" + "\n".join(f"{what}: {seconds:.0f} s" for what, seconds in cls.times.items()), file=sys.stderr)

    @classmethod
    def checked_release(cls, what, clone, **env):
        status, output, seconds = release(clone, **env)
        cls.times[what] = seconds
        if status != 0:
            raise AssertionError(f"the {what} in {clone} failed:\n{output[-4000:]}")
        return output

    def exe(self, dist):
        return zip_members(dist[self.zip])[f"{self.top}/{self.name}.exe"][0]

    def linux_program(self, dist):
        return tar_members(dist[self.linux])[f"{self.top}/{self.name}"][0]

    def epoch(self):
        return int(git(self.clone, "log", "-1", "--format=%ct", self.commit))

    def write(self, name, data):
        path = os.path.join(self.dir, name)
        with open(path, "wb") as f:
            f.write(data)
        return path

    # --------------------------------------------------------------------------------------
    def test_rebuild_from_the_source_archive_gives_the_same_programs(self):
        # As the rebuild itself found, comparing with the published sums and zip.
        self.assertIn(f"{self.linux}: the same SHA-256 as the release's", self.rebuild_output)
        self.assertIn(f"{self.zip}: its files the same as the released zip's, the .exe once its signature is removed",
                      self.rebuild_output)
        self.assertEqual(hashlib.sha256(self.rebuilt_dist[self.linux]).hexdigest(),
                         hashlib.sha256(self.dist[self.linux]).hexdigest())
        self.assertEqual(sorted(self.rebuilt_dist), sorted([self.zip, self.linux, "SHA256SUMS"]))
        # The rebuilt zip is the released one with the unsigned .exe, as the rebuild says.
        exe = f"{self.top}/{self.name}.exe"
        released, rebuilt = zip_members(self.dist[self.zip]), zip_members(self.rebuilt_dist[self.zip])
        self.assertEqual(sorted(rebuilt), sorted(released))
        for name, (data, info) in rebuilt.items():
            if name != exe:
                self.assertEqual((data, info.date_time, info.external_attr),
                                 (released[name][0], released[name][1].date_time, released[name][1].external_attr),
                                 name)
        signed = self.write("released.exe", released[exe][0])
        removed = os.path.join(self.dir, "released-unsigned.exe")
        run(["osslsigncode", "remove-signature", "-in", signed, "-out", removed], capture_output=True)
        with open(removed, "rb") as f:
            self.assertEqual(hashlib.sha256(f.read()).hexdigest(), hashlib.sha256(rebuilt[exe][0]).hexdigest())
        # On the modules the archive carries, not the installed ones.
        with open(os.path.join(self.rebuilt_folder, "build-release-linux", "CMakeCache.txt")) as f:
            modules = re.search(r"^JUCE_MODULES_DIR:INTERNAL=(.*)$", f.read(), re.M).group(1)
        self.assertEqual(modules, os.path.join(self.rebuilt_folder, "third-party", "juce-7.0.5-modules"))

    def test_the_linux_program_is_hardened_as_debian_s_packages(self):
        # Stack protector, fortified functions, PIE, read-only relocations and immediate binding,
        # as Debian's hardening-check finds them in the shipped program.
        program = self.write("hardened", self.linux_program(self.dist))
        checked = subprocess.run(["hardening-check", "--nocfprotection", program], capture_output=True, text=True)
        self.assertEqual(checked.returncode, 0, checked.stdout + checked.stderr)
        # Control-flow protection: Debian 12's C start files carry no CET property, so no program
        # linked there (not Debian's own either) gets the ELF note hardening-check looks for;
        # the code itself is instrumented, each function starting with endbr64.
        code = subprocess.run(["objdump", "-d", "--no-show-raw-insn", program], capture_output=True, text=True).stdout
        self.assertGreater(code.count("endbr64"), 1000)

    def test_the_release_carries_the_changed_link(self):
        # The Linux program carries the Windows links unless the settings give it a link set of
        # its own (a Linux platform line), where the product's Linux link stands instead.
        carries = {"Windows": (self.exe(self.dist), self.new_url, self.old_url)}
        if self.settings["ORVEL_LINUX_PLATFORM_LINE"]:
            linux_url = self.settings[CHANGED.replace("_WINDOWS_URL", "_LINUX_URL")]
            carries["Linux"] = (self.linux_program(self.dist), linux_url, self.new_url)
        else:
            carries["Linux"] = (self.linux_program(self.dist), self.new_url, self.old_url)
        for name, (program, present, absent) in carries.items():
            # Checked as bytes, and said in words: the program itself is megabytes.
            self.assertTrue(present.encode() in program, f"the {name} program lacks {present}")
            self.assertFalse(absent.encode() in program, f"the {name} program still has {absent}")
        sources = tar_members(self.dist[self.source])[f"{self.top}/SOURCES.txt"][0].decode()
        self.assertIn(f"{CHANGED} = {json.dumps(self.new_url)}", sources)

    def test_uncommitted_changes_are_refused(self):
        status, output, _ = self.dirty
        self.assertNotEqual(status, 0)
        self.assertIn("uncommitted changes", output)

    def test_failed_reruns_leave_dist_as_it_was(self):
        causes = {"wrong password": "wrong password", "version tagged on another commit": f"v{self.version}"}
        for what, status, output, dist in self.failed_reruns:
            with self.subTest(what):
                self.assertNotEqual(status, 0)
                self.assertIn(causes[what], output)
                self.assertNotIn("Building", output, "it built before failing")
                self.assertEqual(dist, self.dist)
        self.assertFalse(os.path.exists(os.path.join(self.clone, "dist.partial")))
        self.assertFalse(os.path.exists(os.path.join(self.clone, "dist.old")))

    def test_dist_holds_the_three_archives_their_sums_and_the_signature_line(self):
        line = "signed by /CN=Throwaway Signer, time stamp none"
        self.assertEqual(sorted(self.dist), sorted([self.zip, self.linux, self.source, "SHA256SUMS", "SIGNATURE"]))
        # What CI's publish step takes from a tag's release (scripts/ci/release_files.py).
        sys.path.insert(0, os.path.join(SOURCE, "scripts", "ci"))
        import release_files
        self.assertEqual(sorted(self.dist), release_files.release_files(self.settings))
        self.assertEqual(self.dist["SIGNATURE"].decode(), line + "\n")
        self.assertEqual(self.output.strip().splitlines()[-1], line)
        check = subprocess.run(["sha256sum", "-c", "SHA256SUMS"], cwd=os.path.join(self.clone, "dist"),
                               capture_output=True, text=True)
        self.assertEqual(check.returncode, 0, check.stdout + check.stderr)
        self.assertEqual(check.stdout.splitlines(), sorted(f"{n}: OK" for n in (self.zip, self.linux, self.source)))

    # --------------------------------------------------------------------------------------
    def test_windows_zip(self):
        top, name = self.top, self.name
        members = zip_members(self.dist[self.zip])
        self.assertEqual(sorted(members), sorted([f"{top}/", f"{top}/{name}.exe", f"{top}/LICENSE.txt",
                                                  f"{top}/README.txt", f"{top}/THIRD-PARTY-NOTICES.txt"]))
        exe = members[f"{top}/{name}.exe"][0]
        pe = pefile.PE(data=exe)
        self.assertEqual((pe.FILE_HEADER.PointerToSymbolTable, pe.FILE_HEADER.NumberOfSymbols), (0, 0),
                         "symbols left in the .exe")
        sections = [s.Name.rstrip(b"\0").decode() for s in pe.sections]
        self.assertEqual([s for s in sections if s.startswith(("/", ".debug"))], [], sections)

        for text_file in ("LICENSE.txt", "README.txt", "THIRD-PARTY-NOTICES.txt"):
            data = members[f"{top}/{text_file}"][0]
            self.assertEqual(data.count(b"\n"), data.count(b"\r\n"), f"{text_file}: every line ends in CRLF")
        with open(os.path.join(SOURCE, "LICENSE"), "rb") as f:
            self.assertEqual(members[f"{top}/LICENSE.txt"][0], f.read().replace(b"\n", b"\r\n"))
        readme = members[f"{top}/README.txt"][0].decode()
        for text in (name, self.source, "GNU General Public License", "THIRD-PARTY-NOTICES.txt",
                     "Windows 7 with Service Pack 1 and update KB2533623", "Nothing is installed", "unpacked folder",
                     self.settings["ORVEL_SOURCE_URL"], self.settings["ORVEL_SOURCE_CONTACT"]):
            self.assertIn(text, readme)
        self.assertIn("Independent JPEG Group", members[f"{top}/THIRD-PARTY-NOTICES.txt"][0].decode())

        # Fixed times and modes, the commit's time for every entry.
        when = time.gmtime(max(self.epoch(), 315532800))[:5]
        for entry, (_, info) in members.items():
            self.assertEqual(info.date_time[:5], when, entry)
            mode = info.external_attr >> 16
            self.assertEqual(mode & 0o777, 0o755 if entry.endswith(("/", ".exe")) else 0o644, entry)

    def test_linux_archive(self):
        top, name = self.top, self.name
        members = tar_members(self.dist[self.linux])
        self.assertEqual(sorted(members), sorted([top] + [f"{top}/{n}" for n in (
            name, "LICENSE", "THIRD-PARTY-NOTICES.txt", "font-licence.txt", "README.txt",
            f"{name}.desktop", f"{name}.png")]))
        check_tree_modes(self, members, self.epoch(), {f"{top}/{name}"})

        program = members[f"{top}/{name}"][0]
        self.assertEqual(program[:4], b"\x7fELF")
        sections = elf_sections(program)
        self.assertNotIn(".symtab", sections)
        self.assertEqual([s for s in sections if s.startswith(".debug")], [])
        self.assertIn("DejaVu", members[f"{top}/THIRD-PARTY-NOTICES.txt"][0].decode())

        readme = members[f"{top}/README.txt"][0].decode()
        for text in (self.source, self.settings["ORVEL_SOURCE_URL"], self.settings["ORVEL_SOURCE_CONTACT"],
                     "glibc (the GNU C library) 2.35 or later", "libX11", "libXext", "ldd", "FreeType", "fontconfig", "libpng16", "zlib",
                     "libjpeg62-turbo", "Nothing is installed", f"{name}.desktop", "~/.local/share/applications"):
            self.assertIn(text, readme)
        # Every library it links is named, and it asks no more of glibc than the README says
        # (Ubuntu 22.04's).
        needed, glibc = elf_needed_and_glibc(program)
        names = {"libX11": "libX11", "libXext": "libXext", "libfreetype": "FreeType", "libfontconfig": "fontconfig",
                 "libpng16": "libpng16", "libjpeg": "libjpeg62-turbo", "libz.": "zlib", "libstdc++": "C++ run-time",
                 "libgcc_s": "C++ run-time", "libc.": "glibc", "libm.": "glibc", "ld-linux": "glibc"}
        for library in needed:
            described = [text for prefix, text in names.items() if library.startswith(prefix)]
            self.assertTrue(described and described[0] in readme, f"{library} is not named in README.txt")
        self.assertLessEqual(glibc, (2, 35))

        desktop = members[f"{top}/{name}.desktop"][0].decode()
        for line in ("[Desktop Entry]", "Type=Application", f"Name={name}", f"Exec={name}", f"Icon={name}"):
            self.assertIn(line + "\n", desktop)
        with open(os.path.join(SOURCE, "resources", "badge.png"), "rb") as f:
            self.assertEqual(members[f"{top}/{name}.png"][0], f.read())

        # The README's line installs the entry for the user, pointing at the unpacked program.
        install = [line.strip() for line in readme.splitlines() if "~/.local/share/applications" in line
                   and line.strip().startswith("mkdir")]
        self.assertEqual(len(install), 1, readme)
        folder = os.path.join(self.dir, "unpacked linux program")
        home = os.path.join(self.dir, "home")
        os.makedirs(home, exist_ok=True)
        with tarfile.open(fileobj=io.BytesIO(self.dist[self.linux])) as tar:
            tar.extractall(folder)
        run(["sh", "-c", install[0]], cwd=os.path.join(folder, top), env=dict(os.environ, HOME=home))
        with open(os.path.join(home, ".local", "share", "applications", f"{name}.desktop")) as f:
            installed = f.read()
        self.assertIn(f'Exec="{os.path.join(folder, top, name)}"\n', installed)
        icon = os.path.join(home, ".local", "share", "icons", f"{name}.png")
        self.assertIn(f"Icon={icon}\n", installed)
        self.assertTrue(os.path.isfile(icon))

    def test_source_archive(self):
        top = self.top
        members = tar_members(self.dist[self.source])
        commit = self.commit
        executables = set()
        tracked = git(self.clone, "ls-tree", "-r", "--name-only", commit).splitlines()
        for path in tracked:
            with self.subTest(path=path):
                blob = run(["git", "-C", self.clone, "show", f"{commit}:{path}"], capture_output=True).stdout
                self.assertEqual(members[f"{top}/{path}"][0], blob)
                if git(self.clone, "ls-tree", commit, path).startswith("100755"):
                    executables.add(f"{top}/{path}")
        check_tree_modes(self, members, self.epoch(), executables)

        # Every file of each module the release's build compiled in, as that build lists them.
        modules = "/usr/share/juce/modules"
        with open(os.path.join(self.clone, "build-release", "build-release-linux", "juce-modules.txt")) as f:
            compiled = f.read().split()
        self.assertIn("juce_gui_basics", compiled)
        for module in compiled:
            for folder, _, files in os.walk(os.path.join(modules, module)):
                for name in files:
                    relative = os.path.relpath(os.path.join(folder, name), modules)
                    with open(os.path.join(folder, name), "rb") as f:
                        self.assertEqual(members[f"{top}/third-party/juce-7.0.5-modules/{relative}"][0],
                                         f.read(), relative)
        self.assertFalse(any("/juce_audio" in name for name in members))

        # The Debian source packages of the pinned versions, each complete and intact.
        debian = f"{top}/third-party/debian-source/"
        dscs = sorted(n[len(debian):] for n in members if n.startswith(debian) and n.endswith(".dsc"))
        self.assertEqual([d.split("_")[0] for d in dscs], ["libjpeg-turbo", "libpng1.6", "libz-mingw-w64"])
        for dsc in dscs:
            text = members[debian + dsc][0].decode()
            listed = re.findall(r"^ ([0-9a-f]{64}) \d+ (\S+)$", text.split("Checksums-Sha256:")[1], re.M)
            self.assertTrue(listed, dsc)
            for checksum, name in listed:
                if self.zlib_stood_in and dsc.startswith("libz-mingw-w64_"):
                    self.assertIn(debian + name, members)
                    continue
                self.assertEqual(hashlib.sha256(members[debian + name][0]).hexdigest(), checksum, name)

        sources = members[f"{top}/SOURCES.txt"][0].decode()
        self.assertIn(commit, sources)
        # Each build's framework patches, as it lists those it applied, named with that build.
        for build, name in (("build-release-linux", "Linux"), ("build-release-windows", "Windows")):
            with open(os.path.join(self.clone, "build-release", build, "juce-patches.txt")) as f:
                applied = f.read().split()
            self.assertTrue(applied, build)
            for patch in applied:
                self.assertIn(f"\n  {patch}: the {name} build\n", sources)
        for package in ("libpng1.6", "libjpeg-turbo", "libz-mingw-w64"):
            self.assertRegex(sources, rf"\n  {re.escape(package)} \S+\n")
        for tool in ("gcc-mingw-w64-x86-64-posix", "g++-mingw-w64-x86-64-posix", "binutils", "mingw-w64-x86-64-dev",
                     "osslsigncode", "python3", "zlib1g", "fonts-dejavu-core", "juce-modules-source",
                     "juce-modules-source-data", "libc6-dev", "libx11-dev", "libfreetype-dev"):
            self.assertRegex(sources, rf"\n  {re.escape(tool)}(:[a-z0-9]+)? \S+\n")
        self.assertRegex(sources, r"\n  g\+\+-\d+(:[a-z0-9]+)? \S+\n")
        for name, value in self.settings.items():
            if name != CHANGED:
                self.assertIn(f"  {name} = {json.dumps(value, ensure_ascii=False)}\n", sources)

    # --------------------------------------------------------------------------------------
    def test_shipped_exe_passes_the_builds_file_checks(self):
        for what, exe, signed in [("rebuilt, unsigned", self.exe(self.rebuilt_dist), "0"),
                                  ("released, signed", self.exe(self.dist), "1")]:
            with self.subTest(what):
                path = self.write(f"checked-{what}.exe", exe)
                check = subprocess.run([sys.executable, os.path.join(HERE, "..", "exe", "test_exe.py"), path],
                                       env=dict(os.environ, ORVEL_EXE_SIGNED=signed),
                                       stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
                self.assertEqual(check.returncode, 0, check.stdout.decode(errors="replace")[-4000:])

    def test_signature(self):
        signed = self.exe(self.dist)
        path = self.write("signed.exe", signed)
        verify = verify_signature(path, self.ca)
        self.assertEqual(verify.returncode, 0, verify.stdout)
        self.assertIn("sha256", verify.stdout.lower())
        self.assertIn(self.name, verify.stdout)
        self.assertIn(self.settings["ORVEL_MAKER_PAGE_URL"], verify.stdout)

        # One changed byte in the code breaks it.
        pe = pefile.PE(data=signed)
        at = pe.sections[0].PointerToRawData + 4096
        tampered = self.write("tampered.exe", signed[:at] + bytes([signed[at] ^ 1]) + signed[at + 1:])
        self.assertNotEqual(verify_signature(tampered, self.ca).returncode, 0)

        # The signature is added beside the image: removing it gives back an unsigned image
        # with the same resources.
        removed = os.path.join(self.dir, "removed.exe")
        run(["osslsigncode", "remove-signature", "-in", path, "-out", removed], capture_output=True)
        with open(removed, "rb") as f:
            unsigned = f.read()
        self.assertEqual(resources(unsigned), resources(signed))
        self.assertEqual(pefile.PE(data=unsigned).OPTIONAL_HEADER.DATA_DIRECTORY[4].Size, 0)

    def test_signed_exe_under_wine_starts_draws_and_closes(self):
        path = self.write("signed-wine.exe", self.exe(self.dist))
        settings = self.write("settings.json", json.dumps(self.released_settings).encode())
        window = subprocess.run([sys.executable, os.path.join(HERE, "..", "window", "test_window.py"), "--wine", path,
                                 "WithOpenbox.test_final_picture_is_the_artwork_with_the_widgets_on_top",
                                 "WithOpenbox.test_window_manager_close_request_ends_the_program"],
                                env=dict(os.environ, ORVEL_SETTINGS_JSON=settings, ORVEL_LINK_SET="WINDOWS"),
                                stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        self.assertEqual(window.returncode, 0, window.stdout.decode(errors="replace")[-5000:])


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
