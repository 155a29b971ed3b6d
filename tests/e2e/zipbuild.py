"""A small ZIP writer for tests that need archives no well-behaved tool
would write: every field is given by hand, nothing is checked."""

import struct
import zlib

REGULAR = 0o100644 << 16
FOLDER = (0o040755 << 16) | 0x10
SYMLINK = 0o120777 << 16


class Entry:
    def __init__(self, name, data=b"", *, method=8, attrs=None, made_by=0x0314,
                 dos_time=0, dos_date=0x21, extra=b"", crc=None, flags=0x0800, body=None,
                 password=None):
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
        # bytes: the data is encrypted with the traditional cipher (flag bit 0).
        self.password = password
        if password is not None:
            self.flags |= 1


def deflate_raw(data):
    c = zlib.compressobj(6, zlib.DEFLATED, -15)
    return c.compress(data) + c.flush()


def _crc_step(key, byte):
    return ~zlib.crc32(bytes([byte]), ~key & 0xFFFFFFFF) & 0xFFFFFFFF


class _ZipCryptoKeys:
    """The traditional cipher's three keys, stepped with each plain byte."""

    def __init__(self, password):
        self.keys = [0x12345678, 0x23456789, 0x34567890]
        for byte in password:
            self.update(byte)

    def update(self, byte):
        keys = self.keys
        keys[0] = _crc_step(keys[0], byte)
        keys[1] = ((keys[1] + (keys[0] & 0xFF)) * 134775813 + 1) & 0xFFFFFFFF
        keys[2] = _crc_step(keys[2], keys[1] >> 24)

    def mask(self):
        """The key stream's next byte."""
        t = (self.keys[2] | 2) & 0xFFFF
        return ((t * (t ^ 1)) >> 8) & 0xFF


def zipcrypto(body, password, check):
    """body behind the traditional cipher's 12-byte header, whose last byte
    is `check` (the CRC-32's high byte); the other header bytes are fixed."""
    keys = _ZipCryptoKeys(password)
    out = bytearray()
    for byte in bytes(range(0x41, 0x41 + 11)) + bytes([check]) + body:
        out.append(byte ^ keys.mask())
        keys.update(byte)
    return bytes(out)


def zipcrypto_check_byte(password, header):
    """The last byte of a traditional cipher's 12-byte header decrypted with
    `password`: a key fits when it equals the entry's check byte."""
    keys = _ZipCryptoKeys(password)
    plain = 0
    for byte in header:
        plain = byte ^ keys.mask()
        keys.update(plain)
    return plain


class Record:
    """One central directory record of an archive, with what the traditional
    cipher's check needs."""

    def __init__(self, data, at):
        (_, _, _, self.flags, _, self.dos_time, _, self.crc, self.compressed, _, name_len,
         extra_len, comment_len, _, _, _, self.offset) = struct.unpack_from(
            "<IHHHHHHIIIHHHHHII", data, at)
        self.name = data[at + 46:at + 46 + name_len]
        self.raw = data[at:at + 46 + name_len + extra_len + comment_len]
        local_name, local_extra = struct.unpack_from("<HH", data, self.offset + 26)
        self.data_start = self.offset + 30 + local_name + local_extra
        self.header = data[self.data_start:self.data_start + 12]
        self.check = (self.dos_time >> 8) & 0xFF if self.flags & 8 else self.crc >> 24


def central_records(data):
    """The central directory records of a plain (not zip64) archive, in
    order, and where the directory starts."""
    end = data.rindex(b"PK\x05\x06")
    count, size, start = struct.unpack_from("<HII", data, end + 10)
    records, at = [], start
    for _ in range(count):
        records.append(Record(data, at))
        at += len(records[-1].raw)
    return records, start


def with_central_order(data, records, start):
    """The archive with its central directory records in the order given:
    the same local data, the same directory size and offsets."""
    return data[:start] + b"".join(r.raw for r in records) + data[start + sum(
        len(r.raw) for r in records):]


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
        if e.password is not None:
            body = zipcrypto(body, e.password, e.crc >> 24)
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
