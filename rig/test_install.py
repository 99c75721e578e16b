"""The product on the firmware as it ships, installed by the shell's installer (no rig platform,
no startup script of the rig's for the boots after the install): the variables it writes (read
back from the VM's variable store, and the same bytes from install-linux.sh), a boot with the
hot key held down that shows the pop-up menu with the firmware's own options, Esc that lets the
firmware boot on to its normal option, and the uninstall that leaves the variable store as it
was before the install. Two boots per architecture."""

import codecs
import os
import re
import shutil
import subprocess
import time
import unittest
import uuid

import pyte

import disk
import harness as H
import installed
import machine as M
import varstore
from machine import Machine, RigError

GLOBAL = uuid.UUID("8be4df61-93ca-11d2-aa0d-00e098032b8c")
ADAPTER = uuid.UUID("ed12a0b2-bd20-4536-a014-9b57e4e4e6dd")
# The adapter's group names in English (PlatformLang "en"): a firmware option of a disk, an
# optical drive, USB or the network shows under one of them.
GROUPS = ("Hard Disks: ", "Optical Drives: ", "USB: ", "Network: ")
SHELL = "EFI Internal Shell"  # a firmware file: in no group
# OVMF and AAVMF wait this long for a key before they boot (QEMU's boot menu wait, in ms); their
# own default is no wait at all.
BOOT_MENU_WAIT = "-boot", "menu=on,splash-time=3000"
# What the firmware writes on its own at a boot: the monotonic count, the wait (QEMU's, above), the
# consoles it found, the memory its boots used (AAVMF) and its cache of where a partition's
# short-form path led (HDDP, written for any such boot option).
FIRMWARE_OWN = {"MTC", "Timeout", "ConIn", "ConOut", "ErrOut", "MemoryTypeInformation", "HDDP"}


def lasting(variables):
    return {k: v for k, v in variables.items() if k[0] not in FIRMWARE_OWN}


def menu_rows(variables):
    """The descriptions of the options in BootOrder that a boot menu lists: active, not hidden, of
    the boot category."""
    order = variables[("BootOrder", GLOBAL)][1]
    rows = []
    for i in range(0, len(order), 2):
        option = variables.get(("Boot%04X" % int.from_bytes(order[i:i + 2], "little"), GLOBAL))
        if option is None:
            continue
        attributes = int.from_bytes(option[1][:4], "little")
        if attributes & 0x1 and not attributes & 0x8 and not attributes & 0x1F00:
            text = option[1][6:].decode("utf-16-le", errors="replace")
            rows.append(text[:text.index("\0")].strip())
    return rows


class FirmwareScreen:
    """The serial terminal as the shipped firmware drives it, rebuilt by pyte: UTF-8, or a PC-ANSI
    terminal's code page 437 bytes (box drawing)."""

    def __init__(self, machine):
        self.machine = machine
        self.screen = pyte.Screen(100, 31)
        self.stream = pyte.Stream(self.screen)
        self.decoder = codecs.getincrementaldecoder("utf-8")()
        self.fed = 0

    def text(self):
        raw = self.machine.serial_output()
        try:
            text = self.decoder.decode(raw[self.fed:])
        except UnicodeDecodeError:  # not UTF-8: a PC-ANSI terminal, from the start
            self.decoder = codecs.getincrementaldecoder("cp437")()
            self.screen.reset()
            text = self.decoder.decode(raw)
        self.stream.feed(text)
        self.fed = len(raw)
        return "\n".join(self.screen.display)

    def wait(self, predicate, what, timeout=60):
        deadline = time.monotonic() + timeout
        while not predicate(self.text()):
            if self.machine.proc.poll() is not None or time.monotonic() > deadline:
                raise RigError("timed out waiting for %s; screen:\n%s" % (what, self.text()))
            time.sleep(0.1)
        return self.text()


class ShellInstallTest(H.MachineTestCase):
    def machine(self, name, **options):
        workdir = os.path.join(self.dir, name)
        os.makedirs(workdir)
        machine = Machine({}, workdir=workdir, **options)
        self.machines.append(machine)
        return machine

    def wait_serial(self, machine, pattern, after=0, timeout=60):
        """Waits for a regex on the serial output (from byte `after` on); returns the match."""
        deadline = time.monotonic() + timeout
        while True:
            m = re.compile(pattern).search(machine.raw_text(), after)
            if m:
                return m
            if machine.proc.poll() is not None or time.monotonic() > deadline:
                raise RigError("timed out waiting for %r; serial:\n%s" % (pattern, machine.raw_text()[-3000:]))
            time.sleep(0.1)

    def linux_install_over(self, before, disk_path):
        """What install-linux.sh writes over a folder holding the variables of `before`."""
        efivars = os.path.join(self.dir, "efivars")
        esp = os.path.join(self.dir, "linux-esp")
        os.makedirs(efivars)
        os.makedirs(esp)
        for (name, guid), (attributes, data) in before.items():
            with open(os.path.join(efivars, "%s-%s" % (name, guid)), "wb") as f:
                f.write(attributes.to_bytes(4, "little") + data)
        subprocess.run([os.path.join(installed.INSTALL, "install-linux.sh"), "--efivars", efivars, "--esp", esp,
                        "--disk", disk_path, "--part", "1", "--arch", M.arch(), "--images", H.build_dir()],
                       check=True, capture_output=True)
        result = {}
        for entry in os.listdir(efivars):
            name, guid = entry.split("-", 1)
            with open(os.path.join(efivars, entry), "rb") as f:
                raw = f.read()
            result[(name, uuid.UUID(guid))] = (int.from_bytes(raw[:4], "little"), raw[4:])
        return result

    def test_shell_install_hot_key_menu_and_uninstall(self):
        disk_path = installed.release_disk(os.path.join(self.dir, "disk.img"))
        vars_path = os.path.join(self.dir, "vars.fd")
        before_path = os.path.join(self.dir, "before.fd")

        # Boot 1: the shell runs the installer; the store as the firmware made it is kept first.
        install = self.machine("install", vars_path=vars_path, disk=disk_path)
        install.start()
        install.wait_raw("startup.nsh", 60)
        shutil.copyfile(vars_path, before_path)
        install.write_serial(" ")
        self.assertEqual(install.wait_exit(60), 0)
        wrote = re.search(r"BootMenu: installed Driver(\w{4}) Driver(\w{4}) Boot(\w{4}) Key(\w{4})",
                              install.raw_text())
        self.assertIsNotNone(wrote, install.raw_text()[-2000:])
        driver, adapter, boot, key = wrote.groups()
        before, after = varstore.variables(before_path), varstore.variables(vars_path)
        added = {k: v for k, v in after.items() if before.get(k) != v}
        self.assertEqual(sorted(name for name, _ in added),
                         sorted(["Boot" + boot, "Driver" + driver, "Driver" + adapter, "DriverOrder", "Key" + key,
                                 "InstalledDriverOptions", "LauncherBootOption", "LauncherHotKey"]))
        self.assertEqual(after[("BootOrder", GLOBAL)], before[("BootOrder", GLOBAL)])
        # install-linux.sh over the same store and disk writes the same variables, byte for byte.
        linux = self.linux_install_over(before, disk_path)
        self.assertEqual({k: v for k, v in linux.items() if before.get(k) != v}, added)
        self.assertEqual(linux[("BootOrder", GLOBAL)], before[("BootOrder", GLOBAL)])

        # Boot 2: no startup script. F12 held from power-on reaches the launcher's Key####.
        disk.remove(disk_path, "startup.nsh")
        menu = self.machine("menu", vars_path=vars_path, disk=disk_path, qemu_args=BOOT_MENU_WAIT)
        menu.start(press="f12")
        started = self.wait_serial(menu, r'BdsDxe: starting Boot%s "Boot Menu"' % boot)
        screen = FirmwareScreen(menu)
        rows = menu_rows(after)
        text = screen.wait(lambda t: "Boot Menu" in t and "App Menu" in t and all(row in t for row in rows),
                           "the pop-up menu with %s" % rows)
        self.assertEqual([row for row in rows if row != SHELL and not any(g + row in text for g in GROUPS)], [])
        self.assertIn(SHELL, rows)
        menu.key("esc")
        # The firmware boots on: its options in BootOrder, the shell at last.
        self.wait_serial(menu, r'BdsDxe: starting Boot\w{4} "%s"' % SHELL, started.end())
        self.wait_serial(menu, r"startup\.nsh", started.end())
        menu.write_serial(" ")
        self.wait_serial(menu, r"Shell> ", started.end())

        # The uninstall, typed at the shell's prompt.
        menu.write_serial("fs0:\r")
        menu.write_serial("cd \\%s\r" % installed.RELEASE)
        menu.write_serial("uninstall.nsh fs0:\r")
        self.wait_serial(menu, r"BootMenu: uninstalled", started.end())
        menu.write_serial("reset -s\r")
        self.assertEqual(menu.wait_exit(60), 0)
        now, then = lasting(varstore.variables(vars_path)), lasting(before)
        self.assertEqual({k: v for k, v in now.items() if then.get(k) != v}, {})
        self.assertEqual(now.keys(), then.keys())
        self.assertEqual(disk.listing(disk_path, "EFI/BootMenu"), [])


if __name__ == "__main__":
    unittest.main()
