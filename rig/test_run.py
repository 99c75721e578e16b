"""./run as a person uses it: rig/interactive.py on a terminal (a pseudo-terminal of a given
size here) that sends xterm's keys and shows what the firmware draws, in the firmware of
RIG_ARCH; and the bridge's rewriting of host terminal keys, without a machine.
"""

import fcntl
import os
import pty
import select
import shutil
import struct
import subprocess
import sys
import tempfile
import termios
import time
import unittest

import pyte

import harness as H
import machine as M
from terminal import KEYS, KeyTranslator

XTERM = {name: sequences[0] for name, _, sequences in KEYS}
ALT_X = b"\x1bx"  # what xterm sends for Alt+x (metaSendsEscape), and the Linux console


class Terminal:
    """./run's runner started on a pseudo-terminal of columns x rows; what it writes is fed to a
    pyte screen of that size, as a terminal emulator would show it."""

    def __init__(self, test, args, columns, rows):
        self.test = test
        self.pid, self.fd = pty.fork()
        if self.pid == 0:
            os.execv(sys.executable, [sys.executable, os.path.join(H.REPO, "rig", "interactive.py")] + args)
        fcntl.ioctl(self.fd, termios.TIOCSWINSZ, struct.pack("HHHH", rows, columns, 0, 0))
        self.screen = pyte.Screen(columns, rows)
        self.stream = pyte.ByteStream(self.screen)
        self.output = bytearray()
        self.open, self.ended, self.status = True, False, None
        self.cursor_hidden_seen = False

    def pump(self):
        """Reads what the runner wrote, for a tenth of a second at most."""
        ready, _, _ = select.select([self.fd], [], [], 0.1)
        if ready:
            try:
                data = os.read(self.fd, 65536)
            except OSError:  # the runner has ended: its terminal is closed
                data = b""
            if not data:
                self.open = False
            self.output.extend(data)
            self.stream.feed(data)
            self.cursor_hidden_seen |= self.screen.cursor.hidden
        if not self.ended:
            pid, status = os.waitpid(self.pid, os.WNOHANG)
            if pid != 0:
                self.ended, self.status = True, os.waitstatus_to_exitcode(status)

    def text(self):
        return "\n".join(self.screen.display)

    def wait_for(self, predicate, what, timeout=90):
        deadline = time.monotonic() + timeout
        while not predicate():
            self.test.assertLess(time.monotonic(), deadline, "timed out waiting for %s:\n%s" % (what, self.text()))
            self.pump()

    def wait_text(self, text, timeout=90):
        self.wait_for(lambda: text in self.text(), repr(text), timeout)

    def type(self, *keys, settle=0.5):
        """Sends each key as the terminal would, then lets the firmware draw for a moment."""
        for key in keys:
            os.write(self.fd, key)
            deadline = time.monotonic() + settle
            while time.monotonic() < deadline:
                self.pump()

    def finish(self, timeout=90):
        """Waits for the run to end (the machine powered off) and its terminal to close."""
        self.wait_for(lambda: self.ended and not self.open, "the end of the run", timeout)

    def close(self):
        if not self.ended:
            os.kill(self.pid, 15)
            os.waitpid(self.pid, 0)
        os.close(self.fd)


class RunTest(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="rig-run-test-")
        self.terminals = []

    def tearDown(self):
        for terminal in self.terminals:
            terminal.close()
        shutil.rmtree(self.dir, ignore_errors=True)

    def start(self, args, columns, rows):
        terminal = Terminal(self, args, columns, rows)
        self.terminals.append(terminal)
        return terminal

    def assertLeftTidy(self, terminal):
        """The firmware's own lines are not left behind; attributes reset, the cursor shown again
        and the prompt below everything drawn."""
        terminal.finish()
        output = bytes(terminal.output)
        for line in (b"Image '", b"Reset with", b"BdsDxe"):
            self.assertNotIn(line, output, "the firmware's line %r reached the terminal" % line)
        self.assertTrue(terminal.cursor_hidden_seen, "the cursor was hidden while the firmware's screen was shown")
        tail = output[-64:]
        self.assertIn(b"\x1b[0m", tail, "the attributes are reset")
        self.assertTrue(tail.endswith(b"\r\n"), repr(tail))
        screen = terminal.screen
        self.assertFalse(screen.cursor.hidden, "the cursor is shown again")
        self.assertEqual(screen.cursor.x, 0)
        last = max((r for r, line in enumerate(screen.display) if line.strip()), default=-1)
        self.assertGreater(screen.cursor.y, last, "the cursor is below everything drawn")
        self.assertEqual((screen.cursor.attrs.fg, screen.cursor.attrs.bg), ("default", "default"))

    def assertDrawnInMode(self, terminal, columns, rows):
        """The browser's frame closes on the mode's last but one row (it leaves the last one
        blank), across the mode's width: drawn in that mode, nothing wrapped or scrolled."""
        lines = [line.rstrip() for line in terminal.screen.display]
        last = max(r for r, line in enumerate(lines) if line)
        self.assertEqual((last, lines[last][:1], lines[last][-1:], len(lines[last])), (rows - 2, "└", "┘", columns),
                         terminal.text())
        self.assertEqual(lines[0], "┌" + "─" * (columns - 2) + "┐")

    # --- with a machine: on OVMF IA32, ./run's firmware (what they pin is the bridge's and the
    # reference platform's, and the firmware's terminal and boot manager, alike on all three) ----
    @unittest.skipUnless(M.arch() == "ia32", "./run's bridge is pinned on OVMF IA32")
    def test_the_page_fits_the_terminal_and_a_second_run_with_the_store_reaches_it(self):
        store = os.path.join(self.dir, "vars.fd")
        first = self.start(["--page", "--vars", store], 100, 40)
        first.wait_text("Starting %s " % M.FIRMWARE[M.arch()]["name"], 30)
        first.wait_text("Esc=Exit")
        first.wait_text("   6.  Service Partition")
        self.assertDrawnInMode(first, 100, 31)
        # Down to "USB Stick" (disabled), Shift+1 enables it, F10 saves: the next boot with this
        # store would boot it (it returns success) and reach the firmware's front page, not the
        # shell, but for the BootNext the run sets.
        first.type(*[XTERM["Down"]] * 4 + [b"!"])
        first.wait_text("   5.  USB Stick")
        first.type(XTERM["F10"])
        # Alt+x would read as Esc and close the page; dropped, the keys after it still work.
        first.type(ALT_X, XTERM["Up"], XTERM["Del"], settle=1)
        first.wait_text("x  4.  " + H.firmware_boot_rows()[1])
        first.type(b"\x1b")  # a lone Esc leaves the page; the machine powers off
        self.assertLeftTidy(first)

        second = self.start(["--page", "--vars", store], 80, 25)
        second.wait_text("Esc=Exit")
        second.wait_text("   6.  Service Partition")
        self.assertDrawnInMode(second, 80, 25)
        self.assertIn("   5.  USB Stick", second.text(), "what the first run saved")
        self.assertIn("   4.  " + H.firmware_boot_rows()[1], second.text(), "Del was not saved")
        second.type(b"\x1b")
        self.assertLeftTidy(second)

    @unittest.skipUnless(M.arch() == "ia32", "./run's bridge is pinned on OVMF IA32")
    def test_the_menu_in_a_terminal_of_80_by_25_boots_and_comes_back(self):
        terminal = self.start([], 80, 25)
        terminal.wait_text("Starting %s " % M.FIRMWARE[M.arch()]["name"], 30)
        terminal.wait_text("App Menu")
        terminal.wait_text("[ESC]-Exit")
        lines = terminal.screen.display
        self.assertEqual((lines[H.FRAME_TOP][H.FRAME_LEFT], lines[H.FRAME_BOTTOM][H.FRAME_RIGHT]), ("╔", "╝"), terminal.text())
        self.assertIn("[Enter]-Select", lines[23] + lines[24], "the help band on the last rows")
        self.assertTrue(terminal.screen.cursor.hidden, "no cursor inside the frame")
        # Alt+n is dropped (as Esc it would end the menu); 'n' then moves to "Network".
        terminal.type(b"\x1bn", b"n", settle=1)
        terminal.type(b"\r")
        terminal.wait_text('The platform boots Boot0030 "Network"')
        terminal.wait_text('Boot0030 "Network" ended: EFI_SUCCESS.')
        self.assertIn('runs with load options "pxe4"', terminal.text())
        terminal.type(b"x")  # the menu comes back at a key
        terminal.wait_text("App Menu")
        terminal.type(b"\x1b")
        self.assertLeftTidy(terminal)

    # --- without one: on every architecture (the firmware named) -----------------------------
    def test_a_terminal_too_small_is_refused_before_anything_starts(self):
        for args, columns, rows in (([], 80, 24), (["--page"], 79, 40)):
            with self.subTest(args=args, columns=columns, rows=rows):
                terminal = self.start(args, columns, rows)
                terminal.finish(30)
                self.assertEqual(terminal.status, 2)
                self.assertIn("in %s needs a terminal of at least 80 x 25 characters; this one is %d x %d"
                              % (M.FIRMWARE[M.arch()]["name"], columns, rows),
                              bytes(terminal.output).decode().replace("\r\n", " ").replace("\n", " "))
                self.assertNotIn(b"Starting", bytes(terminal.output))

    def test_help_lists_every_option(self):
        done = subprocess.run([os.path.join(H.REPO, "run"), "--help"], capture_output=True, text=True, timeout=60)
        self.assertEqual(done.returncode, 0, done.stderr)
        for option in ("--arch", "--page", "--lang", "--scenario", "--vars", "--window", "--log", "--sim", "--installed"):
            self.assertIn(option + " ", done.stdout)


class TerminalKeysTest(unittest.TestCase):
    """The bridge's rewriting of host terminal keys."""

    def test_every_known_sequence_becomes_the_firmwares_and_others_are_dropped(self):
        for name, firmware, sequences in KEYS:
            for sequence in sequences:
                with self.subTest(name=name, sequence=sequence):
                    self.assertEqual(KeyTranslator().feed(sequence), firmware)
        cases = [
            (b"\x1b[1;5A", b"\x1b[A"),       # Ctrl+Up: the key without its modifier
            (b"\x1b[3;2~", b"\x1b-"),        # Shift+Del
            (b"\x1b[15;5~", b"\x1b5"),       # Ctrl+F5
            (b"\x1b[99~", b""),              # unknown: it would read as Esc
            (b"\x1b[200~", b""),             # bracketed paste start
            (b"\x1b0", b"\x1b0"),             # the firmware's own F10, typed as it is
            (b"+-!\r\t", b"+-!\r\t"),
            (b"\x7f", b"\x08"),               # Backspace sends DEL, which the firmware reads as Del
            (b"\x1b\x1b[A", b"\x1b[A"),        # Alt+Up as rxvt sends it: Up
            (ALT_X, b""),                     # Alt+x: the firmware would read Esc
            (b"\x1bX\x1b\r\x1b\x7f", b""),      # Alt+Shift+x, Alt+Enter, Alt+Backspace
            ("\x1bé".encode(), b""),          # Alt and a character of two bytes
            (b"\x1bh\x1b/", b"\x1bh\x1b/"),     # the firmware's Home and Page Down, typed as they are
        ]
        for data, firmware in cases:
            with self.subTest(data=data):
                self.assertEqual(KeyTranslator().feed(data), firmware)

    def test_a_sequence_cut_by_a_read_waits_and_a_lone_esc_is_esc(self):
        keys = KeyTranslator()
        self.assertEqual(keys.feed(b"\x1b[2"), b"")
        self.assertEqual(keys.feed(b"1~"), b"\x1b0")
        self.assertEqual(keys.feed(b"\x1b"), b"")
        self.assertEqual(keys.flush(), b"\x1b")
        self.assertEqual(keys.feed(b"\x1b["), b"")
        self.assertEqual(keys.flush(), b"", "half a sequence is no key")
        self.assertEqual(keys.feed("\x1bé".encode()[:2]), b"")
        self.assertEqual(keys.feed("é".encode()[1:] + b"+"), b"+", "Alt and a character cut by a read")


if __name__ == "__main__":
    unittest.main()
