"""Reads the variables of an OVMF or AAVMF variable store file (the VM's vars.fd) on the host, as
the firmware holds them: the firmware volume header, the variable store header, then one record
per variable write (a header, the name, the data, 4-byte aligned), of which the added ones count.
With it a test reads back what a run wrote, byte for byte, without the VM."""

import struct
import uuid

AUTHENTICATED = uuid.UUID("aaf32c78-947b-439a-a180-2e144ec37792")
PLAIN = uuid.UUID("ddcf3616-3275-4164-98b6-fe85707ffe7d")
START_ID = 0x55AA
VAR_ADDED = 0x3F
VAR_IN_DELETED_TRANSITION = 0xFE  # cleared bit 0: a newer copy is being written


def variables(path):
    """{(name, vendor GUID): (attributes, data)} of the variables the store holds."""
    with open(path, "rb") as f:
        image = f.read()
    if image[40:44] != b"_FVH":
        raise ValueError("%s: no firmware volume header" % path)
    store = struct.unpack_from("<H", image, 48)[0]
    kind = uuid.UUID(bytes_le=image[store:store + 16])
    if kind not in (AUTHENTICATED, PLAIN):
        raise ValueError("%s: unknown variable store %s" % (path, kind))
    size = struct.unpack_from("<I", image, store + 16)[0]
    end = store + size
    offset = store + 28
    added, leaving = {}, {}
    while offset + 32 <= end:
        start_id, state, _, attributes = struct.unpack_from("<HBBI", image, offset)
        if start_id != START_ID:
            break
        if kind == AUTHENTICATED:
            name_size, data_size = struct.unpack_from("<II", image, offset + 36)
            guid_at, header = offset + 44, 60
        else:
            name_size, data_size = struct.unpack_from("<II", image, offset + 8)
            guid_at, header = offset + 16, 32
        guid = uuid.UUID(bytes_le=image[guid_at:guid_at + 16])
        name_at = offset + header
        name = image[name_at:name_at + name_size].decode("utf-16-le").rstrip("\0")
        data = image[name_at + name_size:name_at + name_size + data_size]
        if state == VAR_ADDED:
            added[(name, guid)] = (attributes, data)
        elif state == VAR_ADDED & VAR_IN_DELETED_TRANSITION:
            leaving[(name, guid)] = (attributes, data)
        offset = (name_at + name_size + data_size + 3) & ~3
    for key, value in leaving.items():
        added.setdefault(key, value)
    return added
