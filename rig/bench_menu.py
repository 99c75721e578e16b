"""What the pop-up menu sends over OVMF's serial terminal (VT-UTF8), key by key: for the first
draw and after each key, the bytes the serial port received and the serial terminal's screen
before and after (rebuilt by pyte), as JSON in the format of the simulator's menu-bytes tool;
and the fewest bytes that turn one screen into the other, which scripts/menu-bytes.py sets
them against.

The minimum of a step is computed from the screens before and after it: the cells that changed
(character or attribute; a wide character and its second cell together) written along each row,
a cursor move (ESC [ row ; col H) to the first of a row, and between two changed stretches of a
row whichever is cheaper: a cursor move over the unchanged cells between them, or those cells
themselves; an attribute change (14 bytes) only where the attribute differs from the one before
(the terminal's attribute when the step starts); characters in UTF-8.

    bench_menu.py SCENARIO.json KEY,KEY,...     (keys as QMP qcodes: down, up, right, tab, ...)
"""

import json
import sys

import pyte

import harness as H
import scenario as S
from machine import _PYTE_COLOURS

# The console's reset ends with the mode sequence and a clear; the menu's first draw follows.
RESET_TAIL = b"\x1b[=3h\x1b[2J\x1b[01;01H"


def attribute(char):
    """The UEFI text attribute of a pyte character (or cursor attributes)."""
    fg = _PYTE_COLOURS.get(char.fg, 7) + (8 if char.bold else 0)
    bg = _PYTE_COLOURS.get(char.bg, 0)
    return (bg << 4 | fg) if not char.reverse else (fg << 4 | bg)


def grid(screen):
    """Rows of [character, attribute]; the second cell of a wide character has character 0."""
    return [[[ord(screen.buffer[r][c].data[0]) if screen.buffer[r][c].data else 0, attribute(screen.buffer[r][c])]
             for c in range(screen.columns)] for r in range(screen.lines)]


ATTRIBUTE_BYTES = 14


def cursor_bytes(column, row):
    return 4 + max(2, len(str(row + 1))) + max(2, len(str(column + 1)))


def char_bytes(char):
    return len(chr(char).encode("utf-8", "surrogatepass")) if char else 0


def minimum(step):
    """The fewest bytes the cells that changed in a step need (see the module's docstring)."""
    before, after, attribute = step["before"], step["after"], step["attribute"]

    def recolour(attr, current):
        return ATTRIBUTE_BYTES if attr != current else 0

    total = 0
    for r, (old, new) in enumerate(zip(before, after)):
        changed = [a != b for a, b in zip(old, new)]
        # A wide character and its second cell go together.
        for c in range(1, len(new)):
            if new[c][0] == 0 and (changed[c] or changed[c - 1]):
                changed[c] = changed[c - 1] = True
        written = None  # the column after the last cell written in this row
        for c, (char, attr) in enumerate(new):
            if not changed[c] or char == 0:
                continue
            crossing, crossed = cursor_bytes(c, r), attribute
            if written is not None:
                through, current = 0, attribute
                for gap_char, gap_attr in new[written:c]:
                    if gap_char:
                        through += recolour(gap_attr, current) + char_bytes(gap_char)
                        current = gap_attr
                # Both ways end with this cell's attribute set: compare them with it.
                if through + recolour(attr, current) < crossing + recolour(attr, attribute):
                    crossing, crossed = through, current
            total += crossing + recolour(attr, crossed) + char_bytes(char)
            attribute = attr
            written = c + 1
    return total


def key_step(m, key):
    """Presses a key in a running menu; the step as measure() gives it."""
    m.serial_lines()  # the serial screen up to date
    step = {"key": key, "attribute": attribute(m.screen.cursor.attrs), "before": grid(m.screen)}
    sent = len(m.serial_output())
    m.press(key)
    m.settle()
    m.serial_lines()
    step.update(bytes=len(m.serial_output()) - sent, after=grid(m.screen))
    return step


def measure(scenario, keys):
    m = H.boot([S.LOAD_DRIVER, S.LOAD_PLATFORM, S.LOAD_DRIVER], scenario)
    try:
        H.wait_menu(m)
        m.settle()
        raw = m.serial_output()
        start = raw.rfind(RESET_TAIL)
        if start < 0:
            raise H.RigError("no console reset before the menu on the serial line")
        start += len(RESET_TAIL)
        screen = pyte.Screen(m.screen.columns, m.screen.lines)
        stream = pyte.ByteStream(screen)
        stream.feed(raw[:start])
        before, attr = grid(screen), attribute(screen.cursor.attrs)
        stream.feed(raw[start:])
        steps = [{"key": "first draw", "bytes": len(raw) - start, "attribute": attr, "before": before,
                  "after": grid(screen)}]
        for key in keys:
            steps.append(key_step(m, key))
        m.press("esc", wait=False)
        m.wait_exit(60)
        return steps
    finally:
        m.stop()


if __name__ == "__main__":
    with open(sys.argv[1]) as f:
        description = json.load(f)
    print(json.dumps(measure(description, [k for k in sys.argv[2].split(",") if k])))
