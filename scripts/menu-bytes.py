#!/usr/bin/python3
"""Bytes the pop-up menu sends to a serial terminal per action, against the minimum for the
cells that changed; in the simulated firmware (build/bench/menu-bytes) and, with --firmware, on
OVMF IA32 under QEMU (rig/bench_menu.py, images from build/ia32). Figures, not assertions.

The minimum of an action is the bytes the cells that changed need (rig/bench_menu.py says how
it is counted).

    scripts/menu-bytes.py [--tool build/bench/menu-bytes] [--firmware]
"""

import argparse
import json
import os
import subprocess
import sys
import tempfile

REPO = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(REPO, "rig"))
import bench_menu  # noqa: E402

# The menu of the rig's sample scenario (rig/scenarios/sample.json) as OVMF shows it, for the
# simulator: the same rows, so that the two columns measure the same screens.
SAMPLE_SIM = {
    "variables": {"PlatformLang": "en-US"},
    "boot_options": [
        {"number": 0x20, "description": "Hard Disks", "children": [
            {"number": 0x21, "description": "SATA Disk 0"}, {"number": 0x22, "description": "SATA Disk 1"},
            {"number": 0x23, "description": "NVMe Disk"}]},
        {"number": 0x30, "description": "Network", "children": [{"number": 0x31, "description": " PXE IPv4"}]},
        {"number": 0x02, "description": "UEFI QEMU HARDDISK QM00001"},
        {"number": 0x01, "description": "UEFI QEMU DVD-ROM QM00005"},
        {"number": 0x40, "description": "USB Stick", "attributes": 0},
        {"number": 0x03, "description": "EFI Internal Shell"}],
    "applications": [{"number": 0x50, "description": "Rig Test App"}, {"number": 0x51, "description": "EFI Shell"}],
}

DISKS = 30


def disks_sim():
    return {"variables": {"PlatformLang": "en-US"},
            "boot_options": [{"number": 0x100 + n, "description": "Disk %d" % n} for n in range(1, DISKS + 1)],
            "applications": [{"number": 0x50, "description": "Rig Test App"}]}


def disks_rig():
    options = [{"number": "0x%04x" % (0x100 + n), "description": "Disk %d" % n, "file": "\\RigTestApp.efi",
                "args": "disk%d" % n} for n in range(1, DISKS + 1)]
    options.append({"number": "0x0050", "description": "Rig Test App", "file": "\\RigTestApp.efi", "args": "app",
                    "attributes": ["active", "app"]})
    return {"options": options,
            "variables": {"PlatformLang": "en-US", "BootOrder": ["0x%04x" % (0x100 + n) for n in range(1, DISKS + 1)]},
            "user": "admin"}


def rig_sample():
    with open(os.path.join(REPO, "rig", "scenarios", "sample.json")) as f:
        return json.load(f)


# Runs: (simulator platform, rig scenario, keys, {step index: action}); step 0 is the first draw.
RUNS = [
    (SAMPLE_SIM, rig_sample, ["down", "up", "right", "left", "tab", "tab"],
     {0: "first draw (sample platform)", 1: "Down inside the window", 3: "Right on a group", 4: "Left on an open group",
      5: "Tab to the App Menu", 6: "Tab back"}),
    (disks_sim(), disks_rig, ["down"] * 10, {10: "Down that scrolls (%d devices)" % DISKS}),
]


def sim_steps(tool, platform, keys):
    with tempfile.NamedTemporaryFile("w", suffix=".json", delete=False) as f:
        json.dump(platform, f)
    try:
        out = subprocess.run([tool, "--platform", f.name, "--keys", ",".join(keys)], check=True,
                             capture_output=True, text=True).stdout
    finally:
        os.unlink(f.name)
    return json.loads(out)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--tool", default=os.path.join(REPO, "build", "bench", "menu-bytes"))
    parser.add_argument("--firmware", action="store_true", help="also measure on OVMF IA32 under QEMU")
    args = parser.parse_args()
    rows = []
    for sim_platform, rig_scenario, keys, actions in RUNS:
        sim = sim_steps(args.tool, sim_platform, keys)
        fw = bench_menu.measure(rig_scenario(), keys) if args.firmware else None
        for index, action in actions.items():
            rows.append((action, sim[index], fw[index] if fw else None))

    def figures(step):
        least = bench_menu.minimum(step)
        return ["%d" % step["bytes"], "%d" % least, "%.2f" % (step["bytes"] / least if least else 0)]

    header = ["action", "sim bytes", "sim minimum", "sim ratio"]
    if args.firmware:
        header += ["OVMF bytes", "OVMF minimum", "OVMF ratio"]
    table = [header] + [[action] + figures(s) + (figures(f) if f else []) for action, s, f in rows]
    widths = [max(len(row[i]) for row in table) for i in range(len(header))]
    for row in table:
        print("  ".join(cell.ljust(widths[0]) if i == 0 else cell.rjust(widths[i]) for i, cell in enumerate(row)))


if __name__ == "__main__":
    main()
