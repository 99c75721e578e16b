"""A GPT disk image with one EFI system partition (FAT16), as on a real machine: the firmware's
volume is then a partition (a hard drive node in its device path), so load options written from
the partition on are the ones efibootmgr writes. Built from files with mtools; read back with
mtools too. The GUIDs are fixed, so the same files give the same disk."""

import os
import struct
import subprocess
import tempfile
import uuid
import zlib

SECTOR = 512
ESP_TYPE = uuid.UUID("c12a7328-f81f-11d2-ba4b-00a0c93ec93b")
DISK_GUID = uuid.UUID("5c1e4f0a-8a5b-4d1c-9d53-0d5e1b7f2a10")
PARTITION_GUID = uuid.UUID("6a1f3b2c-7d4e-4f5a-8b6c-9d0e1f2a3b4c")
FIRST_LBA = 2048
ENTRIES = 128
ENTRY_SIZE = 128


def _layout(total_sectors):
    return FIRST_LBA, total_sectors - 34  # the partition spans every usable sector from FIRST_LBA


def partition(disk_path):
    """(number, first LBA, sectors, unique GUID) of the ESP of a disk built here."""
    first, last = _layout(os.path.getsize(disk_path) // SECTOR)
    return 1, first, last - first + 1, PARTITION_GUID


def build(disk_path, files, size_mb=40):
    """Writes the disk: files maps ESP paths ("EFI/BootMenu/BootMenu.efi") to a host file or bytes."""
    total = size_mb * 1024 * 1024 // SECTOR
    first, last = _layout(total)
    part_sectors = last - first + 1
    with open(disk_path, "wb") as f:
        f.truncate(total * SECTOR)
    # The FAT file system inside the partition.
    subprocess.run(["mkfs.fat", "-F", "16", "-n", "ESP", "--offset", str(first), disk_path, str(part_sectors // 2)],
                   check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    copy_in(disk_path, files)
    entry = struct.pack("<16s16sQQQ72s", ESP_TYPE.bytes_le, PARTITION_GUID.bytes_le, first, last, 0,
                        "ESP".encode("utf-16-le"))
    entries = entry + bytes(ENTRY_SIZE * (ENTRIES - 1))
    entries_sectors = ENTRIES * ENTRY_SIZE // SECTOR

    def header(current, backup, entries_lba):
        fields = struct.pack("<8sIIIIQQQQ16sQIII", b"EFI PART", 0x10000, 92, 0, 0, current, backup, 34, last,
                             DISK_GUID.bytes_le, entries_lba, ENTRIES, ENTRY_SIZE, zlib.crc32(entries))
        crc = zlib.crc32(fields)
        return (fields[:16] + struct.pack("<I", crc) + fields[20:]).ljust(SECTOR, b"\0")

    # The protective MBR: one partition of type 0xEE over the whole disk.
    mbr = bytearray(SECTOR)
    mbr[446:462] = struct.pack("<BBBBBBBBII", 0, 0, 2, 0, 0xEE, 0xFF, 0xFF, 0xFF, 1, min(total - 1, 0xFFFFFFFF))
    mbr[510:512] = b"\x55\xaa"
    with open(disk_path, "r+b") as f:
        f.write(mbr)
        f.write(header(1, total - 1, 2))
        f.write(entries)
        f.seek((total - 1 - entries_sectors) * SECTOR)
        f.write(entries)
        f.write(header(total - 1, 1, total - 1 - entries_sectors))
    return disk_path


def _image(disk_path):
    return "%s@@%d" % (disk_path, FIRST_LBA * SECTOR)


def copy_in(disk_path, files):
    made = set()
    for name, content in files.items():
        parts = name.split("/")[:-1]
        for depth in range(1, len(parts) + 1):
            folder = "/".join(parts[:depth])
            if folder not in made:
                subprocess.run(["mmd", "-D", "s", "-i", _image(disk_path), "::/" + folder],
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
                made.add(folder)
        if isinstance(content, str) and os.path.exists(content):
            subprocess.run(["mcopy", "-o", "-i", _image(disk_path), content, "::/" + name], check=True)
            continue
        with tempfile.NamedTemporaryFile() as staged:
            staged.write(content if isinstance(content, bytes) else content.encode())
            staged.flush()
            subprocess.run(["mcopy", "-o", "-i", _image(disk_path), staged.name, "::/" + name], check=True)


def read(disk_path, name):
    """A file's bytes, or None when it is not there."""
    proc = subprocess.run(["mtype", "-i", _image(disk_path), "::/" + name], capture_output=True)
    return proc.stdout if proc.returncode == 0 else None


def listing(disk_path, folder):
    """The names in a folder of the ESP (empty when it is not there)."""
    proc = subprocess.run(["mdir", "-b", "-i", _image(disk_path), "::/" + folder], capture_output=True, text=True)
    return sorted(os.path.basename(line.rstrip("/")) for line in proc.stdout.split() if line) if proc.returncode == 0 else []


def remove(disk_path, name):
    subprocess.run(["mdel", "-i", _image(disk_path), "::/" + name], stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL)
