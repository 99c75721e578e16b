#!/usr/bin/env python3
"""Checks that a driver image is what the firmware of its architecture loads: a PE32 image for
i386 (ia32) or a PE32+ image for x86-64 (x64) or ARM64 (aa64), subsystem EFI boot service
driver, base relocations, no imports, no sections beyond code, read-only data, data and
relocations, the entry point inside the code, and a signature table, when the image is signed,
that lies whole at the file's end. With --version, the image must hold the text
"BootMenu VERSION" and carry MAJOR.MINOR as its header's image version. With the linker map
(IMAGE.map beside a build's image, or --map), also that the entry is _ModuleEntryPoint and that
no global constructors are linked in; a released or signed image comes without one, and is
checked from the file alone. Prints the image's size.
With --max-size, the image may take at most that many bytes.
Usage: check-image.py IMAGE.efi [--arch ia32|x64|aa64] [--subsystem N] [--map IMAGE.map]
       [--version VERSION] [--max-size BYTES]"""
import argparse
import os
import re
import struct
import sys

import pe

ALLOWED_SECTIONS = {".text", ".rdata", ".data", ".reloc"}
SUBSYSTEM_NAMES = {10: "EFI application", 11: "EFI boot service driver", 12: "EFI runtime driver"}
PE32, PE32_PLUS = pe.PE32, pe.PE32_PLUS
# Per architecture: machine, its name, the optional header's magic, and the entry symbol as the
# linker map spells it (C names on i386 carry a leading underscore).
ARCHES = {
    "ia32": dict(machine=0x14C, name="i386", magic=PE32, entry_symbol="__ModuleEntryPoint"),
    "x64": dict(machine=0x8664, name="x86-64", magic=PE32_PLUS, entry_symbol="_ModuleEntryPoint"),
    "aa64": dict(machine=0xAA64, name="ARM64", magic=PE32_PLUS, entry_symbol="_ModuleEntryPoint"),
}


def read_pe(data):
    """The header fields the checks read, by name."""
    image = pe.Image(data)
    sections = [(s.name, s.virtual_address, s.virtual_size, s.raw_size, s.raw_pointer) for s in image.sections()]
    return dict(machine=image.get("Machine"), magic=image.magic, characteristics=image.get("Characteristics"),
                entry=image.get("AddressOfEntryPoint"), image_base=image.get("ImageBase"),
                image_version=(image.get("MajorImageVersion"), image.get("MinorImageVersion")),
                subsystem=image.get("Subsystem"), dll_characteristics=image.get("DllCharacteristics"),
                dirs=[image.directory(i) for i in range(min(image.get("NumberOfRvaAndSizes"), 16))], sections=sections)


WIN_CERT_TYPE_PKCS_SIGNED_DATA = 0x0002


def signatures(data, headers):
    """The Authenticode signatures of the certificate table (data directory 4, a file offset):
    (count, fault or None). The table must follow the sections and end with the file; each
    WIN_CERTIFICATE (length, revision 0x200, type) lies inside it, at 8-byte alignment."""
    offset, size = headers["dirs"][4] if len(headers["dirs"]) > 4 else (0, 0)
    if size == 0:
        return 0, None
    sections_end = max((s[4] + s[3] for s in headers["sections"]), default=0)
    if offset < sections_end or offset + size != len(data):
        return 0, f"signature table at {offset:#x}, {size} bytes, is not the end of the file ({len(data)} bytes)"
    count, at = 0, offset
    while at < offset + size:
        if at + 8 > offset + size:
            return count, f"signature table ends inside a certificate header at {at:#x}"
        length, revision, kind = struct.unpack_from("<IHH", data, at)
        if length < 8 or at + length > offset + size or revision != 0x200 or kind != WIN_CERT_TYPE_PKCS_SIGNED_DATA:
            return count, f"certificate at {at:#x}: length {length}, revision {revision:#x}, type {kind:#x}"
        count += 1
        at += (length + 7) & ~7
    return count, None


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("image")
    parser.add_argument("--arch", choices=sorted(ARCHES), default="ia32")
    parser.add_argument("--subsystem", type=int, default=11)
    parser.add_argument("--map", help="linker map (default: IMAGE with .map)")
    parser.add_argument("--version", help="the version the image must name (the VERSION file's)")
    parser.add_argument("--max-size", type=int, help="the most bytes the image may take")
    args = parser.parse_args()
    arch = ARCHES[args.arch]
    data = open(args.image, "rb").read()
    faults = []
    try:
        headers = read_pe(data)
    except (ValueError, struct.error) as error:
        print(f"{args.image}: not a PE image: {error}")
        return 1

    if headers["machine"] != arch["machine"]:
        faults.append(f"machine {headers['machine']:#x}, expected {arch['machine']:#x} ({arch['name']})")
    if headers["magic"] != arch["magic"]:
        faults.append(f"optional header magic {headers['magic']:#x}, expected {arch['magic']:#x}")
    if headers["subsystem"] != args.subsystem:
        faults.append(f"subsystem {headers['subsystem']}, expected {args.subsystem} ({SUBSYSTEM_NAMES.get(args.subsystem)})")
    if headers["characteristics"] & 0x0001:
        faults.append("relocations stripped (IMAGE_FILE_RELOCS_STRIPPED set)")
    imports = headers["dirs"][1] if len(headers["dirs"]) > 1 else (0, 0)
    if imports[1] != 0:
        faults.append(f"import table present ({imports[1]} bytes)")
    relocs = headers["dirs"][5] if len(headers["dirs"]) > 5 else (0, 0)
    if relocs[1] == 0:
        faults.append("no base relocations")
    names = [s[0] for s in headers["sections"]]
    if ".reloc" not in names:
        faults.append("no .reloc section")
    extra = [n for n in names if n not in ALLOWED_SECTIONS]
    if extra:
        faults.append(f"unexpected sections {extra}")
    text = next((s for s in headers["sections"] if s[0] == ".text"), None)
    if text is None or not (text[1] <= headers["entry"] < text[1] + text[2]):
        faults.append(f"entry point {headers['entry']:#x} is not inside .text")

    signed, fault = signatures(data, headers)
    if fault:
        faults.append(fault)

    notes = []
    map_path = args.map or os.path.splitext(args.image)[0] + ".map"
    if os.path.exists(map_path):
        mapping = open(map_path, encoding="latin-1").read()
        match = re.search(r"^\s*\S+\s+%s\s+([0-9a-fA-F]+)" % arch["entry_symbol"], mapping, re.M)
        if not match:
            faults.append("no _ModuleEntryPoint in the linker map")
        elif int(match.group(1), 16) - headers["image_base"] != headers["entry"]:
            faults.append("the entry point is not _ModuleEntryPoint")
        if re.search(r"\.CRT\$X[CI]", mapping) or "??_E" in mapping or "atexit" in mapping:
            faults.append("global constructors or exit-time destructors in the image")
    elif args.map:
        faults.append(f"no linker map at {map_path}")
    else:
        notes.append("no linker map beside it (a release or signed image): the entry symbol and global "
                     "constructors are not checked")

    if args.version:
        if b"BootMenu %s\0" % args.version.encode() not in data:
            faults.append(f"no version text 'BootMenu {args.version}' in the image")
        numbers = args.version.split(".")
        expected = tuple(int(n) for n in (numbers + ["0"])[:2]) if all(n.isdigit() for n in numbers[:2]) else None
        if headers["image_version"] != expected:
            faults.append("image version %d.%d in the header, not %s's" % (headers["image_version"] + (args.version,)))

    size = len(data)
    if args.max_size is not None and size > args.max_size:
        faults.append(f"image size {size} bytes, more than {args.max_size}")
    sections = ", ".join(f"{n} {s[2]}" for n, s in zip(names, headers["sections"]))
    kind = "PE32" if headers["magic"] == PE32 else "PE32+"
    machine = next((a["name"] for a in ARCHES.values() if a["machine"] == headers["machine"]), f"machine {headers['machine']:#x}")
    print(f"{args.image}: {kind} {machine}, subsystem {headers['subsystem']}, entry {headers['entry']:#x}, "
          f"relocations {relocs[1]} bytes, sections: {sections}")
    print(f"{args.image}: image size {size} bytes" + (f", {signed} signature(s)" if signed else ", unsigned"))
    for note in notes:
        print(f"{args.image}: note: {note}")
    for fault in faults:
        print(f"{args.image}: FAULT: {fault}")
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
