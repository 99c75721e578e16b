#!/usr/bin/env python3
"""Shows that check-image.py refuses images that are off: it patches copies of a good image
(machine, subsystem, an import directory, no relocations, an extra section) and expects each
to be refused, and the good image to pass."""
import os
import struct
import subprocess
import sys
import tempfile

CHECK = os.path.join(os.path.dirname(os.path.abspath(__file__)), "check-image.py")


def patched(data, change):
    data = bytearray(data)
    pe = struct.unpack_from("<I", data, 0x3C)[0]
    opt = pe + 24
    change(data, pe, opt)
    return bytes(data)


CASES = {
    "machine x64": lambda d, pe, opt: struct.pack_into("<H", d, pe + 4, 0x8664),
    "subsystem application": lambda d, pe, opt: struct.pack_into("<H", d, opt + 68, 10),
    "import table": lambda d, pe, opt: struct.pack_into("<II", d, opt + 96 + 8, 0x1000, 40),
    "no relocations": lambda d, pe, opt: struct.pack_into("<II", d, opt + 96 + 8 * 5, 0, 0),
    "entry outside text": lambda d, pe, opt: struct.pack_into("<I", d, opt + 16, 0x7FFFFFF0),
    "extra section": lambda d, pe, opt: d.__setitem__(slice(opt + struct.unpack_from("<H", d, pe + 20)[0],
                                                           opt + struct.unpack_from("<H", d, pe + 20)[0] + 8),
                                                     b".tls\0\0\0\0"),
}


def run(path, mapfile):
    return subprocess.run([sys.executable, CHECK, path, "--map", mapfile], capture_output=True).returncode


def main():
    image = sys.argv[1]
    mapfile = os.path.splitext(image)[0] + ".map"
    good = open(image, "rb").read()
    failures = []
    with tempfile.TemporaryDirectory() as tmp:
        path = os.path.join(tmp, "image.efi")
        for name, change in CASES.items():
            open(path, "wb").write(patched(good, change))
            if run(path, mapfile) == 0:
                failures.append(name)
        open(path, "wb").write(good)
        if run(path, mapfile) != 0:
            failures.append("the good image was refused")
    for failure in failures:
        print(f"check-image self-test: not refused: {failure}")
    if not failures:
        print("check-image self-test: every faulty image refused, the good one accepted")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
