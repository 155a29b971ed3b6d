"""pack against the real binary on real folders: the archive's bytes, the
order of entries, and which entries are admitted, dropped or refused."""

import os
import stat
import struct
import subprocess
import threading
import time
import unicodedata
import unittest
import zipfile

from support import QUORVEL, TempDirTest, quorvel

# 2024-03-05 14:30:07 UTC
MARCH5 = 1709649007
# The MS-DOS fields hold the local clock: the exact bytes below are those of a
# machine whose clocks show UTC.
UTC_ENV = dict(os.environ, TZ="UTC")

LINK_MESSAGE = "링크 또는 특수 파일을 압축할 수 없습니다 ({})"
SAME_NAME = "Windows에서 같은 이름으로 표시됩니다 ({})"
SIZE_CHANGED = "압축 중 파일 크기가 바뀌었습니다 ({})"

# A valid AppleDouble header: magic, version 2, filler, one entry.
APPLE_DOUBLE = struct.pack(">II16sH", 0x00051607, 0x00020000, b"", 1) + bytes(12)


class PackTest(TempDirTest):
    def setUp(self):
        super().setUp()
        self.save = self.mkdir("save", mode=0o777)

    def pack(self, *sources, **kw):
        return quorvel("pack", self.save, *sources, **kw)

    def pack_ok(self, *sources, **kw):
        outcome = self.pack(*sources, **kw)
        self.assertSucceeded(outcome)
        self.assertNoStaging(self.save)
        return outcome.out.rstrip("\n")

    def refused(self, *sources, message=None, **kw):
        outcome = self.pack(*sources, **kw)
        self.assertFailed(outcome, message)
        self.assertEqual(os.listdir(self.save), [], "nothing published, no staging left")
        return outcome

    def names(self, archive):
        with zipfile.ZipFile(archive) as z:
            return z.namelist()


class ArchiveBytesTest(PackTest):
    def test_empty_folder_gives_the_126_byte_example(self):
        docs = self.mkdir("src", "Docs", mode=0o755)
        os.utime(docs, (MARCH5, MARCH5))
        archive = self.pack_ok(docs, env=UTC_ENV)
        self.assertEqual(archive, os.path.join(self.save, "Docs.zip"))
        expected = bytes.fromhex(
            "50 4b 03 04 14 00 00 08 00 00 c3 73 65 58 00 00"
            "00 00 00 00 00 00 00 00 00 00 05 00 09 00 44 6f"
            "63 73 2f 55 54 05 00 01 6f 2c e7 65 50 4b 01 02"
            "14 03 14 00 00 08 00 00 c3 73 65 58 00 00 00 00"
            "00 00 00 00 00 00 00 00 05 00 09 00 00 00 00 00"
            "00 00 10 00 ed 41 00 00 00 00 44 6f 63 73 2f 55"
            "54 05 00 01 6f 2c e7 65 50 4b 05 06 00 00 00 00"
            "01 00 01 00 3c 00 00 00 2c 00 00 00 00 00")
        with open(archive, "rb") as f:
            self.assertEqual(f.read(), expected)
        self.assertEqual(stat.S_IMODE(os.stat(archive).st_mode), 0o600)

    def test_file_entries_record_mode_time_and_deflated_content(self):
        self.write("src", "a.txt", data="abc", mode=0o644, mtime=MARCH5)
        self.write("src", "ro.txt", data="x" * 10000, mode=0o444, mtime=MARCH5 + 3600)
        self.write("src", "empty", data="", mode=0o600, mtime=MARCH5)
        os.utime(self.path("src"), (MARCH5, MARCH5))
        archive = self.pack_ok(self.path("src"), env=UTC_ENV)
        with zipfile.ZipFile(archive) as z:
            infos = {i.filename: i for i in z.infolist()}
            self.assertEqual(list(infos), ["src/", "src/a.txt", "src/empty", "src/ro.txt"])
            for name, info in infos.items():
                with self.subTest(name=name):
                    self.assertEqual(info.create_version, 20)
                    self.assertEqual(info.create_system, 3)
                    self.assertEqual(info.extract_version, 20)
                    folder = name.endswith("/")
                    self.assertEqual(info.flag_bits, 0x800 if folder else 0x808)
                    self.assertEqual(info.compress_type, 0 if folder else 8)
                    self.assertEqual(info.extra[:5], b"UT\x05\x00\x01")
            self.assertEqual(infos["src/"].external_attr, 0x41ED0010)
            self.assertEqual(infos["src/a.txt"].external_attr, 0x81A40000)
            self.assertEqual(infos["src/ro.txt"].external_attr, 0x81240001)
            self.assertEqual(infos["src/empty"].external_attr, 0x81800000)
            self.assertEqual(infos["src/a.txt"].date_time, (2024, 3, 5, 14, 30, 6))
            self.assertEqual(infos["src/ro.txt"].date_time, (2024, 3, 5, 15, 30, 6))
            self.assertEqual(infos["src/a.txt"].CRC, 0x352441C2)
            self.assertEqual(z.read("src/ro.txt"), b"x" * 10000)
            self.assertLess(infos["src/ro.txt"].compress_size, 200)
            self.assertEqual(infos["src/empty"].file_size, 0)
            self.assertGreater(infos["src/empty"].compress_size, 0)
            self.assertIsNone(z.testzip())

    def test_a_single_file_source_is_one_entry(self):
        f = self.write("only.txt", data="hello")
        archive = self.pack_ok(f)
        self.assertEqual(os.path.basename(archive), "only.txt.zip")
        self.assertEqual(self.names(archive), ["only.txt"])


class WalkOrderTest(PackTest):
    def test_sources_in_argument_order_folders_before_contents_in_byte_order(self):
        for rel in ("b/Z", "b/a", "b/_", "b/é", "b/sub/x", "b/10", "b/9", "a.txt"):
            self.write("one", *rel.split("/"), data=rel)
        self.mkdir("one", "b", "empty")
        self.write("two", data="second source")
        archive = self.pack_ok(self.path("two"), self.path("one"))
        self.assertEqual(os.path.basename(archive), "Archive.zip")
        self.assertEqual(self.names(archive), [
            "two", "one/", "one/a.txt", "one/b/", "one/b/10", "one/b/9", "one/b/Z", "one/b/_",
            "one/b/a", "one/b/empty/", "one/b/sub/", "one/b/sub/x", "one/b/é"])

    def test_entry_names_are_nfc_whatever_the_file_system_holds(self):
        decomposed = unicodedata.normalize("NFD", "사진")
        self.write(decomposed, unicodedata.normalize("NFD", "é.txt"), data="x")
        archive = self.pack_ok(self.path(decomposed))
        with zipfile.ZipFile(archive) as z:
            self.assertEqual(z.namelist(), ["사진/", "사진/é.txt"])
            self.assertTrue(all(i.flag_bits & 0x800 for i in z.infolist()))
        self.assertEqual(os.path.basename(archive), "사진.zip")


class FinderMetadataTest(PackTest):
    def test_finder_files_are_dropped_and_lookalikes_kept(self):
        self.write("src", ".DS_Store", data=b"")
        self.write("src", "sub", ".DS_Store", data=b"\0" * 6148)
        self.write("src", "._photo.jpg", data=APPLE_DOUBLE)
        self.write("src", "._", data=APPLE_DOUBLE)
        kept = {
            ".ds_store": b"lower case",
            "x.DS_Store": b"suffix",
            ".gitignore": b"*.o",
            ".localized": b"",
            "._short": APPLE_DOUBLE[:25],
            "._applesingle": struct.pack(">II", 0x00051600, 0x00020000) + APPLE_DOUBLE[8:],
            "._version1": struct.pack(">II", 0x00051607, 0x00010000) + APPLE_DOUBLE[8:],
            "._no_entries": APPLE_DOUBLE[:24] + b"\0\0" + bytes(12),
            "._truncated": APPLE_DOUBLE[:24] + b"\0\2" + bytes(23),  # 2 entries need 50 bytes
        }
        for name, data in kept.items():
            self.write("src", name, data=data)
        self.write("src", "folder", "f", data="in a folder")
        self.mkdir("src", "more", ".DS_Store")
        self.mkdir("src", "more", "._folder")
        archive = self.pack_ok(self.path("src"))
        names = self.names(archive)
        expected = sorted(["src/" + n for n in kept] + [
            "src/sub/", "src/folder/", "src/folder/f", "src/more/", "src/more/.DS_Store/",
            "src/more/._folder/"])
        self.assertEqual(sorted(names[1:]), expected)
        self.assertEqual(names[0], "src/")

    def test_a_finder_file_named_as_the_source_is_packed(self):
        ds = self.write("box", ".DS_Store", data="settings")
        archive = self.pack_ok(ds)
        self.assertEqual(self.names(archive), [".DS_Store"])


class RefusalTest(PackTest):
    def test_links_and_special_files_are_refused_with_their_walk_path(self):
        src = self.mkdir("src")
        self.write("src", "a", data="fine")
        cases = {
            "link": lambda p: os.symlink("a", p),
            "dangling": lambda p: os.symlink("nowhere", p),
            ".DS_Store": lambda p: os.symlink("a", p),
            "fifo": os.mkfifo,
        }
        for name, make in cases.items():
            with self.subTest(name=name):
                target = os.path.join(src, "sub", name)
                os.makedirs(os.path.dirname(target), exist_ok=True)
                make(target)
                self.refused(src, message=LINK_MESSAGE.format(target))
                os.unlink(target)
        # A link given as the source itself, relative path as typed.
        os.symlink("src", self.path("alias"))
        self.refused("alias", message=LINK_MESSAGE.format("alias"), cwd=self.tmp)

    def test_names_windows_shows_as_one_are_refused(self):
        cases = [
            # (files to create, entry name in the message)
            (["Report.txt", "report.TXT"], "src/report.TXT"),
            (["Straße", "STRASSE"], "src/Straße"),
            (["ΣΑΣ", "σας"], "src/σας"),
            (["ﬁle", "file"], "src/ﬁle"),
            ([unicodedata.normalize("NFD", "한글"), "한글"], "src/한글"),
            (["Ꭰ", "ꭰ"], "src/ꭰ"),  # Cherokee capital and small letter
            # A folder's key has no trailing "/": it meets a file of that name.
            (["dir/x", "DIR"], "src/dir"),
            # Deep down, and after the walk has left a folder with the same names.
            (["a/Report.txt", "b/c/Report.txt", "b/c/report.TXT"], "src/b/c/report.TXT"),
            (["x/y/" + unicodedata.normalize("NFD", "한글"), "x/y/한글"], "src/x/y/한글"),
        ]
        for files, entry in cases:
            with self.subTest(files=files):
                src = self.mkdir("c", "src")
                for f in files:
                    self.write("c", "src", *f.split("/"))
                self.refused(src, message=SAME_NAME.format(entry))
                self.cleanTree(self.path("c"))

    def test_distinct_names_are_not_confused(self):
        for f in ("ı", "i", "가", "각", "Ꭰ"):
            self.write("src", f)
        # The same name in different folders, at any depth.
        for f in ("a/Report.txt", "b/report.txt", "b/a/Report.txt", "c/b/a/REPORT.TXT"):
            self.write("src", *f.split("/"))
        self.pack_ok(self.path("src"))

    def test_same_names_across_sources_collide(self):
        self.mkdir("x", "Photos")
        self.mkdir("y", "photos")
        self.refused(self.path("x", "Photos"), self.path("y", "photos"),
                     message=SAME_NAME.format("photos"))
        nfd = unicodedata.normalize("NFD", "가.txt")
        self.write("p", "가.txt")
        self.write("q", nfd)
        self.refused(self.path("p", "가.txt"), self.path("q", nfd),
                     message=SAME_NAME.format("가.txt"))

    def test_dot_and_dot_dot_sources_are_refused_by_the_name_rules(self):
        self.mkdir("d", "inner")
        for source in (".", "..", "inner/.", "inner/.."):
            with self.subTest(source=source):
                outcome = self.refused(source, cwd=self.path("d", "inner") if source in (".", "..")
                                       else self.path("d"))
                self.assertTrue(outcome.err.startswith("Windows에서 사용할 수 없는 파일명입니다 ("),
                                outcome)

    def test_a_missing_source_reports_lstat(self):
        self.write("real")
        missing = self.path("missing")
        self.refused(self.path("real"), missing,
                     message=f"lstat {missing}: no such file or directory")

    def cleanTree(self, path):
        for root, dirs, files in os.walk(path, topdown=False):
            for f in files:
                os.unlink(os.path.join(root, f))
            for d in dirs:
                os.rmdir(os.path.join(root, d))
        os.rmdir(path)


class SaveInsideSourceTest(PackTest):
    def test_the_staging_folder_and_growing_archive_are_left_out(self):
        src = self.mkdir("src")
        self.write("src", "a.txt", data="a" * 100000)
        self.write("src", "z.txt", data="z")
        inside = self.mkdir("src", "out", mode=0o777)
        outcome = quorvel("pack", inside, src)
        self.assertSucceeded(outcome, os.path.join(inside, "src.zip"))
        self.assertEqual(self.names(os.path.join(inside, "src.zip")),
                         ["src/", "src/a.txt", "src/out/", "src/z.txt"])
        # The save folder itself as the source: its own entry, nothing else.
        outcome = quorvel("pack", inside, inside)
        self.assertSucceeded(outcome, os.path.join(inside, "out.zip"))
        self.assertEqual(self.names(os.path.join(inside, "out.zip")), ["out/", "out/src.zip"])


class PermissionTest(PackTest):
    """Run as an unprivileged user: root reads everything."""

    def test_an_unreadable_folder_fails_with_the_open_error(self):
        self.write("src", "a", data="x")
        locked = self.mkdir("src", "locked", mode=0o300)
        self.write("src", "locked", "hidden")
        os.chmod(locked, 0o300)
        self.refused(self.path("src"), message=f"open {locked}: permission denied",
                     as_nobody=True)

    def test_unreadable_files_fail_with_the_open_error(self):
        for name in ("secret.txt", "._secret"):
            with self.subTest(name=name):
                self.mkdir("src", mode=0o755)
                path = self.write("src", name, data=APPLE_DOUBLE, mode=0o200)
                self.refused(self.path("src"), message=f"open {path}: permission denied",
                             as_nobody=True)
                os.unlink(path)

    def test_a_traversable_but_unlistable_root_fails_after_its_entry(self):
        src = self.mkdir("src", mode=0o111)
        self.refused(src, message=f"open {src}: permission denied", as_nobody=True)


def wait_for(predicate, proc, timeout=60):
    deadline = time.monotonic() + timeout
    while not predicate():
        if proc.poll() is not None or time.monotonic() > deadline:
            return False
        time.sleep(0.005)
    return True


class SizeChangeTest(PackTest):
    """A file whose size changes while its content is copied. The file is a
    large sparse run of zeros, so packing it takes seconds; the change is
    made once the archive has started receiving its compressed data."""

    SIZE = 1 << 30

    def run_with_change(self, change):
        big = self.path("src", "big")
        os.makedirs(os.path.dirname(big))
        with open(big, "wb") as f:
            f.truncate(self.SIZE)
        proc = subprocess.Popen([QUORVEL, "pack", self.save, self.path("src")],
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE)

        def archive_growing():
            for name in os.listdir(self.save):
                try:
                    if os.path.getsize(os.path.join(self.save, name, "result")) > 16384:
                        return True
                except FileNotFoundError:
                    pass
            return False

        started = wait_for(archive_growing, proc)
        change(big)
        out, err = proc.communicate(timeout=300)
        self.assertTrue(started, err)
        self.assertEqual(proc.returncode, 1, err)
        self.assertEqual(err.decode(), SIZE_CHANGED.format(big) + "\n")
        self.assertEqual(os.listdir(self.save), [])

    def test_a_shrinking_file(self):
        self.run_with_change(lambda p: os.truncate(p, 1 << 20))

    def test_a_growing_file(self):
        def grow(p):
            with open(p, "ab") as f:
                f.write(b"more")
        self.run_with_change(grow)


if __name__ == "__main__":
    unittest.main()
