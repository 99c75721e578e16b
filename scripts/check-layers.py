#!/usr/bin/env python3
"""Checks every #include "..." of the C and C++ sources against the layer table in README.md,
and that the driver's folders hold only what the image runs.

The table (under "### Layers") names, for each top-level folder, the folders its files may
include; a folder may always include its own files, and an include without a folder names a
file of the including file's own folder. Exits 1 and names each include that breaks the
table, and each folder with sources that the table does not list.

The driver's folders are those whose sources CMakeLists.txt globs into DRIVER_SOURCES. Each of
their headers must be included by a driver source other than its own .cpp or declare what the
image runs, and each function or extern variable a driver header declares must be reachable from the image's entry point (or
from the block routines the compiler calls by name): the check follows, name by name, which
definitions each definition's body and initialiser name. Code only tests use belongs with the
tests; code nothing uses goes.
"""
import os
import re
import subprocess
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
SOURCE_SUFFIXES = (".c", ".cpp", ".h")
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.MULTILINE)
ROW = re.compile(r"^\|\s*`([^`/]+)/`\s*\|(.*)\|\s*$")
# What the firmware and the compiler call by name.
IMAGE_ROOTS = ("_ModuleEntryPoint", "memset", "memcpy", "memmove", "memcmp")
KEYWORDS = {"if", "for", "while", "switch", "return", "sizeof", "static_assert", "alignas", "alignof", "decltype",
            "offsetof", "noexcept", "operator", "const", "constexpr", "static", "extern", "inline", "VOID", "EFIAPI"}
NAMESPACE_OPEN = re.compile(r'(?:\bnamespace\b[\w\s:]*|\bextern\s+""\s*)$')
TOKEN = re.compile(r"[{};]|[A-Za-z_]\w*")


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


def driver_folders():
    """The folders CMakeLists.txt globs into the driver's sources."""
    with open(os.path.join(ROOT, "CMakeLists.txt"), encoding="utf-8") as text:
        block = re.search(r"file\(GLOB DRIVER_SOURCES[^)]*\)", text.read())
    return re.findall(r"\$\{CMAKE_SOURCE_DIR\}/(\w+)/\*\.cpp", block.group(0)) if block else []


def strip(source):
    """The source without comments, literals and preprocessor lines; line breaks are kept."""
    out = []
    i, n, line_start = 0, len(source), True
    while i < n:
        c = source[i]
        if line_start and c == "#":
            while i < n and source[i] != "\n":
                i += 2 if source[i] == "\\" else 1
            continue
        if source.startswith("//", i):
            while i < n and source[i] != "\n":
                i += 1
            continue
        if source.startswith("/*", i):
            end = source.find("*/", i + 2)
            end = n if end < 0 else end + 2
            out.append("\n" * source.count("\n", i, end))
            i = end
            continue
        if c in "\"'":
            j = i + 1
            while j < n and source[j] != c:
                j += 2 if source[j] == "\\" else 1
            out.append(c + c)
            i = j + 1
            continue
        line_start = c == "\n" or (line_start and c.isspace())
        out.append(c)
        i += 1
    return "".join(out)


def definitions(text):
    """Walks one stripped source: yields (name, owner, declares) for each identifier, owner being
    the name the namespace-scope declaration around it defines (None outside one) and declares
    whether the identifier is that defined name itself."""
    stack = []  # one entry per open brace: whether it is a namespace's (or extern "C"'s)
    start, owner = 0, None
    for match in TOKEN.finditer(text):
        token = match.group(0)
        at_namespace = all(stack)
        if token == "{":
            is_namespace = at_namespace and bool(NAMESPACE_OPEN.search(text[start:match.start()].strip()))
            stack.append(is_namespace)
            if is_namespace:
                start, owner = match.end(), None
        elif token == "}":
            if stack:
                stack.pop()
            # A body ends its definition; an initialiser goes on to its ';'.
            if all(stack) and not text[match.end():].lstrip().startswith((";", ",", ")", "(", ".")):
                start, owner = match.end(), None
        elif token == ";":
            if at_namespace:
                start, owner = match.end(), None
        elif token not in KEYWORDS:
            before = text[start:match.start()]
            after = text[match.end():].lstrip()[:1]
            declares = (at_namespace and owner is None and "(" not in before and "=" not in before
                        and after in ("(", "[", "=", ";", "{", ",")
                        and not re.match(r"\s*(typedef|using|return)\b", before))
            if declares:
                owner = token
            yield token, owner, declares, at_namespace, before, after


def declared(text):
    """The functions and extern variables a header declares at namespace scope."""
    names = []
    for name, _, declares, at_namespace, before, after in definitions(text):
        head = before.strip()
        if (declares and not re.match(r"(template|struct|union|enum|class)\b", head)
                and (after == "(" or (head.startswith("extern") and after in (";", "[")))):
            names.append(name)
    return names


def unused_in_driver(paths):
    """Faults for the driver's headers no other driver source includes, and for what they declare
    that nothing the image runs reaches."""
    folders = set(driver_folders())
    files = [p for p in paths if p.split("/")[0] in folders]
    texts = {}
    includes = {}
    for path in files:
        with open(os.path.join(ROOT, path), encoding="utf-8", errors="replace") as source:
            raw = source.read()
        texts[path] = strip(raw)
        for match in INCLUDE.finditer(raw):
            target = match.group(1) if "/" in match.group(1) else path.split("/")[0] + "/" + match.group(1)
            includes.setdefault(target, set()).add(path)
    uses = {}
    for text in texts.values():
        for name, owner, declares, *_ in definitions(text):
            if owner is not None and not declares:
                uses.setdefault(owner, set()).add(name)
    reached, todo = set(), list(IMAGE_ROOTS)
    while todo:
        name = todo.pop()
        if name not in reached:
            reached.add(name)
            todo.extend(uses.get(name, ()))
    faults = []
    for path in (p for p in files if p.endswith(".h")):
        names = declared(texts[path])
        if not includes.get(path, set()) - {path[:-2] + ".cpp"} and not reached.intersection(names):
            faults.append(f"{path}: no driver source but its own includes it")
        for name in names:
            if name not in reached:
                faults.append(f"{path}: {name} is declared for the driver, but nothing the image runs uses it")
    return faults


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
    faults += unused_in_driver(paths)
    for fault in faults:
        print(fault)
    if faults:
        return 1
    print(f"check-layers: the includes of {len(paths)} files follow the layer table; "
          "the image uses every driver header and what they declare")
    return 0


if __name__ == "__main__":
    sys.exit(main())
