#!/usr/bin/python3
"""Points a linked PE32+ image's load configuration directory at its _load_config_used
structure, which GNU ld links in but leaves unreferenced. The directory's size is the
structure's own Size field, as Windows expects. The image's checksum, which ld wrote, is
brought up to date.

    set_load_config.py <program.exe> <nm of the toolchain>
"""

import struct
import subprocess
import sys

LOAD_CONFIG_DIRECTORY = 10


def pe_checksum(image, checksum_at):
    """The PE image checksum: 16-bit one's-complement-style sum of the file without its
    checksum field, plus the file's length."""
    data = image[:checksum_at] + b"\0\0\0\0" + image[checksum_at + 4:]
    if len(data) % 2:
        data += b"\0"
    total = 0
    for (word,) in struct.iter_unpack("<H", data):
        total += word
        total = (total & 0xFFFF) + (total >> 16)
    total = (total & 0xFFFF) + (total >> 16)
    return (total + len(image)) & 0xFFFFFFFF


def main(path, nm):
    listing = subprocess.run([nm, path], check=True, capture_output=True, text=True).stdout
    addresses = [int(line.split()[0], 16) for line in listing.splitlines()
                 if line.split()[-1:] == ["_load_config_used"]]
    if len(addresses) != 1:
        sys.exit(f"{path}: expected one _load_config_used symbol, found {len(addresses)}")

    with open(path, "r+b") as f:
        image = bytearray(f.read())
        header = struct.unpack_from("<I", image, 0x3C)[0]
        if image[header:header + 4] != b"PE\0\0":
            sys.exit(f"{path}: not a PE image")
        sections = struct.unpack_from("<H", image, header + 6)[0]
        optional_size = struct.unpack_from("<H", image, header + 20)[0]
        optional = header + 24
        if struct.unpack_from("<H", image, optional)[0] != 0x20B:
            sys.exit(f"{path}: not a PE32+ image")
        image_base = struct.unpack_from("<Q", image, optional + 24)[0]
        rva = addresses[0] - image_base

        # The structure's file offset, through the section that holds it.
        table = optional + optional_size
        for i in range(sections):
            size, address, raw_size, raw_at = struct.unpack_from("<IIII", image, table + 40 * i + 8)
            if address <= rva < address + min(size, raw_size):
                offset = raw_at + rva - address
                break
        else:
            sys.exit(f"{path}: _load_config_used lies in no section with file data")
        structure_size = struct.unpack_from("<I", image, offset)[0]

        entry = optional + 112 + 8 * LOAD_CONFIG_DIRECTORY
        struct.pack_into("<II", image, entry, rva, structure_size)
        checksum_at = optional + 64
        struct.pack_into("<I", image, checksum_at, pe_checksum(image, checksum_at))
        f.seek(0)
        f.write(image)


if __name__ == "__main__":
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    main(sys.argv[1], sys.argv[2])
