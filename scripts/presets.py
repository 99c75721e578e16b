#!/usr/bin/env python3
"""The firmware image presets of CMakePresets.json: every visible configure preset that inherits,
directly or through others, from the hidden preset "image" (one per architecture; each builds
into build/NAME). A new architecture's preset that inherits "image" is released and checked for
reproducible builds without further changes. Prints their names, one a line. Also copies the
source tree, for the checks that build it apart."""
import json
import os
import shutil
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
BASE = "image"
# What is not source: builds, releases, the repository itself, caches.
NOT_SOURCE = shutil.ignore_patterns("build", "build-*", "release", ".git", "__pycache__", "*.pyc")


def copy_source(destination, root=ROOT):
    """Copies the source tree, without builds and the repository, into destination."""
    shutil.copytree(root, destination, ignore=NOT_SOURCE, symlinks=True)


def image_presets(root=ROOT):
    with open(os.path.join(root, "CMakePresets.json")) as f:
        presets = {p["name"]: p for p in json.load(f).get("configurePresets", [])}

    def inherits_base(name, seen=()):
        parents = presets.get(name, {}).get("inherits", [])
        parents = [parents] if isinstance(parents, str) else parents
        return any(p == BASE or (p not in seen and inherits_base(p, seen + (name,))) for p in parents)

    return [name for name, p in presets.items() if not p.get("hidden") and inherits_base(name)]


if __name__ == "__main__":
    names = image_presets()
    if not names:
        sys.exit("no image presets in CMakePresets.json")
    print("\n".join(names))
