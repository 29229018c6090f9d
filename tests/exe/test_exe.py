#!/usr/bin/python3
"""Checks the Windows program file as Windows will load it: headers, imports, and every
resource byte that the build writes from the project identity and the badge.

    python3 tests/exe/test_exe.py <OrvelDownloader.exe>
    ORVEL_EXE=<OrvelDownloader.exe> python3 tests/exe/test_exe.py

With ORVEL_EXE_SIGNED=1 the program must carry an Authenticode signature (a signed release's);
every other check is the same. The identity is read from the project's settings.cmake.

Needs Debian's python3-pefile and python3-pil.
"""

import hashlib
import os
import struct
import sys
import unittest
import xml.etree.ElementTree as ElementTree

import pefile
from PIL import Image

PROJECT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")
BADGE = os.path.join(PROJECT, "resources", "badge.png")
EXE = None  # set from the command line or ORVEL_EXE
SIGNED = os.environ.get("ORVEL_EXE_SIGNED") == "1"

sys.path.insert(0, os.path.join(PROJECT, "scripts"))
sys.path.insert(0, os.path.join(PROJECT, "resources"))
from releasing.settings import read_settings  # noqa: E402
import sample_artwork  # noqa: E402

SETTINGS = read_settings(os.path.join(PROJECT, "settings.cmake"))
NAME, VERSION = SETTINGS["ORVEL_PROJECT_NAME"], SETTINGS["ORVEL_VERSION"]

LANG_EN_US = 1033
RT_ICON, RT_GROUP_ICON, RT_VERSION, RT_MANIFEST = 3, 14, 16, 24

# Every DLL the program imports, upper-cased, with what needs it. Static imports are Windows
# KnownDLLs only, which Windows always takes from System32; a DLL beside the program with the
# name of any other would be loaded in its place, so the others are delay-loaded after the
# entry point has limited the search to System32.
STATIC_IMPORTS = {
    "KERNEL32.DLL": "the system",
    "USER32.DLL": "windows and input",
    "GDI32.DLL": "software rendering",
    "COMDLG32.DLL": "JUCE's file choosers",
    "SHELL32.DLL": "opening links in the browser, the window icon",
    "OLE32.DLL": "COM",
    "WS2_32.DLL": "JUCE's sockets",
    "SHLWAPI.DLL": "JUCE's path helpers",
    "IMM32.DLL": "text input methods",
    "MSVCRT.DLL": "MinGW-w64's C runtime",
    "ADVAPI32.DLL": "JUCE's registry access and user queries",
    "OLEAUT32.DLL": "JUCE's UI Automation accessibility",
}
DELAY_IMPORTS = {
    "WINMM.DLL": "JUCE's timers",
    "WININET.DLL": "JUCE's URL streams",
    "VERSION.DLL": "JUCE's Windows version check",
    "DXGI.DLL": "JUCE's vblank-paced repaints",
}
# Windows 10's KnownDLLs, as scripts/ci/windows_kit.py lists them.
sys.path.insert(0, os.path.join(PROJECT, "scripts", "ci"))
from windows_kit import KNOWN_DLLS as KNOWN_DLL_NAMES  # noqa: E402  the list CI's planted set leaves out
KNOWN_DLLS = {name.upper() + ".DLL" for name in KNOWN_DLL_NAMES}

LOAD_LIBRARY_SEARCH_SYSTEM32 = 0x800
# DependentLoadFlags, which older headers call Reserved1, in IMAGE_LOAD_CONFIG_DIRECTORY64.
DEPENDENT_LOAD_FLAGS_OFFSET = 78

ICON_SIZES = (16, 32, 48)
# Where the sample's badge covers each icon: first and last column, first and last row.
SAMPLE_ICON_BOXES = {16: (1, 14, 0, 15), 32: (3, 28, 2, 30), 48: (5, 42, 3, 44)}

MANIFEST_ELEMENTS = [
    "{urn:schemas-microsoft-com:asm.v1}assembly",
    "{urn:schemas-microsoft-com:asm.v3}trustInfo",
    "{urn:schemas-microsoft-com:asm.v3}security",
    "{urn:schemas-microsoft-com:asm.v3}requestedPrivileges",
    "{urn:schemas-microsoft-com:asm.v3}requestedExecutionLevel",
]


def setUpModule():
    global pe
    pe = pefile.PE(EXE)


def delay_imported_dlls():
    """The DLL names of the delay-load descriptors in the code section. MinGW's delay-import
    libraries do not fill in the delay-import directory, so the descriptors are found by their
    layout: attributes 1 (addresses are RVAs), then the RVAs of the name, the module handle,
    the address table and the name table, all inside the image."""
    text = next(s for s in pe.sections if s.Name.rstrip(b"\0") == b".text")
    data = text.get_data()
    size = pe.OPTIONAL_HEADER.SizeOfImage
    names = []
    for at in range(0, len(data) - 32, 8):
        attributes, name, handle, table, names_table = struct.unpack_from("<5I", data, at)
        if attributes != 1 or not all(0 < rva < size for rva in (name, handle, table, names_table)):
            continue
        try:
            dll = pe.get_string_at_rva(name, 64).decode("ascii")
        except (UnicodeDecodeError, pefile.PEFormatError):
            continue
        if dll.lower().endswith(".dll"):
            names.append(dll.upper())
    return names


def resources():
    """(type, id or name, language, bytes) for every resource, in directory order."""
    found = []
    for kind in pe.DIRECTORY_ENTRY_RESOURCE.entries:
        for entry in kind.directory.entries:
            key = entry.name.string.decode() if entry.name is not None else entry.id
            for language in entry.directory.entries:
                data = language.data.struct
                found.append((kind.id, key, language.id, pe.get_data(data.OffsetToData, data.Size)))
    return found


def resource(kind, key):
    matches = [data for k, name, _, data in resources() if (k, name) == (kind, key)]
    assert len(matches) == 1, (kind, key)
    return matches[0]


def version_nodes(data, offset=0):
    """Parses one VS_VERSIONINFO-style node: (key, value type, value length, value, children)."""
    length, value_length, value_type = struct.unpack_from("<HHH", data, offset)
    at = offset + 6
    end = at
    while data[end:end + 2] != b"\0\0":
        end += 2
    key = data[at:end].decode("utf-16-le")
    at = (end + 2 + 3) & ~3
    size = value_length * 2 if value_type == 1 else value_length
    value = data[at:at + size]
    at = (at + size + 3) & ~3
    children = []
    while at < offset + length:
        child, after = version_nodes(data, at)
        children.append(child)
        at = (after + 3) & ~3
    return (key, value_type, value_length, value, children), offset + length


def badge_icon(size):
    """The badge at <size>, premultiplied: scaled by size/82 into a transparent square."""
    badge = Image.open(BADGE).convert("RGBA")
    width, height = badge.size
    canvas = Image.new("RGBA", (height, height), (0, 0, 0, 0))
    canvas.paste(badge, ((height - width) // 2, 0))
    return canvas.convert("RGBa").resize((size, size), Image.Resampling.BILINEAR)


def icon_box(size):
    """Where the badge covers the icon of <size>: the sample's as its drawing fixes it, another
    maker's as the badge drawn at that size covers it."""
    with open(BADGE, "rb") as f:
        if hashlib.sha256(f.read()).hexdigest() == sample_artwork.SAMPLE_BADGE_PNG:
            return SAMPLE_ICON_BOXES[size]
    left, top, right, bottom = badge_icon(size).split()[3].getbbox()
    return (left, right - 1, top, bottom - 1)


def decode_icon(data):
    """The header fields, (b, g, r, a) rows top first, and mask bits rows top first."""
    header = struct.unpack_from("<IiiHHIIiiII", data)
    size = header[1]
    stride = ((size + 31) // 32) * 4
    colour = data[40:40 + size * size * 4]
    mask = data[40 + size * size * 4:]
    pixels = [[tuple(colour[(row * size + x) * 4:(row * size + x) * 4 + 4]) for x in range(size)]
              for row in reversed(range(size))]
    bits = [[bool(mask[row * stride + x // 8] & (0x80 >> (x % 8))) for x in range(size)]
            for row in reversed(range(size))]
    return header, pixels, bits, len(mask)


#===============================================================================
class Headers(unittest.TestCase):
    def test_x64_gui_program_for_windows_vista_and_later(self):
        header, optional = pe.FILE_HEADER, pe.OPTIONAL_HEADER
        self.assertEqual(header.Machine, pefile.MACHINE_TYPE["IMAGE_FILE_MACHINE_AMD64"])
        self.assertEqual(optional.Magic, pefile.OPTIONAL_HEADER_MAGIC_PE_PLUS)
        self.assertEqual(optional.Subsystem, pefile.SUBSYSTEM_TYPE["IMAGE_SUBSYSTEM_WINDOWS_GUI"])
        for field, expected in [("MajorOperatingSystemVersion", 6), ("MinorOperatingSystemVersion", 0),
                                ("MajorSubsystemVersion", 6), ("MinorSubsystemVersion", 0)]:
            self.assertEqual(getattr(optional, field), expected, field)

    def test_characteristics(self):
        flags = pefile.IMAGE_CHARACTERISTICS
        characteristics = pe.FILE_HEADER.Characteristics
        self.assertTrue(characteristics & flags["IMAGE_FILE_EXECUTABLE_IMAGE"])
        self.assertTrue(characteristics & flags["IMAGE_FILE_LARGE_ADDRESS_AWARE"])
        self.assertFalse(characteristics & flags["IMAGE_FILE_DLL"])

    def test_exactly_the_hardening_bits(self):
        flags = pefile.DLL_CHARACTERISTICS
        expected = (flags["IMAGE_DLLCHARACTERISTICS_HIGH_ENTROPY_VA"]
                    | flags["IMAGE_DLLCHARACTERISTICS_DYNAMIC_BASE"]
                    | flags["IMAGE_DLLCHARACTERISTICS_NX_COMPAT"]
                    | flags["IMAGE_DLLCHARACTERISTICS_TERMINAL_SERVER_AWARE"])
        self.assertEqual(hex(pe.OPTIONAL_HEADER.DllCharacteristics), hex(expected))

    def test_stack_protection_linked_in(self):
        # -fstack-protector-strong with libssp inside the program: its handler's message is there
        # (the program is stripped, so no symbol names it), and no libssp DLL is imported, which
        # the test of the imports below holds to the known list.
        self.assertIn(b"stack smashing detected", pe.__data__)

    def test_checksum_is_up_to_date(self):
        # The load configuration is set after linking; the checksum must follow.
        self.assertEqual(pe.OPTIONAL_HEADER.CheckSum, pe.generate_checksum())

    def test_stack_and_heap(self):
        for field, expected in [("SizeOfStackReserve", 1 << 20), ("SizeOfStackCommit", 4096),
                                ("SizeOfHeapReserve", 1 << 20), ("SizeOfHeapCommit", 4096)]:
            self.assertEqual(getattr(pe.OPTIONAL_HEADER, field), expected, field)

    def test_static_imports_are_known_dlls_and_the_rest_are_delay_loaded(self):
        imported = {entry.dll.decode().upper() for entry in pe.DIRECTORY_ENTRY_IMPORT}
        self.assertLessEqual(imported, KNOWN_DLLS, "a DLL outside KnownDLLs is imported statically")
        # Every listed DLL is in use, so a missing one means the list is out of date.
        self.assertEqual(imported, set(STATIC_IMPORTS))
        delayed = delay_imported_dlls()
        self.assertEqual(sorted(delayed), sorted(DELAY_IMPORTS), "each delay-loaded DLL once")

    def test_load_configuration_asks_for_dependencies_from_system32(self):
        directory = pe.OPTIONAL_HEADER.DATA_DIRECTORY[
            pefile.DIRECTORY_ENTRY["IMAGE_DIRECTORY_ENTRY_LOAD_CONFIG"]]
        self.assertNotEqual(directory.VirtualAddress, 0, "no load configuration directory")
        data = pe.get_data(directory.VirtualAddress, directory.Size)
        size = struct.unpack_from("<I", data)[0]
        self.assertEqual(size, directory.Size, "the structure's size is the directory's")
        self.assertGreater(size, DEPENDENT_LOAD_FLAGS_OFFSET + 2)
        flags = struct.unpack_from("<H", data, DEPENDENT_LOAD_FLAGS_OFFSET)[0]
        self.assertEqual(flags, LOAD_LIBRARY_SEARCH_SYSTEM32)
        # No security cookie or Control Flow Guard data that Windows would act on.
        self.assertEqual(data[4:DEPENDENT_LOAD_FLAGS_OFFSET] + data[DEPENDENT_LOAD_FLAGS_OFFSET + 2:],
                         bytes(size - 6))

    def test_no_exports_and_a_signature_only_when_signed(self):
        directories = pe.OPTIONAL_HEADER.DATA_DIRECTORY
        export = directories[pefile.DIRECTORY_ENTRY["IMAGE_DIRECTORY_ENTRY_EXPORT"]]
        self.assertEqual((export.VirtualAddress, export.Size), (0, 0), "export")
        security = directories[pefile.DIRECTORY_ENTRY["IMAGE_DIRECTORY_ENTRY_SECURITY"]]
        if SIGNED:
            # Authenticode's certificate table: after the image, to the end of the file.
            self.assertNotEqual(security.Size, 0, "no signature")
            self.assertEqual(security.VirtualAddress + security.Size, len(pe.__data__))
        else:
            self.assertEqual((security.VirtualAddress, security.Size), (0, 0), "security")


#===============================================================================
class Resources(unittest.TestCase):
    def test_exactly_these_resources_in_this_order(self):
        listed = [(kind, key, language) for kind, key, language, _ in resources()]
        self.assertEqual(listed, [(RT_ICON, n, LANG_EN_US) for n in range(1, 7)]
                                 + [(RT_GROUP_ICON, "IDI_ICON1", LANG_EN_US),
                                    (RT_GROUP_ICON, "IDI_ICON2", LANG_EN_US),
                                    (RT_VERSION, 1, LANG_EN_US),
                                    (RT_MANIFEST, 1, LANG_EN_US)])

    def test_manifest(self):
        data = resource(RT_MANIFEST, 1)
        self.assertEqual(len(data), 381)
        self.assertFalse(data.startswith(b"\xef\xbb\xbf"), "no byte order mark")
        self.assertTrue(data.startswith(b"<?xml version='1.0' encoding='UTF-8' standalone='yes'?>\r\n"))

        root = ElementTree.fromstring(data.decode("utf-8"))
        self.assertEqual([element.tag for element in root.iter()], MANIFEST_ELEMENTS)
        self.assertEqual(root.attrib, {"manifestVersion": "1.0"})
        level = root.find(".//{urn:schemas-microsoft-com:asm.v3}requestedExecutionLevel")
        self.assertEqual(level.attrib, {"level": "asInvoker", "uiAccess": "false"})


class VersionInformation(unittest.TestCase):
    def setUp(self):
        (self.key, _, _, self.fixed, self.children), _ = version_nodes(resource(RT_VERSION, 1))

    def test_fixed_part(self):
        self.assertEqual(self.key, "VS_VERSION_INFO")
        fields = struct.unpack("<13I", self.fixed)
        names = ["signature", "struct version", "file version ms", "file version ls",
                 "product version ms", "product version ls", "flags mask", "flags", "os",
                 "type", "subtype", "date ms", "date ls"]
        # The product version stays 0.0.0.0 on purpose; the strings carry the real one.
        major, minor, patch = (int(n) for n in VERSION.split("."))
        expected = [0xFEEF04BD, 0x00010000, major << 16 | minor, patch << 16, 0, 0, 0, 0, 0, 0, 0, 0, 0]
        self.assertEqual(dict(zip(names, fields)), dict(zip(names, expected)))

    def test_one_english_string_table_with_six_strings_in_order(self):
        self.assertEqual([child[0] for child in self.children], ["StringFileInfo", "VarFileInfo"])
        tables = self.children[0][4]
        self.assertEqual([table[0] for table in tables], ["040904E4"])

        strings = [(key, value.decode("utf-16-le"), length) for key, kind, length, value, _ in tables[0][4]]
        expected = [("CompanyName", SETTINGS["ORVEL_COMPANY_NAME"]),
                    ("LegalCopyright", SETTINGS["ORVEL_COPYRIGHT"]),
                    ("FileDescription", NAME),
                    ("FileVersion", VERSION),
                    ("ProductName", NAME),
                    ("ProductVersion", VERSION)]
        # Each value ends in one zero character, which its length counts.
        self.assertEqual(strings, [(key, text + "\0", len(text) + 1) for key, text in expected])

    def test_translation_is_us_english_windows_latin_1(self):
        variables = self.children[1][4]
        self.assertEqual([(key, value) for key, _, _, value, _ in variables],
                         [("Translation", struct.pack("<HH", 0x0409, 1252))])


class Icons(unittest.TestCase):
    def test_groups_list_16_32_48_uncompressed_32_bit_images(self):
        for group, first in [("IDI_ICON1", 1), ("IDI_ICON2", 4)]:
            data = resource(RT_GROUP_ICON, group)
            self.assertEqual(struct.unpack_from("<HHH", data), (0, 1, 3), group)
            entries = [struct.unpack_from("<BBBBHHIH", data, 6 + 14 * i) for i in range(3)]
            self.assertEqual(len(data), 6 + 14 * 3, group)
            self.assertEqual(entries, [(16, 16, 0, 0, 1, 32, 1128, first),
                                       (32, 32, 0, 0, 1, 32, 4264, first + 1),
                                       (48, 48, 0, 0, 1, 32, 9640, first + 2)], group)

    def test_both_groups_hold_the_same_images(self):
        for n in range(1, 4):
            self.assertEqual(resource(RT_ICON, n), resource(RT_ICON, n + 3), n)

    def test_each_image_is_a_bitmap_with_its_and_mask(self):
        for n, size in enumerate(ICON_SIZES, start=1):
            with self.subTest(size=size):
                data = resource(RT_ICON, n)
                header, pixels, mask, mask_bytes = decode_icon(data)
                self.assertEqual(header[:7], (40, size, 2 * size, 1, 32, 0,
                                              size * size * 4 + mask_bytes))
                self.assertEqual(mask_bytes, size * ((size + 31) // 32) * 4)
                self.assertFalse(data[12:16] == b"\x89PNG", "not PNG-compressed")

                for y in range(size):
                    for x in range(size):
                        self.assertEqual(mask[y][x], pixels[y][x][3] == 0, (x, y))

    def test_badge_covers_the_same_part_of_each_size(self):
        for n, size in enumerate(ICON_SIZES, start=1):
            with self.subTest(size=size):
                _, pixels, _, _ = decode_icon(resource(RT_ICON, n))
                covered = [(x, y) for y in range(size) for x in range(size) if pixels[y][x][3]]
                xs, ys = [x for x, _ in covered], [y for _, y in covered]
                self.assertEqual((min(xs), max(xs), min(ys), max(ys)), icon_box(size))

    def test_alpha_is_straight(self):
        _, pixels, _, _ = decode_icon(resource(RT_ICON, 3))
        # Premultiplied data never has a channel above its alpha; the badge's colours do.
        self.assertTrue(any(max(p[:3]) > p[3] for row in pixels for p in row))

    def test_48_px_image_is_the_badge(self):
        _, pixels, _, _ = decode_icon(resource(RT_ICON, 3))
        expected = badge_icon(48).load()
        for y in range(48):
            for x in range(48):
                b, g, r, a = pixels[y][x]
                got = [round(c * a / 255) for c in (r, g, b)] + [a]
                want = list(expected[x, y])
                self.assertTrue(all(abs(p - q) <= 2 for p, q in zip(got, want)),
                                f"pixel {x},{y}: {got} against {want}")


if __name__ == "__main__":
    arguments = sys.argv[1:]
    EXE = arguments.pop(0) if arguments and not arguments[0].startswith("-") else os.environ.get("ORVEL_EXE")
    if not EXE:
        sys.exit(__doc__)
    unittest.main(argv=[sys.argv[0]] + arguments)
