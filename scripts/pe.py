"""The headers of a PE/COFF image, read and written by field name: the DOS header's e_lfanew, the
COFF file header, the optional header (PE32 or PE32+), its data directories and the section
table. Offsets are file offsets, so that a script can also patch a field in place (Image over a
bytearray)."""
import collections
import struct

DOS_HEADER_SIZE = 0x40
E_LFANEW = 0x3C
PE32, PE32_PLUS = 0x10B, 0x20B
SECTION_HEADER_SIZE = 40
DEBUG_ENTRY_SIZE = 28
DEBUG_ENTRY_POINTER_TO_RAW_DATA = 24
# Data directories by index.
IMPORT_DIRECTORY, CERTIFICATE_DIRECTORY, RELOCATION_DIRECTORY, DEBUG_DIRECTORY = 1, 4, 5, 6
IMAGE_FILE_RELOCS_STRIPPED = 0x0001

# Field: offset from the COFF file header (after the signature), format.
FILE_HEADER = {
    "Machine": (0, "H"),
    "NumberOfSections": (2, "H"),
    "SizeOfOptionalHeader": (16, "H"),
    "Characteristics": (18, "H"),
}
# Field: (offset, format) in a PE32 optional header, then in a PE32+ one.
OPTIONAL_HEADER = {
    "Magic": ((0, "H"), (0, "H")),
    "AddressOfEntryPoint": ((16, "I"), (16, "I")),
    "ImageBase": ((28, "I"), (24, "Q")),
    "FileAlignment": ((36, "I"), (36, "I")),
    "MajorImageVersion": ((44, "H"), (44, "H")),
    "MinorImageVersion": ((46, "H"), (46, "H")),
    "SizeOfHeaders": ((60, "I"), (60, "I")),
    "Subsystem": ((68, "H"), (68, "H")),
    "DllCharacteristics": ((70, "H"), (70, "H")),
    "NumberOfRvaAndSizes": ((92, "I"), (108, "I")),
}
# Field: offset in a section header, format.
SECTION_HEADER = {
    "Name": (0, "8s"),
    "VirtualSize": (8, "I"),
    "VirtualAddress": (12, "I"),
    "SizeOfRawData": (16, "I"),
    "PointerToRawData": (20, "I"),
}

Section = collections.namedtuple("Section", "name virtual_size virtual_address raw_size raw_pointer header")


class Image:
    """The headers of the image in data (bytes, or a bytearray to patch); ValueError when it is
    not a PE image."""

    def __init__(self, data):
        self.data = data
        if data[:2] != b"MZ":
            raise ValueError("no MZ header")
        self.pe = struct.unpack_from("<I", data, E_LFANEW)[0]
        if data[self.pe:self.pe + 4] != b"PE\0\0":
            raise ValueError("no PE signature")
        self.file_header = self.pe + 4
        self.optional = self.file_header + 20
        self.magic = struct.unpack_from("<H", data, self.optional)[0]
        if self.magic not in (PE32, PE32_PLUS):
            raise ValueError(f"optional header magic {self.magic:#x}, neither PE32 (0x10b) nor PE32+ (0x20b)")

    def _place(self, name):
        if name in FILE_HEADER:
            offset, form = FILE_HEADER[name]
            return self.file_header + offset, form
        offset, form = OPTIONAL_HEADER[name][self.magic == PE32_PLUS]
        return self.optional + offset, form

    def offset(self, name):
        return self._place(name)[0]

    def get(self, name):
        at, form = self._place(name)
        return struct.unpack_from("<" + form, self.data, at)[0]

    def set(self, name, value):
        at, form = self._place(name)
        struct.pack_into("<" + form, self.data, at, value)

    def directory_offset(self, index):
        return self.offset("NumberOfRvaAndSizes") + 4 + 8 * index

    def directory(self, index):
        """(RVA, size) of a data directory; (0, 0) past the directories the header has."""
        if index >= min(self.get("NumberOfRvaAndSizes"), 16):
            return 0, 0
        return struct.unpack_from("<II", self.data, self.directory_offset(index))

    def section_table(self):
        return self.optional + self.get("SizeOfOptionalHeader")

    def headers_end(self):
        return self.section_table() + SECTION_HEADER_SIZE * self.get("NumberOfSections")

    def sections(self):
        table = self.section_table()
        result = []
        for index in range(self.get("NumberOfSections")):
            at = table + SECTION_HEADER_SIZE * index
            fields = [struct.unpack_from("<" + form, self.data, at + offset)[0]
                      for offset, form in SECTION_HEADER.values()]
            name = fields[0].rstrip(b"\0").decode("ascii", "replace")
            result.append(Section(name, *fields[1:], at))
        return result

    def section_field_offset(self, section, name):
        return section.header + SECTION_HEADER[name][0]

    def file_offset(self, rva):
        for section in self.sections():
            if section.virtual_address <= rva < section.virtual_address + max(section.virtual_size, section.raw_size):
                return section.raw_pointer + rva - section.virtual_address
        raise ValueError("RVA %#x lies in no section" % rva)
