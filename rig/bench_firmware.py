"""The benchmark's figures on real firmware (OVMF under QEMU, TCG): how long the person waits, at
10, 100 and 1000 boot options, for the driver's steps and for the firmware's own screens in the
same run, and where the guest's instructions go (a profile by module).

    bench_firmware.py pages [--sizes 10,100,1000] [--profile SIZE,...]
    bench_firmware.py boot [--arches ia32,x64] [--boots 5]

`pages` (OVMF IA32, or RIG_ARCH): one boot per size with the rig's platform and a platform of N
boot options (numbers from 0x0101 in blocks of ten: six devices, then a group of three devices;
BootOrder the firmware's shell and then the top level, BootOrderDefault the top level with its first and last option exchanged,
ProtectedBootOptions the first; the firmware's own PlatformLang, written at its first boot before
any of them: the browser reads it for every string it shows, and a variable written after a
thousand others takes the store's walk past all of them), in which the shell and then the firmware's own front page do,
one after another:
  page build    the setup trigger (ctl setup-trigger) until the driver's page is registered;
  page open     ctl page (the firmware's browser) until the page waits for a key;
  page +        '+' on the second row until the page waits again;
  F10           F10 (the save: SetBootOrder, the table and the page rebuilt, the form read
                anew) until the rows are redrawn and the page waits again;
  menu          the driver's second start (the pop-up menu) until its first draw waits for a key;
  Boot Manager  Enter on the firmware's Boot Manager in its front page until that page waits;
  BMM order     Enter on Change Boot Order (Boot Maintenance Manager, Boot Options) until it waits;
  BMM save      '+' on its second entry, Enter, F10 and 'Y': from the 'Y' until the saved form
                waits again.
Times are the host's, from the key (or the log line that starts a step) to the log line
RIG:key-wait (or RIG:command-done) that ends it, read every 5 ms. The ratios set the driver's
steps against the firmware's Boot Manager page in the same run (page build plus open, the menu)
and against the firmware's Change Boot Order save (F10).

With --profile SIZE the run of that size loads the instruction-counting plugin
(rig/profile/insn-profile.c, built into build/bench/insn-profile.so) and reports, for each step
and for each boot manager call the driver makes, the guest's instructions by module: the rig's
images mark the start and end of each (RIG_PROFILE_MARK), the platform logs every image with its
base, size and module name. A profiled run is slower; its times are not reported.

`boot`: the driver and the adapter installed as Driver#### entries (written by the firmware's
shell, `bcfg driver add`) against the same variable store
without them (the entries removed again with `bcfg driver rm`): the time from power-on (QEMU's
start) to the start of the first boot option (RigRunner.efi as the ESP's default file, which
logs the time stamp counter first and powers off), in the VM's own clock: under -icount shift=0
QEMU counts one nanosecond per guest instruction and skips what the guest sleeps, so the figure
does not move with the host's load (the firmware's busy waits count at their full length, as on
a machine of a thousand million instructions a second). Five boots of each store, the median.
"""

import argparse
import concurrent.futures
import math
import os
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

import harness as H
import machine as M
import scenario as S

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.dirname(HERE)
PLUGIN_SOURCE = os.path.join(HERE, "profile", "insn-profile.c")
PLUGIN = os.path.join(REPO, "build", "bench", "insn-profile.so")
FIRST_OPTION = 0x0101
# The firmware's shell option (OVMF on x86), first in BootOrder: a boot with the prepared store
# starts the shell, whose script runs the steps.
FIRMWARE_SHELL = "0x0003"


def options_scenario(count):
    """The platform of `count` boot options (see the module's docstring)."""
    options, order = [], []
    number = 1
    while number <= count:
        code = "0x%04x" % (FIRST_OPTION - 1 + number)
        if (number - 1) % 10 == 6 and number + 3 <= count:
            members = ["0x%04x" % (FIRST_OPTION - 1 + number + d) for d in (1, 2, 3)]
            options.append({"number": code, "description": "Group %d" % number, "group": members})
            for d, member in enumerate(members, 1):
                options.append({"number": member, "description": "Disk %d" % (number + d), "file": "\\RigTestApp.efi",
                                "args": "disk%d" % (number + d)})
            number += 4
        else:
            options.append({"number": code, "description": "Device %d" % number, "file": "\\RigTestApp.efi",
                            "args": "device%d" % number})
            number += 1
        order.append(code)
    default = list(order)
    default[0], default[-1] = default[-1], default[0]
    return {"options": options, "user": "admin",
            "variables": {"BootOrder": [FIRMWARE_SHELL] + order, "BootOrderDefault": default,
                          "ProtectedBootOptions": [order[0]]}}


class Log:
    """The platform's log read as it grows, each line with the host's time it was first seen."""

    def __init__(self, machine):
        self.machine = machine
        self.offset = 0
        self.partial = b""
        self.lines = []  # (time, text)
        self.position = 0  # the next line a wait looks at

    def _read(self):
        with open(self.machine.debugcon, "rb") as f:
            f.seek(self.offset)
            data = f.read()
        now = time.monotonic()
        self.offset += len(data)
        *complete, self.partial = (self.partial + data).split(b"\n")
        self.lines += [(now, line.decode(errors="replace")) for line in complete]

    def wait(self, pattern, timeout=900):
        """The time of the next line (from the current position) matching the regex; the
        position moves past it."""
        regex = re.compile(pattern)
        deadline = time.monotonic() + timeout
        while True:
            self._read()
            for i in range(self.position, len(self.lines)):
                if regex.search(self.lines[i][1]):
                    self.position = i + 1
                    return self.lines[i][0]
            self.position = len(self.lines)
            if self.machine.proc.poll() is not None or time.monotonic() > deadline:
                raise M.RigError("timed out waiting for %r; log tail:\n%s\nserial:\n%s" % (
                    pattern, "\n".join(text for _, text in self.lines[-10:]), "\n".join(self.machine.serial_lines())))
            time.sleep(0.005)

    def skip(self):
        """Moves the position past every line seen so far."""
        self._read()
        self.position = len(self.lines)


class ProfiledMachine(M.Machine):
    profile_out = None

    def _launch(self, timeout):
        if self.profile_out:
            self.qemu_args = ["-plugin", "%s,out=%s" % (PLUGIN, self.profile_out)]
        super()._launch(timeout)


def press(m, log, *qcodes, expect=None, step=None, keys=None):
    """A key; the seconds until the next key wait. `expect`: a text the serial screen then
    shows. With `step`, keys[step] notes how many key waits came before the key (the profile's
    segment of the step starts where the last of them ends)."""
    log.skip()
    if step is not None:
        keys[step] = sum(1 for _, text in log.lines if text == "RIG:key-wait")
    start = time.monotonic()
    m.key(*qcodes)
    end = log.wait(r"^RIG:key-wait$")
    if expect is not None:
        text = "\n".join(m.serial_lines())
        if expect not in text:
            time.sleep(0.5)  # the terminal may still be drawing what it was sent
            text = "\n".join(m.serial_lines())
        if expect not in text:
            raise M.RigError("after %s the screen does not show %r:\n%s" % (qcodes, expect, text))
    return end - start


def prepare_store(count, workdir):
    """A variable store with the platform of `count` options applied (one boot)."""
    os.makedirs(workdir, exist_ok=True)
    store = os.path.join(workdir, "vars.fd")
    os.makedirs(os.path.join(workdir, "vm"))
    m = H.boot([S.LOAD_PLATFORM], options_scenario(count), vars_path=store, workdir=os.path.join(workdir, "vm"))
    try:
        m.wait_exit(600)
    finally:
        m.stop()
    return store


def run_pages(count, store, workdir, profile_out=None):
    """One boot, from a copy of `store`, through the steps of the module's docstring: the
    seconds of each step, the log, and for each step of a key the key waits before it."""
    os.makedirs(workdir, exist_ok=True)
    copy = os.path.join(workdir, "vars.fd")
    shutil.copyfile(store, copy)
    steps = [S.LOAD_DRIVER, S.LOAD_PLATFORM, S.ctl("setup-trigger"), S.ctl("page"), S.LOAD_DRIVER, "exit"]
    machine_class = type("Profiled", (ProfiledMachine,), {"profile_out": profile_out})  # one per run: they run side by side
    os.makedirs(os.path.join(workdir, "vm"))
    m = H.boot(steps, options_scenario(count), vars_path=copy, workdir=os.path.join(workdir, "vm"), power_off=False,
               machine_class=machine_class)
    times, keys = {}, {}
    try:
        log = Log(m)
        log.wait(r"^RIG:platform-ready")
        start = log.wait(r"^RIG:command setup-trigger")
        times["page build"] = log.wait(r"^RIG:command-done") - start
        start = log.wait(r"^RIG:command page")
        times["page open"] = log.wait(r"^RIG:key-wait$") - start
        press(m, log, "down")
        times["page +"] = press(m, log, "shift", "equal", step="page +", keys=keys)
        times["F10"] = press(m, log, "f10", step="F10", keys=keys)
        log.skip()
        m.key("esc")
        log.wait(r"^RIG:page-closed ")
        start = log.wait(r"^RIG:image-loaded .*path=\\BootMenu\.efi$")
        times["menu"] = log.wait(r"^RIG:key-wait$") - start
        log.skip()
        m.key("esc")
        log.wait(r"^RIG:key-wait$", 900)  # the firmware's front page, after the shell's exit
        press(m, log, "down")
        press(m, log, "down")
        times["Boot Manager"] = press(m, log, "ret", expect="Boot Manager Menu", step="Boot Manager", keys=keys)
        press(m, log, "esc")
        press(m, log, "down")
        press(m, log, "ret", expect="Boot Options")
        press(m, log, "ret", expect="Change Boot Order")
        for _ in range(3):
            press(m, log, "down")
        times["BMM order"] = press(m, log, "ret", expect="Change the order", step="BMM order", keys=keys)
        press(m, log, "ret")
        press(m, log, "down")
        press(m, log, "shift", "equal")
        press(m, log, "ret")
        press(m, log, "f10", expect="Save configuration changes?")
        times["BMM save"] = press(m, log, "y", step="BMM save", keys=keys)
        return times, [text for _, text in log.lines], keys
    finally:
        m.stop()


# --- the profile ----------------------------------------------------------------------------
def read_profile(path):
    """The plugin's segments: [(kind, {page: instructions})], each ending at its mark."""
    segments = []
    with open(path) as f:
        for line in f:
            if line.startswith("mark "):
                segments.append((line.split()[1], {}))
            elif segments:
                fields = line.split()
                if len(fields) != 2:
                    raise M.RigError("%s: unreadable line %r" % (path, line))
                page, count = fields
                segments[-1][1][int(page, 16)] = int(count)
    return segments


LZMA_SECTION = "ee4e5898-3914-4259-9d6e-dc7bd79403cf"


def firmware_module_names(path):
    """{file GUID: module name} from the firmware volumes of a firmware image: each file's user
    interface section (the volumes inside an LZMA-compressed section too)."""
    import lzma
    import struct
    import uuid
    names = {}

    def volume(data, start):
        length = struct.unpack_from("<Q", data, start + 32)[0]
        at = start + struct.unpack_from("<H", data, start + 48)[0]
        end = min(start + length, len(data))
        while at + 24 <= end:
            size = int.from_bytes(data[at + 20:at + 23], "little")
            if size < 24 or size == 0xFFFFFF:
                return
            guid = str(uuid.UUID(bytes_le=bytes(data[at:at + 16])))
            section = at + 24
            while section + 4 <= at + size:
                length = int.from_bytes(data[section:section + 3], "little")
                if length < 4:
                    break
                kind = data[section + 3]
                if kind == 0x15:  # user interface: the name
                    names[guid] = data[section + 4:section + length].decode("utf-16-le", "replace").rstrip("\0")
                elif kind == 0x02 and str(uuid.UUID(bytes_le=bytes(data[section + 4:section + 20]))) == LZMA_SECTION:
                    offset = struct.unpack_from("<H", data, section + 20)[0]
                    volumes(lzma.decompress(bytes(data[section + offset:section + length]), format=lzma.FORMAT_ALONE))
                section = (section + length + 3) & ~3
            at = (at + size + 7) & ~7

    def volumes(data):
        for found in re.finditer(b"_FVH", data):
            if found.start() >= 40:
                try:
                    volume(data, found.start() - 40)
                except (struct.error, ValueError, lzma.LZMAError):
                    pass  # not a volume header after all

    with open(path, "rb") as f:
        volumes(f.read())
    return names


IMAGE_LINE = re.compile(r"^RIG:image-loaded base=([0-9a-f]+) size=([0-9a-f]+) name=(\S*) path=(.*)$")


def module_map(lines):
    """[(base, end, name)] of every image the platform logged, the latest load of a range last."""
    names = firmware_module_names(M.FIRMWARE[M.arch()]["code"])
    modules = []
    for line in lines:
        found = IMAGE_LINE.match(line)
        if found:
            base, size, name, path = int(found.group(1), 16), int(found.group(2), 16), found.group(3), found.group(4)
            fv_file = re.search(r"FvFile\(([0-9a-f-]+)\)", path)
            if not name and fv_file:
                name = names.get(fv_file.group(1), path)
            if not name:
                name = path.rsplit("\\", 1)[-1].rsplit(".", 1)[0] or path
            modules.append((base, base + size, name))
    return modules


def module_of(modules, page):
    for base, end, name in reversed(modules):
        if base <= page < end:
            return name
    return "(no image: SMM, or code outside any image)"


def marks_of_lines(lines):
    """Which log line each kind of mark belongs to: for each kind, the lines in mark order."""
    kinds = {"C": r"^RIG:command ", "D": r"^RIG:command-done", "W": r"^RIG:key-wait$", "K": r"^RIG:key-wait$",
             "I": r"^RIG:image-loaded ",
             "b": r"^RIG:(get-boot-option-tree|get-application-list|set-boot-order|update-option|delete-option)"}
    return {kind: [line for line in lines if re.search(pattern, line)] for kind, pattern in kinds.items()}


def profile_steps(segments, lines, keys):
    """{step: {module: instructions}} for the steps of the module's docstring and for each boot
    manager call ("call N: get-boot-option-tree" and so on, in order)."""
    by_kind = marks_of_lines(lines)
    labelled = []  # (kind, line, index among its kind) per mark, in mark order
    seen = {}
    for kind, _ in segments:
        index = seen.get(kind, 0)
        seen[kind] = index + 1
        source = by_kind.get("b" if kind == "e" else kind, [])
        labelled.append((kind, source[index] if index < len(source) else "", index))
    modules = module_map(lines)

    def total(first, last):  # the segments after mark `first` up to and including mark `last`
        counts = {}
        for _, pages in segments[first + 1:last + 1]:
            for page, count in pages.items():
                name = module_of(modules, page)
                counts[name] = counts.get(name, 0) + count
        return counts

    def find(kind, pattern="", after=-1, index=None):
        for i in range(after + 1, len(labelled)):
            if labelled[i][0] == kind and re.search(pattern, labelled[i][1]) and index in (None, labelled[i][2]):
                return i
        raise M.RigError("no %s mark for %r in the profile" % (kind, pattern))

    steps = {}
    c = find("C", "setup-trigger")
    steps["page build"] = total(c, find("D", after=c))
    c = find("C", r"command page$", c)
    steps["page open"] = total(c, find("W", after=c))
    i = find("I", r"path=\\BootMenu\.efi$", c)
    steps["menu"] = total(i, find("W", after=i))
    for step, waits in keys.items():  # from the end of the last wait before the key to the next wait
        k = find("K", index=waits - 1)
        steps[step] = total(k, find("W", after=k))
    calls = [index for index, (kind, _, _) in enumerate(labelled) if kind == "b"]
    for n, index in enumerate(calls):
        steps["call %d: %s" % (n + 1, labelled[index][1].split(" ", 1)[0][4:])] = total(index, find("e", after=index))
    return steps


# --- the boot time with Driver#### entries ----------------------------------------------------
DRIVER_FOLDER = "EFI/BootMenu/"
DRIVER_ENTRIES = ['bcfg driver add 0 fs0:\\EFI\\BootMenu\\BootMenu.efi "Boot Menu"',
                  'bcfg driver add 1 fs0:\\EFI\\BootMenu\\BootMenuAdapter.efi "Boot Menu Adapter"']


def shell_boot(files, steps, vars_path, workdir):
    """A boot of the stock firmware into its shell, which runs `steps` and powers off."""
    files = dict(files)
    files["startup.nsh"] = S.startup_script(steps)
    os.makedirs(workdir)
    m = M.Machine(files, vars_path=vars_path, workdir=workdir)
    try:
        m.start()
        m.start_script()
        m.wait_exit(120)
    finally:
        m.stop()


# The VM's clock counts the guest's instructions (one a nanosecond) and skips what it sleeps:
# its time stamp counter then gives a boot time that the host's load does not change.
ICOUNT = ["-icount", "shift=0,sleep=off"]


def timed_boot(files, vars_path, workdir):
    """Seconds from power-on to the first boot option's start: the time stamp counter that
    RigRunner logs first, in the VM's instruction-counted clock."""
    os.makedirs(workdir)
    m = M.Machine(files, vars_path=vars_path, workdir=workdir, qemu_args=ICOUNT)
    try:
        m._launch(20)
        log = Log(m)
        log.wait(r"^RIG:runner-start", 300)
        found = re.search(r"tsc=([0-9a-f]+)", log.lines[log.position - 1][1])
        return int(found.group(1), 16) / 1e9
    finally:
        m.stop()


def run_boot(boots, jobs):
    """{"with": [seconds], "without": [seconds]} for the running architecture."""
    work = tempfile.mkdtemp(prefix="bench-boot-")
    try:
        images = {DRIVER_FOLDER + name: H.image(name) for name in ("BootMenu.efi", "BootMenuAdapter.efi")}
        with_entries = os.path.join(work, "with.fd")
        without = os.path.join(work, "without.fd")
        shell_boot(images, DRIVER_ENTRIES, with_entries, os.path.join(work, "setup"))
        # A boot with the entries lets the adapter record what it keeps (its first start does).
        shell_boot(images, [], with_entries, os.path.join(work, "settle"))
        shutil.copyfile(with_entries, without)
        shell_boot(images, ["bcfg driver rm 1", "bcfg driver rm 0"], without, os.path.join(work, "remove"))
        # Both stores boot RigRunner.efi (no steps: it powers off at once) as the first option.
        files = dict(images)
        files[H.runner_esp_path()] = H.image(H.RUNNER)
        files["RigSteps.txt"] = ""
        # The VM's clock does not depend on the host's load: the boots run side by side.
        runs = []
        with concurrent.futures.ThreadPoolExecutor(jobs) as pool:
            for n in range(boots):
                for kind, store in (("without", without), ("with", with_entries)):
                    copy = os.path.join(work, "%s-%d.fd" % (kind, n))
                    shutil.copyfile(store, copy)
                    runs.append((kind, pool.submit(timed_boot, files, copy, os.path.join(work, "%s-%d" % (kind, n)))))
        return {kind: [future.result() for k, future in runs if k == kind] for kind in ("without", "with")}
    finally:
        shutil.rmtree(work, ignore_errors=True)


# --- output -----------------------------------------------------------------------------------
STEPS = ["page build", "page open", "page +", "F10", "menu", "Boot Manager", "BMM order", "BMM save"]
FIRMWARE_STEPS = ("Boot Manager", "BMM order", "BMM save")
# The ratios the driver's steps are held to, at the largest size: (label, driver's steps,
# firmware's step, goal).
RATIOS = [("page build + open / Boot Manager open", ("page build", "page open"), "Boot Manager", 0.5),
          ("menu's first draw / Boot Manager open", ("menu",), "Boot Manager", 0.15),
          ("F10 until redrawn / Change Boot Order save", ("F10",), "BMM save", 0.2)]
# The modules whose own instructions count as the platform's and the driver's.
OWN = ("RigPlatform", "BootMenu")


def growth(small, large, n_small, n_large):
    if not small or not large:
        return float("nan")
    return math.log(large / small) / math.log(n_large / n_small)


def build_plugin():
    os.makedirs(os.path.dirname(PLUGIN), exist_ok=True)
    if not os.path.exists(PLUGIN) or os.path.getmtime(PLUGIN) < os.path.getmtime(PLUGIN_SOURCE):
        subprocess.run(["cc", "-O2", "-Wall", "-shared", "-fPIC", "-o", PLUGIN, PLUGIN_SOURCE], check=True)


def print_times(sizes, runs):
    """runs: {size: [times of each run]}."""
    print("seconds per step on OVMF %s (host time under TCG, median of %d runs per size; the firmware's own"
          " screens marked *):" % (M.arch().upper(), len(runs[sizes[0]])))
    print("%-14s" % "step" + "".join("%10d" % n for n in sizes) + ("%9s" % "growth" if len(sizes) > 1 else ""))
    for step in STEPS:
        medians = [statistics.median(run[step] for run in runs[n]) for n in sizes]
        row = "%-14s" % (step + (" *" if step in FIRMWARE_STEPS else "")) + "".join("%10.2f" % t for t in medians)
        if len(sizes) > 1:
            row += "%9.2f" % growth(medians[-2], medians[-1], sizes[-2], sizes[-1])
        print(row)
    largest = sizes[-1]
    print("at %d options, the driver's steps over the firmware's in the same run (median of the runs' ratios):" % largest)
    for label, ours, theirs, goal in RATIOS:
        ratio = statistics.median(sum(run[s] for s in ours) / run[theirs] for run in runs[largest])
        print("  %-44s %5.2f  (goal <= %.2f)" % (label, ratio, goal))


def print_profiles(profiles):
    """profiles: {size: {step: {module: instructions}}}."""
    sizes = sorted(profiles)
    largest = profiles[sizes[-1]]
    print("guest instructions by module at %d options (QEMU plugin rig/profile/insn-profile.c; M = millions):" % sizes[-1])
    for step, modules in largest.items():
        if step.startswith("call "):
            continue
        total = sum(modules.values())
        top = sorted(modules.items(), key=lambda item: -item[1])[:5]
        print("  %-13s %7.0f M: %s" % (step, total / 1e6, ", ".join("%s %.0f%%" % (name, 100 * n / total) for name, n in top)))
    print("the reference platform's boot manager calls, instructions of its own (RigPlatform) and of the firmware"
          " meanwhile (growth: the exponent e of N^e from %d to %d options):" % (sizes[0], sizes[-1]))
    print("  %-32s" % "call" + "".join("%12s%12s" % ("%d own" % n, "%d firmware" % n) for n in sizes)
          + ("%8s%8s" % ("own", "fw") if len(sizes) > 1 else ""))
    calls = [step for step in largest if step.startswith("call ")]
    for step in calls:
        row = "  %-32s" % step
        own, other = [], []
        for n in sizes:
            modules = profiles[n].get(step, {})
            own.append(modules.get("RigPlatform", 0))
            other.append(sum(v for k, v in modules.items() if k not in OWN))
            row += "%12d%12d" % (own[-1], other[-1])
        if len(sizes) > 1:
            row += "%8.2f%8.2f" % (growth(own[-2], own[-1], sizes[-2], sizes[-1]), growth(other[-2], other[-1], sizes[-2], sizes[-1]))
        print(row)


def pages(args):
    sizes = [int(s) for s in args.sizes.split(",") if s]
    profiled = [int(s) for s in args.profile.split(",") if s]
    if profiled:
        build_plugin()
    work = tempfile.mkdtemp(prefix="bench-pages-")
    runs, profiles = {n: [] for n in sizes}, {}
    try:
        with concurrent.futures.ThreadPoolExecutor(args.jobs) as pool:
            stores = {n: pool.submit(prepare_store, n, os.path.join(work, "store-%d" % n)) for n in set(sizes + profiled)}
            timed = [(n, pool.submit(run_pages, n, stores[n].result(), os.path.join(work, "run-%d-%d" % (n, r))))
                     for r in range(args.runs) for n in sizes]
            traced = {n: pool.submit(run_pages, n, stores[n].result(), os.path.join(work, "profile-%d" % n),
                                     os.path.join(work, "profile-%d.txt" % n)) for n in profiled}
            for n, future in timed:
                runs[n].append(future.result()[0])
            for n, future in traced.items():
                _, lines, keys = future.result()
                profiles[n] = profile_steps(read_profile(os.path.join(work, "profile-%d.txt" % n)), lines, keys)
    finally:
        if os.environ.get("RIG_KEEP") != "1":
            shutil.rmtree(work, ignore_errors=True)
    if sizes:
        print_times(sizes, runs)
    if profiles:
        print_profiles(profiles)


def boot(args):
    times = {}
    for arch in args.arches.split(","):
        os.environ["RIG_ARCH"] = arch
        times[arch] = run_boot(args.boots, args.jobs)
    print("power-on to the start of the first boot option, seconds (the VM's clock under -icount shift=0: one"
          " nanosecond per guest instruction; median of %d boots each, the two stores booted in turn):" % args.boots)
    for arch, kinds in times.items():
        without, with_entries = statistics.median(kinds["without"]), statistics.median(kinds["with"])
        print("  OVMF %-5s without the Driver#### entries %6.2f, with them %6.2f: %+5.1f %%   (each boot: %s | %s)" % (
            arch.upper(), without, with_entries, 100 * (with_entries / without - 1),
            " ".join("%.2f" % t for t in kinds["without"]), " ".join("%.2f" % t for t in kinds["with"])))


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    sub = parser.add_subparsers(dest="what", required=True)
    pages_parser = sub.add_parser("pages")
    pages_parser.add_argument("--sizes", default="10,100,1000")
    pages_parser.add_argument("--runs", type=int, default=3, help="timed runs per size")
    pages_parser.add_argument("--profile", default="100,1000", help="sizes with a profiled run (none: '')")
    pages_parser.add_argument("--jobs", type=int, default=3, help="VMs at a time")
    boot_parser = sub.add_parser("boot")
    boot_parser.add_argument("--arches", default="ia32,x64")
    boot_parser.add_argument("--boots", type=int, default=5)
    boot_parser.add_argument("--jobs", type=int, default=4, help="VMs at a time")
    args = parser.parse_args()
    (pages if args.what == "pages" else boot)(args)


if __name__ == "__main__":
    sys.exit(main())
