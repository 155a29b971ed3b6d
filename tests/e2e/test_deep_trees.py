"""Trees deeper than the number of files a process may open: the Mac's
default limit is 256, and nothing that walks or removes a tree may hold one
descriptor per level."""

import os
import unittest
import zipfile

from support import TempDirTest, quorvel

MAC_OPEN_FILES = 256
DEPTH = 400


def deep_names(depth):
    """'d/', 'd/d/', … : folders nested depth deep."""
    return ["d/" * level for level in range(1, depth + 1)]


class DeepTrees(TempDirTest):
    def deep_archive(self, last_entry):
        archive = self.path("deep.zip")
        with zipfile.ZipFile(archive, "w") as z:
            for name in deep_names(DEPTH):
                z.writestr(name, b"")
                z.writestr(name + "f.txt", b"x")
            z.writestr(last_entry, b"late")
        return archive

    def test_a_failed_unpack_of_a_deep_archive_leaves_nothing_behind(self):
        # The whole tree is extracted, then CON ends the job: the staging
        # folder, 400 levels deep, must go.
        save = self.mkdir("save")
        out = quorvel("unpack", save, self.deep_archive("CON"), open_files=MAC_OPEN_FILES)
        self.assertFailed(out, 'Windows에서 사용할 수 없는 파일명입니다 ("CON")')
        self.assertEqual(os.listdir(save), [])

    def test_a_deep_archive_unpacks_whole(self):
        save = self.mkdir("save")
        out = quorvel("unpack", save, self.deep_archive("end.txt"), open_files=MAC_OPEN_FILES)
        self.assertSucceeded(out, self.path("save", "deep"))
        bottom = self.path("save", "deep", *(["d"] * DEPTH))
        with open(os.path.join(bottom, "f.txt"), "rb") as f:
            self.assertEqual(f.read(), b"x")

    def test_a_deep_source_folder_packs_whole(self):
        src = self.mkdir("src")
        os.makedirs(os.path.join(src, *(["d"] * DEPTH)))
        bottom = os.path.join(src, *(["d"] * DEPTH), "f.txt")
        with open(bottom, "wb") as f:
            f.write(b"bottom")
        save = self.mkdir("save")
        out = quorvel("pack", save, src, open_files=MAC_OPEN_FILES)
        self.assertSucceeded(out, self.path("save", "src.zip"))
        with zipfile.ZipFile(self.path("save", "src.zip")) as z:
            names = z.namelist()
            self.assertEqual(names, ["src/"] + ["src/" + n for n in deep_names(DEPTH)]
                             + ["src/" + "d/" * DEPTH + "f.txt"])
            self.assertEqual(z.read(names[-1]), b"bottom")


if __name__ == "__main__":
    unittest.main()
