#!/usr/bin/env python3
"""Shows that check-image.py refuses images that are off: it patches copies of a good image
(machine, optional header format, subsystem, an import directory, no relocations, an extra
section, the header's image version, a signature table past the file's end) and expects each to
be refused, and the good image to pass, with its linker map and without (as released).
Usage: check-image-selftest.py IMAGE.efi [--arch ia32|x64|aa64]"""
import argparse
import os
import struct
import subprocess
import sys
import tempfile

import pe

HERE = os.path.dirname(os.path.abspath(__file__))
CHECK = os.path.join(HERE, "check-image.py")
VERSION = open(os.path.join(HERE, "..", "VERSION")).read().strip()
# A machine that is wrong for each architecture.
OTHER_MACHINE = {"ia32": 0x8664, "x64": 0xAA64, "aa64": 0x14C}


def patched(data, change):
    data = bytearray(data)
    change(pe.Image(data))
    return bytes(data)


def put_directory(image, index, rva, size):
    struct.pack_into("<II", image.data, image.directory_offset(index), rva, size)


def cases(arch):
    return {
        "machine of another architecture": lambda image: image.set("Machine", OTHER_MACHINE[arch]),
        "optional header of the other format": lambda image: image.set("Magic", pe.PE32_PLUS if arch == "ia32" else pe.PE32),
        "subsystem application": lambda image: image.set("Subsystem", 10),
        "import table": lambda image: put_directory(image, pe.IMPORT_DIRECTORY, 0x1000, 40),
        "no relocations": lambda image: put_directory(image, pe.RELOCATION_DIRECTORY, 0, 0),
        "relocations stripped":
            lambda image: image.set("Characteristics", image.get("Characteristics") | pe.IMAGE_FILE_RELOCS_STRIPPED),
        "entry outside text": lambda image: image.set("AddressOfEntryPoint", 0x7FFFFFF0),
        "extra section": lambda image: image.data.__setitem__(slice(image.section_table(), image.section_table() + 8),
                                                              b".tls\0\0\0\0"),
        "image version 9.0": lambda image: (image.set("MajorImageVersion", 9), image.set("MinorImageVersion", 0)),
        "signature table past the end":
            lambda image: put_directory(image, pe.CERTIFICATE_DIRECTORY, len(image.data) - 8, 64),
    }


def run(path, mapfile, arch):
    map_option = ["--map", mapfile] if mapfile else []
    return subprocess.run([sys.executable, CHECK, path, "--arch", arch, "--version", VERSION] + map_option,
                          capture_output=True).returncode


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("image")
    parser.add_argument("--arch", choices=sorted(OTHER_MACHINE), default="ia32")
    args = parser.parse_args()
    mapfile = os.path.splitext(args.image)[0] + ".map"
    good = open(args.image, "rb").read()
    failures = []
    with tempfile.TemporaryDirectory() as tmp:
        path = os.path.join(tmp, "image.efi")
        for name, change in cases(args.arch).items():
            open(path, "wb").write(patched(good, change))
            if run(path, mapfile, args.arch) == 0:
                failures.append(name)
        open(path, "wb").write(good)
        if run(path, mapfile, args.arch) != 0:
            failures.append("the good image was refused")
        if run(path, None, args.arch) != 0:
            failures.append("the good image without its linker map (as released) was refused")
    for failure in failures:
        print(f"check-image self-test ({args.arch}): not refused: {failure}")
    if not failures:
        print(f"check-image self-test ({args.arch}): every faulty image refused, the good one accepted")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
