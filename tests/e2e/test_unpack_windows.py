"""Archives as real-world makers write them: names in the OEM code page of the
maker's Windows, the Unicode Path extra field, backslashes between folders,
Dropbox's root entry and self-extracting zip64 archives. Each unpacks to the
names its maker saw, in NFC, with its contents and times."""

import io
import os
import shutil
import struct
import subprocess
import unittest
import zipfile
import zlib

import zipbuild
from support import TempDirTest, files_under, quorvel, tree
from zipbuild import Entry

REFUSED = "Windows에서 사용할 수 없는 파일명입니다 "
LINK = "링크 또는 특수 항목을 풀 수 없습니다 "
MTIME = 1700000000

# bsdtar's header charset -> (Python codec, names as their maker saw them).
# Every page has names with non-ASCII folders; 932 has trail bytes 0x5C (ソ,
# 表), 949 a syllable from the extension rows of Unified Hangul Code (똠).
CODE_PAGE_NAMES = {
    "CP949": ("cp949", ["보고서/2024년 결산.xlsx", "사진/가족 여행.jpg", "똠방각하.txt"]),
    "CP932": ("cp932", ["資料/ソース.txt", "表計算.xls", "データ/写真.jpg"]),
    "CP936": ("gbk", ["文档/报告.doc", "照片/新年快乐.jpg"]),
    "CP866": ("cp866", ["Документы/Отчёт.doc", "Привет мир.txt"]),
    "CP437": ("cp437", ["Résumé/Straße.doc", "Café Müller.txt"]),
    "CP850": ("cp850", ["Ålesund/Tromsø kart.pdf", "Informações/Declaração 1º trimestre.pdf",
                        "À faire.txt"]),
}

# Made-by host systems: MS-DOS, NTFS, VFAT, Windows NT file system, Unix.
MSDOS, NTFS, VFAT, WINDOWS_NT, UNIX = 0, 11, 14, 10, 3


def made_by(host):
    return host << 8 | 20


def unicode_path(stored, name, *, version=1, crc=None):
    """A Unicode Path extra field (0x7075) naming `name` for the stored name."""
    body = struct.pack("<BI", version, zlib.crc32(stored) if crc is None else crc)
    body += name.encode("utf-8")
    return struct.pack("<HH", 0x7075, len(body)) + body


class WindowsArchives(TempDirTest):
    def make_source(self, names):
        """A folder with a file for each name, each with its own content."""
        src = self.path("src")
        for i, name in enumerate(names):
            self.write("src", name, data=f"{i}: {name}\n", mtime=MTIME + i)
        for root, dirs, _ in os.walk(src):
            for d in dirs:
                os.utime(os.path.join(root, d), (MTIME, MTIME))
        return src

    def unpack(self, archive):
        """Unpacks into a fresh, empty save folder."""
        shutil.rmtree(self.path("save"), ignore_errors=True)
        os.makedirs(self.path("save"))
        return quorvel("unpack", self.path("save"), archive)

    def unpack_entries(self, entries, **kw):
        archive = self.path("in", "a.zip")
        os.makedirs(os.path.dirname(archive), exist_ok=True)
        with open(archive, "wb") as f:
            f.write(zipbuild.build(entries, **kw))
        return self.unpack(archive)

    def assertFiles(self, folder, expected):
        self.assertEqual(files_under(folder), expected)

    def assertNothingPublished(self):
        self.assertEqual(os.listdir(self.path("save")), [])

    def test_code_page_names_from_bsdtar(self):
        for charset, (codec, names) in CODE_PAGE_NAMES.items():
            with self.subTest(charset=charset):
                src = self.make_source(names)
                archive = self.path(f"{charset}.zip")
                subprocess.run(["bsdtar", "--format", "zip", "--options",
                                f"zip:hdrcharset={charset}", "-cf", archive, "-C", src, "."],
                               check=True, capture_output=True)
                with zipfile.ZipFile(archive) as z:
                    infos = [i for i in z.infolist() if i.orig_filename != "./"]
                    # zipfile shows names without flag bit 11 as code page 437.
                    stored = {i.orig_filename.encode("cp437") for i in infos}
                    self.assertTrue(all(i.flag_bits & 0x800 == 0 for i in infos))
                self.assertLessEqual({("./" + n).encode(codec) for n in names}, stored)

                out = self.unpack(archive)
                self.assertSucceeded(out, self.path("save", charset))
                self.assertEqual(tree(self.path("save", charset)), tree(src))
                shutil.rmtree(src)

    def test_code_page_names_in_messages(self):
        korean = "보고서".encode("cp949")
        cases = [
            # A name made on Korean Windows, refused for its trailing dot.
            ([Entry(korean + b".", b"x", flags=0)], REFUSED + '("보고서.")'),
            ([Entry("資料/リンク".encode("cp932"), b"target", attrs=zipbuild.SYMLINK, flags=0)],
             LINK + "(資料/リンク)"),
            ([Entry("사진/가족.jpg".encode("cp949"), b"data", crc=1, flags=0)],
             "사진/가족.jpg: zip: checksum error"),
        ]
        for entries, message in cases:
            with self.subTest(message=message):
                self.assertFailed(self.unpack_entries(entries), message)
                self.assertNothingPublished()

    def test_names_that_qualify_under_several_pages(self):
        # 사진 and 보고서 read as GB 2312 hanzi as well, but likelier as
        # Korean; 文档 under 949 is a hanja and a syllable. 캡처 and 通讯录 are
        # well-formed UTF-8 by accident; Größe reads as Gr批e under 932; half-
        # width katakana read as Hangul pairs.
        cases = [
            (["사진/a.jpg", "보고서.txt"], "cp949"),
            (["캡처.PNG"], "cp949"),
            (["文档/报告.doc"], "gbk"),
            (["通讯录.xls"], "gbk"),
            (["資料.txt"], "cp932"),
            (["ﾃﾞｰﾀ.TXT"], "cp932"),
            (["Фото"], "cp866"),
            (["Größe.txt"], "cp437"),
        ]
        for names, codec in cases:
            with self.subTest(names=names):
                entries = [Entry(n.encode(codec), n.encode(), flags=0) for n in names]
                out = self.unpack_entries(entries)
                self.assertSucceeded(out, self.path("save", "a"))
                self.assertFiles(self.path("save", "a"), {n: n.encode() for n in names})

    def test_name_encoding_from_the_environment(self):
        archive = self.path("in", "a.zip")
        os.makedirs(os.path.dirname(archive), exist_ok=True)
        korean = "사진.txt".encode("cp949")
        euro = "€.txt".encode()
        cases = [
            # The person's choice is used even where a guess would differ.
            ([korean], "cp936", {"荤柳.txt": b"0"}, None),
            ([korean], "cp949", {"사진.txt": b"0"}, None),
            ([euro], "utf-8", {"€.txt": b"0"}, None),
            ([korean, euro], "cp949", None, '선택한 인코딩으로 읽을 수 없는 파일명입니다 ("€.txt")'),
            ([korean], "utf-8", None, REFUSED + '("\\xbb\\xe7\\xc1\\xf8.txt")'),
            ([korean], "latin1", None, '알 수 없는 파일명 인코딩입니다 ("latin1")'),
        ]
        for names, encoding, expected, message in cases:
            with self.subTest(encoding=encoding, names=names):
                with open(archive, "wb") as f:
                    f.write(zipbuild.build([Entry(n, str(i).encode(), flags=0)
                                            for i, n in enumerate(names)]))
                shutil.rmtree(self.path("save"), ignore_errors=True)
                os.makedirs(self.path("save"))
                env = dict(os.environ, QUORVEL_NAME_ENCODING=encoding)
                out = quorvel("unpack", self.path("save"), archive, env=env)
                if message:
                    self.assertFailed(out, message)
                    self.assertNothingPublished()
                else:
                    self.assertSucceeded(out, self.path("save", "a"))
                    self.assertFiles(self.path("save", "a"),
                                     {n: data for n, data in expected.items()})

    def test_a_mix_that_only_437_reads(self):
        # A Western name and a Japanese one cannot share a double-byte page;
        # 437 reads them likelier than 866, so the Japanese name reads as 437
        # and its 0x5C is a backslash.
        entries = [Entry("Café.txt".encode("cp437"), b"1", flags=0),
                   Entry("ソ.txt".encode("cp932"), b"2", flags=0)]
        self.assertFailed(self.unpack_entries(entries), REFUSED + '("â\\\\.txt")')

    def test_unflagged_utf8_names_stay_as_stored(self):
        names = ["€15.txt", "보고서/결산.txt"]
        entries = [Entry(n, n.encode(), flags=0) for n in names]
        self.assertSucceeded(self.unpack_entries(entries))
        self.assertFiles(self.path("save", "a"), {n: n.encode() for n in names})

    def test_info_zip_on_unix_writes_utf8_without_the_flag(self):
        # Info-ZIP zip stores the file system's bytes with host 3 and no
        # flag; the host tips où.txt, which alone reads likelier as Korean.
        names = ["Tromsø kart.pdf", "Ålesund 2023/IMG_0042.JPG", "où.txt"]
        for name in names:
            with self.subTest(name=name):
                src = self.make_source([name])
                archive = self.path("unix.zip")
                subprocess.run(["zip", "-qr", archive, "."], cwd=src, check=True,
                               env=dict(os.environ, LC_ALL="C.UTF-8"))
                with zipfile.ZipFile(archive) as z:
                    info = z.infolist()[-1]
                    self.assertEqual((info.create_system, info.flag_bits & 0x800), (UNIX, 0))
                    self.assertEqual(info.orig_filename.encode("cp437"), name.encode())
                out = self.unpack(archive)
                self.assertSucceeded(out, self.path("save", "unix"))
                self.assertEqual(tree(self.path("save", "unix")), tree(src))
                shutil.rmtree(src)
                os.remove(archive)

    def test_the_host_tips_a_close_reading(self):
        # 책.pdf in 949 is well-formed UTF-8 too (å.pdf): Windows hosts write
        # their code page, Unix hosts UTF-8.
        stored = "책.pdf".encode("cp949")
        for host, expected in [(MSDOS, "책.pdf"), (NTFS, "책.pdf"), (UNIX, "å.pdf")]:
            with self.subTest(host=host):
                entries = [Entry(stored, b"1", flags=0, made_by=made_by(host))]
                self.assertSucceeded(self.unpack_entries(entries))
                self.assertFiles(self.path("save", "a"), {expected: b"1"})

    def test_unicode_path_field(self):
        stored = b"_15.txt"
        cases = [
            ("matching CRC", unicode_path(stored, "€15.txt"), "€15.txt"),
            ("CRC of another name", unicode_path(stored, "€15.txt", crc=zlib.crc32(b"x")),
             "_15.txt"),
            ("version 2", unicode_path(stored, "€15.txt", version=2), "_15.txt"),
            ("short body", struct.pack("<HHBH", 0x7075, 3, 1, 0), "_15.txt"),
        ]
        for what, extra, name in cases:
            with self.subTest(what):
                out = self.unpack_entries([Entry(stored, b"15", extra=extra, flags=0)])
                self.assertSucceeded(out, self.path("save", "a"))
                self.assertFiles(self.path("save", "a"), {name: b"15"})

    def test_unicode_path_beside_a_code_page_name(self):
        # As Windows tools write it: the name in code page 1252 (which no
        # candidate page reads as é) and the real name beside it. The other
        # name has no such field and is read in 437 on its own.
        stored = "café.txt".encode("cp1252")
        entries = [Entry(stored, b"c", extra=unicode_path(stored, "café.txt"), flags=0),
                   Entry("Résumé.doc".encode("cp437"), b"r", flags=0)]
        self.assertSucceeded(self.unpack_entries(entries))
        self.assertFiles(self.path("save", "a"), {"café.txt": b"c", "Résumé.doc": b"r"})

    def test_backslash_folders_from_windows_hosts(self):
        for host in (MSDOS, NTFS, VFAT, WINDOWS_NT):
            with self.subTest(host=host):
                entries = [
                    Entry(b"dir\\", attrs=0x10, made_by=made_by(host)),
                    Entry(b"dir\\sub\\file.txt", b"f", made_by=made_by(host)),
                    Entry(b".\\a.txt", b"a", made_by=made_by(host)),
                    # Decoded before splitting: the 0x5C of ソ is no separator.
                    Entry("資料\\ソース.txt".encode("cp932"), b"s", made_by=made_by(host),
                          flags=0),
                ]
                out = self.unpack_entries(entries)
                self.assertSucceeded(out, self.path("save", "a"))
                self.assertFiles(self.path("save", "a"), {
                    "dir/sub/file.txt": b"f", "a.txt": b"a", "資料/ソース.txt": b"s"})

    def test_backslash_climbs_are_refused(self):
        cases = [
            (MSDOS, b"..\\evil", '("..")'),
            (NTFS, b"dir\\..\\..\\evil", '("..")'),
            (MSDOS, b"\\evil", '("")'),
            (UNIX, b"a\\b", '("a\\\\b")'),  # a backslash is a character elsewhere
        ]
        for host, name, quoted in cases:
            with self.subTest(name=name, host=host):
                entries = [Entry("ok.txt", b"fine"), Entry(name, b"evil", made_by=made_by(host))]
                self.assertFailed(self.unpack_entries(entries), REFUSED + quoted)
                self.assertNothingPublished()
                self.assertEqual(sorted(os.listdir(self.tmp)), ["in", "save"])

    def test_dropbox_root_entry_is_skipped(self):
        entries = [Entry(b"/", made_by=made_by(MSDOS), attrs=0x10), Entry("a.txt", b"a"),
                   Entry("b/", made_by=made_by(MSDOS), attrs=0x10), Entry("b/c.txt", b"c")]
        out = self.unpack_entries(entries)
        self.assertSucceeded(out, self.path("save", "a"))
        self.assertEqual(sorted(os.listdir(self.path("save", "a"))), ["a.txt", "b"])
        for name in (b"//", b"/x"):
            with self.subTest(name=name):
                self.assertFailed(self.unpack_entries([Entry(name, b"x")]), REFUSED + '("")')


class SelfExtractingZip64(TempDirTest):
    """A program stub in front of a zip64 archive whose offsets count from the
    start of the ZIP data."""

    STUB = bytes(range(256)) * 40  # holds no signature of any record

    def setUp(self):
        super().setUp()
        self.src = self.path("src")
        self.write("src", "a.txt", data="hello\n", mtime=MTIME)
        self.write("src", "d", "b.txt", data="inner\n", mtime=MTIME + 2)
        os.utime(self.path("src", "d"), (MTIME, MTIME))

    def unpack_bytes(self, data, name):
        archive = self.path(name)
        with open(archive, "wb") as f:
            f.write(data)
        os.makedirs(self.path("save"), exist_ok=True)
        out = quorvel("unpack", self.path("save"), archive)
        self.assertSucceeded(out, self.path("save", name[:-4]))
        return self.path("save", name[:-4])

    def info_zip_fz(self):
        """Info-ZIP's zip with zip64 records forced on."""
        archive = self.path("plain.zip")
        subprocess.run(["zip", "-q", "-r", "-fz", archive, "a.txt", "d"], cwd=self.src,
                       check=True)
        with open(archive, "rb") as f:
            return f.read()

    def test_info_zip_zip64_behind_a_stub(self):
        # The end record's offset is saturated; its locator counts from the
        # ZIP start, so at that offset in the file lies the stub.
        data = self.STUB + self.info_zip_fz()
        end = data.rindex(b"PK\x05\x06")
        self.assertEqual(struct.unpack_from("<I", data, end + 16)[0], 0xFFFFFFFF)
        folder = self.unpack_bytes(data, "sfx.zip")
        self.assertEqual(tree(folder), tree(self.src))

    def test_zip64_locator_pointing_past_the_end(self):
        data = bytearray(self.STUB + self.info_zip_fz())
        locator = data.rindex(b"PK\x06\x07")
        struct.pack_into("<Q", data, locator + 8, len(data) + 1000)
        folder = self.unpack_bytes(bytes(data), "past.zip")
        self.assertEqual(tree(folder), tree(self.src))

    def python_zip64(self):
        """Python's zipfile made to write zip64 end records for a small
        archive: the end record keeps its real values."""
        saved = zipfile.ZIP_FILECOUNT_LIMIT
        zipfile.ZIP_FILECOUNT_LIMIT = 0
        try:
            buf = io.BytesIO()
            with zipfile.ZipFile(buf, "w", zipfile.ZIP_DEFLATED) as z:
                z.write(self.path("src", "a.txt"), "a.txt")
                z.write(self.path("src", "d"), "d/")
                z.write(self.path("src", "d", "b.txt"), "d/b.txt")
            return buf.getvalue()
        finally:
            zipfile.ZIP_FILECOUNT_LIMIT = saved

    def test_python_zip64_with_real_end_values_behind_a_stub(self):
        plain = self.python_zip64()
        self.assertIn(b"PK\x06\x06", plain)
        self.assertNotIn(b"\xff\xff\xff\xff", plain[plain.rindex(b"PK\x05\x06"):])
        folder = self.unpack_bytes(self.STUB + plain, "sfx.zip")
        # zipfile stores MS-DOS times in local time: contents only.
        self.assertEqual(files_under(folder), files_under(self.src))

    def test_python_zip64_with_offsets_from_the_file_start(self):
        # zipfile writing after a stub counts every offset from the start of
        # the file: this opened before and still does.
        saved = zipfile.ZIP_FILECOUNT_LIMIT
        zipfile.ZIP_FILECOUNT_LIMIT = 0
        archive = self.path("abs.zip")
        try:
            with open(archive, "wb") as f:
                f.write(self.STUB)
                with zipfile.ZipFile(f, "w", zipfile.ZIP_DEFLATED) as z:
                    z.write(self.path("src", "a.txt"), "a.txt")
                    z.write(self.path("src", "d"), "d/")
                    z.write(self.path("src", "d", "b.txt"), "d/b.txt")
        finally:
            zipfile.ZIP_FILECOUNT_LIMIT = saved
        with open(archive, "rb") as f:
            folder = self.unpack_bytes(f.read(), "abs2.zip")
        self.assertEqual(files_under(folder), files_under(self.src))


if __name__ == "__main__":
    unittest.main()
