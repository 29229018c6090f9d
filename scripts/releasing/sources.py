"""The source archive: the project at the commit, the framework's modules, the Debian source
packages, and SOURCES.txt, the record of what the release was built from."""

import io
import json
import os
import re
import subprocess
import tarfile
import tempfile

from . import common
from .archives import Entries
from .common import DEBIAN_SOURCE, SETTINGS_FILE, ReleaseError, cache_value, run
from . import packages

# Debian packages recorded in SOURCES.txt whatever the builds' files show: the tools that run
# without being a file a compile reads (juce-modules-source is juceaide and the framework's
# CMake support, dpkg-dev unpacks the source packages, patch applies the framework patches,
# pkg-config gives the Linux libraries' flags, python3-pil draws the Windows icons, python3 packs
# the pictures for scaled screens with zlib1g's deflate).
TOOLS = ["gcc", "g++", "binutils", "gcc-mingw-w64-x86-64-posix", "g++-mingw-w64-x86-64-posix",
         "binutils-mingw-w64-x86-64", "mingw-w64-x86-64-dev", "libz-mingw-w64-dev", "zlib1g",
         "cmake", "ninja-build", "dpkg-dev", "patch", "pkg-config", "python3", "python3-pil", "osslsigncode",
         "juce-modules-source", "juce-modules-source-data", "fonts-dejavu-core"]

# Recorded for the signed .exe; a rebuild makes the unsigned programs without them.
SIGNING_TOOLS = ["osslsigncode"]

PACKAGES_HEADING = "Built on Debian 12 with these packages (every one whose files the builds read):"


def build_inputs(build_folder):
    """The files outside the project that <build_folder>'s builds read: each compile's headers
    (Ninja's record of them, also in the sub-builds), the compilers and tools named in the
    cache with the programs and run-time files they call, and the font compiled in."""
    files = set()
    for folder, _, names in os.walk(build_folder):
        if ".ninja_deps" in names:
            output = run(["ninja", "-C", folder, "-t", "deps"], capture_output=True, text=True).stdout
            files.update(line.strip() for line in output.splitlines() if line.startswith("    /"))
    cache = {}
    with open(os.path.join(build_folder, "CMakeCache.txt"), encoding="utf-8") as f:
        for line in f:
            match = re.match(r"([A-Za-z_0-9]+):(?:FILEPATH|STRING|PATH)=(/.+)$", line.rstrip("\n"))
            if match:
                cache[match.group(1)] = match.group(2)
    for name in ("CMAKE_C_COMPILER", "CMAKE_CXX_COMPILER", "CMAKE_AR", "CMAKE_RANLIB", "CMAKE_LINKER",
                 "CMAKE_STRIP", "CMAKE_RC_COMPILER", "ORVEL_PANEL_FONT"):
        if name in cache:
            files.add(cache[name])
    compiler = cache.get("CMAKE_CXX_COMPILER")
    if compiler:
        for option in ("-print-prog-name=cc1plus", "-print-prog-name=lto1", "-print-prog-name=as",
                       "-print-prog-name=ld", "-print-libgcc-file-name", "-print-file-name=libstdc++.a",
                       "-print-file-name=crt1.o", "-print-file-name=crt2.o", "-print-file-name=libwinpthread.a"):
            path = run([compiler, option], capture_output=True, text=True).stdout.strip()
            if os.path.isabs(path):
                files.add(path)
    return {os.path.realpath(f) for f in files if os.path.exists(f)}


def recorded_packages(builds):
    """The packages SOURCES.txt records: TOOLS, and every package a file the builds read comes from."""
    found = set()
    for folder in builds.folders():
        found |= packages.owning_packages(build_inputs(folder), [os.path.realpath(builds.source)])
    # As dpkg names them: with the architecture where one may be installed for several.
    qualified = {p.split(":")[0]: p for p in found}
    return sorted({qualified.get(tool, tool) for tool in TOOLS} | found)


def parse_recorded_packages(text):
    """{package: version} of SOURCES.txt's list of the packages the release was built with."""
    if PACKAGES_HEADING not in text:
        raise ReleaseError("SOURCES.txt lists no packages the release was built with")
    recorded = {}
    for line in text.split(PACKAGES_HEADING, 1)[1].split("\n")[1:]:
        match = re.fullmatch(r"  (\S+) (\S+)", line)
        if not match:
            break
        recorded[match.group(1)] = match.group(2)
    return recorded


def package_differences(recorded, installed):
    """A line for each recorded package whose installed version differs."""
    return [f"  {package}: {recorded[package]} in the record, "
            f"{installed.get(package) or 'not installed'} here"
            for package in sorted(recorded) if installed.get(package) != recorded[package]]


def compiled_modules(build_folder):
    """The framework's modules compiled in, as the build lists them (cmake/JuceModules.cmake)."""
    with open(os.path.join(build_folder, "juce-modules.txt"), encoding="utf-8") as f:
        return f.read().split()


def applied_patches(build_folder):
    """The project's framework patches the build applied, as it lists them (cmake/JuceModules.cmake)."""
    with open(os.path.join(build_folder, "juce-patches.txt"), encoding="utf-8") as f:
        return f.read().split()


def module_version(modules_dir):
    with open(os.path.join(modules_dir, "juce_core", "juce_core.h"), encoding="utf-8") as f:
        return re.search(r"^\s*version:\s*(\S+)", f.read(), re.M).group(1)


def pinned_sources(project=None):
    """(source package, pinned version) of each library compiled in from Debian's sources, as
    <project>'s cmake/SourcePins.cmake (by default the released project's) pins them."""
    project = project or common.ROOT
    with tempfile.TemporaryDirectory() as folder:
        output = os.path.join(folder, "pins.json")
        result = subprocess.run([common.CMAKE, f"-DPINS_JSON={output}", "-P",
                                 os.path.join(project, "cmake", "SourcePins.cmake")], capture_output=True, text=True)
        if result.returncode != 0 or not os.path.isfile(output):
            raise ReleaseError("cmake/SourcePins.cmake gives no pins:\n" + (result.stdout + result.stderr).strip())
        with open(output, encoding="utf-8") as f:
            return list(json.load(f).items())


def built_versions(windows_build):
    """{source package: version} of what the Windows build compiled in, read from what it
    did: the changelog of each source tree it unpacked, and the zlib it linked, which is
    the installed libz-mingw-w64-dev."""
    built = {}
    libraries = os.path.join(windows_build, "mingw-image-libs")
    for package in sorted(os.listdir(libraries)) if os.path.isdir(libraries) else []:
        src = os.path.join(libraries, package, "src")
        for tree in sorted(os.listdir(src)) if os.path.isdir(src) else []:
            changelog = os.path.join(src, tree, "debian", "changelog")
            if os.path.isfile(changelog):
                with open(changelog, encoding="utf-8") as f:
                    match = re.match(r"(\S+) \(([^)]+)\)", f.readline())
                if match:
                    built[match.group(1)] = match.group(2)
    zlib = packages.installed_versions(["libz-mingw-w64-dev"])["libz-mingw-w64-dev"]
    if zlib:
        built["libz-mingw-w64"] = zlib
    return built


# The framework a release is built on. The Windows program is cross-built with MinGW, which
# JUCE 7 builds and JUCE 8 refuses (an #error in juce_TargetPlatform.h), so releases are made on
# Debian 12, whose juce-modules-source is 7.0.5 (docs/releasing.md, "The Debian a release is
# built on").
RELEASE_FRAMEWORK_MAJOR = "7"


def check_release_framework():
    """Stops before anything is built unless the installed framework is the one releases are
    built on: on Debian 13 (JUCE 8.0.6) the Windows build would otherwise fail halfway, or a
    program on another framework would ship without the maker choosing it."""
    version = packages.installed_versions(["juce-modules-source"])["juce-modules-source"]
    if version is None:
        raise ReleaseError("juce-modules-source is not installed (./dev release installs it first)")
    if version.split(".")[0] != RELEASE_FRAMEWORK_MAJOR:
        raise ReleaseError(
            f"this machine's framework is JUCE {version.split('+')[0].split('~')[0]} (juce-modules-source {version}); "
            f"releases are built on JUCE {RELEASE_FRAMEWORK_MAJOR}, Debian 12's, because the Windows program is built "
            "with MinGW, which JUCE 8 refuses. Release on Debian 12: in a Debian 12 container, or through "
            "the CI workflow's release job (docs/releasing.md, \"The Debian a release is built on\")")


def check_pins_used(windows_build):
    """The Windows build compiled in exactly the pinned versions."""
    built = built_versions(windows_build)
    for package, version in pinned_sources():
        if built.get(package) != version:
            raise ReleaseError(f"the Windows build took {package} {built.get(package) or '(none found)'}, "
                               f"not the pinned {version}")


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


def debian_source_files(zlib_folder, windows_build):
    """{file name: path} of the .dsc and its files of each pinned source package: those the
    Windows build unpacked, and zlib's."""
    found = {}
    libraries = os.path.join(windows_build, "mingw-image-libs")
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


def source_entries(top, commit, epoch, settings, builds, zlib_folder):
    entries = Entries(top)
    modules_dir, modules = cache_value(builds.linux, "JUCE_MODULES_DIR"), compiled_modules(builds.linux)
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

    for name, path in sorted(debian_source_files(zlib_folder, builds.windows).items()):
        entries.add_file(f"{DEBIAN_SOURCE}/{name}", path, executable=False)

    recorded = recorded_packages(builds)
    versions = packages.installed_versions(recorded)
    missing = [p for p in recorded if versions[p] is None]
    if missing:
        raise ReleaseError(f"no single installed version of {', '.join(missing)}, which the builds used")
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
    lines += [f"  {p}: the {name} build" for name, folder in (("Linux", builds.linux), ("Windows", builds.windows))
              for p in applied_patches(folder)] or ["  (none)"]
    lines += ["",
              "Compiled into the Windows program from Debian's source packages, which are in",
              f"{DEBIAN_SOURCE}/ (each .dsc with its files; `dpkg-source -x <file>.dsc` unpacks one):"]
    lines += [f"  {package} {version}" for package, version in pinned_sources()]
    lines += ["",
              PACKAGES_HEADING]
    lines += [f"  {package} {versions[package]}" for package in recorded]
    lines += ["",
              "To rebuild both programs from this folder and compare them with the release:",
              "./dev rebuild <the release's SHA256SUMS>  (see docs/releasing.md).", ""]
    entries.add_bytes("SOURCES.txt", "\n".join(lines).encode("utf-8"))
    return entries
