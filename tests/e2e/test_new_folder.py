"""QUORVEL_NEW_FOLDER: with if-needed, an archive whose every item lies under
one top-level name publishes that item itself, as Mac archivers do; the
default stays a folder named after the archive."""

import os
import shutil
import stat
import subprocess
import unittest
import zipfile

from support import TempDirTest, quorvel, quorvel_with_status, tree

UNKNOWN = "알 수 없는 새 폴더 설정입니다 ({})"
QUARANTINE = "user.com.apple.quarantine"
MARK = b"0083;65f0c000;Safari;"


def env_with(value):
    env = dict(os.environ)
    env.pop("QUORVEL_NEW_FOLDER", None)
    if value is not None:
        env["QUORVEL_NEW_FOLDER"] = value
    return env


IF_NEEDED = env_with("if-needed")


class NewFolderTest(TempDirTest):
    def setUp(self):
        super().setUp()
        self.save = self.mkdir("save")

    def zip_of(self, name, entries):
        """An archive made by Python's zipfile: (name, bytes or None for a
        folder) pairs."""
        path = self.path(name)
        with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as z:
            for entry, data in entries:
                if data is None:
                    z.writestr(zipfile.ZipInfo(entry), b"")
                else:
                    z.writestr(entry, data)
        return path

    def unpack(self, archive, env=IF_NEEDED, path=None):
        out = quorvel("unpack", self.save, archive, env=env)
        self.assertSucceeded(out, path)
        self.assertNoStaging(self.save)
        return out.out[:-1]


class IfNeeded(NewFolderTest):
    def test_one_folder_is_published_itself_under_its_own_series(self):
        self.write("src", "사진", "a.jpg", data=b"jpeg" * 100, mtime=1_700_000_000)
        self.write("src", "사진", "여름", "b.jpg", data=b"more", mtime=1_700_000_002)
        archive = self.path("사진.zip")
        if shutil.which("zip"):
            subprocess.run(["zip", "-qr", archive, "사진"], cwd=self.path("src"), check=True)
        else:
            self.zip_of("사진.zip", [("사진/", None), ("사진/a.jpg", b"jpeg" * 100),
                                    ("사진/여름/b.jpg", b"more")])
        first = self.unpack(archive, path=os.path.join(self.save, "사진"))
        self.assertEqual(tree(first), tree(self.path("src", "사진")))
        self.unpack(archive, path=os.path.join(self.save, "사진 (2)"))
        self.assertEqual(sorted(os.listdir(self.save)), ["사진", "사진 (2)"])
        self.assertEqual(stat.S_IMODE(os.stat(first).st_mode), 0o700)

    def test_one_file_keeps_its_extension_after_the_number(self):
        archive = self.zip_of("report.zip", [("report.pdf", b"%PDF-1.7 ...")])
        first = self.unpack(archive, path=os.path.join(self.save, "report.pdf"))
        with open(first, "rb") as f:
            self.assertEqual(f.read(), b"%PDF-1.7 ...")
        self.assertEqual(stat.S_IMODE(os.stat(first).st_mode), 0o600)
        self.unpack(archive, path=os.path.join(self.save, "report (2).pdf"))
        self.assertEqual(sorted(os.listdir(self.save)), ["report (2).pdf", "report.pdf"])

    def test_skipped_entries_do_not_count(self):
        apple_double = (b"\x00\x05\x16\x07\x00\x02\x00\x00" + bytes(16) + b"\x00\x01" +
                        bytes(12))
        archive = self.zip_of("docs.zip", [("./", None), (".DS_Store", b"x"),
                                           ("._notes", apple_double), ("notes/", None),
                                           ("notes/a.txt", b"a")])
        self.unpack(archive, path=os.path.join(self.save, "notes"))
        self.assertEqual(sorted(os.listdir(self.save)), ["notes"])
        self.assertEqual(os.listdir(os.path.join(self.save, "notes")), ["a.txt"])

    def test_several_items_or_none_get_the_archives_folder(self):
        cases = [
            ("two.zip", [("a.txt", b"a"), ("b.txt", b"b")], "two", ["a.txt", "b.txt"]),
            ("mixed.zip", [("사진/a.jpg", b"a"), ("사진.txt", b"b")], "mixed", ["사진", "사진.txt"]),
            ("empty.zip", [], "empty", []),
        ]
        for name, entries, folder, inside in cases:
            with self.subTest(name=name):
                archive = self.zip_of(name, entries)
                published = self.unpack(archive, path=os.path.join(self.save, folder))
                self.assertEqual(sorted(os.listdir(published)), inside)

    def test_the_default_is_the_archives_folder(self):
        archive = self.zip_of("사진.zip", [("사진/", None), ("사진/a.jpg", b"a")])
        for i, value in enumerate([None, "", "always"]):
            with self.subTest(value=value):
                name = "사진" if i == 0 else f"사진 ({i + 1})"
                published = self.unpack(archive, env=env_with(value),
                                        path=os.path.join(self.save, name))
                self.assertEqual(os.listdir(published), ["사진"])

    def test_the_status_channel_names_the_published_item(self):
        archive = self.zip_of("report.zip", [("report.pdf", b"pdf")])
        outcome, lines = quorvel_with_status("unpack", self.save, archive, env=IF_NEEDED)
        self.assertSucceeded(outcome, os.path.join(self.save, "report.pdf"))
        self.assertEqual(lines[-1], {"event": "done",
                                     "path": os.path.join(self.save, "report.pdf")})

    def test_a_failure_publishes_nothing(self):
        archive = self.zip_of("bad.zip", [("docs/a.txt", b"a" * 1000)])
        with open(archive, "r+b") as f:  # a wrong CRC-32 in the central directory
            data = f.read()
            at = data.rindex(b"PK\x01\x02") + 16
            f.seek(at)
            f.write(bytes(b ^ 0xFF for b in data[at:at + 4]))
        out = quorvel("unpack", self.save, archive, env=IF_NEEDED)
        self.assertFailed(out)
        self.assertEqual(os.listdir(self.save), [])

    def test_the_published_item_carries_the_quarantine_mark(self):
        archive = self.zip_of("docs.zip", [("docs/a.txt", b"a")])
        try:
            os.setxattr(archive, QUARANTINE, MARK)
        except OSError:
            self.skipTest("this volume keeps no extended attributes")
        published = self.unpack(archive, path=os.path.join(self.save, "docs"))
        self.assertEqual(os.getxattr(published, QUARANTINE), MARK)
        self.assertEqual(os.getxattr(os.path.join(published, "a.txt"), QUARANTINE), MARK)


class UnknownSetting(NewFolderTest):
    def test_any_other_value_stops_unpack_before_anything_is_made(self):
        archive = self.zip_of("docs.zip", [("docs/a.txt", b"a")])
        for value in ["yes", "If-Needed", "never"]:
            with self.subTest(value=value):
                out = quorvel("unpack", self.save, archive, env=env_with(value))
                self.assertFailed(out, UNKNOWN.format(f'"{value}"'))
                self.assertEqual(os.listdir(self.save), [])
                outcome, lines = quorvel_with_status("unpack", self.save, archive,
                                                     env=env_with(value))
                self.assertEqual(lines, [{"event": "failed", "kind": "usage",
                                          "message": UNKNOWN.format(f'"{value}"')}])

    def test_pack_ignores_the_variable(self):
        self.write("src", "a.txt", data="a")
        out = quorvel("pack", self.save, self.path("src"), env=env_with("yes"))
        self.assertSucceeded(out, os.path.join(self.save, "src.zip"))


if __name__ == "__main__":
    unittest.main()
