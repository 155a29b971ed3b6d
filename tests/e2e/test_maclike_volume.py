"""pack and unpack on a macOS-like volume (maclike_fs.py): names that compare
case- and normalization-insensitively, EILSEQ for names that are not UTF-8,
and no exclusive rename, so every result is published by claiming its name
with a placeholder and renaming over it."""

import ctypes
import errno
import json
import os
import re
import stat
import subprocess
import sys
import time
import unicodedata
import unittest
import zipfile
from concurrent.futures import ThreadPoolExecutor

import zipbuild
from support import QUORVEL, TempDirTest, quorvel
from zipbuild import Entry

HERE = os.path.dirname(os.path.abspath(__file__))
REFUSED = "Windows에서 사용할 수 없는 파일명입니다 "
SAME_NAME = "Windows에서 같은 이름으로 표시됩니다 "
CAFE_NFC = unicodedata.normalize("NFC", "café")
CAFE_NFD = unicodedata.normalize("NFD", "café")
# Runs on a FUSE volume served by Python are slow but never this slow; a hung
# mount fails the test instead of stalling the suite.
TIMEOUT = 120


def unavailable():
    if not os.path.exists("/dev/fuse"):
        return "no /dev/fuse: this kernel or container offers no FUSE"
    try:
        import fusepy  # noqa: F401
    except ImportError:
        return "Debian's python3-fusepy is not installed (scripts/deps.sh test)"
    if os.geteuid() != 0:
        return "mounting the FUSE fixture needs root (libfuse2 without fusermount)"
    return None


@unittest.skipIf(unavailable(), unavailable())
class MacLikeVolumeTest(TempDirTest):
    competitors = ()
    xattrs = "none"  # or "kept"
    xattr_full = ()  # names whose attributes cannot be set (ENOSPC)
    statfs = "backing"  # or "none": the volume tells nothing of its space

    def setUp(self):
        super().setUp()
        self.volume = self.mount(self.competitors)

    def mount(self, competitors):
        backing = self.mkdir("backing")
        point = self.mkdir("volume")
        self.rename_log = self.path("renames.jsonl")
        cmd = [sys.executable, os.path.join(HERE, "maclike_fs.py"), backing, point,
               "--log", self.rename_log]
        for c in competitors:
            cmd += ["--competitor", c]
        cmd += ["--xattrs", self.xattrs]
        for name in self.xattr_full:
            cmd += ["--xattr-full", name]
        cmd += ["--statfs", self.statfs]
        errors = open(self.path("maclike.stderr"), "wb")
        proc = subprocess.Popen(cmd, stdout=errors, stderr=errors)
        errors.close()
        # Registered before the wait, so the mount goes whatever happens next.
        self.addCleanup(self.unmount, proc, point)
        deadline = time.monotonic() + 20
        while not os.path.ismount(point):
            if proc.poll() is not None or time.monotonic() > deadline:
                with open(self.path("maclike.stderr"), "rb") as f:
                    self.fail("the FUSE fixture did not mount: " + f.read().decode(errors="replace"))
            time.sleep(0.05)
        return point

    @staticmethod
    def unmount(proc, point):
        # Lazy, so that it never blocks on a busy or dead file system.
        subprocess.run(["umount", "-l", point], check=False, capture_output=True)
        try:
            proc.wait(timeout=10)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()

    def on_volume(self, *parts):
        return os.path.join(self.volume, *parts)

    def renames(self):
        if not os.path.exists(self.rename_log):
            return []
        with open(self.rename_log) as f:
            return [json.loads(line) for line in f]

    def run_quorvel(self, *args, **kw):
        return quorvel(*args, timeout=TIMEOUT, **kw)

    def assertNothingLeft(self, save, expected):
        self.assertEqual(sorted(os.listdir(save)), sorted(expected))


class TheFixture(MacLikeVolumeTest):
    def test_it_behaves_like_apfs_where_quorvel_meets_it(self):
        with open(self.on_volume("README.TXT"), "wb") as f:
            f.write(b"first")
        with self.assertRaises(FileExistsError):
            open(self.on_volume("Readme.txt"), "xb")
        with open(self.on_volume("readme.txt"), "rb") as f:
            self.assertEqual(f.read(), b"first")
        os.mkdir(self.on_volume(CAFE_NFD))
        with self.assertRaises(FileExistsError):
            os.mkdir(self.on_volume(CAFE_NFC))
        self.assertTrue(os.path.isdir(self.on_volume(CAFE_NFC.upper())))
        self.assertEqual(sorted(os.listdir(self.volume)), sorted(["README.TXT", CAFE_NFD]))
        with self.assertRaises(OSError) as ctx:
            os.mkdir(os.fsencode(self.volume) + b"/bad\xff")
        self.assertEqual(ctx.exception.errno, errno.EILSEQ)
        # Rename with RENAME_NOREPLACE is refused; a plain rename works.
        libc = ctypes.CDLL(None, use_errno=True)
        at_fdcwd, rename_noreplace = -100, 1
        rc = libc.renameat2(at_fdcwd, os.fsencode(self.on_volume("README.TXT")), at_fdcwd,
                            os.fsencode(self.on_volume("new")), rename_noreplace)
        self.assertEqual((rc, ctypes.get_errno()), (-1, errno.EINVAL))
        os.rename(self.on_volume("readme.txt"), self.on_volume("Notes.txt"))
        self.assertEqual(sorted(os.listdir(self.volume)), sorted(["Notes.txt", CAFE_NFD]))


class Publishing(MacLikeVolumeTest):
    def test_the_series_goes_on_past_a_name_taken_in_another_case(self):
        save = self.on_volume("save")
        os.mkdir(save)
        with open(os.path.join(save, "photo.JPG.zip"), "wb") as f:
            f.write(b"mine")
        os.mkdir(os.path.join(save, "REPORT"))
        with open(os.path.join(save, "REPORT", "keep.txt"), "wb") as f:
            f.write(b"mine too")
        src = self.on_volume("photo.jpg")
        with open(src, "wb") as f:
            f.write(b"jpeg" * 1000)
        archive = self.path("report.zip")
        with zipfile.ZipFile(archive, "w") as z:
            z.writestr("a.txt", b"a")

        out = self.run_quorvel("pack", save, src)
        self.assertSucceeded(out, os.path.join(save, "photo.jpg (2).zip"))
        with zipfile.ZipFile(os.path.join(save, "photo.jpg (2).zip")) as z:
            self.assertEqual(z.read("photo.jpg"), b"jpeg" * 1000)
        out = self.run_quorvel("unpack", save, archive)
        self.assertSucceeded(out, os.path.join(save, "report (2)"))
        with open(os.path.join(save, "report (2)", "a.txt"), "rb") as f:
            self.assertEqual(f.read(), b"a")

        with open(os.path.join(save, "photo.JPG.zip"), "rb") as f:
            self.assertEqual(f.read(), b"mine")
        self.assertEqual(os.listdir(os.path.join(save, "REPORT")), ["keep.txt"])
        self.assertNothingLeft(save, ["photo.JPG.zip", "REPORT", "photo.jpg (2).zip",
                                      "report (2)"])
        # Each result went over an empty placeholder of its own kind.
        self.assertEqual([(r["to"], r["replaced"]) for r in self.renames()], [
            ("/save/photo.jpg (2).zip", {"kind": "file", "bytes": 0}),
            ("/save/report (2)", {"kind": "folder", "entries": 0}),
        ])

    def test_concurrent_runs_get_distinct_names_and_replace_nothing(self):
        save = self.on_volume("save")
        os.mkdir(save)
        src = self.mkdir("Report")
        for i in range(5):
            self.write("Report", f"f{i}.txt", data=f"file {i}\n" * 100)
        runs = 6

        def one(_):
            return subprocess.run([QUORVEL, "pack", save, src], capture_output=True, text=True,
                                  timeout=TIMEOUT)

        with ThreadPoolExecutor(runs) as pool:
            results = list(pool.map(one, range(runs)))
        for r in results:
            self.assertEqual((r.returncode, r.stderr), (0, ""), r)
        names = ["Report.zip"] + [f"Report ({i}).zip" for i in range(2, runs + 1)]
        self.assertEqual(sorted(r.stdout for r in results),
                         sorted(os.path.join(save, n) + "\n" for n in names))
        self.assertNothingLeft(save, names)
        for name in names:
            with zipfile.ZipFile(os.path.join(save, name)) as z:
                self.assertIsNone(z.testzip())
                self.assertEqual(len(z.namelist()), 6)
        # Every rename landed on a placeholder: none replaced a result.
        self.assertEqual(len(self.renames()), runs)
        for r in self.renames():
            self.assertEqual(r["replaced"], {"kind": "file", "bytes": 0}, r)


class ARaceForTheName(MacLikeVolumeTest):
    # Another program creates each of these right after quorvel first finds
    # the name free: "Report.zip" between the refused exclusive rename and the
    # claim, "Report (2).zip" (an empty folder, which a folder renamed over it
    # would silently replace) and "Data" likewise between the lookup and the
    # claim, "Data (2)" as a file.
    competitors = ("save/Report.zip", "save/Report (2).zip/", "save/Data/", "save/Data (2)")

    def test_a_name_taken_between_the_check_and_the_rename_is_never_replaced(self):
        save = self.on_volume("save")
        os.mkdir(save)
        src = self.write("Report", data="ours")
        archive = self.path("Data.zip")
        with zipfile.ZipFile(archive, "w") as z:
            z.writestr("inside.txt", b"ours")

        out = self.run_quorvel("pack", save, src)
        self.assertSucceeded(out, os.path.join(save, "Report (3).zip"))
        out = self.run_quorvel("unpack", save, archive)
        self.assertSucceeded(out, os.path.join(save, "Data (3)"))

        self.assertNothingLeft(save, ["Report.zip", "Report (2).zip", "Report (3).zip",
                                      "Data", "Data (2)", "Data (3)"])
        for name in ("Report.zip", "Data (2)"):
            with open(os.path.join(save, name), "rb") as f:
                self.assertEqual(f.read(), b"theirs", name)
        for name in ("Report (2).zip", "Data"):
            st = os.lstat(os.path.join(save, name))
            self.assertEqual((stat.S_ISDIR(st.st_mode), stat.S_IMODE(st.st_mode)), (True, 0o751))
            self.assertEqual(os.listdir(os.path.join(save, name)), [], name)
        with open(os.path.join(save, "Data (3)", "inside.txt"), "rb") as f:
            self.assertEqual(f.read(), b"ours")
        self.assertEqual([r["to"] for r in self.renames()],
                         ["/save/Report (3).zip", "/save/Data (3)"])


class Names(MacLikeVolumeTest):
    def unpack(self, entries):
        save = self.on_volume("save")
        os.makedirs(save, exist_ok=True)
        archive = self.path("in.zip")
        with zipfile.ZipFile(archive, "w") as z:
            for name, data in entries:
                z.writestr(name, data)
        return save, self.run_quorvel("unpack", save, archive)

    def test_an_archive_with_names_differing_only_in_case(self):
        save, out = self.unpack([("Readme.txt", b"one"), ("README.TXT", b"two")])
        self.assertFailed(out)
        self.assertRegex(out.err, "^README.TXT: open " + re.escape(save) +
                         r"/\.quorvel-[0-9]+/result/README\.TXT: file exists\n$")
        self.assertNothingLeft(save, [])

    def test_an_archive_with_cafe_precomposed_and_decomposed(self):
        save, out = self.unpack([(CAFE_NFC + ".txt", b"one"), (CAFE_NFD + ".txt", b"two")])
        self.assertFailed(out)
        self.assertTrue(out.err.startswith(CAFE_NFD + ".txt: open "), out)
        self.assertTrue(out.err.endswith(": file exists\n"), out)
        self.assertNothingLeft(save, [])
        # Alone, the decomposed name is stored composed.
        save, out = self.unpack([(CAFE_NFD + "/" + CAFE_NFD + ".txt", b"two")])
        self.assertSucceeded(out, os.path.join(save, "in"))
        self.assertEqual(os.listdir(os.path.join(save, "in")), [CAFE_NFC])
        self.assertEqual(os.listdir(os.path.join(save, "in", CAFE_NFC)), [CAFE_NFC + ".txt"])

    def test_pack_writes_composed_names_from_a_decomposed_volume(self):
        src = self.on_volume(CAFE_NFD)
        os.mkdir(src)
        with open(os.path.join(src, CAFE_NFD + ".txt"), "wb") as f:
            f.write(b"x")
        save = self.on_volume("save")
        os.mkdir(save)
        out = self.run_quorvel("pack", save, src)
        self.assertSucceeded(out, os.path.join(save, CAFE_NFC + ".zip"))
        with zipfile.ZipFile(os.path.join(save, CAFE_NFC + ".zip")) as z:
            self.assertEqual(z.namelist(), [CAFE_NFC + "/", CAFE_NFC + "/" + CAFE_NFC + ".txt"])

    def test_the_name_rules_of_both_directions(self):
        save = self.on_volume("save")
        os.mkdir(save)
        pack_cases = [
            ("CON", REFUSED + '("CON")'),
            ("a:b", REFUSED + '("a:b")'),
            ("trailing.", REFUSED + '("trailing.")'),
            ("aux.txt", REFUSED + '("aux.txt")'),
        ]
        for i, (name, message) in enumerate(pack_cases):
            with self.subTest(pack=name):
                src = self.on_volume(f"src{i}")
                os.mkdir(src)
                with open(os.path.join(src, "ok.txt"), "wb") as f:
                    f.write(b"fine")
                with open(os.path.join(src, name), "wb") as f:
                    f.write(b"x")
                self.assertFailed(self.run_quorvel("pack", save, src), message)
                self.assertNothingLeft(save, [])
        # Two sources whose names the volume keeps apart by case.
        for folder, name in (("one", "Readme.txt"), ("two", "README.TXT")):
            os.makedirs(self.on_volume(folder, "docs"))
            with open(self.on_volume(folder, "docs", name), "wb") as f:
                f.write(b"x")
        out = self.run_quorvel("pack", save, self.on_volume("one", "docs", "Readme.txt"),
                               self.on_volume("two", "docs", "README.TXT"))
        self.assertFailed(out, SAME_NAME + "(README.TXT)")
        self.assertNothingLeft(save, [])

        unpack_cases = [
            ("aux.txt", REFUSED + '("aux.txt")'),
            ("dir/name.", REFUSED + '("name.")'),
            ("x/../y", REFUSED + '("..")'),
            (b"bad\xff\xfe.txt", REFUSED + '("bad\\xff\\xfe.txt")'),
        ]
        for name, message in unpack_cases:
            with self.subTest(unpack=name):
                archive = self.path("in.zip")
                with open(archive, "wb") as f:
                    f.write(zipbuild.build([Entry("ok.txt", b"fine"), Entry(name, b"x")]))
                self.assertFailed(self.run_quorvel("unpack", save, archive), message)
                self.assertNothingLeft(save, [])


class Removal(MacLikeVolumeTest):
    DEPTH = 40

    def test_the_staging_folder_goes_after_a_failure(self):
        save = self.on_volume("save")
        os.mkdir(save)
        archive = self.path("deep.zip")
        with zipfile.ZipFile(archive, "w") as z:
            for level in range(1, self.DEPTH + 1):
                z.writestr("d/" * level + "f.txt", b"x")
            z.writestr("CON", b"late")
        # Fewer descriptors than levels: the removal must not hold one per level.
        out = self.run_quorvel("unpack", save, archive, open_files=24)
        self.assertFailed(out, REFUSED + '("CON")')
        self.assertNothingLeft(save, [])

        src = self.on_volume("src")
        os.makedirs(os.path.join(src, "sub"))
        for i in range(20):
            with open(os.path.join(src, "sub", f"f{i}.txt"), "wb") as f:
                f.write(b"x" * 1000)
        os.symlink("sub", os.path.join(src, "zlink"))
        out = self.run_quorvel("pack", save, src)
        self.assertFailed(out, "링크 또는 특수 파일을 압축할 수 없습니다 (" +
                          os.path.join(src, "zlink") + ")")
        self.assertNothingLeft(save, [])


QUARANTINE = "user.com.apple.quarantine"
MARK = b"0083;65a1b2c3;Safari;6F1E2D3C-0000-4000-8000-000000000000"


def marked_archive(path, entries):
    """A ZIP of (name, data) pairs carrying a download's quarantine mark."""
    with zipfile.ZipFile(path, "w") as z:
        for name, data in entries:
            z.writestr(name, data)
    os.setxattr(path, QUARANTINE, MARK)
    return path


def everything(root):
    """root and every path beneath it."""
    out = [root]
    for folder, dirs, files in os.walk(root):
        out += [os.path.join(folder, n) for n in dirs + files]
    return out


class QuarantineKept(MacLikeVolumeTest):
    xattrs = "kept"
    xattr_full = ("fulldir", "full.txt")

    def test_the_archives_mark_goes_on_everything_unpacked(self):
        save = self.on_volume("save")
        os.mkdir(save)
        archive = marked_archive(self.on_volume("Download.zip"),
                                 [("a/b/c.txt", b"c"), ("d/", b""), ("top.txt", b"top")])
        self.assertEqual(os.getxattr(archive, QUARANTINE), MARK)  # the volume keeps it
        out = self.run_quorvel("unpack", save, archive)
        self.assertSucceeded(out, os.path.join(save, "Download"))
        paths = everything(os.path.join(save, "Download"))
        self.assertEqual(len(paths), 6)
        for p in paths:
            self.assertEqual(os.getxattr(p, QUARANTINE), MARK, p)
        # Pack leaves it behind: the archive it writes carries no mark.
        out = self.run_quorvel("pack", save, os.path.join(save, "Download"))
        self.assertSucceeded(out, os.path.join(save, "Download.zip"))
        self.assertEqual(os.listxattr(os.path.join(save, "Download.zip")), [])

    def test_a_mark_that_cannot_be_set_fails_the_job(self):
        save = self.on_volume("save")
        os.mkdir(save)
        staging = re.escape(save) + r"/\.quorvel-[0-9]+/result/"
        cases = [
            ([("ok.txt", b"ok"), ("fulldir/x.txt", b"x")],
             "^setxattr " + staging + r"fulldir: no space left on device\n$"),
            ([("ok.txt", b"ok"), ("full.txt", b"x")],
             "^full.txt: setxattr " + staging + r"full.txt: no space left on device\n$"),
        ]
        for entries, message in cases:
            with self.subTest(entries[-1][0]):
                archive = marked_archive(self.path("in.zip"), entries)
                out = self.run_quorvel("unpack", save, archive)
                self.assertEqual((out.status, out.out), (1, ""), out)
                self.assertRegex(out.err, message)
                self.assertNothingLeft(save, [])


class QuarantineOnAFullVolume(MacLikeVolumeTest):
    xattrs = "kept"
    xattr_full = ("result",)

    def test_nothing_is_published_when_the_result_cannot_be_marked(self):
        save = self.on_volume("save")
        os.mkdir(save)
        archive = marked_archive(self.path("in.zip"), [("ok.txt", b"ok")])
        out = self.run_quorvel("unpack", save, archive)
        self.assertEqual((out.status, out.out), (1, ""), out)
        self.assertRegex(out.err, "^setxattr " + re.escape(save) +
                         r"/\.quorvel-[0-9]+/result: no space left on device\n$")
        self.assertNothingLeft(save, [])


class QuarantineWithoutAttributes(MacLikeVolumeTest):
    def test_a_volume_that_keeps_no_attributes_is_no_failure(self):
        save = self.on_volume("save")
        os.mkdir(save)
        archive = marked_archive(self.path("in.zip"), [("a/b.txt", b"b"), ("c.txt", b"c")])
        out = self.run_quorvel("unpack", save, archive)
        self.assertSucceeded(out, os.path.join(save, "in"))
        with self.assertRaises(OSError) as ctx:
            os.getxattr(os.path.join(save, "in"), QUARANTINE)
        self.assertEqual(ctx.exception.errno, errno.ENOTSUP)
        with open(os.path.join(save, "in", "a", "b.txt"), "rb") as f:
            self.assertEqual(f.read(), b"b")


NO_SPACE = (r"^저장할 공간이 부족합니다 \(필요 ([0-9.]+) (MB|KB), 남은 공간 ([0-9.]+) (MB|KB)\)\n$")


class SpaceOnASmallVolume(MacLikeVolumeTest):
    """The volume over a 1 MiB tmpfs: an archive whose files do not fit is
    refused before anything is made; one that fits is unpacked."""

    def setUp(self):
        TempDirTest.setUp(self)
        self.mount_tmpfs("backing", "1m")
        self.volume = self.mount(self.competitors)

    def test_files_that_do_not_fit_are_refused_and_those_that_fit_unpacked(self):
        save = self.on_volume("save")
        os.mkdir(save)
        big = self.path("big.zip")
        with zipfile.ZipFile(big, "w", zipfile.ZIP_DEFLATED) as z:
            z.writestr("big.bin", b"\0" * (3 << 20))
        out = self.run_quorvel("unpack", save, big)
        self.assertEqual((out.status, out.out), (1, ""), out)
        self.assertRegex(out.err, NO_SPACE)
        self.assertNothingLeft(save, [])
        small = self.path("small.zip")
        with zipfile.ZipFile(small, "w", zipfile.ZIP_DEFLATED) as z:
            z.writestr("small.bin", b"\0" * (300 << 10))
        out = self.run_quorvel("unpack", save, small)
        self.assertSucceeded(out, os.path.join(save, "small"))


class SpaceOnAVolumeThatDoesNotSay(SpaceOnASmallVolume):
    """The same volume reporting no space at all: the run is not refused,
    and the full disk ends it cleanly when it comes."""

    statfs = "none"

    def test_files_that_do_not_fit_are_refused_and_those_that_fit_unpacked(self):
        save = self.on_volume("save")
        os.mkdir(save)
        self.assertEqual(os.statvfs(save).f_blocks, 0)
        big = self.path("big.zip")
        with zipfile.ZipFile(big, "w", zipfile.ZIP_DEFLATED) as z:
            z.writestr("big.bin", b"\0" * (3 << 20))
        out = self.run_quorvel("unpack", save, big)
        self.assertEqual((out.status, out.out), (1, ""), out)
        self.assertRegex(out.err, r"^big\.bin: write .*: no space left on device\n$")
        self.assertNothingLeft(save, [])


if __name__ == "__main__":
    unittest.main()
