"""Trees deeper than the number of files a process may open: the Mac's
default limit is 256, and nothing that walks or removes a tree may hold one
descriptor per level. And trees whose paths pass the system's path length
limit (macOS 1,024 bytes, Linux 4,096) while each name fits the volume:
they pack and unpack, as bsdtar packs and unpacks them."""

import os
import shutil
import subprocess
import unittest
import zipfile

from support import TempDirTest, quorvel

MAC_OPEN_FILES = 256
DEPTH = 400
# 200 folders of 200-byte names: paths of some 40,000 bytes.
LONG_NAME = "n" * 200
LONG_DEPTH = 200


def make_long_tree(root):
    """LONG_DEPTH folders of LONG_NAME below root, each holding a file
    f.txt with its level, made through descriptors as no path would reach."""
    os.mkdir(root)
    fd = os.open(root, os.O_RDONLY | os.O_DIRECTORY)
    try:
        for level in range(LONG_DEPTH):
            os.mkdir(LONG_NAME, dir_fd=fd)
            out = os.open("f.txt", os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o644, dir_fd=fd)
            os.write(out, b"level %d" % level)
            os.close(out)
            os.utime("f.txt", (1700000000 + level, 1700000000 + level), dir_fd=fd)
            inner = os.open(LONG_NAME, os.O_RDONLY | os.O_DIRECTORY, dir_fd=fd)
            os.close(fd)
            fd = inner
        out = os.open("bottom.txt", os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o644, dir_fd=fd)
        os.write(out, b"bottom")
        os.close(out)
    finally:
        os.close(fd)


def long_tree(root):
    """{relative path: ("dir", None) or ("file", content, mtime s)} under root,
    read through descriptors."""
    found = {}
    for top, dirs, files, topfd in os.fwalk(root):
        rel = os.path.relpath(top, root)
        for d in dirs:
            found[os.path.join(rel, d)] = ("dir", None, None)
        for f in files:
            fd = os.open(f, os.O_RDONLY, dir_fd=topfd)
            with os.fdopen(fd, "rb") as stream:
                content = stream.read()
            mtime = os.stat(f, dir_fd=topfd, follow_symlinks=False).st_mtime
            found[os.path.join(rel, f)] = ("file", content, int(mtime))
    return found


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


class PathsPastTheLimit(TempDirTest):
    def setUp(self):
        super().setUp()
        # Before the base cleanup, which goes by paths: shutil.rmtree works
        # through descriptors here.
        self.addCleanup(shutil.rmtree, self.tmp, ignore_errors=True)

    def test_a_tree_past_the_path_limit_packs_and_bsdtar_reads_it_back(self):
        src = self.path("src")
        make_long_tree(src)
        save = self.mkdir("save")
        out = quorvel("pack", save, src, open_files=MAC_OPEN_FILES)
        self.assertSucceeded(out, self.path("save", "src.zip"))
        with zipfile.ZipFile(self.path("save", "src.zip")) as z:
            names = z.namelist()
        self.assertEqual(len(names), 1 + 2 * LONG_DEPTH + 1)
        self.assertEqual(names[-1], "src/" + (LONG_NAME + "/") * LONG_DEPTH + "bottom.txt")
        back = self.mkdir("back")
        # bsdtar makes every folder and file but restores no time or owner
        # past the path limit, and says so with exit status 1: the tree it
        # made is the check, times aside.
        subprocess.run(["bsdtar", "-x", "-m", "--no-same-owner", "-f", self.path("save", "src.zip"),
                        "-C", back], capture_output=True)
        without_times = lambda t: {path: what[:2] for path, what in t.items()}
        self.assertEqual(without_times(long_tree(os.path.join(back, "src"))),
                         without_times(long_tree(src)))


    def test_a_tree_past_the_path_limit_that_bsdtar_packed_unpacks(self):
        make_long_tree(self.path("src"))
        subprocess.run(["bsdtar", "-c", "--format", "zip", "-f", self.path("deep.zip"), "src"],
                       cwd=self.tmp, check=True)
        save = self.mkdir("save")
        out = quorvel("unpack", save, self.path("deep.zip"), open_files=MAC_OPEN_FILES)
        self.assertSucceeded(out, self.path("save", "deep"))
        self.assertEqual(long_tree(self.path("save", "deep", "src")), long_tree(self.path("src")))
        self.assertEqual(os.listdir(save), ["deep"])


if __name__ == "__main__":
    unittest.main()
