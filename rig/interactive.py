"""Boots OVMF IA32 (or, with --arch, OVMF X64 or AAVMF) with the boot menu driver and the
sample platform for a person at this terminal (the serial console, switched to VT-UTF8), or in a
QEMU window with --window. ./run builds the images and starts this.

  ./run                  the pop-up menu (Esc leaves it and powers the machine off)
  ./run --arch x64       the same in OVMF X64 (--arch aa64: AAVMF, AArch64)
  ./run --page           the Boot Priority Order page in the firmware's browser:
                         '+', '-', Shift+1, Del, Enter on a row; F9, F10 saves; Esc leaves
  ./run --lang fr-FR     French texts (also ja-JP, ko-KR)
  ./run --vars FILE      keep the variable store in FILE (created when missing), so a second
                         run sees what the first saved
  ./run --scenario NAME  another platform: rig/scenarios/NAME.json instead of the sample
  ./run --sim            the pop-up menu in the simulated firmware (build/host/bootmenu-sim
                         --interactive; the options after --sim go to it)
  ./run --installed      the product as a person meets it: OVMF as it ships with the boot
                         menu installed from the shell (rig/installed.py; its own options:
                         --vars FILE, --window, --key F1..F12)

The menu needs a terminal of at least 80 x 25 characters. The page is drawn in the firmware's
100 x 31 text mode when the terminal holds it, else in 80 x 25; a smaller terminal is refused
before anything starts. The shell's script loads the driver (resident) and the platform, then
starts the driver again for the menu, or fires the setup trigger and opens the page; nothing
needs typing at the shell. Each run also sets BootNext to the shell's option, so a second run
with the same --vars store reaches the shell, whatever the first one saved. The firmware's own
boot log is held back until the menu (or the page) waits for its first key; --log shows it as
it comes. A boot from the menu says what it booted and how that ended, and the menu comes back
after a key or five seconds. Keys from xterm, tmux or the Linux console are rewritten into the
sequences the firmware's serial terminal reads, and the others dropped (terminal.py; the
README's key table). The terminal's cursor is hidden while the firmware's screen is shown.
Ctrl+] ends QEMU at once.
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
import machine as M  # noqa: E402
import scenario as S  # noqa: E402
from machine import Machine  # noqa: E402
from terminal import KeyTranslator, restore_sequence  # noqa: E402


# The smallest terminal each screen is drawn right in, and the firmware's text modes (the shell
# leaves 100 x 31; the menu draws in 80 x 25, where the console's reset puts it).
MENU_SIZE = (80, 25)
PAGE_MODES = [(100, 31), (80, 25)]


def firmware_mode(page, columns, rows):
    """The text mode (columns, rows) to run in on a terminal of that size; None when it is too
    small for the screen asked for."""
    modes = PAGE_MODES if page else [MENU_SIZE]
    return next(((c, r) for c, r in modes if columns >= c and rows >= r), None)


def too_small(page, firmware, columns, rows):
    what = "the Boot Priority Order page" if page else "the pop-up menu"
    return ("./run: %s in %s needs a terminal of at least %d x %d characters; this one is %d x %d. "
            "Make it larger (or use --window) and start again.\n" % ((what, firmware) + MENU_SIZE + (columns, rows)))


def steps(page, mode):
    """The shell's script for the menu or the page. The driver's menu instance and the power-off
    come from the platform, which prints nothing, where the shell's load and reset commands
    would leave their lines ("Image ... loaded", "Reset with ...") on the terminal."""
    start = [S.LOAD_DRIVER, S.LOAD_PLATFORM, S.ctl("boot-next-current")]
    if page:
        run = ["mode %d %d" % mode, S.ctl("setup-trigger"), S.ctl("page")]
    else:
        run = [S.ctl("demo"), S.ctl("start \\BootMenu.efi")]
    return start + run + [S.ctl("power-off")]


# The firmware's terminal sends nothing for EnableCursor: the terminal's own cursor would stand
# wherever the firmware last wrote, inside the menu's frame. Hidden while its screen is shown;
# restore_sequence shows it again.
HIDE_CURSOR = b"\x1b[?25l"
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
    parser = argparse.ArgumentParser(prog="./run", description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--arch", choices=sorted(M.FIRMWARE), default=os.environ.get("RIG_ARCH", "ia32"),
                        help="the firmware: ia32 (OVMF IA32, the default), x64 (OVMF X64) or aa64 (AAVMF)")
    parser.add_argument("--page", action="store_true", help="open the Boot Priority Order page instead of the menu")
    parser.add_argument("--lang", help="PlatformLang for this run (default en-US)")
    parser.add_argument("--scenario", default="sample", help="scenario file in rig/scenarios (default sample)")
    parser.add_argument("--vars", help="variable store file to keep between runs")
    parser.add_argument("--window", action="store_true", help="show QEMU's window (needs a display)")
    parser.add_argument("--log", action="store_true", help="show the firmware's boot log instead of holding it back")
    parser.add_argument("--sim", action="store_true",
                        help="the menu in the simulated firmware instead; what follows goes to bootmenu-sim")
    parser.add_argument("--installed", action="store_true",
                        help="the product installed on OVMF as it ships (rig/installed.py); what follows goes to it")
    if "--sim" in sys.argv[1:]:  # the rest goes to the simulator (./run does the same)
        rest = sys.argv[sys.argv.index("--sim") + 1:]
        os.execv(os.path.join(H.REPO, "build", "host", "bootmenu-sim"), ["bootmenu-sim", "--interactive"] + rest)
    if "--installed" in sys.argv[1:]:  # the rest goes to the installed product's runner (./run does the same)
        rest = sys.argv[sys.argv.index("--installed") + 1:]
        os.execv(sys.executable, [sys.executable, os.path.join(H.REPO, "rig", "installed.py")] + rest)
    args = parser.parse_args()
    os.environ["RIG_ARCH"] = args.arch

    interactive = sys.stdin.isatty()
    mode = PAGE_MODES[0]
    if interactive and not args.window:
        columns, rows = os.get_terminal_size(sys.stdout.fileno())
        mode = firmware_mode(args.page, columns, rows)
        if mode is None:
            os.write(sys.stderr.fileno(), too_small(args.page, M.FIRMWARE[args.arch]["name"], columns, rows).encode())
            sys.exit(2)

    description = S.load(args.scenario)
    if args.lang:
        description = S.with_changes(description, variables={"PlatformLang": args.lang})
    files = {name: H.image(name) for name in H.IMAGES}
    files["RigScenario.bin"] = S.build(description)
    files["startup.nsh"] = S.startup_script(steps(args.page, mode), power_off=False)
    workdir = tempfile.mkdtemp(prefix="rig-run-")
    vars_path = os.path.abspath(args.vars) if args.vars else None
    machine = Machine(files, vars_path=vars_path, workdir=workdir)
    if args.window and os.environ.get("DISPLAY"):
        machine.display = "gtk"

    saved = termios.tcgetattr(sys.stdin) if interactive else None
    keys = KeyTranslator()
    held = not args.log
    try:
        if held:
            os.write(sys.stdout.fileno(), b"Starting %s with the driver and the %s platform; --log shows its log\r\n"
                     % (machine.firmware["name"].encode(), args.scenario.encode()))
        machine.start()
        if interactive:
            tty.setraw(sys.stdin)
        skipped = False
        up = False  # the menu or the page is shown
        shown = 0
        give_up = time.monotonic() + 120  # then the log shows what went wrong
        while machine.proc.poll() is None:
            ready, _, _ = select.select([sys.stdin] if interactive else [], [], [], 0.05)
            raw = machine.serial_output()
            if not up:
                start = screen_start(raw, machine.markers())
                if start is None and time.monotonic() > give_up:
                    start = 0
                if start is not None:
                    up = True
                    os.write(sys.stdout.fileno(), HIDE_CURSOR + (b"\x1b[2J\x1b[H" if held else b""))
                    if held:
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
