"""Archives built to escape the target folder or to break the extractor: each
is refused with its message, and the save folder is left exactly as it was."""

import os
import re
import unittest

import zipbuild
from support import TempDirTest, quorvel, tree
from zipbuild import Entry

REFUSED = "Windows에서 사용할 수 없는 파일명입니다 "
LINK = "링크 또는 특수 항목을 풀 수 없습니다 "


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
        cases = [
            (b"../x", '(\"..\")'),
            (b"../../escaped", '(\"..\")'),
            (b"a/../b", '(\"..\")'),
            (escape.encode(), '(\"\")'),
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
        for name, quoted in cases:
            with self.subTest(name=name):
                out = self.unpack([Entry("ok.txt", b"fine"), Entry(name, b"evil")])
                self.assertFailed(out, REFUSED + quoted)
                self.assertNothingPublished()
                self.assertFalse(os.path.exists(escape))
                self.assertEqual(sorted(os.listdir(self.tmp)), ["in", "save"])

    def test_links_and_special_entries(self):
        cases = [
            ("link", zipbuild.SYMLINK),
            ("./sub/link", zipbuild.SYMLINK),
            ("fifo", 0o010644 << 16),
            ("device", 0o020644 << 16),
        ]
        for name, attrs in cases:
            with self.subTest(name=name):
                out = self.unpack([Entry(name, b"/etc/passwd", attrs=attrs)])
                self.assertFailed(out, LINK + "(" + name + ")")
                self.assertNothingPublished()

    def test_two_entries_of_one_name(self):
        for first, second in [("same", "same"), ("same/", "same"), ("e\u0301", "\u00e9")]:
            with self.subTest(first=first, second=second):
                out = self.unpack([Entry(first, b"1"), Entry(second, b"2")])
                self.assertEqual(out.status, 1, out)
                self.assertRegex(out.err, "^" + re.escape(second) + r": open .*/\.quorvel-\d+/result/"
                                 + re.escape("\u00e9" if second == "\u00e9" else second)
                                 + ": file exists\n$")
                self.assertNothingPublished()

    def test_corrupt_content_names_the_entry(self):
        cases = [
            (Entry("bad/crc.txt", b"content", crc=1), "bad/crc.txt: zip: checksum error"),
            (Entry("m", b"x", method=12), "m: zip: unsupported compression algorithm"),
        ]
        for entry, message in cases:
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
        entries = [
            Entry("./", attrs=zipbuild.FOLDER),
            Entry("./top.txt", b"top", extra=zipbuild.ext_time(1_600_000_000)),
            Entry("dir/", attrs=zipbuild.FOLDER),
            Entry("dir/inner.bin", bytes(range(256)) * 100, method=0,
                  extra=zipbuild.ext_time(1_500_000_000)),
            Entry("__MACOSX/._top.txt", b"\x00\x05\x16\x07\x00\x02\x00\x00" + b"\0" * 16
                  + b"\x00\x01" + b"\0" * 12),
            Entry("dir/.DS_Store", b"junk"),
        ]
        out = self.unpack(entries, prefix=b"#!/bin/sh\nexit 0\n" * 50, comment=b"made by hand")
        self.assertSucceeded(out, self.path("save", "a"))
        got = tree(self.path("save", "a"))
        self.assertEqual(sorted(got), ["dir", "dir/inner.bin", "top.txt"])
        self.assertEqual(got["top.txt"][2], 1_600_000_000 * 10**9)
        self.assertEqual(got["dir/inner.bin"][2], 1_500_000_000 * 10**9)
        self.assertEqual(os.stat(self.path("save", "a", "top.txt")).st_mode & 0o777, 0o600)
        self.assertNoStaging(self.path("save"))


if __name__ == "__main__":
    unittest.main()
