"""Boots OVMF IA32 (or, after RIG_ARCH, OVMF X64 or AAVMF) with the boot menu driver and the
sample platform for a person at this terminal (the serial console, switched to VT-UTF8), or in a
QEMU window with --window.

  rig/interactive.py              the pop-up menu (Esc leaves it and powers the machine off)
  rig/interactive.py --page       the Boot Priority Order page in the firmware's browser:
                                  '+', '-', Shift+1, Del, Enter on a row; F10 saves; Esc leaves
  rig/interactive.py --lang fr-FR French texts (also ja-JP, ko-KR)
  rig/interactive.py --vars FILE  keep the variable store in FILE (created when missing), so a
                                  second run sees what the first saved

The shell's script loads the driver (resident), the platform, and then starts the driver again
for the menu, or fires the setup trigger and opens the page; nothing needs typing at the shell.
The firmware's own boot log is held back until the menu (or the page) waits for its first key;
--log shows it as it comes. A boot from the menu says what it booted and how that ended, and
the menu comes back after a key or five seconds. Keys from xterm, tmux or the Linux console are
rewritten into the sequences the firmware's serial terminal reads (terminal.py; the README's
key table). Ctrl+] ends QEMU at once.
"""

import argparse
import os
import re
import select
import shutil
import sys
import tempfile
import termios
import time
import tty

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import harness as H  # noqa: E402
import scenario as S  # noqa: E402
from machine import Machine  # noqa: E402
from terminal import KeyTranslator, restore_sequence  # noqa: E402


WAITING = b"Starting OVMF IA32 with the driver and the sample platform; --log shows its log\r\n"
# A console clear, with the escape sequences right before it (its attributes).
CLEAR = re.compile(rb"(?:\x1b\[[0-9;=?]*[A-Za-z])*\x1b\[2J")


def screen_start(raw, markers):
    """Where the terminal's output starts once the menu or the page is up: at the console's last
    clear before its first key wait, which draws the whole screen. None while the firmware is
    still booting (no key wait since the platform started)."""
    ready = next((i for i, line in enumerate(markers) if line.startswith("RIG:platform-ready")), None)
    if ready is None or "RIG:key-wait" not in markers[ready:]:
        return None
    clears = [m.start() for m in CLEAR.finditer(raw)]
    return clears[-1] if clears else 0


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--page", action="store_true", help="open the Boot Priority Order page instead of the menu")
    parser.add_argument("--lang", help="PlatformLang for this run (default en-US)")
    parser.add_argument("--scenario", default="sample", help="scenario file in rig/scenarios (default sample)")
    parser.add_argument("--vars", help="variable store file to keep between runs")
    parser.add_argument("--window", action="store_true", help="show QEMU's window (needs a display)")
    parser.add_argument("--log", action="store_true", help="show the firmware's boot log instead of holding it back")
    args = parser.parse_args()

    description = S.load(args.scenario)
    if args.lang:
        description = S.with_changes(description, variables={"PlatformLang": args.lang})
    if args.page:
        steps = [S.LOAD_DRIVER, S.LOAD_PLATFORM, S.ctl("setup-trigger"), S.ctl("page")]
    else:
        steps = [S.LOAD_DRIVER, S.LOAD_PLATFORM, S.ctl("demo"), S.LOAD_DRIVER]
    files = {name: H.image(name) for name in H.IMAGES}
    files["RigScenario.bin"] = S.build(description)
    files["startup.nsh"] = S.startup_script(steps)
    workdir = tempfile.mkdtemp(prefix="rig-run-")
    vars_path = os.path.abspath(args.vars) if args.vars else None
    machine = Machine(files, vars_path=vars_path, workdir=workdir)
    if args.window and os.environ.get("DISPLAY"):
        machine.display = "gtk"

    interactive = sys.stdin.isatty()
    saved = termios.tcgetattr(sys.stdin) if interactive else None
    keys = KeyTranslator()
    try:
        machine.start()
        if interactive:
            tty.setraw(sys.stdin)
        skipped = False
        shown = 0
        held = not args.log
        give_up = time.monotonic() + 120  # then the log shows what went wrong
        if held:
            os.write(sys.stdout.fileno(), WAITING)
        while machine.proc.poll() is None:
            ready, _, _ = select.select([sys.stdin] if interactive else [], [], [], 0.05)
            raw = machine.serial_output()
            if held:
                start = screen_start(raw, machine.markers())
                if start is None and time.monotonic() > give_up:
                    start = 0
                if start is not None:
                    os.write(sys.stdout.fileno(), b"\x1b[2J\x1b[H")
                    shown, held = start, False
            if not held and len(raw) > shown:
                os.write(sys.stdout.fileno(), bytes(raw[shown:]))
                shown = len(raw)
            if not skipped and b"startup.nsh" in raw:
                machine.write_serial(b" ")  # starts the script without the countdown
                skipped = True
            if ready:
                data = os.read(sys.stdin.fileno(), 1024)
                if b"\x1d" in data:  # Ctrl+]
                    break
                machine.write_serial(keys.feed(data))
            elif keys.pending:
                machine.write_serial(keys.flush())  # nothing followed: a lone Esc
        if held:  # the firmware ended before anything waited for a key: its log says why
            os.write(sys.stdout.fileno(), bytes(machine.serial_output()))
    finally:
        if saved is not None:
            termios.tcsetattr(sys.stdin, termios.TCSADRAIN, saved)
        machine.stop()
        # The firmware's colours off, and the prompt below what it drew.
        lines = machine.serial_lines()
        used = max([r + 1 for r, line in enumerate(lines) if line.strip()] or [1])
        os.write(sys.stdout.fileno(), restore_sequence(used))
        shutil.rmtree(workdir, ignore_errors=True)


if __name__ == "__main__":
    main()
