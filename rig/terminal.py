"""The host terminal's side of ./run: its key sequences turned into the ones the firmware's
serial terminal reads, and the terminal put back in order when the run ends.

The firmware's serial console is a VT-UTF8 terminal (the platform switches it so that box
drawing and every language arrive as UTF-8). Of the escape sequences it reads only the cursor
keys (ESC [ A to D) and the VT100+ forms ESC h, ESC k, ESC +, ESC -, ESC ?, ESC /, ESC 1 to 0,
ESC ! and ESC @; anything else starting with ESC reads as Esc, which closes the setup page and
the menu. xterm, tmux and the Linux console send other forms (ESC [ 3 ~ for Del, ESC [ 2 1 ~ for
F10, ESC O P for F1, ESC [ [ A for F1 on the console), so the bridge rewrites them, and drops a
sequence it does not know, and Alt with a key (ESC and the key), instead of letting it arrive
as Esc.
"""

import re

ESC = b"\x1b"

# (key, what the firmware's terminal reads for it, the host terminals' sequences for it)
KEYS = [
    ("Up", ESC + b"[A", [ESC + b"[A", ESC + b"OA"]),
    ("Down", ESC + b"[B", [ESC + b"[B", ESC + b"OB"]),
    ("Right", ESC + b"[C", [ESC + b"[C", ESC + b"OC"]),
    ("Left", ESC + b"[D", [ESC + b"[D", ESC + b"OD"]),
    ("Home", ESC + b"h", [ESC + b"[H", ESC + b"OH", ESC + b"[1~", ESC + b"[7~"]),
    ("End", ESC + b"k", [ESC + b"[F", ESC + b"OF", ESC + b"[4~", ESC + b"[8~"]),
    ("Insert", ESC + b"+", [ESC + b"[2~"]),
    ("Del", ESC + b"-", [ESC + b"[3~"]),
    ("Page Up", ESC + b"?", [ESC + b"[5~"]),
    ("Page Down", ESC + b"/", [ESC + b"[6~"]),
    ("F1", ESC + b"1", [ESC + b"OP", ESC + b"[11~", ESC + b"[[A"]),
    ("F2", ESC + b"2", [ESC + b"OQ", ESC + b"[12~", ESC + b"[[B"]),
    ("F3", ESC + b"3", [ESC + b"OR", ESC + b"[13~", ESC + b"[[C"]),
    ("F4", ESC + b"4", [ESC + b"OS", ESC + b"[14~", ESC + b"[[D"]),
    ("F5", ESC + b"5", [ESC + b"[15~", ESC + b"[[E"]),
    ("F6", ESC + b"6", [ESC + b"[17~"]),
    ("F7", ESC + b"7", [ESC + b"[18~"]),
    ("F8", ESC + b"8", [ESC + b"[19~"]),
    ("F9", ESC + b"9", [ESC + b"[20~"]),
    ("F10", ESC + b"0", [ESC + b"[21~"]),
    ("F11", ESC + b"!", [ESC + b"[23~"]),
    ("F12", ESC + b"@", [ESC + b"[24~"]),
    # The keypad in application mode.
    ("+ (keypad)", b"+", [ESC + b"Ok"]),
    ("- (keypad)", b"-", [ESC + b"Om"]),
    ("Enter (keypad)", b"\r", [ESC + b"OM"]),
]

_TRANSLATION = {sequence: firmware for _, firmware, sequences in KEYS for sequence in sequences}

# A whole CSI sequence (parameters, then one final byte), an SS3 sequence (ESC O and one byte),
# the console's function keys (ESC [ [ and one byte), or ESC and one other character (Alt and a
# key: one byte, or one UTF-8 character).
_SEQUENCE = re.compile(rb"\x1b(?:\[\[[\x40-\x7e]|\[(?!\[)[\x30-\x3f]*[\x20-\x2f]*[\x40-\x7e]|O[\x20-\x7e]"
                       rb"|[\xc2-\xdf][\x80-\xbf]|[\xe0-\xef][\x80-\xbf]{2}|[\xf0-\xf4][\x80-\xbf]{3}|[^\[O\x1b\xc2-\xf4])", re.S)
# What may still grow into such a sequence.
_PARTIAL = re.compile(rb"\x1b(?:\[\[?[\x30-\x3f]*[\x20-\x2f]*|O|[\xc2-\xf4][\x80-\xbf]{0,2})?\Z", re.S)
# CSI with modifiers: ESC [ 1 ; 5 A is Ctrl+Up, ESC [ 3 ; 2 ~ Shift+Del: the key without them.
_MODIFIED = re.compile(rb"\x1b\[(\d*);\d+([~A-Za-z])\Z")
# ESC and one character that the firmware's terminal reads as a key of its own (ESC 0 is F10,
# ESC h Home); ESC and any other character it reads as Esc, which leaves the menu and the page.
_FIRMWARE_FORMS = {firmware for _, firmware, _ in KEYS if len(firmware) == 2 and firmware[:1] == ESC}


def _translate_sequence(sequence):
    modified = _MODIFIED.match(sequence)
    if modified:
        number, final = modified.groups()
        sequence = ESC + b"[" + (number if final == b"~" or number not in (b"", b"1") else b"") + final
    if sequence in _TRANSLATION:
        return _TRANSLATION[sequence]
    if sequence in _FIRMWARE_FORMS:
        return sequence  # the VT100+ keys typed as they are
    return b""  # unknown, or Alt and a key: the firmware would read Esc


class KeyTranslator:
    """Turns what the host terminal sends into what the firmware's terminal reads. A sequence cut
    by a read waits in `pending` for the next read; `flush` ends it when no more comes (a lone
    ESC is the Esc key)."""

    def __init__(self):
        self.pending = b""

    def feed(self, data):
        data = self.pending + data
        self.pending = b""
        out = bytearray()
        i = 0
        while i < len(data):
            byte = data[i:i + 1]
            if byte == ESC:
                whole = _SEQUENCE.match(data, i)
                if whole:
                    out += _translate_sequence(whole.group())
                    i = whole.end()
                    continue
                if _PARTIAL.match(data, i):
                    self.pending = data[i:]
                    break
                # ESC before another ESC is Alt with the key that follows (rxvt sends Alt+Up as
                # ESC ESC [ A): that key goes on without it. ESC before anything no sequence has
                # is dropped.
                i += 1
                continue
            out += b"\x08" if byte == b"\x7f" else byte  # Backspace sends DEL, which reads as Del
            i += 1
        return bytes(out)

    def flush(self):
        pending, self.pending = self.pending, b""
        return pending if pending == ESC else b""


def restore_sequence(rows_used):
    """What puts the host terminal back after a run: attributes reset, the cursor shown and on the
    line after the last one the firmware wrote, and a newline."""
    return b"\x1b[0m\x1b[?25h\x1b[?7h\x1b[%d;1H\r\n" % max(1, rows_used)
