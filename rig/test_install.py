"""The product on the firmware as it ships, installed by the shell's installer and then used as a
person would, with no rig platform and no startup script of the rig's after the install. Three
boots per architecture:

1. the install: the shell runs install.nsh; the variables it writes are read back from the VM's
   variable store, and install-linux.sh writes the same bytes over the same store;
2. F12 held from power-on shows the pop-up menu with the firmware's own options grouped; Esc lets
   the firmware boot on to its shell; `exit` typed there leads to the front page, whose Device
   Manager lists "Boot Priority Order": '+' and Esc leave the order and the next visit of the page
   as they were, '+' and F10 save it; the variable store read on the host holds the new BootOrder;
3. the firmware boots the saved order to its shell, where the uninstall is typed; `exit` leads to
   the front page again, whose Boot Manager lists the options in the saved order; the variable
   store is then the one from before the install, but for the order the person saved.

The screens are the firmware's serial terminal as it ships (PC-ANSI on OVMF, code page 437), read
through pyte; keys go through the machine's keyboard (QMP), the shell's lines through the serial
line."""

import codecs
import os
import re
import shutil
import struct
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
# The adapter's group names in English (PlatformLang "en"): a firmware option of a disk, an
# optical drive, USB or the network shows under one of them.
GROUPS = ("Hard Disks: ", "Optical Drives: ", "USB: ", "Network: ")
SHELL = "EFI Internal Shell"  # a firmware file: in no group
# The firmware's own options for the release disk and the DVD drive, as the menu shows them: each
# in its device's group, folded (one member). AAVMF names the disk on its virtio bus so; there is
# no DVD drive there.
_X86_GROUPED = ["Hard Disks: UEFI QEMU HARDDISK QM00001", "Optical Drives: UEFI QEMU DVD-ROM QM00005"]
GROUPED = {"ia32": _X86_GROUPED, "x64": _X86_GROUPED, "aa64": ["Hard Disks: UEFI Misc Device"]}
# OVMF and AAVMF wait this long for a key before they boot (QEMU's boot menu wait, in ms); their
# own default is no wait at all.
BOOT_MENU_WAIT = "-boot", "menu=on,splash-time=3000"
# What the firmware writes on its own at a boot: the monotonic count, the wait (QEMU's, above), the
# consoles it found, the memory its boots used (AAVMF) and its cache of where a partition's
# short-form path led (HDDP, written for any such boot option).
FIRMWARE_OWN = {"MTC", "Timeout", "ConIn", "ConOut", "ErrOut", "MemoryTypeInformation", "HDDP"}
# The help the front page's Device Manager shows beside the page's entry (the adapter's form set).
ENTRY_HELP = "The order in which"
PAGE_ROW = re.compile(r"^\s+(\d+)\.(.)\s?(.*?)\s*$")


def lasting(variables):
    return {k: v for k, v in variables.items() if k[0] not in FIRMWARE_OWN}


def uint16s(data):
    return [int.from_bytes(data[i:i + 2], "little") for i in range(0, len(data) - 1, 2)]


def boot_order(variables):
    return uint16s(variables[("BootOrder", GLOBAL)][1])


def menu_rows(variables):
    """The descriptions of the options in BootOrder that a boot menu lists: active, not hidden, of
    the boot category."""
    rows = []
    for number in boot_order(variables):
        option = variables.get(("Boot%04X" % number, GLOBAL))
        if option is None:
            continue
        attributes = int.from_bytes(option[1][:4], "little")
        if attributes & 0x1 and not attributes & 0x8 and not attributes & 0x1F00:
            text = option[1][6:].decode("utf-16-le", errors="replace")
            rows.append(text[:text.index("\0")].strip())
    return rows


def page_rows(lines):
    """The page's row texts, as the firmware's browser draws them under its subtitle."""
    rows = []
    start = next((i for i, line in enumerate(lines) if line.strip().startswith("Boot Priority Order") and "Keys" in line), None)
    for line in lines[start + 1:] if start is not None else []:
        match = PAGE_ROW.match(line[:56])
        if not match:
            break
        rows.append(match.group(3))
    return rows


def device_of(row):
    """The device a page row names: a folded group's device, or the row's own text."""
    return row.split(":  ", 1)[1] if ":  " in row else row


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

    def lines(self):
        return self.text().splitlines()

    def wait(self, predicate, what, timeout=60):
        """Waits until predicate(lines) holds for the screen; returns the screen's text."""
        deadline = time.monotonic() + timeout
        while not predicate(self.lines()):
            if self.machine.proc.poll() is not None or time.monotonic() > deadline:
                raise RigError("timed out waiting for %s; screen:\n%s" % (what, self.text()))
            time.sleep(0.1)
        return self.text()

    def press(self, *qcodes):
        """A key on the machine's keyboard; returns once the serial line is quiet (drawn)."""
        self.machine.key(*qcodes)
        self.machine.settle(0.5, 30)


class InstalledProductTest(H.MachineTestCase):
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

    def shell_prompt(self, machine, after):
        """The shell's countdown (there is no startup.nsh) cut short with a key, then its prompt."""
        self.wait_serial(machine, r"startup\.nsh", after)
        machine.write_serial(" ")
        return self.wait_serial(machine, r"Shell> ", after).end()

    def front_page(self, screen):
        screen.wait(lambda lines: any("Device Manager" in line for line in lines), "the front page")
        screen.machine.settle(0.5, 30)

    def open_page(self, screen, from_device_manager):
        """The page, from the Device Manager's list or from its entry's form; returns its rows."""
        if from_device_manager:
            for _ in range(12):  # to the entry: its help shows on the right
                if ENTRY_HELP in screen.text():
                    break
                screen.press("up")
            screen.press("ret")  # the entry's form set: one cross-reference to the page
            screen.wait(lambda lines: any(line.strip().startswith("> Boot Priority Order") for line in lines),
                        "the entry's form")
        screen.press("ret")
        return page_rows(screen.wait(lambda lines: len(page_rows(lines)) >= 2, "the page's rows").splitlines())

    def stored_order(self, vars_path, expected, timeout=30):
        """BootOrder in the running VM's store once it is `expected` (the save may still be on
        its way to the flash when the screen is drawn), or as it is at the timeout."""
        deadline = time.monotonic() + timeout
        while True:
            try:
                order = boot_order(varstore.variables(vars_path))
            except (ValueError, KeyError, struct.error):  # a record being written
                order = None
            if order == expected or time.monotonic() > deadline:
                return order
            time.sleep(0.2)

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

    def test_install_menu_page_saved_order_and_uninstall(self):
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
        loaded = boot_order(before)
        self.assertGreaterEqual(len(loaded), 3, loaded)
        self.assertEqual(boot_order(after), loaded)
        # install-linux.sh over the same store and disk writes the same variables, byte for byte.
        linux = self.linux_install_over(before, disk_path)
        self.assertEqual({k: v for k, v in linux.items() if before.get(k) != v}, added)
        self.assertEqual(boot_order(linux), loaded)

        # Boot 2: no startup script. F12 held from power-on reaches the launcher's Key####: the
        # pop-up menu with the firmware's own options, each under its device's group.
        disk.remove(disk_path, "startup.nsh")
        m = self.machine("menu", vars_path=vars_path, disk=disk_path, qemu_args=BOOT_MENU_WAIT)
        m.start(press="f12")
        started = self.wait_serial(m, r'BdsDxe: starting Boot%s "Boot Menu"' % boot).end()
        screen = FirmwareScreen(m)
        rows = menu_rows(after)
        text = screen.wait(lambda lines: "Boot Menu" in "\n".join(lines) and "App Menu" in "\n".join(lines)
                           and all(row in "\n".join(lines) for row in rows), "the pop-up menu with %s" % rows)
        self.assertEqual([row for row in rows if row != SHELL and not any(g + row in text for g in GROUPS)], [])
        self.assertIn(SHELL, rows)
        for row in GROUPED[M.arch()]:
            self.assertIn(row, text, "the firmware's option shows in its group, folded")
        # Esc: the firmware boots on, through its options in BootOrder to the shell at last.
        m.key("esc")
        self.wait_serial(m, r'BdsDxe: starting Boot\w{4} "%s"' % SHELL, started)
        self.shell_prompt(m, started)
        # `exit`: no option is left, and the firmware shows its front page; its Device Manager
        # lists the page.
        m.write_serial("exit\r")
        self.front_page(screen)
        screen.press("down")
        screen.press("ret")
        text = screen.wait(lambda lines: any(line.strip() == "> Boot Priority Order" for line in lines),
                           "the Device Manager's list")
        self.assertIn("> Boot Priority Order", text, "the Device Manager lists the page")
        page = self.open_page(screen, from_device_manager=True)
        self.assertTrue(any(row.startswith("Hard Disks:") for row in page), page)
        self.assertEqual(page[-1], SHELL, page)
        moved = page[:-2] + [page[-1], page[-2]]
        # '+' on the last row moves it up; Esc without F10 leaves the page; the next visit shows
        # the order as stored.
        screen.press("pgdn")
        screen.press("shift", "equal")
        screen.wait(lambda lines: page_rows(lines) == moved, "the moved rows")
        screen.press("esc")
        self.assertEqual(self.open_page(screen, from_device_manager=False), page, "the edit left without F10 is gone")
        self.assertEqual(boot_order(varstore.variables(vars_path)), loaded, "Esc saved nothing")
        # The same move again, and F10: BootOrder, a plain list of the firmware's own options,
        # holds the new order.
        screen.press("pgdn")
        screen.press("shift", "equal")
        screen.wait(lambda lines: page_rows(lines) == moved, "the moved rows")
        screen.press("f10")
        self.assertEqual(page_rows(screen.lines()), moved, "the saved page shows the new order")
        saved = loaded[:-2] + [loaded[-1], loaded[-2]]
        self.assertEqual(self.stored_order(vars_path, saved), saved)
        m.stop()

        # Boot 3: the firmware boots the saved order, to its shell; the uninstall is typed there.
        m = self.machine("after", vars_path=vars_path, disk=disk_path)
        m.start()
        prompt = self.shell_prompt(m, 0)
        started = re.findall(r"BdsDxe: starting Boot(\w{4}) ", m.raw_text()[:prompt])
        self.assertEqual(started[-1], "%04X" % saved[-2], "the shell, moved up, is what the boot reached")
        self.assertNotIn("%04X" % saved[-1], started, "the option moved below the shell is not tried first")
        m.write_serial("fs0:\r")
        m.write_serial("cd \\%s\r" % installed.RELEASE)
        m.write_serial("uninstall.nsh fs0:\r")
        self.wait_serial(m, r"BootMenu: uninstalled", prompt)
        # `exit`: the front page again; the firmware's own Boot Manager lists the saved order.
        m.write_serial("exit\r")
        screen = FirmwareScreen(m)
        self.front_page(screen)
        screen.press("down")
        screen.press("down")
        screen.press("ret")
        text = screen.wait(lambda lines: any(SHELL in line for line in lines), "the firmware's Boot Manager")
        first, second = device_of(moved[-2]).rstrip(), device_of(moved[-1]).rstrip()
        self.assertLess(text.index(first), text.index(second), "the firmware's Boot Manager shows the saved order")
        m.stop()
        # The store is the one from before the install, but for the order saved on the page: the
        # uninstall took back everything it wrote, and the firmware kept the saved order across
        # the boot.
        now, then = lasting(varstore.variables(vars_path)), lasting(before)
        self.assertEqual(boot_order(now), saved)
        self.assertEqual({k: v for k, v in now.items() if then.get(k) != v and k != ("BootOrder", GLOBAL)}, {})
        self.assertEqual(now.keys(), then.keys())
        self.assertEqual(disk.listing(disk_path, "EFI/BootMenu"), [])


if __name__ == "__main__":
    unittest.main()
