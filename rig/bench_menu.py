"""What the pop-up menu sends over OVMF's serial terminal (VT-UTF8), key by key: for the first
draw and after each key, the bytes the serial port received and the serial terminal's screen
before and after (rebuilt by pyte), as JSON in the format of the simulator's menu-bytes tool;
scripts/menu-bytes.py sets them against the minimum.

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
        steps = []

        def step(key, data):
            before, attr = grid(screen), attribute(screen.cursor.attrs)
            stream.feed(data)
            steps.append({"key": key, "bytes": len(data), "attribute": attr, "before": before, "after": grid(screen)})

        step("first draw", raw[start:])
        for key in keys:
            sent = len(m.serial_output())
            m.press(key)
            m.settle()
            step(key, m.serial_output()[sent:])
        m.press("esc", wait=False)
        m.wait_exit(60)
        return steps
    finally:
        m.stop()


if __name__ == "__main__":
    with open(sys.argv[1]) as f:
        description = json.load(f)
    print(json.dumps(measure(description, [k for k in sys.argv[2].split(",") if k])))
