#!/usr/bin/python3
"""Makes the release of the checked-out commit in dist/:

    <name>-<version>-windows-x64.zip      the stripped .exe, LICENSE.txt, THIRD-PARTY-NOTICES.txt, README.txt
    <name>-<version>-linux-x86_64.tar.gz  the stripped program, its README.txt, desktop entry and icon,
                                          LICENSE, font-licence.txt, THIRD-PARTY-NOTICES.txt
    <name>-<version>-source.tar.gz        the project at this commit, the framework's modules as compiled
                                          in, and the Debian source packages the Windows build compiles
    SHA256SUMS                            over the three archives, for `sha256sum -c`
    SIGNATURE                             who signed the .exe, or "unsigned"

Run through `./dev release`, which installs what is needed first. Every value comes from
settings.cmake as committed: both programs are configured from scratch in Release, with no
setting from the command line or the environment. dist/ is replaced only once the new release
is complete. The same commit gives the same bytes: every time is the commit's time
(SOURCE_DATE_EPOCH), the checkout's path is mapped out of the programs, and archive entries have
a fixed order, time, owner and mode.

    release.py --rebuild    in an unpacked source archive: builds both programs as the release
                            did, without git or apt-get source, into dist/ (`./dev rebuild`)

Signing (see signing_setup): a key set-up in ORVEL_SIGN_* variables, and a time-stamp server
or the explicit ORVEL_SIGN_TIMESTAMP_URL=none. It is tried on a small program before anything
is built, so a wrong password or an unreachable server stops the release at once.
"""

import datetime
import getpass
import gzip
import hashlib
import io
import json
import os
import re
import shutil
import signal
import stat
import subprocess
import sys
import tarfile
import tempfile
import zipfile

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
DIST = os.path.join(ROOT, "dist")
STAGING = DIST + ".partial"
OLD_DIST = DIST + ".old"
LINUX_BUILD = os.path.join(ROOT, "build-release-linux")
WINDOWS_BUILD = os.path.join(ROOT, "build-release-windows")
SETTINGS_FILE = "settings.cmake"
DEBIAN_SOURCE = "third-party/debian-source"

# The Debian packages whose versions shape the release's bytes, recorded in SOURCES.txt.
TOOLS = ["gcc", "g++", "binutils", "gcc-mingw-w64-x86-64-posix", "g++-mingw-w64-x86-64-posix",
         "binutils-mingw-w64-x86-64", "mingw-w64-x86-64-dev", "libz-mingw-w64-dev", "zlib1g",
         "cmake", "ninja-build", "dpkg-dev", "python3", "python3-pil", "osslsigncode", "juce-modules-source"]

# Taken by CMake into a fresh configuration and recorded nowhere: a release builds without them.
UNRECORDED_BUILD_VARIABLES = {"CC", "CXX", "CFLAGS", "CXXFLAGS", "CPPFLAGS", "LDFLAGS", "RC", "RCFLAGS"}

# What the Linux program loads at run time, for its README.
LINUX_RUNTIME = "libX11, libXext, FreeType, libpng16, libjpeg62-turbo and zlib"


from releasing.errors import ReleaseError  # noqa: E402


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
# Settings

# The reader of the project this script belongs to, whichever folder it releases.
SETTINGS_READER = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "cmake", "Settings.cmake")


def read_settings(path):
    """{name: value} of a settings file, every value checked: CMake reads it, exactly as the
    build does (cmake/Settings.cmake), and hands the values over as JSON."""
    with tempfile.TemporaryDirectory() as folder:
        output = os.path.join(folder, "settings.json")
        result = subprocess.run(["cmake", f"-DSETTINGS_FILE={os.path.abspath(path)}", f"-DJSON_OUTPUT={output}",
                                 "-P", SETTINGS_READER],
                                capture_output=True, text=True)
        if result.returncode != 0:
            raise ReleaseError(" ".join(result.stderr.replace("CMake Error at", "").split()) or
                               f"cmake could not read {path}")
        return read_settings_json(output)


def read_settings_json(path):
    with open(path, encoding="utf-8") as f:
        return json.load(f)


#===============================================================================
# Signing

from releasing.signing import (  # noqa: E402
    MINGW_CC, SETUPS, SIGN_PREFIX, SIGN_VARIABLES, SigningSetup, ask_password, check_before_building, check_signed,
    osslsigncode_argv, sign, sign_program, signature_line, signing_environment, signing_setup,
    take_signing_variables, try_signing)


#===============================================================================
# dist/

def check_dist_replaceable():
    """Stops before any build when dist/ could not be replaced at the end."""
    for leftover in (STAGING, OLD_DIST):
        if os.path.lexists(leftover):
            try:
                shutil.rmtree(leftover)
            except OSError as e:
                raise ReleaseError(f"{os.path.relpath(leftover, ROOT)}/ is left from an earlier run and cannot "
                                   f"be removed ({e.strerror}); remove it by hand")
    if not os.path.lexists(DIST):
        if not os.access(ROOT, os.W_OK | os.X_OK):
            raise ReleaseError("dist/ cannot be written: the project folder is not writable")
        return
    if os.path.islink(DIST) or not os.path.isdir(DIST):
        raise ReleaseError("dist/ is not a folder; move it away, the release replaces dist/ as a whole")
    # What the end does: rename it away and back.
    try:
        os.rename(DIST, OLD_DIST)
    except OSError as e:
        raise ReleaseError(f"dist/ cannot be replaced ({e.strerror}); nothing was built")
    os.rename(OLD_DIST, DIST)


def replace_dist(staging):
    """Puts the complete release in place of dist/; the old one goes only once the new one is there."""
    had_dist = os.path.lexists(DIST)
    if had_dist:
        os.rename(DIST, OLD_DIST)
    try:
        os.rename(staging, DIST)
    except OSError:
        if had_dist:
            os.rename(OLD_DIST, DIST)
        raise
    if had_dist:
        shutil.rmtree(OLD_DIST, ignore_errors=True)


#===============================================================================
# Archives with fixed order, times, owners and modes

class Entries:
    """Files to archive under one top folder: (archive path, bytes, executable)."""

    def __init__(self, top):
        self.top = top
        self.files = {}

    def add_bytes(self, path, data, executable=False):
        self.files[f"{self.top}/{path}"] = (data, executable)

    def add_file(self, path, source, executable=None, crlf=False):
        with open(source, "rb") as f:
            data = f.read()
        if crlf:
            # Notepad before Windows 10 1809 shows LF-only text as one line.
            data = data.replace(b"\r\n", b"\n").replace(b"\n", b"\r\n")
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


def fill_template(path, values):
    """<path> with each @NAME@ replaced by values[NAME]; a name without a value is an error."""
    with open(path, encoding="utf-8") as f:
        text = f.read()

    def value(match):
        if match.group(1) not in values:
            raise ReleaseError(f"{os.path.relpath(path, ROOT)}: no value for @{match.group(1)}@")
        return values[match.group(1)]
    return re.sub(r"@([A-Z0-9_]+)@", value, text).encode("utf-8")


#===============================================================================
# Builds

def build_environment(epoch):
    env = {k: v for k, v in signing_environment().items() if k not in UNRECORDED_BUILD_VARIABLES}
    env.update(SOURCE_DATE_EPOCH=str(epoch), TZ="UTC", LC_ALL="C")
    return env


def run_build_step(argv, env):
    """Runs <argv> in a process group of its own, which a stopped release stops as a whole:
    killing cmake alone would leave ninja and the compilers running."""
    process = subprocess.Popen(argv, env=env, start_new_session=True)
    try:
        status = process.wait()
    except BaseException:
        try:
            os.killpg(process.pid, signal.SIGTERM)
        except ProcessLookupError:
            pass
        process.wait()
        raise
    if status != 0:
        raise subprocess.CalledProcessError(status, argv)


def build(folder, epoch, target, extra):
    """Configures <folder> from scratch, so that nothing of an earlier run reaches the release."""
    shutil.rmtree(folder, ignore_errors=True)
    env = build_environment(epoch)
    run_build_step(["cmake", "-S", ROOT, "-B", folder, "-G", "Ninja", "-DCMAKE_BUILD_TYPE=Release",
                    "-DORVEL_BUILD_TESTS=OFF", "-DORVEL_MAP_SOURCE_PATH=ON", *extra], env)
    run_build_step(["cmake", "--build", folder, "--target", target, "-j", str(os.cpu_count() or 2)], env)


def build_both(epoch, target, debian_source_dir):
    build(LINUX_BUILD, epoch, target, [])
    build(WINDOWS_BUILD, epoch, target, [
        "-DORVEL_STRICT_SOURCE_VERSIONS=ON", f"-DORVEL_DEBIAN_SOURCE_DIR={debian_source_dir}",
        "-DCMAKE_TOOLCHAIN_FILE=" + os.path.join(ROOT, "cmake", "toolchains", "mingw-w64-x86_64.cmake")])


def check_effective_settings(settings):
    """The builds were configured with exactly the committed settings."""
    for folder in (LINUX_BUILD, WINDOWS_BUILD):
        effective = read_settings_json(os.path.join(folder, "effective-settings.json"))
        if effective != settings:
            changed = [n for n in settings if effective.get(n) != settings.get(n)]
            raise ReleaseError(f"{os.path.basename(folder)} was configured with other values of "
                               f"{', '.join(changed)} than {SETTINGS_FILE}")


def artefacts(build_folder, name):
    return os.path.join(build_folder, f"{name}_artefacts", "Release")


def strip(build_folder, program, output):
    run([cache_value(build_folder, "CMAKE_STRIP"), "--strip-all", "-o", output, program],
        env=build_environment(0))


def customer_values(settings, top):
    values = dict(settings)
    values.update(ORVEL_SOURCE_ARCHIVE=f"{top}-source.tar.gz", ORVEL_LINUX_RUNTIME=LINUX_RUNTIME,
                  # The Linux program carries the Windows links unless the maker gave it its own.
                  ORVEL_LINUX_LINKS_PLATFORM="Linux" if settings.get("ORVEL_PRODUCT_1_LINUX_URL") else "Windows")
    return values


def program_archives(settings, epoch, work, exe_signer):
    """The Windows and Linux archives' entries; <exe_signer> signs the stripped .exe in place."""
    name, version = settings["ORVEL_PROJECT_NAME"], settings["ORVEL_VERSION"]
    top = f"{name}-{version}"
    values = customer_values(settings, top)
    packaging = os.path.join(ROOT, "packaging")

    windows_out = artefacts(WINDOWS_BUILD, name)
    exe = os.path.join(work, f"{name}.exe")
    strip(WINDOWS_BUILD, os.path.join(windows_out, f"{name}.exe"), exe)
    exe = exe_signer(exe)
    windows = Entries(top)
    windows.add_file(f"{name}.exe", exe, executable=True)
    windows.add_file("LICENSE.txt", os.path.join(ROOT, "LICENSE"), crlf=True)
    windows.add_file("THIRD-PARTY-NOTICES.txt", os.path.join(windows_out, "THIRD-PARTY-NOTICES.txt"), crlf=True)
    readme = fill_template(os.path.join(packaging, "windows", "README.txt.in"), values)
    windows.add_bytes("README.txt", readme.replace(b"\r\n", b"\n").replace(b"\n", b"\r\n"))

    linux_out = artefacts(LINUX_BUILD, name)
    program = os.path.join(work, name)
    strip(LINUX_BUILD, os.path.join(linux_out, name), program)
    linux = Entries(top)
    linux.add_file(name, program, executable=True)
    linux.add_file("LICENSE", os.path.join(ROOT, "LICENSE"))
    linux.add_file("font-licence.txt", os.path.join(linux_out, "font-licence.txt"))
    linux.add_file("THIRD-PARTY-NOTICES.txt", os.path.join(linux_out, "THIRD-PARTY-NOTICES.txt"))
    linux.add_bytes("README.txt", fill_template(os.path.join(packaging, "linux", "README.txt.in"), values))
    linux.add_bytes(f"{name}.desktop", fill_template(os.path.join(packaging, "linux", "program.desktop.in"), values))
    linux.add_file(f"{name}.png", os.path.join(ROOT, "resources", "badge.png"), executable=False)
    return {f"{top}-windows-x64.zip": lambda path: write_zip(windows, path, epoch),
            f"{top}-linux-x86_64.tar.gz": lambda path: write_tar_gz(linux, path, epoch)}


#===============================================================================
# The source archive

def installed_versions(packages):
    """{package: version} of installed Debian packages, read as the build reads them."""
    script = os.path.join(ROOT, "cmake", "DebianPackages.cmake")
    output = run(["cmake", f"-DPACKAGES={';'.join(packages)}", "-P", script], stdout=subprocess.PIPE, text=True).stdout
    return dict(line.split(" ", 1) for line in output.splitlines())


def compiled_modules(build_folder):
    """The framework's modules compiled in, as the build lists them (cmake/JuceModules.cmake)."""
    with open(os.path.join(build_folder, "juce-modules.txt"), encoding="utf-8") as f:
        return f.read().split()


def module_version(modules_dir):
    with open(os.path.join(modules_dir, "juce_core", "juce_core.h"), encoding="utf-8") as f:
        return re.search(r"^\s*version:\s*(\S+)", f.read(), re.M).group(1)


PIN_VARIABLES = [("libpng1.6", "ORVEL_LIBPNG_SOURCE_VERSION"), ("libjpeg-turbo", "ORVEL_LIBJPEG_TURBO_SOURCE_VERSION"),
                 ("libz-mingw-w64", "ORVEL_ZLIB_SOURCE_VERSION")]


def pinned_sources():
    """(source package, pinned version) of each library compiled in from Debian's sources, as
    CMakeLists.txt pins them."""
    with open(os.path.join(ROOT, "CMakeLists.txt"), encoding="utf-8") as f:
        text = f.read()
    pins = []
    for package, variable in PIN_VARIABLES:
        match = re.search(rf'^set \({variable} "([^"]+)"', text, re.M)
        if not match:
            raise ReleaseError(f"CMakeLists.txt pins no {variable}")
        pins.append((package, match.group(1)))
    return pins


def check_pins_used():
    for (package, version), (_, variable) in zip(pinned_sources(), PIN_VARIABLES):
        if cache_value(WINDOWS_BUILD, variable) != version:
            raise ReleaseError(f"the Windows build took {package} {cache_value(WINDOWS_BUILD, variable)}, not {version}")


def fetch_zlib_source(folder):
    """The source package of the zlib the Windows build links ready-made, fetched before
    anything is built: a release whose source cannot be complete stops at once."""
    package, version = [(p, v) for p, v in pinned_sources() if p == "libz-mingw-w64"][0]
    os.makedirs(folder)
    result = subprocess.run(["apt-get", "source", "--download-only", f"{package}={version}"], cwd=folder,
                            capture_output=True, text=True)
    if result.returncode != 0:
        raise ReleaseError(f"the source package {package} {version}, whose zlib the Windows program links, "
                           "could not be fetched, and the source archive must hold it. Are deb-src entries "
                           "enabled (packaging/windows/enable-deb-src.sh)?\napt-get said:\n"
                           + (result.stdout + result.stderr).strip())


def debian_source_files(zlib_folder):
    """{file name: path} of the .dsc and its files of each pinned source package: those the
    Windows build unpacked, and zlib's."""
    found = {}
    libraries = os.path.join(WINDOWS_BUILD, "mingw-image-libs")
    for package in sorted(os.listdir(libraries)):
        folder = os.path.join(libraries, package, "src", "debian-source")
        if os.path.isdir(folder):
            for name in os.listdir(folder):
                found[name] = os.path.join(folder, name)
    for name in os.listdir(zlib_folder):
        found[name] = os.path.join(zlib_folder, name)

    # Exactly the pinned versions, each complete.
    for package, version in pinned_sources():
        dsc = f"{package}_{re.sub(r'^[0-9]+:', '', version)}.dsc"
        if dsc not in found:
            raise ReleaseError(f"the source of {package} {version} ({dsc}) is not among {sorted(found)}")
    return found


def source_entries(top, commit, epoch, settings, modules_dir, modules, zlib_folder):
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
    for module in modules:
        base = os.path.join(modules_dir, module)
        for folder, _, files in os.walk(base, followlinks=True):
            for name in files:
                source = os.path.join(folder, name)
                relative = os.path.relpath(source, modules_dir).replace(os.sep, "/")
                entries.add_file(f"{juce_folder}/{relative}", source, executable=False)

    for name, path in sorted(debian_source_files(zlib_folder).items()):
        entries.add_file(f"{DEBIAN_SOURCE}/{name}", path, executable=False)

    # A patch's name, juce-<platform>-<what>.patch, names the build that applies it.
    patches = [p for p in git("ls-files", "patches/*.patch").splitlines() if p]
    builds = {"linux": "the Linux build", "windows": "the Windows build", "macos": "the macOS build"}
    versions = installed_versions(["juce-modules-source", *TOOLS])
    lines = [f"The complete corresponding source of {top}'s programs.",
             "",
             f"The project: every file of commit {commit}, at the top of this archive.",
             f"SOURCE_DATE_EPOCH={epoch}",
             "",
             f"The settings the release was built with ({SETTINGS_FILE}, as committed; nothing else was given):"]
    lines += [f"  {name} = {json.dumps(value, ensure_ascii=False)}" for name, value in settings.items()]
    lines += ["",
              f"The framework: JUCE {juce_version}, Debian's juce-modules-source "
              f"{versions['juce-modules-source']}, the modules compiled in, as installed,",
              f"in {juce_folder}/ ({', '.join(modules)}).",
              "Patches of the project that a build applies to a copy of one framework file:"]
    platforms = [re.sub(r"^juce-([^-]+)-.*", r"\1", os.path.basename(p)) for p in patches]
    lines += [f"  {p}: {builds.get(platform, f'the {platform} build')}"
              for p, platform in zip(patches, platforms)] or ["  (none)"]
    lines += ["",
              "Compiled into the Windows program from Debian's source packages, which are in",
              f"{DEBIAN_SOURCE}/ (each .dsc with its files; `dpkg-source -x <file>.dsc` unpacks one):"]
    lines += [f"  {package} {version}" for package, version in pinned_sources()]
    lines += ["",
              "Built on Debian 12 with these packages:"]
    lines += [f"  {package} {versions[package]}" for package in TOOLS]
    lines += ["",
              "To rebuild both programs from this folder: ./dev rebuild  (see docs/releasing.md).", ""]
    entries.add_bytes("SOURCES.txt", "\n".join(lines).encode("utf-8"))
    return entries


#===============================================================================
def write_dist(staging, archives, extra_files):
    sums = []
    for archive, write in sorted(archives.items()):
        path = os.path.join(staging, archive)
        write(path)
        with open(path, "rb") as f:
            sums.append(f"{hashlib.sha256(f.read()).hexdigest()}  {archive}\n")
    with open(os.path.join(staging, "SHA256SUMS"), "w") as f:
        f.writelines(sums)
    for name, text in extra_files.items():
        with open(os.path.join(staging, name), "w") as f:
            f.write(text)


def check_version_tag(version, commit):
    tag = f"v{version}"
    if git("tag", "--list", tag):
        tagged = git("rev-parse", f"{tag}^{{commit}}")
        if tagged != commit:
            raise ReleaseError(f"the tag {tag} is on commit {tagged}, not on this one: version {version} "
                               f"has been released as another program. Raise ORVEL_VERSION in {SETTINGS_FILE}")


def release():
    setup = signing_setup(take_signing_variables(os.environ))
    if git("status", "--porcelain", "--untracked-files=no"):
        raise ReleaseError("the checkout has uncommitted changes; a release is made from a commit")
    settings = read_settings(os.path.join(ROOT, SETTINGS_FILE))
    name, version = settings["ORVEL_PROJECT_NAME"], settings["ORVEL_VERSION"]
    top = f"{name}-{version}"
    commit = git("rev-parse", "HEAD")
    epoch = int(git("log", "-1", "--format=%ct", commit))
    check_version_tag(version, commit)

    expected_signer = None
    if setup:
        ask_password(setup)
        expected_signer = check_before_building(setup, name, settings["ORVEL_MAKER_PAGE_URL"], epoch)
    check_dist_replaceable()

    os.makedirs(STAGING)
    work = tempfile.mkdtemp(prefix="work-", dir=STAGING)
    try:
        zlib_folder = os.path.join(work, "zlib-source")
        fetch_zlib_source(zlib_folder)
        # From Debian's archive through apt, whatever a checkout holds.
        build_both(epoch, name, "")
        check_effective_settings(settings)
        check_pins_used()

        subject = None

        def sign_exe(exe):
            nonlocal subject
            if not setup:
                return exe
            signed, signer = sign_program(setup, exe, os.path.join(work, "signed.exe"), name,
                                          settings["ORVEL_MAKER_PAGE_URL"], epoch, expected_signer)
            subject = signer.subject
            return signed

        archives = program_archives(settings, epoch, work, sign_exe)
        source = source_entries(top, commit, epoch, settings, cache_value(LINUX_BUILD, "JUCE_MODULES_DIR"),
                                compiled_modules(LINUX_BUILD), zlib_folder)
        archives[f"{top}-source.tar.gz"] = lambda path: write_tar_gz(source, path, epoch)
        line = signature_line(subject, setup)
        write_dist(STAGING, archives, {"SIGNATURE": line + "\n"})
        shutil.rmtree(work)
        replace_dist(STAGING)
    finally:
        shutil.rmtree(STAGING, ignore_errors=True)

    print(f"Wrote {os.path.relpath(DIST)}/:")
    for entry in sorted(os.listdir(DIST)):
        print(f"  {entry}")
    print(line)


def rebuild():
    """Both programs from an unpacked source archive, as the release built them."""
    sources = os.path.join(ROOT, "SOURCES.txt")
    debian_sources = os.path.join(ROOT, DEBIAN_SOURCE)
    if not (os.path.isfile(sources) and os.path.isdir(debian_sources)):
        raise ReleaseError("--rebuild works in an unpacked source archive, which has SOURCES.txt "
                           f"and {DEBIAN_SOURCE}/; in a checkout, ./dev release")
    with open(sources, encoding="utf-8") as f:
        match = re.search(r"^SOURCE_DATE_EPOCH=(\d+)$", f.read(), re.M)
    if not match:
        raise ReleaseError("SOURCES.txt names no SOURCE_DATE_EPOCH")
    epoch = int(match.group(1))
    settings = read_settings(os.path.join(ROOT, SETTINGS_FILE))
    check_dist_replaceable()

    os.makedirs(STAGING)
    work = tempfile.mkdtemp(prefix="work-", dir=STAGING)
    try:
        build_both(epoch, settings["ORVEL_PROJECT_NAME"], debian_sources)
        check_effective_settings(settings)
        write_dist(STAGING, program_archives(settings, epoch, work, lambda exe: exe), {})
        shutil.rmtree(work)
        replace_dist(STAGING)
    finally:
        shutil.rmtree(STAGING, ignore_errors=True)
    print(f"Wrote {os.path.relpath(DIST)}/ with the two program archives, unsigned. Their SHA256SUMS "
          "match the release's, or, for a signed release, the .exe matches the released one after "
          "`osslsigncode remove-signature`.")


def _terminate(signum, frame):
    # Unwinds like Ctrl-C: children are stopped, temporary files and dist.partial/ removed.
    raise SystemExit(128 + signum)


def main(argv):
    signal.signal(signal.SIGTERM, _terminate)
    signal.signal(signal.SIGHUP, _terminate)
    try:
        if argv == ["--rebuild"]:
            rebuild()
        elif argv == []:
            release()
        else:
            sys.exit("usage: release.py [--rebuild]")
    except ReleaseError as e:
        sys.exit(f"release: {e}")
    except subprocess.CalledProcessError as e:
        sys.exit(f"release: {' '.join(map(str, e.cmd))} failed with status {e.returncode}")
    except KeyboardInterrupt:
        sys.exit("release: interrupted; dist/ is as it was")


if __name__ == "__main__":
    main(sys.argv[1:])
