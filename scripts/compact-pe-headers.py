#!/usr/bin/env python3
"""Moves an image's sections closer to its start: drops the DOS program that lld-link puts
between the DOS header and the PE headers (a firmware's loader reads only e_magic and e_lfanew
there), and the data directories after the last one the image uses (the certificate table's is
always kept, so that the image can be signed): the PE headers move up to offset 0x40, the
section table up to the last kept directory, and the sections with them, as far as the file
alignment allows. Rewrites IMAGE in place, the same input giving the same bytes; an image whose
headers cannot come closer is left as it is.
Usage: compact-pe-headers.py IMAGE.efi"""
import struct
import sys

import pe


def compact(data):
    image = pe.Image(data)
    if image.directory(pe.CERTIFICATE_DIRECTORY) != (0, 0):
        raise ValueError("a signed image cannot be rewritten")
    directories = min(image.get("NumberOfRvaAndSizes"), 16)
    kept = 1 + max([pe.CERTIFICATE_DIRECTORY] + [i for i in range(directories) if image.directory(i) != (0, 0)])
    dropped = 8 * (directories - kept)
    alignment = image.get("FileAlignment")
    headers_size = image.get("SizeOfHeaders")
    moved_end = pe.DOS_HEADER_SIZE + image.headers_end() - image.pe - dropped
    new_headers_size = (moved_end + alignment - 1) // alignment * alignment
    shift = headers_size - new_headers_size
    if shift <= 0:
        return data
    out = bytearray(data[:pe.DOS_HEADER_SIZE])
    struct.pack_into("<I", out, pe.E_LFANEW, pe.DOS_HEADER_SIZE)
    out += data[image.pe:image.directory_offset(kept)]
    out += data[image.section_table():image.headers_end()]
    out += bytes(new_headers_size - len(out))
    out += data[headers_size:]
    moved = pe.Image(out)
    moved.set("NumberOfRvaAndSizes", kept)
    moved.set("SizeOfOptionalHeader", moved.get("SizeOfOptionalHeader") - dropped)
    moved.set("SizeOfHeaders", new_headers_size)
    for section in moved.sections():
        if section.raw_pointer != 0:
            struct.pack_into("<I", out, moved.section_field_offset(section, "PointerToRawData"), section.raw_pointer - shift)
    # Debug entries name their data by file offset too.
    debug_rva, debug_size = moved.directory(pe.DEBUG_DIRECTORY)
    debug = moved.file_offset(debug_rva) if debug_size else None
    for entry in range(debug_size // pe.DEBUG_ENTRY_SIZE if debug is not None else 0):
        at = debug + pe.DEBUG_ENTRY_SIZE * entry + pe.DEBUG_ENTRY_POINTER_TO_RAW_DATA
        raw = struct.unpack_from("<I", out, at)[0]
        if raw != 0:
            struct.pack_into("<I", out, at, raw - shift)
    return bytes(out)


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
