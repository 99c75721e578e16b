"""The product on firmware as it ships: BootMenu.efi and BootMenuAdapter.efi in \\EFI\\BootMenu\\ on
the ESP, loaded as Driver#### entries (the driver first) from a stock variable store, with no rig
platform and no scenario. The entries are written by the firmware's own shell in a first boot
(`bcfg driver add`); everything after that is the firmware's data and its own screens, read on
its serial terminal (PC-ANSI, as it ships) and driven with keys."""

import os
import re
import time

import harness as H
import scenario as S
from machine import Machine, RigError

FOLDER = "EFI/BootMenu/"
DRIVER_ENTRIES = ['bcfg driver add 0 fs0:\\EFI\\BootMenu\\BootMenu.efi "Boot Menu"',
                  'bcfg driver add 1 fs0:\\EFI\\BootMenu\\BootMenuAdapter.efi "Boot Menu Adapter"']
# The page's entry help in the front page's Device Manager (the adapter's form set).
ENTRY_HELP = "The order in which"
PAGE_ROW = re.compile(r"^\s+(\d+)\.(.)\s?(.*?)\s*$")


class StockMachine(Machine):
    """A VM without the rig's platform: its screen is the serial terminal's."""

    def lines(self):
        return self.serial_lines()

    def quiet(self, seconds=0.5, timeout=30):
        """Waits until the serial line has been quiet for `seconds` (the screen is drawn)."""
        self.settle(seconds, timeout)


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


def boot_order(text):
    """The BootOrder entries of the shell's `dmpstore BootOrder` output."""
    data = text[text.index("BootOrder"):]
    hexes = []
    for line in data.splitlines()[1:]:
        match = re.match(r"\s*[0-9A-F]{8}: ([0-9A-F -]+)\*", line)
        if not match:
            break
        hexes += match.group(1).replace("-", " ").split()
    data = bytes(int(h, 16) for h in hexes)
    return [data[i] | data[i + 1] << 8 for i in range(0, len(data) - 1, 2)]


def device_of(row):
    """The device a page row names: a folded group's device, or the row's own text."""
    return row.split(":  ", 1)[1] if ":  " in row else row


class StockFirmwareTest(H.MachineTestCase):
    files = None

    def boot(self, name, steps, vars_path):
        files = {FOLDER + image: H.image(image) for image in ("BootMenu.efi", "BootMenuAdapter.efi")}
        files["startup.nsh"] = S.startup_script(steps, power_off=False)
        workdir = os.path.join(self.dir, name)
        os.makedirs(workdir, exist_ok=True)
        machine = StockMachine(files, vars_path=vars_path, workdir=workdir)
        self.machines.append(machine)
        machine.start()
        machine.wait_raw("startup.nsh", 60)
        machine.write_serial(" ")  # any key but Esc starts the script at once
        return machine

    def press(self, m, *qcodes):
        m.key(*qcodes)
        m.quiet()

    def wait(self, m, predicate, what, timeout=30):
        return m.wait_screen(lambda text: predicate(text.splitlines()), timeout, what)

    def open_page_from_the_front_page(self, m):
        """From the front page: Device Manager, its "Boot Priority Order" entry, the page."""
        self.wait(m, lambda lines: any("Device Manager" in line for line in lines), "the front page", 60)
        m.quiet()
        self.press(m, "down")
        self.press(m, "ret")
        text = self.wait(m, lambda lines: any(line.strip() == "> Boot Priority Order" for line in lines), "the Device Manager's list")
        self.assertIn("> Boot Priority Order", text, "the Device Manager lists the page")
        self.enter_page(m, from_device_manager=True)

    def enter_page(self, m, from_device_manager=False):
        if from_device_manager:
            for _ in range(12):  # to the entry: its help shows on the right
                if ENTRY_HELP in m.text():
                    break
                self.press(m, "up")
            self.press(m, "ret")  # the entry's form set: one cross-reference to the page
            self.wait(m, lambda lines: any(line.strip().startswith("> Boot Priority Order") for line in lines), "the entry's form")
        self.press(m, "ret")
        text = self.wait(m, lambda lines: len(page_rows(lines)) >= 2, "the page's rows")
        return page_rows(text.splitlines())

    def test_stock_options_grouped_saved_with_f10_kept_on_esc(self):
        vars_path = os.path.join(self.dir, "vars.fd")
        # Boot 1: the firmware's shell writes the two Driver#### entries.
        setup = self.boot("setup", DRIVER_ENTRIES + ["dmpstore BootOrder", "reset -s"], vars_path)
        setup.wait_exit(60)
        loaded = boot_order(setup.raw_text())
        self.assertGreaterEqual(len(loaded), 3, loaded)

        # Boot 2: both images load from Driver####; the menu (a second start of the driver) shows
        # the firmware's own options grouped by device; Esc, and the shell ends into the front page.
        m = self.boot("page", ["load fs0:\\EFI\\BootMenu\\BootMenu.efi", "exit"], vars_path)
        text = m.wait_screen(lambda t: "Boot Menu" in t and "App Menu" in t, 60, "the pop-up menu")
        m.quiet()
        text = m.text()
        disk = "Hard Disks: " + H.firmware_boot_rows()[0 if M_arch() != "aa64" else 1]
        self.assertIn(disk.rstrip(), text, "the firmware's disk option shows in its group, folded")
        if M_arch() != "aa64":
            self.assertIn("Optical Drives: UEFI QEMU DVD-ROM QM00005", text)
        self.assertIn("EFI Internal Shell", text, "the shell stays a device of its own")
        m.key("esc")

        self.open_page_from_the_front_page(m)
        rows = page_rows(m.lines())
        self.assertTrue(any(row.startswith("Hard Disks:") for row in rows), rows)
        self.assertEqual(rows[-1], "EFI Internal Shell", rows)
        moved = rows[:-2] + [rows[-1], rows[-2]]
        # '+' on the last row moves it up; Esc without F10 leaves the page; the next visit shows
        # the order as stored.
        self.press(m, "pgdn")
        self.press(m, "shift", "equal")
        self.wait(m, lambda lines: page_rows(lines) == moved, "the moved rows")
        self.press(m, "esc")
        self.assertEqual(self.enter_page(m), rows, "the edit left without F10 is gone")
        # The same move again, and F10.
        self.press(m, "pgdn")
        self.press(m, "shift", "equal")
        self.wait(m, lambda lines: page_rows(lines) == moved, "the moved rows")
        self.press(m, "f10")
        self.assertEqual(page_rows(m.lines()), moved, "the saved page shows the new order")
        m.stop()

        # Boot 3: BootOrder holds the new order (a plain list of the firmware's own options), and
        # the firmware's own Boot Manager menu lists them so.
        again = self.boot("after", ["dmpstore BootOrder", "exit"], vars_path)
        self.wait(again, lambda lines: any("Device Manager" in line for line in lines), "the front page", 60)
        self.assertEqual(boot_order(again.raw_text()), loaded[:-2] + [loaded[-1], loaded[-2]])
        again.quiet()
        self.press(again, "down")
        self.press(again, "down")
        self.press(again, "ret")
        text = self.wait(again, lambda lines: any("EFI Internal Shell" in line for line in lines), "the firmware's Boot Manager")
        first, second = device_of(moved[-2]).rstrip(), device_of(moved[-1]).rstrip()
        self.assertLess(text.index(first), text.index(second), "the firmware's Boot Manager shows the saved order")


def M_arch():
    return H.M.arch()
