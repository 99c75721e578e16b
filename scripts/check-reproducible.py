#!/usr/bin/env python3
"""Checks that the images are reproducible: for every image preset (or the presets named), the
source tree is copied into another folder, of another name and length, and the preset is
configured and built there; every .efi image must come out byte for byte the same as the tree's
own build/PRESET image, and hold neither folder's path (as ASCII or UTF-16). Where the tree has
not built the preset, the copy is built in two such folders and the two builds are compared.
Usage: check-reproducible.py [PRESET...]"""
import os
import shutil
import subprocess
import sys
import tempfile

from presets import ROOT, copy_source, image_presets


def build(tree, preset):
    """Configures and builds the preset in a source tree; returns {image name: bytes}."""
    for command in (["cmake", "--preset", preset], ["cmake", "--build", "--preset", preset]):
        done = subprocess.run(command, cwd=tree, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        if done.returncode != 0:
            sys.exit("%s in %s failed:\n%s" % (" ".join(command), tree, done.stdout))
    return read_images(os.path.join(tree, "build", preset))


def read_images(folder):
    images = {}
    for name in sorted(os.listdir(folder)) if os.path.isdir(folder) else []:
        if name.endswith(".efi"):
            with open(os.path.join(folder, name), "rb") as f:
                images[name] = f.read()
    return images


def first_difference(a, b):
    for offset, (x, y) in enumerate(zip(a, b)):
        if x != y:
            return "first at byte %#x" % offset
    return "sizes %d and %d" % (len(a), len(b))


def check(preset, scratch):
    faults = []
    own = read_images(os.path.join(ROOT, "build", preset))
    trees = [os.path.join(scratch, "a", "src")] + ([] if own else [os.path.join(scratch, "second-build", "source-tree")])
    for tree in trees:
        copy_source(tree)
    fresh = build(trees[0], preset)
    if not fresh:
        return ["%s builds no .efi image" % preset]
    other, where = (own, "build/%s" % preset) if own else (build(trees[1], preset), "a second fresh build")
    if sorted(fresh) != sorted(other):
        faults.append("a fresh build gives %s, %s %s" % (sorted(fresh), where, sorted(other)))
    paths = [p for tree in trees + [ROOT] for p in (tree, os.path.join(tree, "build", preset))]
    for name, data in fresh.items():
        if name in other and other[name] != data:
            faults.append("%s of %s differs from a fresh build (%s)%s" % (name, where, first_difference(other[name], data),
                          ": rebuild it, or it was configured otherwise" if own else ""))
        for path in paths:
            if path.encode() in data or path.encode("utf-16-le") in data:
                faults.append("%s holds the build path %s" % (name, path))
    print("%s: %s: %s" % (preset, ", ".join("%s %d bytes" % (n, len(d)) for n, d in fresh.items()),
                          "reproducible" if not faults else "NOT reproducible"))
    return ["%s: %s" % (preset, fault) for fault in faults]


def main():
    presets = sys.argv[1:] or image_presets()
    faults = []
    for preset in presets:
        scratch = tempfile.mkdtemp(prefix="bootmenu-repro-%s-" % preset)
        try:
            faults += check(preset, scratch)
        finally:
            shutil.rmtree(scratch, ignore_errors=True)
    for fault in faults:
        print("FAULT: " + fault)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
