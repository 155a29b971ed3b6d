"""A file that is no ZIP archive but one of another format, as the tools
that make them write it (7-Zip's 7z, tar, gzip, bzip2 and xz; zstd; GNU and
bsdtar tar; gcab's CAB), stops with a message naming the format and the
status kind not-zip with its format field, and leaves nothing; RAR, ALZ and
EGG, which no tool here writes, by their first bytes. A ZIP archive whose
first entry is such a file, and an unknown file, stay what they were."""

import os
import shutil
import subprocess
import unittest

from support import TempDirTest, check_status, quorvel, quorvel_with_status

NOT_VALID = "zip: not a valid zip file"


def have(*tools):
    return all(shutil.which(t) is not None for t in tools)


def sentence(label):
    return f"ZIP 파일이 아닙니다 ({label} 형식)"


class OtherFormatsTest(TempDirTest):
    def setUp(self):
        super().setUp()
        self.write("src", "docs", "a.txt", data="압축 " * 3000)
        self.write("src", "docs", "b.bin", data=os.urandom(5000))
        self.save = self.mkdir("save")

    def made(self, name, *cmd, cwd=None):
        subprocess.run(cmd, check=True, capture_output=True, cwd=cwd or self.path("src"))
        return self.path(name)

    def refused(self, archive, label, fmt):
        out, lines = quorvel_with_status("unpack", self.save, archive)
        self.assertFailed(out, sentence(label))
        check_status(out, lines)
        self.assertEqual((lines[-1]["kind"], lines[-1]["format"]), ("not-zip", fmt))
        self.assertEqual(os.listdir(self.save), [])

    @unittest.skipUnless(have("7zz", "zstd", "tar", "bsdtar", "gcab"), "needs the format tools")
    def test_archives_of_other_tools_are_named(self):
        p = self.path
        cases = [
            ("7z", "7z", lambda: self.made("a.7z", "7zz", "a", "-t7z", "-bso0", p("a.7z"), "docs")),
            ("tar", "tar", lambda: self.made("a.tar", "7zz", "a", "-ttar", "-bso0", p("a.tar"),
                                             "docs")),
            ("tar", "tar", lambda: self.made("g.tar", "tar", "-cf", p("g.tar"), "docs")),
            ("tar", "tar", lambda: self.made("u.tar", "bsdtar", "--format", "ustar", "-cf",
                                             p("u.tar"), "docs")),
            ("gzip", "gzip", lambda: self.made("a.tar.gz", "tar", "-czf", p("a.tar.gz"), "docs")),
            ("bzip2", "bzip2", lambda: self.made("a.tar.bz2", "tar", "-cjf", p("a.tar.bz2"),
                                                 "docs")),
            ("xz", "xz", lambda: self.made("a.txt.xz", "7zz", "a", "-txz", "-bso0", p("a.txt.xz"),
                                           "docs/a.txt")),
            ("zstd", "zstd", lambda: self.made("a.txt.zst", "zstd", "-q", "docs/a.txt", "-o",
                                               p("a.txt.zst"))),
            ("CAB", "cab", lambda: self.made("a.cab", "gcab", "-c", p("a.cab"), "docs/a.txt",
                                             "docs/b.bin")),
        ]
        for label, fmt, make in cases:
            archive = make()
            with self.subTest(os.path.basename(archive)):
                self.refused(archive, label, fmt)

    def test_formats_no_tool_here_writes_by_their_first_bytes(self):
        # The signatures as RAR 4 and 5, ALZip and EGG files begin, then data.
        heads = [("RAR", "rar", b"Rar!\x1a\x07\x00\xcf\x90\x73\x00\x00\x0d"),
                 ("RAR", "rar", b"Rar!\x1a\x07\x01\x00\x33\x92\xb5\xe5\x0a\x01"),
                 ("ALZ", "alz", b"ALZ\x01\x0a\x00\x00\x00BLZ\x01"),
                 ("EGG", "egg", b"EGGA\x00\x01\x00\x00\x00\x00\x00\x00\x00\x00")]
        for i, (label, fmt, head) in enumerate(heads):
            archive = self.write(f"x{i}.{fmt}", data=head + os.urandom(3000))
            with self.subTest(fmt):
                self.refused(archive, label, fmt)

    @unittest.skipUnless(have("7zz"), "needs 7zz")
    def test_zip_archives_and_unknown_files_are_unchanged(self):
        # A ZIP archive that starts with a stored 7z archive is a ZIP archive.
        with open(self.made("a.7z", "7zz", "a", "-t7z", "-bso0", self.path("a.7z"), "docs"),
                  "rb") as f:
            seven = f.read()
        self.write("inner", "a.7z", data=seven)
        archive = self.made("outer.zip", "7zz", "a", "-tzip", "-mx=0", "-bso0",
                            self.path("outer.zip"), "a.7z", cwd=self.path("inner"))
        out = quorvel("unpack", self.save, archive)
        self.assertSucceeded(out, os.path.join(self.save, "outer"))
        # A file of no known format is "not a valid zip file" as before.
        path = self.write("text.zip", data=b"hello\n" * 100)
        out, lines = quorvel_with_status("unpack", self.save, path)
        self.assertFailed(out, NOT_VALID)
        check_status(out, lines)
        self.assertEqual(lines[-1]["kind"], "archive-damaged")
        # 7z's first bytes in front of a ZIP end record: a ZIP archive (an
        # empty one), whatever its first bytes.
        path = self.write("cut.zip", data=seven[:12] + b"PK\x05\x06" + bytes(18))
        out, lines = quorvel_with_status("unpack", self.save, path)
        check_status(out, lines)
        self.assertNotEqual(lines[-1].get("kind"), "not-zip")


if __name__ == "__main__":
    unittest.main()
