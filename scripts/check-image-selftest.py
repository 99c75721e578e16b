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

HERE = os.path.dirname(os.path.abspath(__file__))
CHECK = os.path.join(HERE, "check-image.py")
VERSION = open(os.path.join(HERE, "..", "VERSION")).read().strip()
# A machine that is wrong for each architecture.
OTHER_MACHINE = {"ia32": 0x8664, "x64": 0xAA64, "aa64": 0x14C}


def patched(data, change):
    data = bytearray(data)
    pe = struct.unpack_from("<I", data, 0x3C)[0]
    opt = pe + 24
    magic = struct.unpack_from("<H", data, opt)[0]
    dirs = opt + (96 if magic == 0x10B else 112)  # the data directories follow the optional header's fields
    change(data, pe, opt, dirs)
    return bytes(data)


def section_table(d, pe, opt):
    return opt + struct.unpack_from("<H", d, pe + 20)[0]


def cases(arch):
    return {
        "machine of another architecture": lambda d, pe, opt, dirs: struct.pack_into("<H", d, pe + 4, OTHER_MACHINE[arch]),
        "optional header of the other format":
            lambda d, pe, opt, dirs: struct.pack_into("<H", d, opt, 0x20B if arch == "ia32" else 0x10B),
        "subsystem application": lambda d, pe, opt, dirs: struct.pack_into("<H", d, opt + 68, 10),
        "import table": lambda d, pe, opt, dirs: struct.pack_into("<II", d, dirs + 8, 0x1000, 40),
        "no relocations": lambda d, pe, opt, dirs: struct.pack_into("<II", d, dirs + 8 * 5, 0, 0),
        "relocations stripped": lambda d, pe, opt, dirs: struct.pack_into("<H", d, pe + 22, struct.unpack_from("<H", d, pe + 22)[0] | 1),
        "entry outside text": lambda d, pe, opt, dirs: struct.pack_into("<I", d, opt + 16, 0x7FFFFFF0),
        "extra section": lambda d, pe, opt, dirs: d.__setitem__(slice(section_table(d, pe, opt), section_table(d, pe, opt) + 8),
                                                                b".tls\0\0\0\0"),
        "image version 9.0": lambda d, pe, opt, dirs: struct.pack_into("<HH", d, opt + 44, 9, 0),
        "signature table past the end": lambda d, pe, opt, dirs: struct.pack_into("<II", d, dirs + 8 * 4, len(d) - 8, 64),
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
