"""Scenarios for the reference platform: JSON files in rig/scenarios/ turned into the
RigScenario.bin records that the platform applies once per variable store, and the shell
script (startup.nsh) that a run executes.

A scenario (see scenarios/sample.json):
  "options":   load options to write: number, description, attributes (names: active,
               hidden, app, or a number), and one path: "file" (on the ESP), "same_path_as"
               (the description of a firmware option), "group" (member numbers: a boot group),
               "hidden_vendor" (a messaging vendor node the menu hides) or "device_path" (hex);
               "args" become the option's optional data (CHAR16 text), "optional_hex" raw bytes.
  "variables": name -> list of numbers (UINT16 list), a string (ASCII, NUL-terminated), or
               {"hex": "..."}; all under the EFI global variable GUID, non-volatile.
  "user":      "admin", "normal" or "none" (no current user).
  "firmware_options": the load options OVMF makes on its own, as the options above with a
               "device_path" in the UEFI text form. Not written: the simulated firmware reads
               them (bootmenu-sim's built-in sample is scenarios/sample.json), and a firmware
               test checks them against the options the firmware holds.

The number lists name the firmware's own options as OVMF makes them on x86 (Boot0000 to
Boot0003). AAVMF makes no Boot0003 (no DVD drive: its disk is Boot0001, its shell Boot0002);
load() leaves the numbers the running architecture's firmware does not make out of them.
"""

import json
import os
import struct
import uuid

from machine import arch

HERE = os.path.dirname(os.path.abspath(__file__))
SCENARIOS = os.path.join(HERE, "scenarios")

EFI_GLOBAL_VARIABLE = uuid.UUID("8be4df61-93ca-11d2-aa0d-00e098032b8c")
RIG_BOOT_GROUP = uuid.UUID("c5d18b82-ddf5-4017-88d8-6f29dc6e9681")
HIDDEN_VENDOR = uuid.UUID("bc7838d2-0f82-4d60-8316-c068ee79d25b")
END_NODE = bytes([0x7F, 0xFF, 4, 0])
ATTRIBUTE_NAMES = {"active": 0x1, "reconnect": 0x2, "hidden": 0x8, "app": 0x100}
USERS = {"admin": 1, "normal": 2, "none": 3}
NV_BS_RT = 7


# The firmware's own option numbers of the x86 firmware that another architecture's firmware
# does not make.
ABSENT_FIRMWARE_OPTIONS = {"aa64": (0x0003,)}


def present(numbers):
    """The option numbers without those the running architecture's firmware does not make."""
    absent = ABSENT_FIRMWARE_OPTIONS.get(arch(), ())
    return [n for n in numbers if number(n) not in absent]


def load(name):
    """A scenario as the running architecture's firmware takes it (see above)."""
    with open(os.path.join(SCENARIOS, name + ".json")) as f:
        scenario = json.load(f)
    for variable, value in scenario.get("variables", {}).items():
        if isinstance(value, list):
            scenario["variables"][variable] = present(value)
    return scenario


def number(value):
    return int(value, 16) if isinstance(value, str) else int(value)


def ucs2(text):
    return text.encode("utf-16-le") + b"\0\0"


def attributes(value):
    if isinstance(value, list):
        bits = 0
        for item in value:
            bits |= ATTRIBUTE_NAMES[item] if isinstance(item, str) else int(item)
        return bits
    return number(value)


def record(kind, body):
    return struct.pack("<HHI", kind, 0, 8 + len(body)) + body


def option_record(option):
    optional = b""
    if "args" in option:
        optional = ucs2(option["args"])
    if "optional_hex" in option:
        optional = bytes.fromhex(option["optional_hex"])
    if "file" in option:
        kind, path = 1, ucs2(option["file"])
    elif "same_path_as" in option:
        kind, path = 2, ucs2(option["same_path_as"])
    elif "group" in option:
        kind = 0
        path = bytes([0x01, 0x04, 20, 0]) + RIG_BOOT_GROUP.bytes_le + END_NODE
        optional = b"".join(struct.pack("<H", number(m)) for m in option["group"])
    elif "hidden_vendor" in option:
        kind = 0
        path = bytes([0x03, 0x0A, 36, 0]) + HIDDEN_VENDOR.bytes_le + bytes(16) + END_NODE
    else:
        kind, path = 0, bytes.fromhex(option["device_path"])
    description = ucs2(option["description"])
    body = struct.pack("<HHIIII", number(option["number"]), kind, attributes(option.get("attributes", ["active"])),
                       len(description), len(path), len(optional))
    return record(2, body + description + path + optional)


def variable_data(value):
    if isinstance(value, list):
        return b"".join(struct.pack("<H", number(v)) for v in value)
    if isinstance(value, str):
        return value.encode("ascii") + b"\0"
    return bytes.fromhex(value["hex"])


def variable_record(name, value, guid=EFI_GLOBAL_VARIABLE, attrs=NV_BS_RT):
    encoded = ucs2(name)
    body = guid.bytes_le + struct.pack("<II", attrs, len(encoded)) + encoded + variable_data(value)
    return record(1, body)


def build(scenario):
    """The RigScenario.bin bytes of a scenario dict."""
    out = b"".join(option_record(o) for o in scenario.get("options", []))
    out += b"".join(variable_record(n, v) for n, v in scenario.get("variables", {}).items())
    if "user" in scenario:
        out += record(3, struct.pack("<I", USERS[scenario["user"]]))
    return out


def with_changes(scenario, variables=None, user=None):
    """A copy of a scenario with some variables replaced (None as a value removes one)."""
    copy = json.loads(json.dumps(scenario))
    for name, value in (variables or {}).items():
        if value is None:
            copy.setdefault("variables", {}).pop(name, None)
        else:
            copy.setdefault("variables", {})[name] = value
    if user is not None:
        copy["user"] = user
    return copy


# The shell script of a run. A nested shell (started from a menu) finds RIGRAN set and does
# nothing, so only the first shell runs the steps.
def startup_script(steps, power_off=True):
    lines = ["@echo -off",
             "if x%RIGRAN% == xyes then",
             "  goto NESTED",
             "endif",
             "set -v RIGRAN yes",
             "fs0:"]
    lines += steps
    if power_off:
        lines.append("reset -s")
    lines += ["goto END", ":NESTED", "echo nested shell", ":END"]
    return "\r\n".join(lines) + "\r\n"


LOAD_PLATFORM = "load fs0:\\RigPlatform.efi"
LOAD_DRIVER = "load fs0:\\BootMenu.efi"


def ctl(words):
    return "fs0:\\RigTestApp.efi ctl " + words
