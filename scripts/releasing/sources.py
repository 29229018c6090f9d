"""The source archive: the project at the commit, the framework's modules, the Debian source
packages, and SOURCES.txt, the record of what the release was built from."""

import io
import os
import re
import subprocess
import tarfile

from . import common
from .archives import Entries
from .common import DEBIAN_SOURCE, SETTINGS_FILE, ReleaseError, cache_value, git, run
from .settings import SETTINGS

# The Debian packages whose versions shape the release's bytes, recorded in SOURCES.txt.
TOOLS = ["gcc", "g++", "binutils", "gcc-mingw-w64-x86-64-posix", "g++-mingw-w64-x86-64-posix",
         "binutils-mingw-w64-x86-64", "mingw-w64-x86-64-dev", "libz-mingw-w64-dev", "zlib1g",
         "cmake", "ninja-build", "dpkg-dev", "python3", "python3-pil", "osslsigncode", "juce-modules-source"]


def installed_versions(packages):
    """{package: version} of installed Debian packages, read as the build reads them."""
    script = os.path.join(common.ROOT, "cmake", "DebianPackages.cmake")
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
    with open(os.path.join(common.ROOT, "CMakeLists.txt"), encoding="utf-8") as f:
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
        if cache_value(common.WINDOWS_BUILD, variable) != version:
            raise ReleaseError(f"the Windows build took {package} {cache_value(common.WINDOWS_BUILD, variable)}, not {version}")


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
    libraries = os.path.join(common.WINDOWS_BUILD, "mingw-image-libs")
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
    archive = run(["git", "-C", common.ROOT, "archive", "--format=tar", commit], capture_output=True).stdout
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
    lines += [f"  {name} = {settings[name]}" for name in SETTINGS]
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
