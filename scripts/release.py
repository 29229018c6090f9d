#!/usr/bin/python3
"""Makes the release of the checked-out commit in dist/, replacing an earlier one:

    <name>-<version>-windows-x64.zip      the stripped .exe, LICENSE, THIRD-PARTY-NOTICES.txt, README.txt
    <name>-<version>-linux-x86_64.tar.gz  the stripped program, LICENSE, font-licence.txt, THIRD-PARTY-NOTICES.txt
    <name>-<version>-source.tar.gz        the project at this commit, the framework's modules as compiled
                                          in, and the Debian sources the Windows build compiles
    SHA256SUMS                            over the three archives, for `sha256sum -c`

Run through `./dev release`, which installs what is needed first. Both programs are built in
Release in build folders of the release's own (build-release-linux, build-release-windows).
The same commit gives the same bytes: every time is the commit's time (SOURCE_DATE_EPOCH),
the checkout's path is mapped out of the programs, and archive entries have a fixed order, time,
owner and mode.

Signing, optional: ORVEL_SIGN_PKCS12 names a PKCS#12 (.pfx) file, its password in
ORVEL_SIGN_PASSWORD; or ORVEL_SIGN_CERTS names the PEM certificate chain and ORVEL_SIGN_KEY
the PEM key or, with ORVEL_SIGN_PKCS11_MODULE, a PKCS#11 URI of a key on a token.
ORVEL_SIGN_TIMESTAMP_URL adds an RFC 3161 time stamp. Any failure stops the release and
leaves no dist/ behind.
"""

import datetime
import gzip
import hashlib
import io
import os
import re
import shutil
import stat
import subprocess
import sys
import tarfile
import tempfile
import zipfile

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
DIST = os.path.join(ROOT, "dist")
LINUX_BUILD = os.path.join(ROOT, "build-release-linux")
WINDOWS_BUILD = os.path.join(ROOT, "build-release-windows")
MODULES = ["juce_core", "juce_events", "juce_data_structures", "juce_graphics", "juce_gui_basics"]
ARTEFACTS = "OrvelDownloader_artefacts/Release"


class ReleaseError(Exception):
    pass


def run(argv, **kwargs):
    return subprocess.run(argv, check=True, **kwargs)


def git(*args):
    return run(["git", "-C", ROOT, *args], capture_output=True, text=True).stdout.strip()


def cache_value(build, name):
    with open(os.path.join(build, "CMakeCache.txt"), encoding="utf-8") as f:
        for line in f:
            if re.match(re.escape(name) + r":[A-Z]+=", line):
                return line.split("=", 1)[1].rstrip("\n")
    raise ReleaseError(f"{name} is not set in {build}")


#===============================================================================
# Signing

def signing_arguments():
    """osslsigncode's options for the key named in the environment, or None: checked before
    anything is built, so a missing file stops the release at once."""
    env = os.environ
    pkcs12, certs, key = env.get("ORVEL_SIGN_PKCS12"), env.get("ORVEL_SIGN_CERTS"), env.get("ORVEL_SIGN_KEY")
    module = env.get("ORVEL_SIGN_PKCS11_MODULE")
    if not (pkcs12 or certs or key):
        return None
    if pkcs12 and (certs or key):
        raise ReleaseError("signing: set either ORVEL_SIGN_PKCS12, or ORVEL_SIGN_CERTS and ORVEL_SIGN_KEY")

    files = {"ORVEL_SIGN_PKCS12": pkcs12} if pkcs12 else {"ORVEL_SIGN_CERTS": certs}
    if not pkcs12:
        if not key:
            raise ReleaseError("signing: ORVEL_SIGN_CERTS is set but ORVEL_SIGN_KEY is not")
        if not certs:
            raise ReleaseError("signing: ORVEL_SIGN_KEY is set but ORVEL_SIGN_CERTS is not")
        if module:
            files["ORVEL_SIGN_PKCS11_MODULE"] = module
        else:
            files["ORVEL_SIGN_KEY"] = key
    for setting, path in files.items():
        if not os.path.isfile(path):
            raise ReleaseError(f"signing: {setting} names {path}, which does not exist")

    if pkcs12:
        return ["-pkcs12", pkcs12]
    if module:
        return ["-pkcs11module", module, "-certs", certs, "-key", key]
    return ["-certs", certs, "-key", key]


def sign(unsigned, signed, key_arguments, name, url, epoch, work):
    argv = ["osslsigncode", "sign", *key_arguments, "-h", "sha256", "-n", name, "-i", url]
    # In a file only the user can read, never on a command line that others can list.
    password = os.environ.get("ORVEL_SIGN_PASSWORD")
    password_file = os.path.join(work, "password")
    if password:
        fd = os.open(password_file, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600)
        with os.fdopen(fd, "w") as f:
            f.write(password)
        argv += ["-readpass", password_file]
    timestamp_url = os.environ.get("ORVEL_SIGN_TIMESTAMP_URL")
    if timestamp_url:
        argv += ["-ts", timestamp_url]
    else:
        # A signature without a time stamp carries the signing time; the commit's keeps it
        # reproducible.
        argv += ["-time", str(epoch)]
    argv += ["-in", unsigned, "-out", signed]

    result = subprocess.run(argv, capture_output=True, text=True)
    if password:
        os.remove(password_file)
    if result.returncode != 0 or not os.path.isfile(signed):
        output = (result.stdout + result.stderr).strip()
        if re.search(r"(?i)wrong password|mac verify failure|bad decrypt", output):
            cause = "wrong password: ORVEL_SIGN_PASSWORD does not open the key"
        elif timestamp_url and re.search(r"(?i)connect|resolv|time-?stamp|http", output):
            cause = f"the time-stamp server {timestamp_url} could not be reached or refused"
        else:
            cause = "osslsigncode could not sign with the key given"
        raise ReleaseError(f"signing failed: {cause}\nosslsigncode said:\n{output}")


#===============================================================================
# Archives with fixed order, times, owners and modes

class Entries:
    """Files to archive under one top folder: (archive path, bytes, executable)."""

    def __init__(self, top):
        self.top = top
        self.files = {}

    def add_bytes(self, path, data, executable=False):
        self.files[f"{self.top}/{path}"] = (data, executable)

    def add_file(self, path, source, executable=None):
        with open(source, "rb") as f:
            data = f.read()
        if executable is None:
            executable = bool(os.stat(source).st_mode & stat.S_IXUSR)
        self.add_bytes(path, data, executable)

    def folders(self):
        found = set()
        for path in self.files:
            parts = path.split("/")[:-1]
            for i in range(1, len(parts) + 1):
                found.add("/".join(parts[:i]))
        return found

    def sorted(self):
        """Folders and files in one byte-wise order, each folder before what it holds."""
        items = [(path + "/", None) for path in self.folders()] + list(self.files.items())
        return sorted(items, key=lambda item: item[0].encode("utf-8"))


def write_tar_gz(entries, path, epoch):
    raw = io.BytesIO()
    with tarfile.open(fileobj=raw, mode="w", format=tarfile.GNU_FORMAT) as tar:
        for name, content in entries.sorted():
            info = tarfile.TarInfo(name.rstrip("/"))
            info.mtime = epoch
            info.uid = info.gid = 0
            info.uname = info.gname = "root"
            if content is None:
                info.type, info.mode = tarfile.DIRTYPE, 0o755
                tar.addfile(info)
            else:
                data, executable = content
                info.size, info.mode = len(data), 0o755 if executable else 0o644
                tar.addfile(info, io.BytesIO(data))
    with open(path, "wb") as f:
        with gzip.GzipFile(filename="", mode="wb", fileobj=f, compresslevel=9, mtime=0) as z:
            z.write(raw.getvalue())


def write_zip(entries, path, epoch):
    when = datetime.datetime.fromtimestamp(max(epoch, 315532800), datetime.timezone.utc)
    with zipfile.ZipFile(path, "w") as z:
        for name, content in entries.sorted():
            info = zipfile.ZipInfo(name, date_time=when.timetuple()[:6])
            info.create_system = 3  # Unix, so the modes below are what unzip restores
            if content is None:
                info.external_attr = (stat.S_IFDIR | 0o755) << 16 | 0x10
                z.writestr(info, b"")
            else:
                data, executable = content
                info.compress_type = zipfile.ZIP_DEFLATED
                info.external_attr = (stat.S_IFREG | (0o755 if executable else 0o644)) << 16
                z.writestr(info, data, compresslevel=9)


#===============================================================================
def build(folder, epoch, extra):
    env = dict(os.environ, SOURCE_DATE_EPOCH=str(epoch), TZ="UTC", LC_ALL="C")
    run(["cmake", "-S", ROOT, "-B", folder, "-G", "Ninja", "-DCMAKE_BUILD_TYPE=Release",
         "-DORVEL_BUILD_TESTS=OFF", "-DORVEL_MAP_SOURCE_PATH=ON", *extra], env=env)
    run(["cmake", "--build", folder, "--target", "OrvelDownloader", "-j", str(os.cpu_count() or 2)], env=env)
    return env


def strip(build_folder, program, output, env):
    run([cache_value(build_folder, "CMAKE_STRIP"), "--strip-all", "-o", output, program], env=env)


def debian_source_versions(windows_build):
    """(source package, version) of each library the Windows build compiled from Debian's sources."""
    found = []
    libraries = os.path.join(windows_build, "mingw-image-libs")
    for package in sorted(os.listdir(libraries)):
        for changelog in sorted(_changelogs(os.path.join(libraries, package, "src"))):
            with open(changelog, encoding="utf-8") as f:
                first = f.readline()
            match = re.match(r"(\S+) \(([^)]+)\)", first)
            if match:
                found.append(match.groups())
    return found


def _changelogs(folder):
    if not os.path.isdir(folder):
        return []
    return [os.path.join(folder, d, "debian", "changelog") for d in os.listdir(folder)
            if os.path.isfile(os.path.join(folder, d, "debian", "changelog"))]


def installed_version(package):
    return run(["dpkg-query", "-W", "-f=${Version}", package], capture_output=True, text=True).stdout


def module_version(modules_dir):
    with open(os.path.join(modules_dir, "juce_core", "juce_core.h"), encoding="utf-8") as f:
        return re.search(r"^\s*version:\s*(\S+)", f.read(), re.M).group(1)


def source_entries(top, commit, modules_dir, windows_build):
    entries = Entries(top)
    juce_version = module_version(modules_dir)
    archive = run(["git", "-C", ROOT, "archive", "--format=tar", commit], capture_output=True).stdout
    with tarfile.open(fileobj=io.BytesIO(archive)) as tar:
        for member in tar.getmembers():
            if member.isfile():
                entries.add_bytes(member.name, tar.extractfile(member).read(), bool(member.mode & 0o100))
            elif member.issym():
                raise ReleaseError(f"{member.name} is a symbolic link; the source archive holds files only")

    juce_folder = f"third-party/juce-{juce_version}-modules"
    for module in MODULES:
        base = os.path.join(modules_dir, module)
        for folder, _, files in os.walk(base, followlinks=True):
            for name in files:
                source = os.path.join(folder, name)
                relative = os.path.relpath(source, modules_dir).replace(os.sep, "/")
                entries.add_file(f"{juce_folder}/{relative}", source, executable=False)

    patches = [p for p in git("ls-files", "*.patch").splitlines() if p]
    lines = [f"The complete corresponding source of {top}'s two programs.",
             "",
             f"The project: every file of commit {commit}, at the top of this archive.",
             "",
             f"The framework: JUCE {juce_version}, Debian's juce-modules-source "
             f"{installed_version('juce-modules-source')}, the modules compiled in, as installed,",
             f"in {juce_folder}/ ({', '.join(MODULES)}).",
             "The Windows build applies these patches of the project to a copy of the framework's files:"]
    lines += [f"  {p}" for p in patches] or ["  (none)"]
    lines += ["",
              "Compiled into the Windows program from Debian's source packages, fetched and unpacked",
              "with `apt-get source <package>=<version>`:"]
    lines += [f"  {package} {version}" for package, version in debian_source_versions(windows_build)]
    lines += ["",
              "Built with Debian 12's packages, among them:"]
    lines += [f"  {package} {installed_version(package)}" for package in
              ("cmake", "g++", "g++-mingw-w64-x86-64-posix", "mingw-w64-x86-64-dev",
               "libz-mingw-w64-dev", "binutils-mingw-w64-x86-64")]
    lines += ["", "README.md says how to build; `./dev release` makes the release from a clone of the commit.", ""]
    entries.add_bytes("SOURCES.txt", "\n".join(lines).encode("utf-8"))
    return entries


def release():
    if git("status", "--porcelain", "--untracked-files=no"):
        raise ReleaseError("the checkout has uncommitted changes; a release is made from a commit")
    key_arguments = signing_arguments()
    commit = git("rev-parse", "HEAD")
    epoch = int(git("log", "-1", "--format=%ct", commit))

    shutil.rmtree(DIST, ignore_errors=True)
    staging = DIST + ".partial"
    shutil.rmtree(staging, ignore_errors=True)
    os.makedirs(staging)
    try:
        linux_env = build(LINUX_BUILD, epoch, [])
        windows_env = build(WINDOWS_BUILD, epoch, [
            "-DCMAKE_TOOLCHAIN_FILE=" + os.path.join(ROOT, "cmake", "toolchains", "mingw-w64-x86_64.cmake")])

        name = cache_value(WINDOWS_BUILD, "CMAKE_PROJECT_NAME")
        version = cache_value(WINDOWS_BUILD, "CMAKE_PROJECT_VERSION")
        maker_page = cache_value(WINDOWS_BUILD, "ORVEL_MAKER_PAGE_URL")
        top = f"{name}-{version}"
        source_archive = f"{top}-source.tar.gz"
        work = tempfile.mkdtemp(prefix="release-", dir=staging)

        # Windows
        windows_out = os.path.join(WINDOWS_BUILD, ARTEFACTS)
        exe = os.path.join(work, f"{name}.exe")
        strip(WINDOWS_BUILD, os.path.join(windows_out, f"{name}.exe"), exe, windows_env)
        if key_arguments:
            signed = os.path.join(work, "signed.exe")
            sign(exe, signed, key_arguments, name, maker_page, epoch, work)
            exe = signed
        readme = os.path.join(WINDOWS_BUILD, f"{name}_windows", "README.txt")
        with open(readme, encoding="utf-8") as f:
            if source_archive not in f.read():
                raise ReleaseError(f"{readme} does not name {source_archive}")
        windows = Entries(top)
        windows.add_file(f"{name}.exe", exe, executable=True)
        windows.add_file("LICENSE", os.path.join(ROOT, "LICENSE"))
        windows.add_file("THIRD-PARTY-NOTICES.txt", os.path.join(windows_out, "THIRD-PARTY-NOTICES.txt"))
        windows.add_file("README.txt", readme)

        # Linux
        linux_out = os.path.join(LINUX_BUILD, ARTEFACTS)
        program = os.path.join(work, name)
        strip(LINUX_BUILD, os.path.join(linux_out, name), program, linux_env)
        linux = Entries(top)
        linux.add_file(name, program, executable=True)
        linux.add_file("LICENSE", os.path.join(ROOT, "LICENSE"))
        linux.add_file("font-licence.txt", os.path.join(linux_out, "font-licence.txt"))
        linux.add_file("THIRD-PARTY-NOTICES.txt", os.path.join(linux_out, "THIRD-PARTY-NOTICES.txt"))

        source = source_entries(top, commit, cache_value(LINUX_BUILD, "JUCE_MODULES_DIR"), WINDOWS_BUILD)

        archives = {f"{top}-windows-x64.zip": lambda path: write_zip(windows, path, epoch),
                    f"{top}-linux-x86_64.tar.gz": lambda path: write_tar_gz(linux, path, epoch),
                    source_archive: lambda path: write_tar_gz(source, path, epoch)}
        sums = []
        for archive, write in sorted(archives.items()):
            path = os.path.join(staging, archive)
            write(path)
            with open(path, "rb") as f:
                sums.append(f"{hashlib.sha256(f.read()).hexdigest()}  {archive}\n")
        with open(os.path.join(staging, "SHA256SUMS"), "w") as f:
            f.writelines(sums)
        shutil.rmtree(work)
        os.rename(staging, DIST)
    except BaseException:
        shutil.rmtree(staging, ignore_errors=True)
        raise

    print(f"Wrote {os.path.relpath(DIST)}/:")
    for entry in sorted(os.listdir(DIST)):
        print(f"  {entry}")


if __name__ == "__main__":
    try:
        release()
    except ReleaseError as e:
        sys.exit(f"release: {e}")
    except subprocess.CalledProcessError as e:
        sys.exit(f"release: {' '.join(map(str, e.cmd))} failed with status {e.returncode}")
