"""install-linux.sh against folders standing for efivarfs and the EFI system partition, with a
GPT disk image (rig/disk.py) behind them: the bytes it writes (against UEFI's layouts, built here
with struct and zlib), the uninstall, the dry run, its refusals, and efibootmgr writing the same
bytes through a loop device where the machine has one. The firmware tests compare these bytes
with what the shell's installer writes (rig/test_install.py)."""

import os
import shutil
import struct
import subprocess
import sys
import tempfile
import unittest
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(os.path.dirname(HERE), "rig"))
import disk  # noqa: E402

SCRIPT = os.path.join(HERE, "install-linux.sh")
GLOBAL = "8be4df61-93ca-11d2-aa0d-00e098032b8c"
ADAPTER = "ed12a0b2-bd20-4536-a014-9b57e4e4e6dd"
IMAGES = ("BootMenu.efi", "BootMenuAdapter.efi", "BootMenuLauncher.efi")


def ucs2(text):
    return (text + "\0").encode("utf-16-le")


def load_option(description, file, disk_path):
    number, first, sectors, guid = disk.partition(disk_path)
    path = struct.pack("<BBHIQQ16sBB", 4, 1, 42, number, first, sectors, guid.bytes_le, 2, 2)
    name = ucs2("\\EFI\\BootMenu\\" + file)
    path += struct.pack("<BBH", 4, 4, 4 + len(name)) + name + b"\x7f\xff\x04\x00"
    return struct.pack("<IH", 1, len(path)) + ucs2(description) + path


class InstallLinuxTest(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="install-linux-")
        self.efivars = os.path.join(self.dir, "efivars")
        self.esp = os.path.join(self.dir, "esp")
        self.images = os.path.join(self.dir, "images")
        for folder in (self.efivars, self.esp, self.images):
            os.mkdir(folder)
        for name in IMAGES:
            with open(os.path.join(self.images, name), "wb") as f:
                f.write(name.encode())
        self.disk = disk.build(os.path.join(self.dir, "disk.img"), {})
        # What a firmware holds already: two boot options, their order, a key of its own.
        self.put("Boot0000", GLOBAL, load_option("UiApp", "UiApp.efi", self.disk))
        self.put("Boot0001", GLOBAL, load_option("Disk", "Disk.efi", self.disk))
        self.put("BootOrder", GLOBAL, struct.pack("<2H", 1, 0))
        self.put("Key0000", GLOBAL, bytes(14))

    def tearDown(self):
        shutil.rmtree(self.dir, ignore_errors=True)

    def put(self, name, guid, data, attributes=7):
        with open(os.path.join(self.efivars, "%s-%s" % (name, guid)), "wb") as f:
            f.write(struct.pack("<I", attributes) + data)

    def store(self):
        result = {}
        for name in os.listdir(self.efivars):
            with open(os.path.join(self.efivars, name), "rb") as f:
                result[name] = f.read()
        return result

    def run_script(self, *args, disk_path=None, check=True):
        command = [SCRIPT, "--efivars", self.efivars, "--esp", self.esp, "--arch", "x64",
                   "--images", self.images, "--disk", disk_path or self.disk, "--part", "1"] + list(args)
        proc = subprocess.run(command, capture_output=True, text=True)
        if check:
            self.assertEqual(proc.returncode, 0, proc.stderr)
        return proc

    def test_install_writes_the_options_key_and_records(self):
        before = self.store()
        out = self.run_script("--key", "F11").stdout
        self.assertIn("installed Driver0000 Driver0001 Boot0002 Key0001", out)
        store = self.store()
        boot = load_option("Boot Menu", "BootMenuLauncher.efi", self.disk)
        expected = {
            "Driver0000-" + GLOBAL: load_option("Boot Menu", "BootMenu.efi", self.disk),
            "Driver0001-" + GLOBAL: load_option("Boot Menu Adapter", "BootMenuAdapter.efi", self.disk),
            "DriverOrder-" + GLOBAL: struct.pack("<2H", 0, 1),
            "Boot0002-" + GLOBAL: boot,
            # KeyData with one key, the CRC32 of Boot0002's data, its number, F11 (scan code 0x15).
            "Key0001-" + GLOBAL: struct.pack("<IIHHH", 1 << 30, zlib.crc32(boot), 2, 0x15, 0),
            "InstalledDriverOptions-" + ADAPTER: struct.pack("<2H", 0, 1),
            "LauncherBootOption-" + ADAPTER: struct.pack("<H", 2),
            "LauncherHotKey-" + ADAPTER: struct.pack("<HIHH", 1, 1 << 30, 0x15, 0),
        }
        for name, data in expected.items():
            self.assertEqual(store.pop(name), struct.pack("<I", 7) + data, name)
        self.assertEqual(store, before)  # BootOrder and the firmware's options as they were
        self.assertEqual(sorted(os.listdir(os.path.join(self.esp, "EFI", "BootMenu"))), sorted(IMAGES))
        with open(os.path.join(self.esp, "EFI", "BootMenu", "BootMenu.efi"), "rb") as f:
            self.assertEqual(f.read(), b"BootMenu.efi")

    def test_uninstall_leaves_the_store_as_it_was_and_a_reinstall_replaces_the_first(self):
        self.put("DriverOrder", GLOBAL, struct.pack("<H", 7))
        before = self.store()
        self.run_script()
        installed = self.store()
        self.run_script()
        self.assertEqual(self.store(), installed)
        self.put("BootOrderDefault", ADAPTER, struct.pack("<2H", 1, 0))  # the adapter's own
        self.put("BootOrder", GLOBAL, struct.pack("<3H", 1, 2, 0))  # a tool added the launcher
        self.assertIn("uninstalled", self.run_script("--uninstall").stdout)
        after = self.store()
        self.assertEqual(after.pop("BootOrder-" + GLOBAL), struct.pack("<I2H", 7, 1, 0))
        before.pop("BootOrder-" + GLOBAL)
        self.assertEqual(after, before)
        self.assertFalse(os.path.exists(os.path.join(self.esp, "EFI", "BootMenu")))
        self.assertIn("nothing to uninstall", self.run_script("--uninstall").stdout)

    def test_dry_run_prints_each_variable_and_changes_nothing(self):
        before = self.store()
        out = self.run_script("--dry-run").stdout
        self.assertIn("would copy %s/BootMenuLauncher.efi" % self.images, out)
        boot = load_option("Boot Menu", "BootMenuLauncher.efi", self.disk)
        self.assertIn("would write Boot0002-%s = 07000000 %s" % (GLOBAL, boot.hex()), out)
        self.assertIn("would write Key0001-%s = 07000000 " % GLOBAL, out)
        self.assertEqual(self.store(), before)
        self.assertEqual(os.listdir(self.esp), [])
        self.run_script()
        out = self.run_script("--dry-run", "--uninstall").stdout
        self.assertIn("would delete Key0001-" + GLOBAL, out)
        self.assertIn("would remove %s/EFI/BootMenu" % self.esp, out)
        self.assertTrue(os.path.exists(os.path.join(self.esp, "EFI", "BootMenu")))

    def test_refuses_without_uefi_variables_an_esp_or_a_known_key(self):
        cases = [
            (["--efivars", os.path.join(self.dir, "none")], "no UEFI variables at"),
            (["--esp", os.path.join(self.dir, "none")], "is not a folder"),
            (["--key", "F13"], "one of F1 to F12"),
        ]
        for args, message in cases:
            with self.subTest(args=args):
                proc = subprocess.run([SCRIPT, "--efivars", self.efivars, "--esp", self.esp, "--arch", "x64"] + args,
                                      capture_output=True, text=True)
                self.assertNotEqual(proc.returncode, 0)
                self.assertIn(message, proc.stderr)
        self.assertEqual(os.listdir(self.esp), [])

    def test_refuses_when_no_esp_is_mounted(self):
        mounted = subprocess.run(["findmnt", "-n", "-t", "vfat"], capture_output=True, text=True).stdout
        if any(line.split()[0] in ("/boot/efi", "/efi", "/boot") for line in mounted.splitlines() if line.split()):
            self.skipTest("this machine has an EFI system partition mounted")
        proc = subprocess.run([SCRIPT, "--efivars", self.efivars], capture_output=True, text=True)
        self.assertNotEqual(proc.returncode, 0)
        self.assertIn("cannot find the EFI system partition", proc.stderr)

    def test_efibootmgr_writes_the_bytes_the_script_writes_itself(self):
        if os.geteuid() != 0 or shutil.which("efibootmgr") is None or shutil.which("losetup") is None:
            self.skipTest("needs root, efibootmgr and losetup")
        loop = subprocess.run(["losetup", "-f", "--show", self.disk], capture_output=True, text=True)
        if loop.returncode != 0:
            self.skipTest("no loop device: " + loop.stderr.strip())
        device = loop.stdout.strip()
        try:
            before = self.store()
            self.run_script(disk_path=device)
            with_efibootmgr = self.store()
        finally:
            subprocess.run(["losetup", "-d", device])
        for name in os.listdir(self.efivars):
            os.unlink(os.path.join(self.efivars, name))
        for name, data in before.items():
            with open(os.path.join(self.efivars, name), "wb") as f:
                f.write(data)
        self.run_script()
        self.assertEqual(self.store(), with_efibootmgr)


if __name__ == "__main__":
    unittest.main()
