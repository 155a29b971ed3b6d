"""Faults on real file systems: a full disk, a read-only volume, a file-size
limit, sources that change under the run, archives cut short. Every run must
end with one error line and status 1, no staging folder, nothing published,
and the sources and the save folder's other contents untouched."""

import os
import random
import subprocess
import time
import unittest
import zipfile

from support import (NOBODY, QUORVEL, SANITIZED, Outcome, StatusReader, TempDirTest, check_status,
                     quorvel, quorvel_with_status, tree)


def random_bytes(size, seed):
    return random.Random(seed).randbytes(size)


class TmpfsTest(TempDirTest):
    def assertCleanFailure(self, outcome, save, before, sources=()):
        self.assertFailed(outcome)
        self.assertNoStaging(save)
        self.assertEqual(tree(save), before)
        for src, snapshot in sources:
            self.assertEqual(tree(src), snapshot)


class DiskFullTest(TmpfsTest):
    def test_pack_onto_a_full_disk(self):
        save = self.mount_tmpfs("save", "256k")
        self.write("save", "keep.txt", data="already here")
        src = self.mkdir("src")
        self.write("src", "photo.raw", data=random_bytes(2 << 20, 1))
        before, source_before = tree(save), tree(src)
        outcome = quorvel("pack", save, src)
        self.assertCleanFailure(outcome, save, before, [(src, source_before)])
        self.assertTrue(outcome.err.endswith(": no space left on device\n"), outcome)

    def test_unpack_onto_a_full_disk(self):
        # Refused before anything is made: the need counts each file's size
        # and a block beside it, so many small files count too.
        save = self.mount_tmpfs("save", "256k")
        big = self.path("in.zip")
        with zipfile.ZipFile(big, "w", zipfile.ZIP_DEFLATED) as z:
            z.writestr("big.bin", random_bytes(2 << 20, 2))
        many = self.path("many.zip")
        with zipfile.ZipFile(many, "w", zipfile.ZIP_DEFLATED) as z:
            for i in range(100):
                z.writestr(f"small/{i}.txt", b"x")
        before = tree(save)
        free = os.statvfs(save).f_bavail * os.statvfs(save).f_frsize
        for archive, needed in ((big, "2.2 MB"), (many, "410 KB")):
            with self.subTest(os.path.basename(archive)):
                outcome, lines = quorvel_with_status("unpack", save, archive)
                self.assertCleanFailure(outcome, save, before)
                self.assertEqual(outcome.err, f"저장할 공간이 부족합니다 (필요 {needed}, 남은 공간 "
                                              f"{free // 1000} KB)\n")
                self.assertEqual(lines, [{"event": "failed", "kind": "no-space",
                                          "message": outcome.err[:-1]}])

    def test_unpack_that_fits_a_small_disk(self):
        save = self.mount_tmpfs("save", "1m")
        archive = self.path("in.zip")
        with zipfile.ZipFile(archive, "w", zipfile.ZIP_DEFLATED) as z:
            z.writestr("a.bin", random_bytes(600 << 10, 4))
            for i in range(50):
                z.writestr(f"small/{i}.txt", b"x")
        self.assertSucceeded(quorvel("unpack", save, archive), os.path.join(save, "in"))

    def test_a_read_only_save_folder(self):
        save = self.mount_tmpfs("save", "64k", read_only=True)
        src = self.write("a.txt", data="x")
        outcome = quorvel("pack", save, src)
        self.assertFailed(outcome)
        self.assertRegex(outcome.err, "^mkdir " + save + r"/\.quorvel-[0-9]+: read-only file system\n$")

    def test_publishing_across_volumes_is_refused(self):
        # An empty save folder stages in TMPDIR and publishes in the working
        # folder; on two volumes the exclusive rename cannot move the result.
        staging_volume = self.mount_tmpfs("tmp", "4m")
        work = self.mkdir("work")
        src = self.write("a.txt", data="x")
        env = dict(os.environ, TMPDIR=staging_volume)
        outcome = quorvel("pack", "", src, cwd=work, env=env)
        self.assertFailed(outcome, "cross-device link")
        self.assertEqual(os.listdir(work), [])
        self.assertEqual(os.listdir(staging_volume), [])


class FileSizeLimitTest(TempDirTest):
    def test_a_file_size_limit_ends_the_job_with_an_error(self):
        save = self.mkdir("save")
        src = self.write("big.bin", data=random_bytes(1 << 20, 3))
        archive = self.path("in.zip")
        with zipfile.ZipFile(archive, "w", zipfile.ZIP_STORED) as z:
            z.write(src, "big.bin")
        for args in (["pack", save, src], ["unpack", save, archive]):
            with self.subTest(op=args[0]):
                # 100 blocks of 512 bytes: far below what either job writes.
                proc = subprocess.run(["bash", "-c", 'ulimit -f 100; exec "$@"', "-", QUORVEL, *args],
                                      capture_output=True)
                self.assertEqual(proc.returncode, 1, proc)
                self.assertEqual(proc.stdout, b"")
                err = proc.stderr.decode()
                self.assertTrue(err.endswith(": file too large\n") and err.count("\n") == 1, err)
                self.assertEqual(os.listdir(save), [])


class DescriptorLimitTest(TempDirTest):
    def with_status_on_3(self, *args):
        """Runs the job with the status channel as descriptor 3 and a limit
        of 5: one number free below it, whatever this process holds."""
        r, w = os.pipe()
        move = "" if w == 3 else f"exec 3>&{w} {w}>&- && "
        proc = subprocess.Popen(["bash", "-c", f'{move}ulimit -n 5 && exec "$@"', "-", QUORVEL,
                                 *args], env=dict(os.environ, QUORVEL_STATUS_FD="3"),
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE, pass_fds=(w,))
        os.close(w)
        reader = StatusReader(r)
        reader.start()
        out, err = proc.communicate(timeout=60)
        reader.join(60)
        proc.stdout, proc.stderr = out, err
        return Outcome(proc), reader.parsed()

    # UBSan's vptr check proves memory readable through a pipe, which a job
    # with no descriptor to spare cannot open: in the sanitizer build every
    # virtual call would be reported as a bad type. The Release build runs it.
    @unittest.skipIf(SANITIZED, "the sanitizers need descriptors of their own")
    def test_a_job_short_of_descriptors_leaves_no_staging_folder(self):
        src = self.mkdir("src")
        for i in range(3):
            self.write("src", f"sub/f{i}.txt", data=f"file {i}")
        archive = self.path("in.zip")
        with zipfile.ZipFile(archive, "w", zipfile.ZIP_DEFLATED) as z:
            for i in range(3):
                z.writestr(f"d/sub/f{i}.txt", f"file {i}")
        # One descriptor free beside the standard streams (and the channel's):
        # each job fails on it, and the staging folder must still go.
        for args in (["pack", src], ["unpack", archive]):
            for channel in (False, True):
                with self.subTest(op=args[0], channel=channel):
                    save = self.mkdir("save")
                    if channel:
                        outcome, lines = self.with_status_on_3(args[0], save, *args[1:])
                        check_status(outcome, lines)
                    else:
                        outcome = quorvel(args[0], save, *args[1:], open_files=4)
                    self.assertFailed(outcome)
                    self.assertIn("too many open files", outcome.err)
                    self.assertEqual(os.listdir(save), [])
                    os.rmdir(save)


class ChangingSourcesTest(TempDirTest):
    """A large first file keeps the run busy while a later one changes."""

    def start_pack(self, src, as_nobody=False):
        save = self.mkdir("save", mode=0o777)
        with open(os.path.join(src, "a_big"), "wb") as f:
            f.truncate(2 << 30)
        prefix = ["setpriv", f"--reuid={NOBODY}", f"--regid={NOBODY}", "--clear-groups"]
        proc = subprocess.Popen([*(prefix if as_nobody else []), QUORVEL, "pack", save, src],
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        deadline = time.monotonic() + 30
        while not os.listdir(save) and proc.poll() is None and time.monotonic() < deadline:
            time.sleep(0.01)
        time.sleep(0.3)
        self.assertIsNone(proc.poll(), "the run ended before the source changed")
        return proc, save

    def finish(self, proc, save):
        out, err = proc.communicate(timeout=300)
        self.assertEqual(proc.returncode, 1, err)
        self.assertEqual(out, b"")
        self.assertEqual(os.listdir(save), [])
        return err.decode()

    def test_a_source_file_that_vanishes(self):
        src = self.mkdir("src")
        later = self.write("src", "b_later", data="bye")
        proc, save = self.start_pack(src)
        os.unlink(later)
        self.assertEqual(self.finish(proc, save), f"lstat {later}: no such file or directory\n")

    def test_a_source_file_that_becomes_unreadable(self):
        src = self.mkdir("src")
        later = self.write("src", "b_later", data="secret", mode=0o644)
        proc, save = self.start_pack(src, as_nobody=True)
        os.chmod(later, 0)
        self.assertEqual(self.finish(proc, save), f"open {later}: permission denied\n")

    def test_a_source_file_that_grows(self):
        src = self.mkdir("src")
        proc, save = self.start_pack(src)
        with open(os.path.join(src, "a_big"), "ab") as f:
            f.write(b"more")
        big = os.path.join(src, "a_big")
        self.assertEqual(self.finish(proc, save), f"압축 중 파일 크기가 바뀌었습니다 ({big})\n")


class TruncatedArchiveTest(TempDirTest):
    def test_every_prefix_of_a_real_archive_fails_cleanly(self):
        archive = self.path("whole.zip")
        with zipfile.ZipFile(archive, "w", zipfile.ZIP_DEFLATED) as z:
            z.writestr("docs/", b"")
            z.writestr("docs/a.txt", b"hello " * 50)
            z.writestr("b.bin", random_bytes(300, 4))
        data = open(archive, "rb").read()
        save = self.mkdir("save")
        cut = self.path("cut.zip")
        seen = set()
        for n in range(len(data)):
            with open(cut, "wb") as f:
                f.write(data[:n])
            outcome = quorvel("unpack", save, cut)
            self.assertFailed(outcome)
            self.assertEqual(os.listdir(save), [], f"prefix of {n} bytes")
            seen.add(outcome.err)
        self.assertIn("zip: not a valid zip file\n", seen)
        self.assertSucceeded(quorvel("unpack", save, archive))

    def test_every_single_byte_corruption_fails_cleanly_or_extracts_inside(self):
        archive = self.path("whole.zip")
        with zipfile.ZipFile(archive, "w", zipfile.ZIP_DEFLATED) as z:
            z.writestr("d/", b"")
            z.writestr("d/a.txt", b"hello " * 20)
        data = bytearray(open(archive, "rb").read())
        save = self.mkdir("save")
        bad = self.path("bad.zip")
        open(bad, "wb").close()
        outside = tree(self.tmp)
        for n in range(len(data)):
            flipped = bytearray(data)
            flipped[n] ^= 0xFF
            with open(bad, "wb") as f:
                f.write(flipped)
            outcome = quorvel("unpack", save, bad)
            if outcome.status == 0:
                self.assertSucceeded(outcome, os.path.join(save, "bad"))
                self.remove_tree(os.path.join(save, "bad"))
            else:
                self.assertFailed(outcome)
            self.assertEqual(os.listdir(save), [], f"byte {n}")
        self.assertEqual(tree(self.tmp).keys(), outside.keys())

    def remove_tree(self, path):
        subprocess.run(["rm", "-rf", path], check=True)


if __name__ == "__main__":
    unittest.main()
