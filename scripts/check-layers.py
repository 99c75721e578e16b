#!/usr/bin/env python3
"""Checks every #include "..." of the C and C++ sources against the layer table in README.md.

The table (under "### Layers") names, for each top-level folder, the folders its files may
include; a folder may always include its own files, and an include without a folder names a
file of the including file's own folder. Exits 1 and names each include that breaks the
table, and each folder with sources that the table does not list.
"""
import os
import re
import subprocess
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
SOURCE_SUFFIXES = (".c", ".cpp", ".h")
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.MULTILINE)
ROW = re.compile(r"^\|\s*`([^`/]+)/`\s*\|(.*)\|\s*$")


def read_table(readme):
    """{folder: set of folders it may include} from the table under the Layers heading."""
    table = {}
    in_section = False
    with open(readme, encoding="utf-8") as text:
        for line in text:
            if line.startswith("#"):
                in_section = line.strip().lower() == "### layers"
                continue
            match = ROW.match(line.strip()) if in_section else None
            if match:
                allowed = set(re.findall(r"`([^`/]+)/`", match.group(2)))
                table[match.group(1)] = allowed | {match.group(1)}
    return table


def source_files():
    """Tracked files and untracked ones git does not ignore; every file below ROOT without git."""
    try:
        listed = subprocess.run(["git", "ls-files", "--cached", "--others", "--exclude-standard"],
                                cwd=ROOT, capture_output=True, text=True, check=True).stdout.split("\n")
    except (OSError, subprocess.CalledProcessError):
        listed = []
        for folder, dirs, files in os.walk(ROOT):
            dirs[:] = [d for d in dirs if not d.startswith(".") and d != "build"]
            listed += [os.path.relpath(os.path.join(folder, f), ROOT) for f in files]
    return sorted(p for p in listed if p.endswith(SOURCE_SUFFIXES) and "/" in p and os.path.isfile(os.path.join(ROOT, p)))


def main():
    table = read_table(os.path.join(ROOT, "README.md"))
    if not table:
        print("check-layers: no layer table under \"### Layers\" in README.md")
        return 1
    faults = []
    unlisted = set()
    paths = source_files()
    for path in paths:
        folder = path.split("/")[0]
        if folder not in table:
            unlisted.add(folder)
            continue
        with open(os.path.join(ROOT, path), encoding="utf-8", errors="replace") as text:
            source = text.read()
        for match in INCLUDE.finditer(source):
            target = match.group(1).split("/")[0] if "/" in match.group(1) else folder
            if target not in table[folder]:
                line = source.count("\n", 0, match.start()) + 1
                faults.append(f"{path}:{line}: {folder}/ may not include {match.group(1)}")
    for folder in sorted(unlisted):
        faults.append(f"{folder}/: holds sources but has no row in the layer table of README.md")
    for fault in faults:
        print(fault)
    if faults:
        return 1
    print(f"check-layers: the includes of {len(paths)} files follow the layer table")
    return 0


if __name__ == "__main__":
    sys.exit(main())
