"""The archives customers download: files in a fixed order with fixed times, owners and modes,
and the customers' files filled in from the settings."""

import datetime
import gzip
import io
import os
import re
import stat
import tarfile
import zipfile

from . import common
from .builds import program_file, strip
from .common import ReleaseError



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
            raise ReleaseError(f"{os.path.relpath(path, common.ROOT)}: no value for @{match.group(1)}@")
        return values[match.group(1)]
    return re.sub(r"@([A-Z0-9_]+)@", value, text).encode("utf-8")


def link_set(build_folder):
    """The link set a build carries, as CMake chose it (cmake/LinkSet.cmake): LINUX, WINDOWS or MACOS."""
    with open(os.path.join(build_folder, "link-set.txt"), encoding="utf-8") as f:
        chosen = f.read().strip()
    if chosen not in LINK_SET_PLATFORMS:
        raise ReleaseError(f"{os.path.basename(build_folder)}/link-set.txt names no link set: {chosen!r}")
    return chosen


LINK_SET_PLATFORMS = {"LINUX": "Linux", "WINDOWS": "Windows", "MACOS": "macOS"}


def customer_values(settings, top, linux_link_set):
    """The values the customers' files are filled with; <linux_link_set> is the one the Linux
    program carries."""
    values = dict(settings)
    values.update(ORVEL_SOURCE_ARCHIVE=f"{top}-source.tar.gz",
                  ORVEL_LINUX_LINKS_PLATFORM=LINK_SET_PLATFORMS[linux_link_set])
    return values


def program_archives(settings, epoch, work, exe_signer, builds):
    """The Windows and Linux archives' entries, from <builds> and the source tree they built;
    <exe_signer> signs the stripped .exe in place."""
    name, version = settings["ORVEL_PROJECT_NAME"], settings["ORVEL_VERSION"]
    top = f"{name}-{version}"
    values = customer_values(settings, top, link_set(builds.linux))
    source = builds.source
    packaging = os.path.join(source, "packaging")

    built_exe = program_file(builds.windows)
    exe = os.path.join(work, f"{name}.exe")
    strip(builds.windows, built_exe, exe)
    exe = exe_signer(exe)
    windows = Entries(top)
    windows.add_file(f"{name}.exe", exe, executable=True)
    windows.add_file("LICENSE.txt", os.path.join(source, "LICENSE"), crlf=True)
    windows.add_file("THIRD-PARTY-NOTICES.txt", os.path.join(os.path.dirname(built_exe), "THIRD-PARTY-NOTICES.txt"),
                     crlf=True)
    readme = fill_template(os.path.join(packaging, "windows", "README.txt.in"), values)
    windows.add_bytes("README.txt", readme.replace(b"\r\n", b"\n").replace(b"\n", b"\r\n"))

    built_program = program_file(builds.linux)
    linux_out = os.path.dirname(built_program)
    program = os.path.join(work, name)
    strip(builds.linux, built_program, program)
    linux = Entries(top)
    linux.add_file(name, program, executable=True)
    linux.add_file("LICENSE", os.path.join(source, "LICENSE"))
    linux.add_file("font-licence.txt", os.path.join(linux_out, "font-licence.txt"))
    linux.add_file("THIRD-PARTY-NOTICES.txt", os.path.join(linux_out, "THIRD-PARTY-NOTICES.txt"))
    linux.add_bytes("README.txt", fill_template(os.path.join(packaging, "linux", "README.txt.in"), values))
    linux.add_bytes(f"{name}.desktop", fill_template(os.path.join(packaging, "linux", "program.desktop.in"), values))
    linux.add_file(f"{name}.png", os.path.join(source, "resources", "badge.png"), executable=False)
    return {f"{top}-windows-x64.zip": lambda path: write_zip(windows, path, epoch),
            f"{top}-linux-x86_64.tar.gz": lambda path: write_tar_gz(linux, path, epoch)}
