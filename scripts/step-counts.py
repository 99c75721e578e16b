#!/usr/bin/env python3
"""Instructions per driver step, and per call of the adapter's boot manager, at 10, 100 and 1000
boot options, counted by callgrind.

Runs build/bench/step-counts under callgrind for each size, collecting only inside the driver's
entry points (the image entry, the setup trigger's and refresh trigger's notify functions, the
page's Callback and RouteConfig), and splits every step's count into the driver's own
instructions (those of its image, the fresh copy of BootMenu.so the simulated firmware loads for
each start) and those of the firmware services it calls (everything else counted: the simulated
firmware, and the C library under it). Prints one row per step with both at each size and the
growth exponent of each from 100 to 1000 options. Then the same for the adapter
(`step-counts --adapter`): its start and each boot manager call the driver makes, on N Boot####
variables as stock firmware keeps them, split into the adapter's own instructions (its image) and
the firmware's. Reports figures; asserts nothing.

  step-counts.py [--tool build/bench/step-counts] [--sizes 10,100,1000]

Columns: "N driver", the instructions of the driver's own code at N boot options; "N firmware",
those of the firmware services it called meanwhile; "growth": the exponent e of N^e from the
second largest size to the largest, for each of the two. The adapter's table names its own
column "N adapter".
"""
import argparse
import concurrent.futures
import glob
import math
import os
import subprocess
import sys
import tempfile

ENTRY_POINTS = ["_ModuleEntryPoint", "OnSetupTriggerInstalled*", "OnRefreshTriggerInstalled*",
                "PageCallback*", "PageRouteConfig*"]
# The steps reported, in order; the others (resident start, page open) set the stage.
REPORTED = ["menu start", "page build", "page +", "page -", "page !", "page del", "page enter",
            "page default", "page restore", "page save"]
LABELS = {"menu start": "menu start-up to its first draw", "page build": "setup page build",
          "page +": "page '+'", "page -": "page '-'", "page !": "page '!'", "page del": "page Del",
          "page enter": "page Enter", "page default": "page default order (F9, 0xE001)",
          "page restore": "page loaded order (0xC002)", "page save": "page save (F10, with the rebuild)"}
# The adapter's: its start (its entry point), and each boot manager call, collected by the tool
# itself around the call.
ADAPTER_REPORTED = ["adapter start", "adapter tree", "adapter set order", "adapter update device",
                    "adapter update group", "adapter application list"]
ADAPTER_LABELS = {"adapter start": "adapter start", "adapter tree": "option tree (GetBootOptionTree)",
                  "adapter set order": "save: SetBootOrder", "adapter update device": "save: UpdateBootOption, a device",
                  "adapter update group": "save: UpdateBootOption, a group",
                  "adapter application list": "application list (GetApplicationList)"}


def split_dump(path):
    """(step name, driver's own instructions, firmware's) of one callgrind dump."""
    name = None
    driver = other = 0
    obj = ""
    objects = {}
    skip_next = False
    with open(path, encoding="utf-8", errors="replace") as f:
        for line in f:
            if line.startswith("desc: Trigger: Client Request: "):
                name = line.split("Client Request: ", 1)[1].strip()
            elif line.startswith("ob="):
                obj = line[3:].strip()
            elif line.startswith(("fn=", "fl=", "fi=", "fe=", "cfn=", "cfi=", "cfl=", "cob=")):
                continue
            elif line.startswith("calls="):
                skip_next = True  # the next line is the call's inclusive cost, not self cost
            elif line[:1].isdigit() or line[:1] in "+-*":
                if skip_next:
                    skip_next = False
                    continue
                fields = line.split()
                if len(fields) >= 2:
                    cost = int(fields[1])
                    objects[obj] = objects.get(obj, 0) + cost
    for obj, cost in objects.items():
        if "simfw-image-" in obj:
            driver += cost
        else:
            other += cost
    return name, driver, other


def measure(tool, size, work, adapter=False):
    out = os.path.join(work, f"cg{size}{'a' if adapter else ''}")
    os.makedirs(out)
    command = ["valgrind", "--tool=callgrind", "--collect-atstart=no", "--compress-strings=no",
               "--compress-pos=no", f"--callgrind-out-file={out}/cg.%p"]
    command += [f"--toggle-collect={entry}" for entry in (["_ModuleEntryPoint"] if adapter else ENTRY_POINTS)]
    command += [tool] + (["--adapter"] if adapter else []) + ["--options", str(size)]
    run = subprocess.run(command, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    if run.returncode != 0:
        raise SystemExit(f"step-counts.py: {' '.join(command[-4:])} failed:\n{run.stderr[-2000:]}")
    steps = {}
    dumps = sorted(glob.glob(f"{out}/cg.*.*"), key=lambda p: int(p.rsplit(".", 1)[1]))
    for path in dumps:
        name, driver, other = split_dump(path)
        if name is not None and name not in steps:  # the menu run's resident start repeats one
            steps[name] = (driver, other)
    return steps


def human(count):
    for unit, scale in (("G", 1e9), ("M", 1e6), ("k", 1e3)):
        if count >= scale:
            return f"{count / scale:.3g} {unit}"
    return str(count)


def exponent(small, large, ratio):
    if small <= 0 or large <= 0:
        return "-"
    return f"{round(math.log(large / small) / math.log(ratio), 2) + 0.0:.2f}"  # + 0.0: no "-0.00"


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--tool", default="build/bench/step-counts")
    parser.add_argument("--sizes", default="10,100,1000")
    args = parser.parse_args()
    sizes = [int(s) for s in args.sizes.split(",")]
    # The sizes run side by side, two at a time: the largest takes most of the time.
    with tempfile.TemporaryDirectory() as work, concurrent.futures.ThreadPoolExecutor(max_workers=2) as pool:
        futures = {size: pool.submit(measure, args.tool, size, work) for size in sizes}
        adapter_futures = {size: pool.submit(measure, args.tool, size, work, True) for size in sizes}
        results = {size: future.result() for size, future in futures.items()}
        adapter = {size: future.result() for size, future in adapter_futures.items()}
    table(sizes, results, REPORTED, LABELS, "driver")
    print()
    table(sizes, adapter, ADAPTER_REPORTED, ADAPTER_LABELS, "adapter")


def table(sizes, results, reported, labels, own):
    header = ["step"] + [f"{s} {own}" for s in sizes] + [f"{s} firmware" for s in sizes]
    if len(sizes) >= 2:
        header += [f"growth {sizes[-2]}-{sizes[-1]} {own}", "firmware"]
    rows = []
    for step in reported:
        row = [labels[step]]
        row += [human(results[s].get(step, (0, 0))[0]) for s in sizes]
        row += [human(results[s].get(step, (0, 0))[1]) for s in sizes]
        if len(sizes) >= 2:
            small, large = results[sizes[-2]].get(step, (0, 0)), results[sizes[-1]].get(step, (0, 0))
            ratio = sizes[-1] / sizes[-2]
            row += [exponent(small[0], large[0], ratio), exponent(small[1], large[1], ratio)]
        rows.append(row)
    widths = [max(len(r[i]) for r in rows + [header]) for i in range(len(header))]
    for r in [header] + rows:
        print("  ".join(c.ljust(w) if i == 0 else c.rjust(w) for i, (c, w) in enumerate(zip(r, widths))))


if __name__ == "__main__":
    main()
