"""The Mac's Compress puts AppleDouble "._" files under a top-level __MACOSX/
tree beside the real files. Unpack makes none of that tree unless a real file
lies in it; pack never writes one from Finder metadata."""

import os
import struct
import unicodedata
import unittest
import zipfile

from support import TempDirTest, quorvel, quorvel_with_status, check_status


def apple_double():
    """A ._ file as the Finder writes it: version 2, "Mac OS X" filler, a
    Finder info entry and an empty resource fork, 4096 bytes in all."""
    header = struct.pack(">II16sH", 0x00051607, 0x00020000, b"Mac OS X        ", 2)
    entries = struct.pack(">III", 9, 50, 3870) + struct.pack(">III", 2, 4096, 0)
    return (header + entries).ljust(4096, b"\0")


def nfd(text):
    return unicodedata.normalize("NFD", text)


def mac_compress(path, folder, files):
    """What Compress writes for a folder: the folder and its files under
    decomposed names, then __MACOSX/ with a ._ companion of each file."""
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as z:
        z.writestr(zipfile.ZipInfo(nfd(folder) + "/"), b"")
        for name, data in files.items():
            z.writestr(nfd(f"{folder}/{name}"), data)
        z.writestr(zipfile.ZipInfo("__MACOSX/"), b"")
        z.writestr(zipfile.ZipInfo(nfd(f"__MACOSX/{folder}/")), b"")
        for name in files:
            z.writestr(nfd(f"__MACOSX/{folder}/._{name}"), apple_double())


def listing(root):
    out = []
    for base, dirs, files in os.walk(root):
        rel = os.path.relpath(base, root)
        for d in dirs:
            out.append(os.path.normpath(os.path.join(rel, d)) + "/")
        for f in files:
            out.append(os.path.normpath(os.path.join(rel, f)))
    return sorted(out)


class UnpackLeavesTheMacosxTreeOut(TempDirTest):
    def setUp(self):
        super().setUp()
        self.save = self.mkdir("save")
        self.archive = self.path("사진.zip")
        mac_compress(self.archive, "사진", {"바다.jpg": b"jpeg" * 300, "메모.txt": b"note"})

    def test_no_empty_macosx_tree(self):
        out, lines = quorvel_with_status("unpack", self.save, self.archive)
        self.assertSucceeded(out, os.path.join(self.save, "사진"))
        check_status(out, lines)
        self.assertEqual(listing(os.path.join(self.save, "사진")),
                         ["사진/", "사진/메모.txt", "사진/바다.jpg"])
        # The totals count what is written: the folder and its two files.
        self.assertEqual(lines[0]["total_entries"], 3)

    def test_with_if_needed_the_folder_is_published_itself(self):
        env = dict(os.environ, QUORVEL_NEW_FOLDER="if-needed")
        out = quorvel("unpack", self.save, self.archive, env=env)
        self.assertSucceeded(out, os.path.join(self.save, "사진"))
        self.assertEqual(listing(self.save), ["사진/", "사진/메모.txt", "사진/바다.jpg"])

    def test_a_real_file_under_macosx_is_extracted_with_its_folders(self):
        archive = self.path("mixed.zip")
        with zipfile.ZipFile(archive, "w") as z:
            for name in ["docs/", "docs/a.txt", "__MACOSX/", "__MACOSX/docs/",
                         "__MACOSX/empty/", "__MACOSX/notes/"]:
                z.writestr(zipfile.ZipInfo(name), b"" if name.endswith("/") else b"a")
            z.writestr("__MACOSX/docs/._a.txt", apple_double())
            z.writestr("__MACOSX/notes/read me.txt", b"not Finder metadata")
        out = quorvel("unpack", self.save, archive)
        self.assertSucceeded(out, os.path.join(self.save, "mixed"))
        self.assertEqual(listing(os.path.join(self.save, "mixed")),
                         ["__MACOSX/", "__MACOSX/notes/", "__MACOSX/notes/read me.txt",
                          "docs/", "docs/a.txt"])


class PackWritesNoMacosxTree(TempDirTest):
    def test_finder_metadata_never_becomes_a_macosx_folder(self):
        self.write("src", "사진", "바다.jpg", data=b"jpeg")
        self.write("src", "사진", "._바다.jpg", data=apple_double())
        self.write("src", ".DS_Store", data=b"\0\0\0\1Bud1")
        try:
            os.setxattr(self.path("src", "사진", "바다.jpg"), "user.com.apple.FinderInfo",
                        bytes(32))
        except OSError:
            pass  # a volume without extended attributes: the ._ file stands in
        save = self.mkdir("save")
        out = quorvel("pack", save, self.path("src"))
        self.assertSucceeded(out, os.path.join(save, "src.zip"))
        with zipfile.ZipFile(os.path.join(save, "src.zip")) as z:
            self.assertEqual(z.namelist(), ["src/", "src/사진/", "src/사진/바다.jpg"])

    def test_a_source_folder_named_macosx_keeps_the_usual_rules(self):
        self.write("__MACOSX", "notes.txt", data=b"mine")
        self.write("__MACOSX", "._notes.txt", data=apple_double())
        save = self.mkdir("save")
        out = quorvel("pack", save, self.path("__MACOSX"))
        self.assertSucceeded(out, os.path.join(save, "__MACOSX.zip"))
        with zipfile.ZipFile(os.path.join(save, "__MACOSX.zip")) as z:
            self.assertEqual(z.namelist(), ["__MACOSX/", "__MACOSX/notes.txt"])


if __name__ == "__main__":
    unittest.main()
