"""Archives built to escape the target folder or to break the extractor: each
is refused with its message, and the save folder is left exactly as it was."""

import io
import os
import re
import shutil
import struct
import subprocess
import unittest
import zipfile
import zlib

import zipbuild
from support import TempDirTest, quorvel, tree
from zipbuild import Entry

REFUSED = "Windows에서 사용할 수 없는 파일명입니다 "
LINK = "링크 또는 특수 항목을 풀 수 없습니다 "

# The outcome tables, shared with the lister's tests (test_list.py), which
# check that list tells each of these as unpack does.

# Each name after a good entry, and the piece its refusal quotes; ESCAPE
# stands for an absolute path into the test's folder.
ESCAPE = object()
NAME_CASES = [
    (b"../x", '(\"..\")'),
    (b"../../escaped", '(\"..\")'),
    (b"a/../b", '(\"..\")'),
    (ESCAPE, '(\"\")'),
    (b"/etc/x", '(\"\")'),
    (b"a//b", '(\"\")'),
    (b"a\\b", '(\"a\\\\b\")'),
    (b"C:x", '(\"C:x\")'),
    (b"dir/./x", '(\".\")'),
    (b"tab\there", '(\"tab\\there\")'),
    (b"nul\x00byte", '(\"nul\\x00byte\")'),
    (b"esc\x1b[31m", '(\"esc\\x1b[31m\")'),
    (b"bad\xff\xfe", '(\"bad\\xff\\xfe\")'),
    (b"overlong\xc0\xaf", '(\"overlong\\xc0\\xaf\")'),
    (b"aux.txt", '(\"aux.txt\")'),
]
LINK_CASES = [
    ("link", zipbuild.SYMLINK),
    ("./sub/link", zipbuild.SYMLINK),
    ("fifo", 0o010644 << 16),
    ("device", 0o020644 << 16),
]
CLASH_CASES = [("same", "same"), ("same/", "same"), ("e\u0301", "\u00e9")]
CONTENT_CASES = [
    (Entry("bad/crc.txt", b"content", crc=1), "bad/crc.txt: zip: checksum error"),
    (Entry("m", b"x", method=97), "m: zip: unsupported compression algorithm"),
]


def oddities():
    """A well-formed archive's entries with every oddity unpack takes in its
    stride: "./", a "./" prefix, a stored entry, Finder metadata."""
    return [
        Entry("./", attrs=zipbuild.FOLDER),
        Entry("./top.txt", b"top", extra=zipbuild.ext_time(1_600_000_000)),
        Entry("dir/", attrs=zipbuild.FOLDER),
        Entry("dir/inner.bin", bytes(range(256)) * 100, method=0,
              extra=zipbuild.ext_time(1_500_000_000)),
        Entry("__MACOSX/._top.txt", b"\x00\x05\x16\x07\x00\x02\x00\x00" + b"\0" * 16
              + b"\x00\x01" + b"\0" * 12),
        Entry("dir/.DS_Store", b"junk"),
    ]


class HostileArchives(TempDirTest):
    def unpack(self, entries, **kw):
        os.makedirs(self.path("save"), exist_ok=True)
        archive = self.path("in", "a.zip")
        os.makedirs(os.path.dirname(archive), exist_ok=True)
        with open(archive, "wb") as f:
            f.write(zipbuild.build(entries, **kw))
        return quorvel("unpack", self.path("save"), archive)

    def assertNothingPublished(self):
        self.assertEqual(os.listdir(self.path("save")), [])

    def test_names_are_refused_before_anything_escapes(self):
        escape = self.path("escaped")  # an absolute name would land here
        cases = [(escape.encode() if name is ESCAPE else name, quoted)
                 for name, quoted in NAME_CASES]
        for name, quoted in cases:
            with self.subTest(name=name):
                out = self.unpack([Entry("ok.txt", b"fine"), Entry(name, b"evil")])
                self.assertFailed(out, REFUSED + quoted)
                self.assertNothingPublished()
                self.assertFalse(os.path.exists(escape))
                self.assertEqual(sorted(os.listdir(self.tmp)), ["in", "save"])

    def test_links_and_special_entries(self):
        for name, attrs in LINK_CASES:
            with self.subTest(name=name):
                out = self.unpack([Entry(name, b"/etc/passwd", attrs=attrs)])
                self.assertFailed(out, LINK + "(" + name + ")")
                self.assertNothingPublished()

    def test_two_entries_of_one_name(self):
        for first, second in CLASH_CASES:
            with self.subTest(first=first, second=second):
                out = self.unpack([Entry(first, b"1"), Entry(second, b"2")])
                self.assertEqual(out.status, 1, out)
                self.assertRegex(out.err, "^" + re.escape(second) + r": open .*/\.quorvel-\d+/result/"
                                 + re.escape("\u00e9" if second == "\u00e9" else second)
                                 + ": file exists\n$")
                self.assertNothingPublished()

    def test_corrupt_content_names_the_entry(self):
        for entry, message in CONTENT_CASES:
            with self.subTest(message=message):
                out = self.unpack([Entry("ok", b"ok"), entry])
                self.assertFailed(out, message)
                self.assertNothingPublished()

    def test_not_an_archive(self):
        os.makedirs(self.path("save"))
        self.write("in", "a.zip", data=b"PK\x05\x06" + b"\0" * 10)
        self.assertFailed(quorvel("unpack", self.path("save"), self.path("in", "a.zip")),
                          "zip: not a valid zip file")
        self.assertNothingPublished()

    def test_well_formed_archive_with_oddities_extracts(self):
        entries = oddities()
        out = self.unpack(entries, prefix=b"#!/bin/sh\nexit 0\n" * 50, comment=b"made by hand")
        self.assertSucceeded(out, self.path("save", "a"))
        got = tree(self.path("save", "a"))
        self.assertEqual(sorted(got), ["dir", "dir/inner.bin", "top.txt"])
        self.assertEqual(got["top.txt"][2], 1_600_000_000 * 10**9)
        self.assertEqual(got["dir/inner.bin"][2], 1_500_000_000 * 10**9)
        self.assertEqual(os.stat(self.path("save", "a", "top.txt")).st_mode & 0o777, 0o600)
        self.assertNoStaging(self.path("save"))

    def test_overlapping_entries_are_refused_before_anything_is_written(self):
        # Every bomb is under 100 KiB and claims more than its shared data
        # could ever be on disk; one claims more than a terabyte.
        bombs = overlap_bombs()
        self.assertGreater(bombs["declares a terabyte"][1], 10**12)
        for label, (archive, declared) in bombs.items():
            with self.subTest(label):
                self.assertLess(len(archive), 100 * 1024)
                self.assertGreater(declared, 10 * 10**9)
                os.makedirs(self.path("save"), exist_ok=True)
                path = self.path("in", label + ".zip")
                os.makedirs(os.path.dirname(path), exist_ok=True)
                with open(path, "wb") as f:
                    f.write(archive)
                self.assertFailed(quorvel("unpack", self.path("save"), path, timeout=60),
                                  "zip: not a valid zip file")
                self.assertNothingPublished()

    @unittest.skipUnless(shutil.which("zip"), "zip missing")
    def test_entry_cut_away_in_front_is_a_read_failure(self):
        # With the first entry's bytes cut from the front of a real archive,
        # the directory's offsets count from bytes that are gone: the first
        # entry's local header lands at a negative position.
        src = self.mkdir("src")
        self.write("src", "first.txt", data=b"first " * 100)
        self.write("src", "second.txt", data=b"second")
        whole = self.path("whole.zip")
        subprocess.run(["zip", "-q", "-X", whole, "first.txt", "second.txt"], cwd=src, check=True)
        with open(whole, "rb") as f:
            data = f.read()
        second = data.index(b"PK\x03\x04", 4)
        cut = self.write("in", "cut.zip", data=data[second:])
        os.makedirs(self.path("save"))
        self.assertFailed(quorvel("unpack", self.path("save"), cut),
                          f"first.txt: readat {cut}: invalid argument")
        self.assertNothingPublished()


    def test_a_stray_zip64_locator_cannot_swap_the_directory(self):
        # A real archive of two files whose end record holds real values;
        # a zip64 locator put in front of that record points at a forged
        # zip64 record inside two.txt's stored data, behind a forged
        # directory of the same size that names two hidden files. (Some
        # peers follow the locator and list the hidden files.)
        archive = self.path("in", "smuggle.zip")
        os.makedirs(self.path("save"))
        self.write("in", "smuggle.zip", data=smuggling_archive())
        out = quorvel("unpack", self.path("save"), archive)
        self.assertSucceeded(out, self.path("save", "smuggle"))
        got = tree(self.path("save", "smuggle"))
        self.assertEqual(sorted(got), ["one.txt", "two.txt"])
        with open(self.path("save", "smuggle", "one.txt"), "rb") as f:
            self.assertEqual(f.read(), b"the first listed file")


def smuggling_archive():
    """Two listed files, one.txt and two.txt (stored); two.txt's data holds
    two hidden entries, a forged directory naming them and a forged zip64
    end record that agrees with the real end record's count and size; a
    locator in front of the end record points at the forged record."""

    def real(payload):
        buf = io.BytesIO()
        with zipfile.ZipFile(buf, "w") as z:
            for name, data in [("one.txt", b"the first listed file"), ("two.txt", payload)]:
                info = zipfile.ZipInfo(name, (2020, 1, 1, 0, 0, 0))
                info.compress_type = zipfile.ZIP_STORED
                info.external_attr = 0o100644 << 16
                z.writestr(info, data)
        return buf.getvalue()

    size = 400
    layout = real(bytes(size))
    end = layout.rindex(b"PK\x05\x06")
    count, dir_size, dir_offset = struct.unpack_from("<HII", layout, end + 10)
    data_start = layout.index(b"two.txt") + len("two.txt")  # the first is the local name

    def local(name, data):
        return struct.pack("<IHHHHHIIIHH", 0x04034B50, 20, 0, 0, 0, 0x21, zlib.crc32(data),
                           len(data), len(data), len(name), 0) + name + data

    hidden = [(b"hidden1", b"smuggled one"), (b"hidden2", b"smuggled two")]
    payload = bytearray()
    locals_at = []
    for name, data in hidden:
        locals_at.append(data_start + len(payload))
        payload += local(name, data)
    forged_dir = data_start + len(payload)
    # A directory read at forged_dir gets base forged_dir - dir_offset, which
    # is negative: each forged offset is where its header lies minus that.
    directory = b""
    for (name, data), at in zip(hidden, locals_at):
        directory += struct.pack("<IHHHHHHIIIHHHHHII", 0x02014B50, 0x0314, 20, 0, 0, 0, 0x21,
                                 zlib.crc32(data), len(data), len(data), len(name), 0, 0, 0, 0,
                                 0o100644 << 16, at - forged_dir + dir_offset) + name
    assert len(directory) <= dir_size
    payload += directory + bytes(dir_size - len(directory))
    record = data_start + len(payload)
    payload += struct.pack("<IQHHIIQQQQ", 0x06064B50, 44, 45, 45, 0, 0, count, count, dir_size,
                           dir_offset)
    payload += bytes(size - len(payload))
    whole = real(bytes(payload))
    assert len(whole) == len(layout)
    locator = struct.pack("<IIQI", 0x07064B50, 0, record, 1)
    return whole[:end] + locator + whole[end:]


def overlap_bombs():
    """{label: (archive bytes, total of the declared uncompressed sizes)} for
    archives whose entries all expand the same compressed data."""
    zeros = 48 * 2**20
    kernel = zlib.compressobj(9, zlib.DEFLATED, -15)
    kernel = kernel.compress(bytes(zeros)) + kernel.flush()
    kernel_crc = zlib.crc32(bytes(zeros))
    names = [b"%04d" % i for i in range(1000)]

    def local(name, crc=0, csize=0, usize=0):
        return struct.pack("<IHHHHHIIIHH", 0x04034B50, 20, 0, 8, 0, 0x21, crc, csize, usize,
                           len(name), 0) + name

    def central(name, offset, crc, csize, usize, extra=b""):
        return struct.pack("<IHHHHHHIIIHHHHHII", 0x02014B50, 0x0314, 20, 0, 8, 0, 0x21, crc,
                           csize, usize, len(name), len(extra), 0, 0, 0, 0o100644 << 16,
                           offset) + name + extra

    def finish(body, directory, count):
        end = struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, count, count, len(directory),
                          len(body), 0)
        return bytes(body + directory + end)

    bombs = {}
    # One local header and its data, named a thousand times by the directory;
    # sizes and checksums are exact, so every entry would extract in full.
    body = local(b"k") + kernel
    directory = b"".join(central(n, 0, kernel_crc, len(kernel), zeros) for n in names)
    bombs["one header named many times"] = (finish(body, directory, len(names)),
                                            len(names) * zeros)

    # Each entry's data opens with stored blocks that quote the local headers
    # after it, then the shared data: no two entries start at one offset, and
    # each expands to the headers it quotes plus the shared data. A checksum
    # of 0 leaves the entries unchecked.
    headers = [local(n) for n in names[:500]]
    body = bytearray()
    offsets = []
    for i, h in enumerate(headers):
        offsets.append(len(body))
        body += h
        if i + 1 < len(headers):
            nxt = headers[i + 1]
            body += struct.pack("<BHH", 0, len(nxt), len(nxt) ^ 0xFFFF)
    body += kernel
    directory = bytearray()
    declared = 0
    for i, n in enumerate(names[:500]):
        start = offsets[i] + len(headers[i])
        usize = sum(len(h) for h in headers[i + 1:]) + zeros
        declared += usize
        directory += central(n, offsets[i], 0, len(body) - start, usize)
    bombs["headers quoted by stored blocks"] = (finish(body, directory, len(headers)), declared)

    # Sizes the shared data cannot reach: a DEFLATE stream expands at most
    # about 1032 times, so under 100 KiB no honest archive holds a terabyte,
    # but the directory can claim one.
    claim = 1100 * 2**20
    body = local(b"k") + kernel
    directory = b"".join(central(n, 0, 0, len(kernel), claim) for n in names)
    bombs["declares a terabyte"] = (finish(body, directory, len(names)), len(names) * claim)
    return bombs


if __name__ == "__main__":
    unittest.main()
