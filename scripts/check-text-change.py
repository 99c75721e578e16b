#!/usr/bin/env python3
"""Checks that a built-in text is changed in one place: the source tree is copied into another
folder, one word of a text in hii/MenuTexts.h is changed there and nothing else, and the copy is
built: the IA32 image (every size and offset of the packed texts follows from the table, so it
builds as before) and the host image with the simulator, whose pop-up menu must then show the
new word. Usage: check-text-change.py"""
import os
import shutil
import subprocess
import sys
import tempfile

from presets import copy_source

TEXTS = os.path.join("hii", "MenuTexts.h")
# The en-US title of the Boot Menu panel, with one word changed.
OLD, NEW = 'u" Boot Menu ",', 'u" Boot Choice ",'
SHOWN = " Boot Choice "


def run(command, tree):
    done = subprocess.run(command, cwd=tree, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    if done.returncode != 0:
        sys.exit("check-text-change: %s failed:\n%s" % (" ".join(command), done.stdout[-4000:]))
    return done.stdout


def main():
    scratch = tempfile.mkdtemp(prefix="bootmenu-texts-")
    try:
        tree = os.path.join(scratch, "src")
        copy_source(tree)
        path = os.path.join(tree, TEXTS)
        with open(path, encoding="utf-8") as f:
            texts = f.read()
        if texts.count(OLD) != 1:
            sys.exit("check-text-change: %s holds %s %d times, not once" % (TEXTS, OLD, texts.count(OLD)))
        with open(path, "w", encoding="utf-8") as f:
            f.write(texts.replace(OLD, NEW))
        run(["cmake", "--preset", "ia32"], tree)
        run(["cmake", "--build", "--preset", "ia32", "--target", "BootMenu"], tree)
        image = os.path.getsize(os.path.join(tree, "build", "ia32", "BootMenu.efi"))
        run(["cmake", "--preset", "host", "-DBOOTMENU_SANITIZE=OFF"], tree)
        run(["cmake", "--build", "--preset", "host", "--target", "BootMenu", "bootmenu-sim"], tree)
        screen = run([os.path.join(tree, "build", "host", "bootmenu-sim"), "--screen"], tree)
        if SHOWN not in screen:
            sys.exit("check-text-change: the menu does not show %r after the change:\n%s" % (SHOWN, screen))
        print("check-text-change: %s changed in %s alone; the IA32 image builds (%d bytes) and the menu shows %r"
              % (OLD, TEXTS, image, SHOWN))
    finally:
        shutil.rmtree(scratch, ignore_errors=True)


if __name__ == "__main__":
    main()
