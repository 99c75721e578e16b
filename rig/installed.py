"""The product as a person meets it (./run --installed): OVMF (or, after RIG_ARCH, OVMF X64 or
AAVMF) as it ships, on a disk that carries the release folder, with the boot menu installed by
the shell's installer (install.nsh, one boot without a screen); then the firmware boots for the
person at this terminal, with no startup script and a five-second boot countdown:

  F12 during the countdown   the pop-up menu (the launcher's Key####); Esc there lets the
                             firmware boot on, to its shell at last
  Esc during the countdown   the firmware's front page: Device Manager, Boot Priority Order
  Ctrl+]                     ends QEMU at once ("reset -s" at the shell powers off)

Keys reach the firmware through the machine's keyboard (QEMU's), as a person's would, so the
firmware reads F12 and a lone Esc at once; the serial console shows the screens, its code page
437 box drawing turned into UTF-8 for this terminal.

  rig/installed.py [--vars FILE] [--window] [--key F1..F12]
"""

import argparse
import codecs
import os
import select
import shutil
import sys
import tempfile
import termios
import tty

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import disk  # noqa: E402
import harness as H  # noqa: E402
import machine as M  # noqa: E402
from machine import Machine, RigError  # noqa: E402
from terminal import KEYS, KeyTranslator, restore_sequence  # noqa: E402

PRODUCT_IMAGES = ("BootMenu.efi", "BootMenuAdapter.efi", "BootMenuLauncher.efi")
INSTALL = os.path.join(H.REPO, "install")
RELEASE = "BootMenu"  # the release's folder for this architecture, as a person copies it over
FIRMWARE_NAMES = {"ia32": "OVMF IA32", "x64": "OVMF X64", "aa64": "AAVMF"}


def release_disk(path, key="F12"):
    """A GPT disk whose ESP holds the release folder (the images, install.nsh, uninstall.nsh) and
    a startup.nsh that installs from it and powers off."""
    files = {RELEASE + "/" + name: H.image(name) for name in PRODUCT_IMAGES}
    for script in ("install.nsh", "uninstall.nsh"):
        files[RELEASE + "/" + script] = os.path.join(INSTALL, script)
    files["startup.nsh"] = "\r\n".join(["@echo -off", "fs0:", "cd \\" + RELEASE, "install.nsh fs0: " + key,
                                        "reset -s", ""])
    return disk.build(path, files)


# The firmware terminal's forms of the keys (terminal.KeyTranslator's output) as QEMU key chords.
_QCODES = {"Up": "up", "Down": "down", "Right": "right", "Left": "left", "Home": "home", "End": "end",
           "Insert": "insert", "Del": "delete", "Page Up": "pgup", "Page Down": "pgdn"}
_QCODES.update({"F%d" % n: "f%d" % n for n in range(1, 13)})
SEQUENCE_CHORDS = {firmware: (_QCODES[name],) for name, firmware, _ in KEYS if name in _QCODES}
BYTE_CHORDS = {b"\r": ("ret",), b"\t": ("tab",), b"\x08": ("backspace",), b"\x1b": ("esc",), b" ": ("spc",)}


def chords(firmware_keys):
    """The key chords for a run of the firmware terminal's key sequences."""
    out = []
    i = 0
    while i < len(firmware_keys):
        for sequence, chord in SEQUENCE_CHORDS.items():
            if firmware_keys.startswith(sequence, i):
                out.append(chord)
                i += len(sequence)
                break
        else:
            byte = firmware_keys[i:i + 1]
            char = byte.decode("latin-1")
            if byte in BYTE_CHORDS:
                out.append(BYTE_CHORDS[byte])
            elif char in Machine._CHAR_KEYS:
                out.append(Machine._CHAR_KEYS[char])
            elif char.isalnum() and char.isascii():
                out.append(("shift", char.lower()) if char.isupper() else (char,))
            i += 1
    return out


class SerialText:
    """The serial console's bytes for this terminal: UTF-8 as they come, or, once they are not
    UTF-8 (a PC-ANSI terminal), code page 437 turned into UTF-8."""

    def __init__(self):
        self.decoder = codecs.getincrementaldecoder("utf-8")()

    def feed(self, data):
        try:
            return self.decoder.decode(data).encode()
        except UnicodeDecodeError:
            self.decoder = codecs.getincrementaldecoder("cp437")()
            return self.decoder.decode(data).encode()


def install(workdir, vars_path, key):
    """The install boot: the shell runs install.nsh; returns the disk, its startup.nsh removed."""
    disk_path = release_disk(os.path.join(workdir, "disk.img"), key)
    machine = Machine({}, vars_path=vars_path, workdir=workdir, disk=disk_path)
    try:
        machine.start()
        machine.start_script()
        machine.wait_exit(60)
    finally:
        machine.stop()
    if "BootMenu: installed" not in machine.raw_text():
        raise RigError("the install failed; serial:\n" + machine.raw_text()[-2000:])
    disk.remove(disk_path, "startup.nsh")
    return disk_path


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--vars", help="variable store file to keep between runs")
    parser.add_argument("--window", action="store_true", help="show QEMU's window (needs a display)")
    parser.add_argument("--key", default="F12", help="the key that opens the menu (F1 to F12; default F12)")
    args = parser.parse_args()

    workdir = tempfile.mkdtemp(prefix="rig-installed-")
    vars_path = os.path.abspath(args.vars) if args.vars else os.path.join(workdir, "vars.fd")
    name = FIRMWARE_NAMES[M.arch()]
    out = sys.stdout.fileno()
    os.write(out, ("Installing the boot menu in %s from the firmware's shell (install.nsh fs0: %s)...\r\n"
                   % (name, args.key)).encode())
    interactive = sys.stdin.isatty()
    saved = termios.tcgetattr(sys.stdin) if interactive else None
    machine = None
    try:
        os.makedirs(os.path.join(workdir, "install"))
        disk_path = install(os.path.join(workdir, "install"), vars_path, args.key)
        os.write(out, ("Booting %s: %s during the countdown opens the pop-up menu (Esc leaves it, the firmware "
                       "boots on); Esc during the countdown opens the front page (Device Manager, Boot Priority "
                       "Order). Ctrl+] ends QEMU.\r\n" % (name, args.key)).encode())
        os.makedirs(os.path.join(workdir, "boot"))
        machine = Machine({}, vars_path=vars_path, workdir=os.path.join(workdir, "boot"), disk=disk_path,
                          qemu_args=["-boot", "menu=on,splash-time=5000"])
        if args.window and os.environ.get("DISPLAY"):
            machine.display = "gtk"
        machine.launch()
        if interactive:
            tty.setraw(sys.stdin)
        keys, text, shown = KeyTranslator(), SerialText(), 0
        while machine.proc.poll() is None:
            ready, _, _ = select.select([sys.stdin] if interactive else [], [], [], 0.05)
            raw = machine.serial_output()
            if len(raw) > shown:
                os.write(out, text.feed(bytes(raw[shown:])))
                shown = len(raw)
            if ready:
                data = os.read(sys.stdin.fileno(), 1024)
                if b"\x1d" in data:  # Ctrl+]
                    break
                pressed = keys.feed(data)
            else:
                pressed = keys.flush()  # nothing followed: a lone Esc
            for chord in chords(pressed):
                machine.key(*chord)
    finally:
        if saved is not None:
            termios.tcsetattr(sys.stdin, termios.TCSADRAIN, saved)
        if machine is not None:
            machine.stop()
            lines = machine.serial_lines()
            used = max([r + 1 for r, line in enumerate(lines) if line.strip()] or [1])
            os.write(out, restore_sequence(used))
        shutil.rmtree(workdir, ignore_errors=True)


if __name__ == "__main__":
    main()
