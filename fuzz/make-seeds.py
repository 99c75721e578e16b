#!/usr/bin/env python3
"""Writes the seed corpus of each fuzz target (fuzz/corpus/TARGET/) and the reproducers of the
faults the fuzzers found (fuzz/reproducers/TARGET/). Each input is spelled out in the
layout its target decodes (see the comment at the top of each fuzz/*_fuzz.cpp); run this again
after changing a decoder, and commit what it writes."""
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))


def u16(v):
    return struct.pack("<H", v)


def text(s):
    """Input.Text: a count byte, then one byte per printable ASCII character."""
    assert len(s) <= 30
    return bytes([len(s)]) + bytes(ord(c) - 0x20 for c in s)


# ---- platform (menu and setup_page) ----

ACTIVE, HIDDEN = 0x01, 0x08


def option(number, description, path=9, children=(), attributes=None, app=False, optional=None, file=None):
    out = b"\x00" + u16(number)  # a number of its own
    out += b"\x00" if attributes is None else bytes([248]) + struct.pack("<I", attributes)
    out += bytes([100]) + text(description)
    out += bytes([100])  # sizes as they are
    out += bytes([path]) + (text(file) if path == 2 else b"")
    out += b"\xff" if optional is None else bytes([0]) + u16(len(optional)) + optional
    if app:
        out += b"\x00"
    else:
        out += b"\x00" if not children else bytes([150 + len(children) - 1, len(children) - 1])
        for child in children:
            out += child
    return out


def nameless(number, children):
    """An option without a description holding Children: they show as rows of its level."""
    out = b"\x00" + u16(number) + b"\x00" + bytes([0])  # no description
    out += bytes([100, 9, 0xff])
    return out + bytes([150 + len(children) - 1, len(children) - 1]) + b"".join(children)


def nested(depth, number=0x200):
    """A group holding a device and, below it, the next group: Depth groups in all. Every option
    is written with its children byte, so the deepest device must stay above the decoder's
    depth limit."""
    children = [option(number + 1, "Device at %d" % depth)]
    if depth > 1:
        children.append(nested(depth - 1, number + 2))
    return option(number, "Group at %d" % depth, children=children)


def platform(boot, apps, boot_order=None, lang="en-US", console=None, hostile=b"\x00"):
    out = bytes([0 if len(boot) <= 12 else 200, len(boot)]) + b"".join(boot)
    out += bytes([0 if len(apps) <= 8 else 224, len(apps)]) + b"".join(apps)
    if boot_order is None:
        out += b"\x00"
    else:
        out += bytes([3, len(boot_order)]) + b"".join(b"\xff" + u16(n) for n in boot_order) + b"\xff"
    out += b"\x00\x00"  # no BootOrderDefault, no ProtectedBootOptions
    tags = ["en-US", "fr-FR", "ja-JP", "ko-KR", "en", "fr", "de-DE", "fr-FR;en-US", ""]
    out += bytes([36 + tags.index(lang)]) if lang is not None else b"\x00"
    out += bytes([console if console is not None else 255])
    return out + hostile


def many(count, first=1, default=(0, 0), group_every=0, nameless_every=0, apps=(), lang="en-US", hostile=b"\x00"):
    """The decoder's cheap path for many options: Count options numbered from First, shaped
    alike; BootOrderDefault by kind (1 reversed, 2 all but the first Cut, 3 rotated by Cut)."""
    kind, cut = default
    table = [255, 256, 300, 2047, 2048, 2049, 6826, 6827, 6828]  # the decoder's counts
    out = bytes([250]) + (bytes([table.index(count)]) if count in table else bytes([128]) + u16(count))
    out += u16(first) + bytes([group_every, nameless_every, 0, kind]) + u16(cut) + b"\x00"
    out += bytes([0 if len(apps) <= 8 else 224, len(apps)]) + b"".join(apps)
    tags = ["en-US", "fr-FR", "ja-JP", "ko-KR", "en", "fr", "de-DE", "fr-FR;en-US", ""]
    return out + bytes([36 + tags.index(lang), 255]) + hostile


def null_interfaces(bits):
    """The platform's hostile section: protocols installed with a NULL interface first."""
    return bytes([2, bits])


NULL_HII_DATABASE, NULL_BROWSER_KEY = 0x01, 0x80


def sample_platform(lang="en-US", order=True, hostile=b"\x00"):
    disks = [option(0x11, "Disk One"), option(0x12, "Disk Two"), option(0x13, "Disk Three")]
    boot = [
        option(0x10, "Hard Disks", children=disks),
        option(0x01, "DVD Drive"),
        option(0x02, "Network", children=[option(0x21, "PXE IPv4")]),
        option(0x03, "USB Stick", attributes=0),
        option(0x04, "EFI Shell", path=2, file="\\EFI\\Shell.efi"),
    ]
    apps = [option(0x30, "Setup Tool", app=True), option(0x31, "Diagnostics", app=True)]
    return platform(boot, apps, [0x10, 0x01, 0x02, 0x03, 0x04] if order else None, lang, hostile=hostile)


UP, DOWN, LEFT, RIGHT, HOME, END, PGUP, PGDN, TAB, ENTER = range(10)
ESC = 252


def letter(c):
    return 150 + ord(c) - ord("0")


def menu(plat, keys, boot_status=1):
    return plat + bytes([boot_status]) + bytes(keys)


# Page actions and keys.
P_UP, P_DOWN, P_MOVE, P_KEY, P_SEND, P_SAVE, P_RESTORE, P_DEFAULT, P_REFRESH, P_TRIGGER, P_CALL = 0, 1, 2, 3, 5, 6, 8, 9, 10, 11, 12
K_PLUS, K_MINUS, K_BANG, K_DEL, K_ENTER = range(5)
CHANGING, CHANGED, RETRIEVE = range(3)


def row(index):
    """A question: the question of the shown row Index."""
    return [0, index]


def child_count(position):
    return [100, position]


def callback(action, question, key, request=0, value_type=0):
    """A direct Callback: action, question, type, request, key, pointers given, no value bytes."""
    return [P_CALL, action] + question + [value_type, request, key, 0, 0]


def page(plat, user, actions):
    return plat + bytes(user if isinstance(user, (list, tuple)) else [user]) + bytes(actions)


ADMINISTRATOR, OTHER_ACCESS = 0, 1
F_NEXT, F_NEXT_NULL, F_SIZE_QUERY, F_SIZE_LIE, F_READ, F_READ_LIE = range(6)
E_ACCESS_DENIED, E_DEVICE_ERROR, E_NOT_FOUND = range(3)


def faulty_user(kind, faults, current=None):
    """A user of a standard kind (its records: a name record, then the access policy record)
    whose manager answers Faults, each (place, fault, error, lie), at its places of the walk."""
    out = [6, kind, 204 + current if current is not None else 0, len(faults)]
    for at, fault, error, lie in faults:
        out += [at, fault, error, lie]
    return out


def write(kind, target, name, data):
    folder = os.path.join(HERE, kind, target)
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, name), "wb") as f:
        f.write(data)


def main():
    # Menu.
    write("corpus", "menu", "sample-walk",
          menu(sample_platform(), [DOWN, RIGHT, DOWN, DOWN, LEFT, END, HOME, TAB, DOWN, TAB, letter("D"), UP]))
    write("corpus", "menu", "sample-boots",
          menu(sample_platform("fr-FR"), [DOWN, ENTER, TAB, ENTER, TAB, RIGHT, DOWN, ENTER], boot_status=2))
    devices = [option(0x100 + i, "Device %d" % i) for i in range(150)]
    tools = [option(0x400 + i, "Tool %d" % i, app=True) for i in range(40)]
    write("corpus", "menu", "many-options", menu(platform(devices, tools), [END, PGUP, DOWN, TAB, END, UP, HOME]))
    write("corpus", "menu", "deep-nesting",
          menu(platform([nested(40), option(0x01, "DVD Drive")], [option(0x30, "Setup Tool", app=True)]),
               [RIGHT, DOWN, RIGHT, DOWN, RIGHT, DOWN, RIGHT, END, LEFT, LEFT, HOME]))
    write("corpus", "menu", "japanese-no-order",
          menu(sample_platform("ja-JP", order=False), [PGDN, PGUP, END, RIGHT, TAB, END]))

    # Setup page, the current user an administrator.
    walk = [P_DOWN, P_KEY, K_PLUS, P_KEY, K_MINUS, P_KEY, K_BANG, P_KEY, K_ENTER, P_DOWN, P_KEY, K_ENTER,
            P_SAVE, P_RESTORE, P_DEFAULT, P_REFRESH, P_UP, P_KEY, K_PLUS, P_SAVE]
    write("corpus", "setup_page", "sample-edits-and-saves", page(sample_platform(), 1, walk))
    write("corpus", "setup_page", "sample-delete-french",
          page(sample_platform("fr-FR"), 1, [P_DOWN, P_DOWN, P_KEY, K_DEL, P_SAVE, P_KEY, K_DEL, P_KEY, K_DEL, P_SAVE]))
    write("corpus", "setup_page", "callbacks-normal-user",
          page(sample_platform(), 2, callback(RETRIEVE, child_count(0), K_ENTER, value_type=0x04) +
               callback(CHANGING, row(2), K_PLUS, request=2) + callback(CHANGING, row(0), K_ENTER) +
               [P_SEND] + row(1) + [K_MINUS, P_SAVE]))
    rows = [option(0x100 + i, "Device %d" % i, children=[option(0x300 + i, "Member %d" % i)] if i % 4 == 0 else ())
            for i in range(20)]
    write("corpus", "setup_page", "twenty-rows",
          page(platform(rows, [option(0x30, "Setup Tool", app=True)]), 1,
               [P_DOWN] * 19 + [P_KEY, K_PLUS, P_KEY, K_ENTER, P_UP, P_KEY, K_MINUS, P_SAVE]))
    write("corpus", "setup_page", "nested-groups",
          page(platform([nested(5), option(0x01, "DVD Drive")], [option(0x30, "Setup Tool", app=True)]), 1,
               [P_KEY, K_ENTER, P_DOWN, P_KEY, K_MINUS, P_SAVE, P_KEY, K_ENTER]))
    write("corpus", "setup_page", "sample-admin-callbacks",
          page(sample_platform(), 1, callback(CHANGING, row(1), K_PLUS) + callback(CHANGING, row(0), K_MINUS) +
               callback(CHANGED, row(0), K_BANG) + [P_SAVE, P_TRIGGER, P_REFRESH]))
    # A user manager that answers EFI_NOT_FOUND early (the end of the records: an administrator),
    # a store that refuses a write, and options without a row of their own.
    write("corpus", "setup_page", "user-faults-and-a-refusing-store",
          page(sample_platform(hostile=bytes([4, 1, 0])), faulty_user(ADMINISTRATOR, [(1, F_NEXT, E_NOT_FOUND, 0)]),
               [P_DOWN, P_KEY, K_PLUS, P_KEY, K_BANG, P_SAVE, P_DEFAULT, P_SAVE]))
    write("corpus", "setup_page", "a-nameless-group",
          page(platform([option(0x01, "DVD Drive"), nameless(0x02, [option(0x21, "Disk One"), option(0x22, "Disk Two")]),
                         option(0x03, "USB Stick")], [], [0x01, 0x02, 0x03]), 1,
               [P_DOWN, P_KEY, K_PLUS, P_DOWN, P_KEY, K_MINUS, P_DEFAULT, P_SAVE]))

    # What hostile platforms did to the page before it was mended: one unreadable record made a
    # user who may not administer setup an administrator (a move was saved); a browser key record
    # with a NULL interface was followed; 2,049 rows took question id 0x1000 twice, 6,828 rows
    # wrote a row over the page's own string 3; the 257th entry of BootOrderDefault ranked with the
    # unlisted options, and F9 put an unlisted option among the listed ones.
    write("reproducers", "setup_page", "unreadable-record-grants-setup",
          page(sample_platform(), faulty_user(OTHER_ACCESS, [(0, F_SIZE_QUERY, E_ACCESS_DENIED, 0)]),
               [P_DOWN, P_KEY, K_PLUS, P_SAVE]))
    write("reproducers", "setup_page", "browser-key-with-a-null-interface",
          page(sample_platform(hostile=null_interfaces(NULL_BROWSER_KEY)), 1, [P_DOWN, P_KEY, K_PLUS]))
    write("reproducers", "setup_page", "rows-past-the-child-count-ids", page(many(2049), 1, [P_SAVE]))
    write("reproducers", "setup_page", "rows-past-the-last-string-id", page(many(6828), 1, []))
    write("reproducers", "setup_page", "default-order-of-301", page(many(301, default=(2, 1)), 1, [P_DEFAULT]))
    write("reproducers", "menu", "hii-database-with-a-null-interface",
          menu(sample_platform(hostile=null_interfaces(NULL_HII_DATABASE)), [DOWN]))


if __name__ == "__main__":
    main()
