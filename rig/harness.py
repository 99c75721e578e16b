"""A scenario run on real firmware: the ESP with the images, the scenario and the shell script,
one VM booted to the shell, the countdown skipped, and helpers to read the pop-up menu."""

import os
import shutil
import sys
import tempfile
import time
import unittest

import machine as M
import scenario as S
from machine import Machine, RigError

REPO = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(REPO, "scripts"))
import pe  # noqa: E402  (the PE header reader the image scripts share)
IMAGES = ("BootMenu.efi", "RigPlatform.efi", "RigTestApp.efi")
# The boot runner (runs without the shell), booted by the firmware as the ESP's default file
# (runner_esp_path()).
RUNNER = "RigRunner.efi"
MENU_LIST_GUID = "9c796776-68f7-4a45-a57d-b9e1ce61197e"
PAGE_GUID = "348ca223-637b-4430-baf3-1ce5d322b3fd"

# What differs between the architectures' firmware as the tests see it: the firmware's own boot
# options that the sample scenario's BootOrder lists after its groups, in that order (number,
# description: the ESP's disk is SATA on x86 and virtio on AArch64, where there is neither a DVD
# drive nor a Boot0003), whether the driver's first instance loads at its preferred base (the
# 64-bit images prefer one above the VM's memory, so every instance runs relocated), the size of
# a pointer, and the removable media's default file. The sample's "firmware_options" are those of
# OVMF on x86.
_X86_OPTIONS = [(0x0002, "UEFI QEMU HARDDISK QM00001"), (0x0001, "UEFI QEMU DVD-ROM QM00005"), (0x0003, "EFI Internal Shell")]
ARCH_FACTS = {
    "ia32": dict(firmware_options=_X86_OPTIONS, loads_at_preferred_base=True, pointer_size=4,
                 default_boot_file="BOOTIA32.EFI", sample_firmware_options=True),
    "x64": dict(firmware_options=_X86_OPTIONS, loads_at_preferred_base=False, pointer_size=8,
                default_boot_file="BOOTX64.EFI", sample_firmware_options=True),
    "aa64": dict(firmware_options=[(0x0002, "EFI Internal Shell"), (0x0001, "UEFI Non-Block Boot Device")],
                 loads_at_preferred_base=False, pointer_size=8, default_boot_file="BOOTAA64.EFI",
                 sample_firmware_options=False),
}


def facts():
    return ARCH_FACTS[M.arch()]


def firmware_boot_rows():
    """The descriptions of the firmware's own boot options, in the sample's BootOrder."""
    return [description for _, description in facts()["firmware_options"]]


def runner_esp_path():
    return "EFI/BOOT/" + facts()["default_boot_file"]


def page_record_marker():
    """The platform's line for the page's record: a UINT32, two UINT16 and the HII handle,
    padded to a pointer's alignment (12 bytes on IA32, 16 with 64-bit pointers)."""
    return "RIG:page-record 00000000 length=%02x type=04" % (8 + facts()["pointer_size"])


# Geometry of the pop-up menu: the frame lies on columns 10 and 69 and rows 6 and 17.
FRAME_LEFT, FRAME_RIGHT, FRAME_TOP, FRAME_BOTTOM = 10, 69, 6, 17
PANEL_LEFT, PANEL_WIDTH, PANEL_TOP, PANEL_ROWS = 11, 58, 7, 10


def build_dir():
    return os.environ.get("RIG_BUILD_DIR", os.path.join(REPO, "build", M.arch()))


def image(name):
    path = os.path.join(build_dir(), name)
    if not os.path.exists(path):
        raise RigError("missing %s: build the %s images first" % (path, M.arch()))
    return path


def preferred_base(path):
    """ImageBase from the optional header (PE32 or PE32+)."""
    with open(path, "rb") as f:
        data = f.read(4096)
    return pe.Image(data).get("ImageBase")


def boot(steps, scenario="sample", vars_path=None, workdir=None, power_off=True, extra_files=None, machine_class=Machine):
    """Starts a VM that runs `steps` from startup.nsh; returns the started Machine (use it in a
    with block, or call stop). With scenario None the ESP holds no RigScenario.bin, so the
    platform leaves the variable store as it is (and unmarked)."""
    files = {name: image(name) for name in IMAGES}
    if scenario is not None:
        description = S.load(scenario) if isinstance(scenario, str) else scenario
        files["RigScenario.bin"] = S.build(description)
    files["startup.nsh"] = S.startup_script(steps, power_off)
    files.update(extra_files or {})
    machine = machine_class(files, vars_path=vars_path, workdir=workdir)
    try:
        machine.start()
        machine.start_script()
    except BaseException:
        machine.stop()
        raise
    return machine


class MachineTestCase(unittest.TestCase):
    """A test with its own folder (kept with RIG_KEEP=1) and the machines it started, stopped
    when it ends."""

    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="rig-%s-" % self._testMethodName)
        self.machines = []

    def tearDown(self):
        for machine in self.machines:
            machine.stop()
        if os.environ.get("RIG_KEEP") == "1":
            print("\nkept " + self.dir)
        else:
            shutil.rmtree(self.dir, ignore_errors=True)


def wait_idle(machine, timeout=60):
    """Waits until someone waits for a key (the last log line is a key wait)."""
    deadline = time.monotonic() + timeout
    while True:
        lines = machine.markers()
        if lines and lines[-1] == "RIG:key-wait":
            machine.check_console(lines)
            return
        if machine.proc.poll() is not None or time.monotonic() > deadline:
            raise RigError("nobody waits for a key; log tail:\n%s\nscreen:\n%s"
                           % ("\n".join(lines[-10:]), machine.text()))
        time.sleep(0.03)


def wait_menu(machine, timeout=60):
    """Waits until the menu's frame is drawn and the menu waits for a key; returns the lines."""
    machine.wait_screen(lambda t: "╔" in t and "╚" in t, timeout, "the pop-up menu")
    wait_idle(machine, timeout)
    return machine.lines()


def panel_rows(lines):
    """The texts of the panel's ten rows (inside the frame), right-stripped."""
    return [lines[PANEL_TOP + r][PANEL_LEFT:PANEL_LEFT + PANEL_WIDTH].rstrip() for r in range(PANEL_ROWS)]


def highlighted_rows(machine):
    """Indexes of panel rows drawn white on black (0x0F) across the row's text."""
    rows = []
    for r in range(PANEL_ROWS):
        cells = machine.attrs(PANEL_TOP + r, PANEL_LEFT + 8, PANEL_LEFT + 14)
        if cells and all(a == 0x0F for a in cells):
            rows.append(r)
    return rows


def hii_lists(markers):
    return [line.split()[1] for line in markers if line.startswith("RIG:hii-list ")]


def images_loaded(markers, file_name):
    """Image bases (ints) of every load of a file, in order."""
    bases = []
    for line in markers:
        if line.startswith("RIG:image-loaded ") and line.endswith("path=\\" + file_name):
            bases.append(int(line.split("base=")[1].split()[0], 16))
    return bases
