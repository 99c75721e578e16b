#!/usr/bin/python3
"""Bytes the pop-up menu sends to a serial terminal per action, against the fewest bytes its
changes need; in the simulated firmware (build/bench/menu-bytes) and, with --firmware, on
OVMF IA32 under QEMU (rig/bench_menu.py, images from build/ia32). Figures, not assertions.

The minimum of an action is the fewest bytes that turn the screen before it into the screen
after it (rig/bench_menu.py says how it is counted).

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

DISKS = 30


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


# Runs: (rig scenario, keys, {step index: action}); step 0 is the first draw. The simulator reads
# the same scenario, so the two columns measure the same screens.
RUNS = [
    (rig_sample, ["down", "up", "right", "left", "tab", "tab", "end", "home", "u"],
     {0: "first draw (sample platform)", 1: "Down inside the window", 3: "Right on a group", 4: "Left on an open group",
      5: "Tab to the App Menu", 6: "Tab back", 7: "End inside the window", 8: "Home inside the window",
      9: "a letter jump (U)"}),
    (disks_rig, ["down"] * 10 + ["end", "home"],
     {10: "Down that scrolls (%d devices)" % DISKS, 11: "End that scrolls", 12: "Home that scrolls back"}),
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
    for rig_scenario, keys, actions in RUNS:
        sim = sim_steps(args.tool, rig_scenario(), keys)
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
