"""A small ZIP writer for tests that need archives no well-behaved tool
would write: every field is given by hand, nothing is checked."""

import struct
import zlib

REGULAR = 0o100644 << 16
FOLDER = (0o040755 << 16) | 0x10
SYMLINK = 0o120777 << 16


class Entry:
    def __init__(self, name, data=b"", *, method=8, attrs=None, made_by=0x0314,
                 dos_time=0, dos_date=0x21, extra=b"", crc=None, flags=0x0800, body=None):
        self.name = name.encode("utf-8", "surrogateescape") if isinstance(name, str) else name
        self.data = data
        self.method = method
        if attrs is None:
            attrs = FOLDER if self.name.endswith(b"/") else REGULAR
        self.attrs = attrs
        self.made_by = made_by
        self.dos_time = dos_time
        self.dos_date = dos_date
        self.extra = extra
        self.crc = zlib.crc32(data) if crc is None else crc
        self.flags = flags  # 0x0800: the name is UTF-8
        self.body = body  # the data as stored, when not data itself or its DEFLATE


def deflate_raw(data):
    c = zlib.compressobj(6, zlib.DEFLATED, -15)
    return c.compress(data) + c.flush()


def ext_time(seconds):
    """Extended timestamp extra field with the modification time."""
    return struct.pack("<HHBI", 0x5455, 5, 1, seconds & 0xFFFFFFFF)


def build(entries, *, prefix=b"", comment=b""):
    """Local headers, data, central directory and end record, with offsets
    counted from the start of the file."""
    out = bytearray(prefix)
    central = bytearray()
    for e in entries:
        body = e.body if e.body is not None else deflate_raw(e.data) if e.method == 8 else e.data
        offset = len(out)
        out += struct.pack("<IHHHHHIIIHH", 0x04034B50, 20, e.flags, e.method, e.dos_time,
                           e.dos_date, e.crc, len(body), len(e.data), len(e.name), 0)
        out += e.name + body
        central += struct.pack("<IHHHHHHIIIHHHHHII", 0x02014B50, e.made_by, 20, e.flags,
                               e.method, e.dos_time, e.dos_date, e.crc, len(body),
                               len(e.data), len(e.name), len(e.extra), 0, 0, 0, e.attrs,
                               offset)
        central += e.name + e.extra
    start = len(out)
    out += central
    out += struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, len(entries), len(entries),
                       len(central), start, len(comment))
    return bytes(out + comment)
