#!/usr/bin/env python3
"""Drops the DOS program that lld-link puts between an image's DOS header and its PE headers (a
firmware's loader reads only e_magic and e_lfanew there): the PE headers move up to offset 0x40
and the sections with them, as far as the file alignment allows. Rewrites IMAGE in place, the
same input giving the same bytes; an image whose headers cannot come closer is left as it is.
Usage: compact-pe-headers.py IMAGE.efi"""
import struct
import sys

DOS_HEADER_SIZE = 0x40
SECTION_HEADER_SIZE = 40
CERTIFICATE_DIRECTORY = 4
DEBUG_DIRECTORY = 6
DEBUG_ENTRY_SIZE = 28


def compact(data):
    pe = struct.unpack_from("<I", data, 0x3C)[0]
    if data[:2] != b"MZ" or data[pe:pe + 4] != b"PE\0\0":
        raise ValueError("not a PE image")
    sections = struct.unpack_from("<H", data, pe + 6)[0]
    optional_size = struct.unpack_from("<H", data, pe + 20)[0]
    optional = pe + 24
    magic = struct.unpack_from("<H", data, optional)[0]
    file_alignment = struct.unpack_from("<I", data, optional + 36)[0]
    headers_size = struct.unpack_from("<I", data, optional + 60)[0]
    directories = optional + (96 if magic == 0x10B else 112)
    if struct.unpack_from("<II", data, directories + 8 * CERTIFICATE_DIRECTORY) != (0, 0):
        raise ValueError("a signed image cannot be rewritten")
    headers_end = optional + optional_size + SECTION_HEADER_SIZE * sections
    moved_end = DOS_HEADER_SIZE + headers_end - pe
    new_headers_size = (moved_end + file_alignment - 1) // file_alignment * file_alignment
    shift = headers_size - new_headers_size
    if shift <= 0:
        return data
    out = bytearray(data[:DOS_HEADER_SIZE])
    struct.pack_into("<I", out, 0x3C, DOS_HEADER_SIZE)
    out += data[pe:headers_end]
    out += bytes(new_headers_size - len(out))
    out += data[headers_size:]
    optional -= pe - DOS_HEADER_SIZE
    struct.pack_into("<I", out, optional + 60, new_headers_size)
    table = optional + optional_size
    for index in range(sections):
        at = table + SECTION_HEADER_SIZE * index + 20  # PointerToRawData
        raw = struct.unpack_from("<I", out, at)[0]
        if raw != 0:
            struct.pack_into("<I", out, at, raw - shift)
    # Debug entries name their data by file offset too.
    directories = optional + (96 if magic == 0x10B else 112)
    debug_rva, debug_size = struct.unpack_from("<II", out, directories + 8 * DEBUG_DIRECTORY)
    debug = file_offset(out, table, sections, debug_rva) if debug_size else None
    for entry in range(debug_size // DEBUG_ENTRY_SIZE if debug is not None else 0):
        at = debug + DEBUG_ENTRY_SIZE * entry + 24  # PointerToRawData
        raw = struct.unpack_from("<I", out, at)[0]
        if raw != 0:
            struct.pack_into("<I", out, at, raw - shift)
    return bytes(out)


def file_offset(data, table, sections, rva):
    for index in range(sections):
        size, address, raw_size, raw = struct.unpack_from("<IIII", data, table + SECTION_HEADER_SIZE * index + 8)
        if address <= rva < address + max(size, raw_size):
            return raw + rva - address
    raise ValueError("RVA %#x lies in no section" % rva)


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    with open(sys.argv[1], "rb") as f:
        data = f.read()
    try:
        compacted = compact(data)
    except ValueError as error:
        sys.exit("%s: %s" % (sys.argv[1], error))
    if compacted != data:
        with open(sys.argv[1], "wb") as f:
            f.write(compacted)
    return 0


if __name__ == "__main__":
    sys.exit(main())
