"""Split archives: Info-ZIP's spanned sets (name.z01 … name.zip) and 7-Zip's
pieces (name.zip.001 …), each given by any of its parts, against 7-Zip's
extraction of the same set and the files it was made of; missing, short and foreign volumes;
the status channel's totals; the quarantine mark of the part given; and a set
of more volumes than the descriptor limit leaves room for."""

import json
import os
import random
import shutil
import struct
import subprocess
import unittest

from support import QUORVEL, TempDirTest, quorvel, quorvel_with_status, tree

MISSING = "분할 압축 파일의 일부가 없습니다 ({})"
NOT_VALID = "zip: not a valid zip file"
QUARANTINE = "user.com.apple.quarantine"
MARK = b"0083;677c1d2a;Safari;"


def run(*cmd, cwd=None):
    subprocess.run(cmd, cwd=cwd, check=True, capture_output=True)


def make_corpus(root, seed):
    """Enough small files with long names that the central directory is
    larger than one 64 KiB volume, a random file that spans several volumes,
    and a text file that compresses."""
    rng = random.Random(seed)
    docs = os.path.join(root, "set", "docs")
    os.makedirs(docs)
    for i in range(700):
        name = f"note-{i:04d}-{'abcdefghij' * 3}.txt"
        with open(os.path.join(docs, name), "w") as f:
            f.write(f"note {i} {seed}\n" * rng.randint(1, 40))
    with open(os.path.join(root, "set", "noise.bin"), "wb") as f:
        f.write(rng.randbytes(300_000))
    with open(os.path.join(root, "set", "lines.txt"), "w") as f:
        f.write("".join(f"{i} {rng.random()}\n" for i in range(20_000)))


def end_record(path):
    with open(path, "rb") as f:
        data = f.read()
    at = data.rindex(b"PK\x05\x06")
    return struct.unpack("<HHHHII", data[at + 4:at + 20])


def workers_command(one, *args):
    """The binary pinned to one core (one worker) or on every core."""
    return (["taskset", "-c", "0"] if one else []) + [QUORVEL, *args]


class SplitSetTest(TempDirTest):
    @classmethod
    def setUpClass(cls):
        import tempfile
        cls.made = tempfile.mkdtemp(prefix="quorvel-e2e-sets-")
        make_corpus(cls.made, 1)
        # Info-ZIP's spanned set, and the same files in one archive. (Its
        # `zip -s 0` joins this set wrongly: an entry that crosses volumes
        # comes out overlapping the next, which unzip and 7-Zip refuse too.)
        cls.spanned = os.path.join(cls.made, "spanned")
        os.makedirs(cls.spanned)
        run("zip", "-q", "-r", "-s", "64k", os.path.join(cls.spanned, "set.zip"), "set",
            cwd=cls.made)
        run("zip", "-q", "-r", os.path.join(cls.made, "joined.zip"), "set", cwd=cls.made)
        # 7-Zip's pieces of one archive.
        cls.pieces = os.path.join(cls.made, "pieces")
        os.makedirs(cls.pieces)
        run("7zz", "a", "-tzip", "-v100k", os.path.join(cls.pieces, "set.zip"), "set",
            cwd=cls.made)
        # What a peer makes of each set, to compare with.
        cls.expected = {}
        for which, first in [(cls.spanned, "set.zip"), (cls.pieces, "set.zip.001")]:
            cls.expected[which] = os.path.join(cls.made, "expected-" + os.path.basename(which))
            run("7zz", "x", "-o" + cls.expected[which], os.path.join(which, first))

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.made, ignore_errors=True)

    def setUp(self):
        super().setUp()
        self.save = self.mkdir("save")

    def copy_set(self, which, name="parts"):
        dest = self.path(name)
        shutil.copytree(which, dest)
        return dest

    def contents(self, root):
        return {k: v[:2] for k, v in tree(root).items()}

    def assertUnpacksAsPeer(self, which, archive, one_worker):
        proc = subprocess.run(workers_command(one_worker, "unpack", self.save, archive),
                              capture_output=True, timeout=600)
        self.assertEqual(proc.returncode, 0, proc)
        published = os.path.join(self.save, "set")
        self.assertEqual(proc.stdout.decode(), published + "\n")
        self.assertEqual(self.contents(published), self.contents(self.expected[which]))
        shutil.rmtree(published)

    def assertMissing(self, archive, missing):
        outcome, lines = quorvel_with_status("unpack", self.save, archive)
        self.assertFailed(outcome, MISSING.format(missing))
        self.assertEqual(lines[-1], {"event": "failed", "kind": "part-missing",
                                     "message": MISSING.format(missing)})
        # Stopped before anything was made: no start line, nothing left.
        self.assertEqual([line["event"] for line in lines], ["failed"])
        self.assertEqual(os.listdir(self.save), [])

    def test_the_sets_are_what_they_should_be(self):
        # The peer read both sets as the files they were made of.
        for expected in self.expected.values():
            self.assertEqual(self.contents(os.path.join(expected, "set")),
                             self.contents(os.path.join(self.made, "set")))
        # The directory itself spans volumes, and entries start on several.
        disk, directory_disk, *_ = end_record(os.path.join(self.spanned, "set.zip"))
        self.assertEqual(disk, len(os.listdir(self.spanned)) - 1)
        self.assertLess(directory_disk, disk)
        self.assertGreater(len(os.listdir(self.pieces)), 3)

    def test_a_spanned_set_given_by_each_part(self):
        parts = sorted(os.listdir(self.spanned))
        for i, part in enumerate(parts):
            for one in (True, False):
                with self.subTest(part=part, one_worker=one):
                    self.assertUnpacksAsPeer(self.spanned, os.path.join(self.spanned, part), one)

    def test_pieces_given_by_each_part(self):
        for part in sorted(os.listdir(self.pieces)):
            for one in (True, False):
                with self.subTest(part=part, one_worker=one):
                    self.assertUnpacksAsPeer(self.pieces, os.path.join(self.pieces, part), one)

    def test_a_zip64_spanned_set(self):
        made = self.mkdir("z64")
        shutil.copytree(os.path.join(self.made, "set"), os.path.join(made, "set"))
        os.makedirs(os.path.join(made, "parts"))
        run("zip", "-q", "-r", "-fz", "-s", "64k", os.path.join(made, "parts", "set.zip"), "set",
            cwd=made)
        with open(os.path.join(made, "parts", "set.zip"), "rb") as f:
            self.assertIn(b"PK\x06\x07", f.read())  # the zip64 locator
        for part in ["set.z01", "set.z04", "set.zip"]:
            with self.subTest(part=part):
                out = quorvel("unpack", self.save, os.path.join(made, "parts", part))
                self.assertSucceeded(out, os.path.join(self.save, "set"))
                self.assertEqual(self.contents(os.path.join(self.save, "set", "set")),
                                 self.contents(os.path.join(made, "set")))
                shutil.rmtree(os.path.join(self.save, "set"))

    def test_a_missing_volume_is_named_whichever_part_is_given(self):
        cases = [
            (self.spanned, "set.z03"),
            (self.spanned, "set.z01"),
            (self.spanned, "set.zip"),
            (self.pieces, "set.zip.002"),
            (self.pieces, "set.zip.001"),
            (self.pieces, sorted(os.listdir(self.pieces))[-1]),
        ]
        for which, missing in cases:
            parts = self.copy_set(which)
            os.remove(os.path.join(parts, missing))
            for part in sorted(os.listdir(parts)):
                with self.subTest(missing=missing, given=part):
                    self.assertMissing(os.path.join(parts, part), missing)
            shutil.rmtree(parts)

    def test_a_short_volume_is_named(self):
        last_piece = sorted(os.listdir(self.pieces))[-1]
        cases = [
            (self.spanned, "set.z02", 30_000),
            (self.spanned, "set.z01", 65_535),
            (self.pieces, "set.zip.002", 50_000),
            (self.pieces, "set.zip.001", 1),
            (self.pieces, last_piece, 100),
        ]
        for which, short, keep in cases:
            parts = self.copy_set(which)
            with open(os.path.join(parts, short), "r+b") as f:
                f.truncate(keep)
            for part in sorted(os.listdir(parts)):
                with self.subTest(short=short, given=part):
                    self.assertMissing(os.path.join(parts, part), short)
            shutil.rmtree(parts)

    def test_a_volume_of_another_set_is_not_valid(self):
        other = self.path("other")
        os.makedirs(other)
        make_corpus(other, 2)
        run("zip", "-q", "-r", "-s", "64k", os.path.join(other, "set.zip"), "set", cwd=other)
        parts = sorted(os.listdir(self.spanned))
        # Volumes where the small files start: the other set's holds its
        # headers elsewhere, or its own directory describes other entries.
        # Found before anything is made.
        for foreign in [parts[-4], parts[-3], parts[-1]]:
            copy = self.copy_set(self.spanned)
            shutil.copy(os.path.join(other, foreign), os.path.join(copy, foreign))
            for given in ["set.z01", "set.zip"]:
                with self.subTest(foreign=foreign, given=given):
                    outcome, lines = quorvel_with_status("unpack", self.save,
                                                         os.path.join(copy, given))
                    self.assertFailed(outcome, NOT_VALID)
                    self.assertEqual(lines[-1]["kind"], "archive-damaged")
                    self.assertEqual([line["event"] for line in lines], ["failed"])
                    self.assertEqual(os.listdir(self.save), [])
            shutil.rmtree(copy)
        # A volume that holds only the middle of an entry's data looks like
        # any other: that entry's data fails to decode, and nothing is
        # published.
        copy = self.copy_set(self.spanned)
        shutil.copy(os.path.join(other, "set.z02"), os.path.join(copy, "set.z02"))
        outcome, lines = quorvel_with_status("unpack", self.save, os.path.join(copy, "set.zip"))
        self.assertFailed(outcome)
        self.assertTrue(outcome.err.startswith("set/noise.bin: "), outcome)
        self.assertEqual(lines[-1]["kind"], "archive-damaged")
        self.assertEqual(os.listdir(self.save), [])

    def test_a_part_no_set_counts_is_not_valid(self):
        parts = self.copy_set(self.spanned)
        count = len(os.listdir(parts))
        shutil.copy(os.path.join(parts, "set.z01"), os.path.join(parts, f"set.z{count + 3:02d}"))
        out = quorvel("unpack", self.save, os.path.join(parts, f"set.z{count + 3:02d}"))
        self.assertFailed(out, NOT_VALID)
        # A .z01 beside an archive of one volume belongs to nothing.
        lone = self.mkdir("lone")
        shutil.copy(os.path.join(self.made, "joined.zip"), os.path.join(lone, "set.zip"))
        shutil.copy(os.path.join(parts, "set.z01"), os.path.join(lone, "set.z01"))
        self.assertFailed(quorvel("unpack", self.save, os.path.join(lone, "set.z01")), NOT_VALID)
        out = quorvel("unpack", self.save, os.path.join(lone, "set.zip"))
        self.assertSucceeded(out, os.path.join(self.save, "set"))

    def test_the_first_piece_of_another_format_is_named_for_it(self):
        made = self.mkdir("seven")
        shutil.copytree(os.path.join(self.made, "set"), os.path.join(made, "set"))
        run("7zz", "a", "-t7z", "-v100k", "set.7z", "set", cwd=made)
        outcome, lines = quorvel_with_status("unpack", self.save, os.path.join(made, "set.7z.001"))
        self.assertFailed(outcome, "ZIP 파일이 아닙니다 (7z 형식)")
        self.assertEqual(lines[-1], {"event": "failed", "kind": "not-zip", "format": "7z",
                                     "message": "ZIP 파일이 아닙니다 (7z 형식)"})
        self.assertEqual(os.listdir(self.save), [])

    def test_the_status_totals_cover_the_whole_set(self):
        joined = quorvel_with_status("unpack", self.save, os.path.join(self.made, "joined.zip"))
        start = joined[1][0]
        shutil.rmtree(os.path.join(self.save, "joined"))
        for part in ["set.z02", "set.zip"]:
            with self.subTest(part=part):
                outcome, lines = quorvel_with_status("unpack", self.save,
                                                     os.path.join(self.spanned, part))
                self.assertSucceeded(outcome)
                self.assertEqual(lines[0], start)
                progress = [line for line in lines if line["event"] == "progress"]
                self.assertEqual(progress[-1]["done_bytes"], start["total_bytes"])
                self.assertEqual(progress[-1]["done_entries"], start["total_entries"])
                shutil.rmtree(os.path.join(self.save, "set"))

    def test_the_quarantine_mark_comes_from_the_part_given(self):
        parts = self.copy_set(self.spanned)
        try:
            os.setxattr(os.path.join(parts, "set.z02"), QUARANTINE, MARK)
        except OSError:
            self.skipTest("this volume keeps no extended attributes")
        out = quorvel("unpack", self.save, os.path.join(parts, "set.z02"))
        self.assertSucceeded(out, os.path.join(self.save, "set"))
        published = os.path.join(self.save, "set")
        self.assertEqual(os.getxattr(published, QUARANTINE), MARK)
        self.assertEqual(os.getxattr(os.path.join(published, "set", "lines.txt"), QUARANTINE),
                         MARK)
        shutil.rmtree(published)
        out = quorvel("unpack", self.save, os.path.join(parts, "set.zip"))
        self.assertSucceeded(out, os.path.join(self.save, "set"))
        self.assertNotIn(QUARANTINE, os.listxattr(published))

    def test_more_volumes_than_free_descriptors(self):
        made = self.mkdir("many")
        with open(os.path.join(made, "noise.bin"), "wb") as f:
            f.write(random.Random(3).randbytes(64 * 1024 * 60))
        run("zip", "-q", "-s", "64k", os.path.join(made, "many.zip"), "noise.bin", cwd=made)
        self.assertGreater(len(os.listdir(made)), 60)
        for part in ["many.z01", "many.z30", "many.zip"]:
            with self.subTest(part=part):
                out = quorvel("unpack", self.save, os.path.join(made, part), open_files=40)
                self.assertSucceeded(out, os.path.join(self.save, "many"))
                with open(os.path.join(made, "noise.bin"), "rb") as f, \
                        open(os.path.join(self.save, "many", "noise.bin"), "rb") as g:
                    self.assertEqual(f.read(), g.read())
                shutil.rmtree(os.path.join(self.save, "many"))


if __name__ == "__main__":
    unittest.main()
