"""One virtual machine under QEMU (TCG) for the real-firmware rig: OVMF IA32, OVMF X64 or AAVMF
(AArch64), after the architecture asked for (RIG_ARCH: ia32, x64 or aa64; ia32 by default).

Builds a FAT ESP image from a set of files, starts QEMU with a fresh copy of the variable store
(or a given one, to boot again with the same store), reads the serial console into a pyte screen,
sends keys over QMP, takes screendumps and waits on debugcon markers. QEMU is always stopped,
also when the process driving it dies.

The serial port's output goes straight into a file (serial.out), like the debugcon ports: the
guest never waits for the harness, and whatever was sent before a debugcon marker is in the file
once the marker is. A socket would make it wait: QEMU sends one byte per write, the socket is full
after a few hundred bytes, and when the reader fell behind on a busy host the firmware's serial
writes timed out, the terminal lost bytes and failed console calls, and the platform's screen
record missed the cursor moves of those calls. Input goes through a FIFO (serial.in).

The platform's two channels (its log and its console record) are debugcon ports on x86. AArch64
has no port I/O: there the platform writes the same files through QEMU's semihosting, which opens
them in QEMU's working folder, the VM's folder.
"""

import ctypes
import json
import os
import re
import shutil
import signal
import socket
import subprocess
import tempfile
import time

import pyte

# Per architecture: the firmware's name, QEMU, its machine, the firmware's code and variable store template, and the
# devices a test needs beyond the machine's own.
FIRMWARE = {
    # The IA32 code image is Debian's Secure Boot build: it needs SMM (and so TCG); with no keys
    # enrolled it is in setup mode and loads unsigned images.
    "ia32": dict(name="OVMF IA32", qemu="qemu-system-i386",
                 machine=["-machine", "q35,smm=on,accel=tcg", "-global", "driver=cfi.pflash01,property=secure,value=on"],
                 code="/usr/share/OVMF/OVMF32_CODE_4M.secboot.fd", vars="/usr/share/OVMF/OVMF32_VARS_4M.fd",
                 devices=[]),
    # X64 and AArch64: the builds that need no SMM; they can enforce Secure Boot, which is off
    # with the empty variable stores.
    "x64": dict(name="OVMF X64", qemu="qemu-system-x86_64", machine=["-machine", "q35,accel=tcg"],
                code="/usr/share/OVMF/OVMF_CODE_4M.fd", vars="/usr/share/OVMF/OVMF_VARS_4M.fd",
                devices=[]),
    # The virt machine has no PS/2 keyboard or display of its own: a USB keyboard takes QMP's
    # keys and ramfb gives the firmware a graphics console as on x86.
    "aa64": dict(name="AAVMF (AArch64)", qemu="qemu-system-aarch64", machine=["-machine", "virt,accel=tcg", "-cpu", "cortex-a57"],
                 code="/usr/share/AAVMF/AAVMF_CODE.fd", vars="/usr/share/AAVMF/AAVMF_VARS.fd",
                 devices=["-device", "qemu-xhci", "-device", "usb-kbd", "-device", "ramfb"]),
}


def arch():
    """The architecture the rig runs: RIG_ARCH, ia32 by default."""
    name = os.environ.get("RIG_ARCH", "ia32")
    if name not in FIRMWARE:
        raise RigError("RIG_ARCH=%s: not one of %s" % (name, ", ".join(FIRMWARE)))
    return name

# Text attribute colours as the firmware's terminal sends them (SGR 30-37 / 40-47, bold for the
# bright half of the foreground colours), back to UEFI colour numbers.
_PYTE_COLOURS = {"black": 0, "blue": 1, "green": 2, "cyan": 3, "red": 4, "magenta": 5,
                 "brown": 6, "white": 7}


class RigError(Exception):
    pass


def _die_with_parent():
    """In the child before exec: QEMU gets SIGKILL when the process that started it ends, so no
    virtual machine outlives a killed or crashed test run."""
    PR_SET_PDEATHSIG = 1
    ctypes.CDLL(None, use_errno=True).prctl(PR_SET_PDEATHSIG, signal.SIGKILL, 0, 0, 0)


class Machine:
    """A VM run. Use as a context manager; `start` boots it, `stop` (or leaving) ends it."""

    def __init__(self, files, vars_path=None, workdir=None, columns=100, rows=31, name="vm", disk=None,
                 qemu_args=()):
        """files: the ESP's files (a FAT image built at each start); or disk: a disk image to boot
        as it is (disk.py), kept from one start to the next. qemu_args: more of QEMU's options."""
        self.name = name
        self.arch = arch()
        self.firmware = FIRMWARE[self.arch]
        self.own_dir = workdir is None
        self.dir = workdir or tempfile.mkdtemp(prefix="rig-")
        self.files = files
        self.vars_path = vars_path or os.path.join(self.dir, "vars.fd")
        self.fresh_vars = vars_path is None or not os.path.exists(vars_path)
        if self.fresh_vars:
            shutil.copyfile(self.firmware["vars"], self.vars_path)
        self.screen = pyte.Screen(columns, rows)
        self.stream = pyte.ByteStream(self.screen)
        self.raw = bytearray()  # the serial output read so far
        self.fed = 0
        self.proc = None
        self.serial_in = None  # write end of the serial input FIFO
        self.qmp = None
        self.debugcon = os.path.join(self.dir, "debugcon.log")
        # What the platform's console channel records: every character drawn through the
        # system table's console, rebuilt into its own screen.
        self.console_log = os.path.join(self.dir, "console.log")
        self.console = pyte.Screen(columns, rows)
        self.console_stream = pyte.ByteStream(self.console)
        self.console_fed = 0
        # QEMU's pipe backend opens <base>.in and <base>.out: a FIFO for input, a file for output.
        self.serial_base = os.path.join(self.dir, "serial")
        self.serial_log = self.serial_base + ".out"
        self.display = "none"  # "gtk" shows QEMU's window
        self.disk = disk
        self.qemu_args = list(qemu_args)
        self.held_key = None  # see start

    # --- life ---------------------------------------------------------------------------------
    def __enter__(self):
        if self.proc is None:
            try:
                self.start()
            except BaseException:
                self.stop()
                raise
        return self

    def __exit__(self, *exc):
        self.stop()
        return False

    def build_esp(self):
        esp = os.path.join(self.dir, "esp.img")
        with open(esp, "wb") as f:
            f.truncate(16 * 1024 * 1024)
        subprocess.run(["mkfs.fat", "-F", "16", "-n", "RIGESP", esp], check=True,
                       stdout=subprocess.DEVNULL)
        staged = os.path.join(self.dir, "esp")
        os.makedirs(staged, exist_ok=True)
        folders = set()  # on the ESP; a name such as "EFI/BOOT/BOOTIA32.EFI" goes into its folder
        for name, content in self.files.items():
            path = os.path.join(staged, name)
            parts = name.split("/")[:-1]
            for depth in range(1, len(parts) + 1):
                folder = "/".join(parts[:depth])
                if folder not in folders:
                    os.makedirs(os.path.join(staged, folder), exist_ok=True)
                    subprocess.run(["mmd", "-i", esp, "::/" + folder], check=True)
                    folders.add(folder)
            if isinstance(content, str) and os.path.exists(content):
                shutil.copyfile(content, path)
            else:
                data = content.encode() if isinstance(content, str) else content
                with open(path, "wb") as f:
                    f.write(data)
            subprocess.run(["mcopy", "-o", "-i", esp, path, "::/" + name], check=True)
        return esp

    # AAVMF under TCG now and then sleeps for good in its CPU driver's wait for an interrupt
    # before its boot manager has started anything (about one boot in a hundred on a busy
    # two-core host: the timer's interrupt never comes). Nothing of the rig's or the driver's has
    # run by then, so start waits for the boot manager's first line (OVMF prints it too) and
    # boots again when it does not come in time, up to BOOT_ATTEMPTS boots: a stall is rare, so
    # one more boot nearly always gets through, and a slow boot on a loaded host gets the
    # same chance again.
    BOOT_MANAGER_LINE = b"BdsDxe: "
    BOOT_MANAGER_TIMEOUT = 40
    BOOT_ATTEMPTS = 4

    def start(self, timeout=20, press=None):
        """Boots the machine; with press (a QMP key), holds that key down as a person does to reach
        a firmware's hot key: pressed again and again until the boot manager's first line."""
        self.held_key = press
        for attempt in range(1, self.BOOT_ATTEMPTS + 1):
            if attempt > 1:
                self.stop()
                if self.fresh_vars:
                    shutil.copyfile(self.firmware["vars"], self.vars_path)
                self.raw, self.fed, self.console_fed = bytearray(), 0, 0
                self.screen.reset()
                self.console.reset()
            self._launch(timeout)
            self.boots = attempt
            if self._boot_manager_started():
                return
            if self.proc.poll() is not None:
                raise RigError("QEMU ended before the firmware's boot manager started: " + self.qemu_log())
        raise RigError("the firmware stalled before its boot manager started, %d times; serial:\n%s"
                       % (self.BOOT_ATTEMPTS, self.raw_text()[-2000:]))

    def launch(self, timeout=20):
        """Starts QEMU without waiting for the firmware: for a person who drives it from the start."""
        self._launch(timeout)

    def _boot_manager_started(self):
        deadline = time.monotonic() + self.BOOT_MANAGER_TIMEOUT
        while self.BOOT_MANAGER_LINE not in self.serial_output():
            if self.proc.poll() is not None or time.monotonic() > deadline:
                return False
            if self.held_key is not None:
                self.key(self.held_key)
            time.sleep(0.25 if self.held_key is not None else 0.05)
        return True

    def _launch(self, timeout):
        esp = self.disk or self.build_esp()
        qmp_sock = os.path.join(self.dir, "qmp.sock")
        open(self.debugcon, "wb").close()
        open(self.console_log, "wb").close()
        open(self.serial_log, "wb").close()
        fifo = self.serial_base + ".in"
        if os.path.exists(fifo):
            os.unlink(fifo)
        os.mkfifo(fifo)
        # Opened for reading and writing, so this never blocks and keys written before QEMU
        # opens its end wait in the FIFO.
        self.serial_in = os.open(fifo, os.O_RDWR | os.O_NONBLOCK)
        fw = self.firmware
        cmd = [fw["qemu"]] + fw["machine"] + [
               "-drive", "if=pflash,format=raw,unit=0,readonly=on,file=" + fw["code"],
               "-drive", "if=pflash,format=raw,unit=1,file=" + self.vars_path,
               "-drive", "format=raw,file=" + esp] + fw["devices"] + [
               "-net", "none", "-m", "256", "-display", self.display, "-no-reboot",
               "-chardev", "pipe,id=ser0,path=" + self.serial_base, "-serial", "chardev:ser0",
               "-qmp", "unix:%s,server=on,wait=off" % qmp_sock] + self.qemu_args
        if self.arch == "aa64":
            cmd += ["-semihosting-config", "enable=on,target=native"]
        else:
            cmd += ["-chardev", "file,id=dbg0,path=" + self.debugcon,
                    "-device", "isa-debugcon,iobase=0x402,chardev=dbg0",
                    "-chardev", "file,id=dbg1,path=" + self.console_log,
                    "-device", "isa-debugcon,iobase=0x403,chardev=dbg1"]
        self.log = open(os.path.join(self.dir, "qemu.log"), "wb")
        self.proc = subprocess.Popen(cmd, stdin=subprocess.DEVNULL, stdout=self.log, cwd=self.dir,
                                     stderr=subprocess.STDOUT, preexec_fn=_die_with_parent)
        deadline = time.monotonic() + timeout
        self.qmp = self._connect(qmp_sock, deadline)
        self.qmp.settimeout(self.QMP_TIMEOUT)
        self.qmp_file = self.qmp.makefile("rwb")
        self._qmp_read()  # greeting
        self._qmp("qmp_capabilities")

    def _connect(self, path, deadline):
        while True:
            if self.proc.poll() is not None:
                raise RigError("QEMU ended at start: " + self.qemu_log())
            try:
                s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
                s.connect(path)
                return s
            except OSError:
                s.close()
                if time.monotonic() > deadline:
                    raise RigError("cannot connect to " + path)
                time.sleep(0.05)

    def qemu_log(self):
        try:
            with open(os.path.join(self.dir, "qemu.log"), "rb") as f:
                return f.read().decode(errors="replace")
        except OSError:
            return ""

    def stop(self):
        if self.proc is not None and self.proc.poll() is None:
            try:
                self._qmp("quit")
            except Exception:
                pass
            try:
                self.proc.wait(5)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        if self.qmp is not None:
            try:
                self.qmp.close()
            except OSError:
                pass
            self.qmp = None
        if self.serial_in is not None:
            os.close(self.serial_in)
            self.serial_in = None
        if self.proc is not None:
            self.log.close()

    def wait_exit(self, timeout=30):
        """Waits for the VM to power off by itself (reset -s); returns QEMU's exit status."""
        try:
            return self.proc.wait(timeout)
        except subprocess.TimeoutExpired:
            raise RigError("the machine did not power off")

    def cleanup(self):
        if self.own_dir:
            shutil.rmtree(self.dir, ignore_errors=True)

    # --- serial -------------------------------------------------------------------------------
    def serial_output(self):
        """Everything the serial port has sent so far (bytes)."""
        with open(self.serial_log, "rb") as f:
            f.seek(len(self.raw))
            self.raw += f.read()
        return bytes(self.raw)

    def write_serial(self, data, timeout=10):
        data = data.encode() if isinstance(data, str) else data
        deadline = time.monotonic() + timeout
        while data:
            try:
                data = data[os.write(self.serial_in, data):]
            except BlockingIOError:  # the FIFO is full: QEMU reads it as the guest takes bytes
                if self.proc.poll() is not None or time.monotonic() > deadline:
                    raise RigError("the serial input is not being read")
                time.sleep(0.02)

    def raw_text(self):
        return self.serial_output().decode("utf-8", errors="replace")

    def _catch_up(self):
        self.serial_output()
        pending = bytes(self.raw[self.fed:])
        self.fed = len(self.raw)
        if pending:
            self.stream.feed(pending)

    def serial_lines(self):
        """The screen as the serial terminal shows it."""
        self._catch_up()
        return list(self.screen.display)

    def _console_catch_up(self):
        with open(self.console_log, "rb") as f:
            f.seek(self.console_fed)
            data = f.read()
        self.console_fed += len(data)
        if data:
            self.console_stream.feed(data)

    def lines(self):
        """The screen as drawn through the console (the platform's record)."""
        self._console_catch_up()
        return list(self.console.display)

    def text(self):
        return "\n".join(self.lines())

    def cell(self, row, col, screen=None):
        """(character, UEFI text attribute) of one cell of the console's screen."""
        self._console_catch_up()
        char = (screen or self.console).buffer[row][col]
        fg = _PYTE_COLOURS.get(char.fg, 7) + (8 if char.bold else 0)
        bg = _PYTE_COLOURS.get(char.bg, 0) if char.bg != "default" else 0
        if char.reverse:
            fg, bg = bg, fg
        return char.data, fg | (bg << 4)

    def attrs(self, row, col0, col1):
        return [self.cell(row, c)[1] for c in range(col0, col1)]

    def wait_screen(self, predicate, timeout=20, what="screen"):
        """Waits until predicate(text) holds for the screen; returns the text."""
        deadline = time.monotonic() + timeout
        while True:
            text = self.text()
            if predicate(text):
                return text
            if self.proc.poll() is not None or time.monotonic() > deadline:
                raise RigError("timed out waiting for %s; screen:\n%s" % (what, text))
            time.sleep(0.05)

    def wait_text(self, needle, timeout=20):
        return self.wait_screen(lambda t: needle in t, timeout, repr(needle))

    def wait_raw(self, needle, timeout=20):
        deadline = time.monotonic() + timeout
        while needle not in self.raw_text():
            if self.proc.poll() is not None or time.monotonic() > deadline:
                raise RigError("timed out waiting for %r on serial; got:\n%s"
                               % (needle, self.raw_text()[-2000:]))
            time.sleep(0.05)

    def start_script(self, timeout=60):
        """Waits for the shell to offer its startup.nsh and starts it at once: any key but Esc
        skips the shell's countdown."""
        self.wait_raw("startup.nsh", timeout)
        self.write_serial(" ")

    def key_waits(self):
        return sum(1 for line in self.markers() if line == "RIG:key-wait")

    def check_console(self, markers=None):
        """Raises when a console call failed on a device (the platform logs RIG:conout-error):
        the screen records then miss what that call did, so no screen read can be trusted."""
        errors = [line for line in (markers if markers is not None else self.markers())
                  if line.startswith("RIG:conout-error ")]
        if errors:
            raise RigError("%d console calls failed, the screen records are unreliable; first: %s"
                           % (len(errors), errors[0]))

    def press(self, *qcodes, wait=True, timeout=60):
        """Presses a key once someone waits for one; with wait, returns when the next key wait
        begins (the key has been handled and the screen redrawn)."""
        seen = self.key_waits()
        self.key(*qcodes)
        if wait:
            deadline = time.monotonic() + timeout
            while self.key_waits() <= seen:
                if self.proc.poll() is not None or time.monotonic() > deadline:
                    raise RigError("no key wait after %s; screen:\n%s" % (qcodes, self.text()))
                time.sleep(0.03)
            self.check_console()

    def settle(self, quiet=0.3, timeout=10):
        """Waits until the serial line has been quiet for `quiet` seconds (screen drawn)."""
        deadline = time.monotonic() + timeout
        last = len(self.serial_output())
        since = time.monotonic()
        while time.monotonic() < deadline:
            time.sleep(0.05)
            now = len(self.serial_output())
            if now != last:
                last, since = now, time.monotonic()
            elif time.monotonic() - since >= quiet:
                return
        raise RigError("the serial console did not settle")

    # --- debugcon markers ---------------------------------------------------------------------
    def markers(self):
        with open(self.debugcon, "rb") as f:
            return f.read().decode(errors="replace").splitlines()

    def wait_marker(self, pattern, timeout=30, after=0):
        """Waits for a debugcon line matching the regex (from line `after` on); returns the
        match and the index of the line after it."""
        regex = re.compile(pattern)
        deadline = time.monotonic() + timeout
        while True:
            lines = self.markers()
            for i in range(after, len(lines)):
                m = regex.search(lines[i])
                if m:
                    return m, i + 1
            if self.proc.poll() is not None or time.monotonic() > deadline:
                raise RigError("timed out waiting for marker %r; markers:\n%s\nscreen:\n%s"
                               % (pattern, "\n".join(lines), self.text()))
            time.sleep(0.05)

    # --- QMP ----------------------------------------------------------------------------------
    QMP_TIMEOUT = 30  # seconds for one reply; a screendump or key takes a fraction of one

    def _qmp_read(self):
        while True:
            try:
                line = self.qmp_file.readline()
            except (socket.timeout, OSError) as e:
                raise RigError("no reply from QMP: %s" % e)
            if not line:
                raise RigError("QMP closed")
            msg = json.loads(line)
            if "event" not in msg:
                return msg

    def _qmp(self, command, **arguments):
        msg = {"execute": command}
        if arguments:
            msg["arguments"] = arguments
        self.qmp_file.write(json.dumps(msg).encode() + b"\n")
        self.qmp_file.flush()
        reply = self._qmp_read()
        if "error" in reply:
            raise RigError("QMP %s: %s" % (command, reply["error"]))
        return reply.get("return")

    def key(self, *qcodes, hold=50):
        """Presses one key chord (e.g. key("down"), key("shift", "equal"))."""
        self._qmp("send-key", keys=[{"type": "qcode", "data": q} for q in qcodes],
                  **{"hold-time": hold})

    _CHAR_KEYS = {" ": ("spc",), "\n": ("ret",), "+": ("shift", "equal"), "-": ("minus",),
                  "!": ("shift", "1"), ".": ("dot",), "\\": ("backslash",), ":": ("shift", "semicolon"),
                  "_": ("shift", "minus"), "=": ("equal",), "/": ("slash",)}

    def type(self, text):
        for ch in text:
            if ch in self._CHAR_KEYS:
                self.key(*self._CHAR_KEYS[ch])
            elif ch.isupper():
                self.key("shift", ch.lower())
            else:
                self.key(ch)

    def screendump(self, path):
        self._qmp("screendump", filename=os.path.abspath(path), format="png")
        return path
