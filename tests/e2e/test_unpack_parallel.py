"""Unpacking with the content written on several cores: the outcome is the
one a single thread reaches, also when a signal, a full disk or a fault in
one entry stops workers that are busy with others."""

import functools
import os
import random
import signal
import struct
import subprocess
import time
import unittest
import zipfile
from concurrent.futures import ThreadPoolExecutor

import test_maclike_volume as maclike
import zipbuild
from support import QUORVEL, TempDirTest, quorvel, tree


@functools.lru_cache(maxsize=None)
def word_block(seed):
    """One MiB of words: deflates well but keeps the decoder busy."""
    rng = random.Random(seed)
    words = [b"w%d" % rng.randrange(5000) for _ in range(4096)]
    return b" ".join(rng.choices(words, k=200_000))[:1 << 20]


def text_like(seed, size):
    """Blocks of words, each led by its number, so no two MiB are alike."""
    block = word_block(seed % 4)
    out = bytearray()
    k = 0
    while len(out) < size:
        out += b"%d:%d\n" % (seed, k) + block
        k += 1
    return bytes(out[:size])


def write_archive(path, entries, level=1):
    """entries: (name, data) pairs, deflated in the given order."""
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED, compresslevel=level) as z:
        for name, data in entries:
            z.writestr(name, data)


def assertExtracted(test, root, entries):
    """Exactly the files of entries, (name, data) pairs, under root."""
    files = set()
    for dirpath, _, names in os.walk(root):
        files.update(os.path.relpath(os.path.join(dirpath, n), root) for n in names)
    test.assertEqual(files, {name for name, _ in entries})
    for name, data in entries:
        with open(os.path.join(root, name), "rb") as f:
            if f.read() != data:
                test.fail(f"{name}: content differs")


class ParallelUnpackTest(TempDirTest):
    def test_the_earliest_failure_in_entry_order_wins(self):
        big = text_like(1, 8 << 20)
        cases = [
            # A late checksum fault in a large entry, and a refused name that
            # the deciding thread meets long before that fault shows.
            ([zipbuild.Entry("a.txt", b"a"), zipbuild.Entry("big.bin", big, crc=1),
              zipbuild.Entry("c.txt", b"c"), zipbuild.Entry("../x", b"x")],
             "big.bin: zip: checksum error\n"),
            ([zipbuild.Entry("a.txt", b"a"), zipbuild.Entry("../x", b"x"),
              zipbuild.Entry("big.bin", big, crc=1)],
             'Windows에서 사용할 수 없는 파일명입니다 ("..")\n'),
            # A quick fault in the last entry while large ones are written.
            ([zipbuild.Entry("big1.bin", big), zipbuild.Entry("big2.bin", big, crc=1),
              zipbuild.Entry("big3.bin", big), zipbuild.Entry("last.txt", b"last", crc=1)],
             "big2.bin: zip: checksum error\n"),
        ]
        save = self.mkdir("save")
        for i, (entries, message) in enumerate(cases):
            archive = self.path(f"case{i}.zip")
            with open(archive, "wb") as f:
                f.write(zipbuild.build(entries))
            with self.subTest(case=i):
                out = quorvel("unpack", save, archive)
                self.assertFailed(out, message.rstrip("\n"))
                self.assertEqual(os.listdir(save), [])

    def test_descriptor_limits_give_the_one_worker_outcome(self):
        # Files in flight each hold a descriptor: under a low limit fewer
        # travel at once, never so many that one cannot be created.
        entries = [(f"Many/d{i // 100}/f{i:04}.txt", b"small file %d\n" % i * (i % 7 + 1))
                   for i in range(2000)]
        good = self.path("Many.zip")
        write_archive(good, entries)
        # The same archive with the last entry's stored data damaged.
        bad = self.path("bad", "Many.zip")
        os.makedirs(os.path.dirname(bad))
        with zipfile.ZipFile(bad, "w") as z:
            for name, data in entries[:-1]:
                z.writestr(name, data, zipfile.ZIP_DEFLATED)
            z.writestr(entries[-1][0], entries[-1][1], zipfile.ZIP_STORED)
        with open(bad, "r+b") as f:
            data = f.read()
            last = data.rindex(entries[-1][1])
            f.seek(last)
            f.write(b"S")
        save = self.mkdir("save")
        for limit in (16, 64, 256):
            with self.subTest(limit=limit):
                out = quorvel("unpack", save, good, open_files=limit)
                self.assertSucceeded(out, os.path.join(save, "Many"))
                assertExtracted(self, os.path.join(save, "Many"), entries)
                subprocess.run(["rm", "-rf", os.path.join(save, "Many")], check=True)
                out = quorvel("unpack", save, bad, open_files=limit)
                self.assertFailed(out, "Many/d19/f1999.txt: zip: checksum error")
                self.assertEqual(os.listdir(save), [])

    def test_sigint_while_workers_are_busy(self):
        entries = [(f"Big/part{i:02}.txt", text_like(i, 8 << 20)) for i in range(16)]
        archive = self.path("Big.zip")
        write_archive(archive, entries)
        save = self.mkdir("save")
        rng = random.Random(5)
        canceled = 0
        for _ in range(6):
            proc = subprocess.Popen([QUORVEL, "unpack", save, archive],
                                    stdout=subprocess.PIPE, stderr=subprocess.PIPE)
            # Interrupt once content is being written, a little later each
            # time: within 20 ms, since a machine with many cores writes all
            # 128 MiB in a tenth of a second.
            deadline = time.monotonic() + 60
            while proc.poll() is None and time.monotonic() < deadline and not self.writing(save):
                time.sleep(0.002)
            time.sleep(rng.uniform(0, 0.02))
            proc.send_signal(signal.SIGINT)
            out, err = proc.communicate(timeout=120)
            if proc.returncode == 0:
                published = out.decode().strip()
                self.assertEqual(len(os.listdir(os.path.join(published, "Big"))), 16)
                subprocess.run(["rm", "-rf", published], check=True)
            else:
                self.assertEqual((proc.returncode, out), (1, b""))
                self.assertRegex(err.decode(), r"^(Big/part[0-9]{2}\.txt: )?context canceled\n$")
                canceled += 1
            self.assertEqual(os.listdir(save), [])
        self.assertGreater(canceled, 0)

    @staticmethod
    def writing(save):
        for root, _, files in os.walk(save):
            for name in files:
                if os.path.getsize(os.path.join(root, name)) > 0:
                    return True
        return False

    def test_one_large_entry_decoded_and_written_by_two_threads(self):
        data = text_like(3, 24 << 20)
        save = self.mkdir("save")
        # Stored (the reading thread and a writing one), deflated by Python
        # (the writing thread also decodes ahead windowless), and packed by
        # quorvel (restart points: helpers decode ahead).
        for method in (zipfile.ZIP_STORED, zipfile.ZIP_DEFLATED, "quorvel"):
            with self.subTest(method=method):
                if method == "quorvel":
                    self.write(f"One{method}", "big.txt", data=data)
                    packed = quorvel("pack", self.mkdir("packed"),
                                     self.path(f"One{method}", "big.txt"))
                    self.assertSucceeded(packed)
                    archive = self.path(f"One{method}.zip")
                    os.rename(packed.out.strip(), archive)
                else:
                    archive = self.path(f"One{method}.zip")
                    with zipfile.ZipFile(archive, "w", method, compresslevel=5) as z:
                        z.writestr("big.txt", data)
                out = quorvel("unpack", save, archive)
                self.assertSucceeded(out, os.path.join(save, f"One{method}"))
                assertExtracted(self, out.out.strip(), [("big.txt", data)])

                # A byte changed in the middle of the data: stored, only the
                # CRC-32 at the end sees it; deflated, the decoder may fail
                # first, wherever the change falls, or the stream end before
                # its recorded size (here, in quorvel's archive, as with one
                # worker).
                with zipfile.ZipFile(archive) as z:
                    info = z.getinfo("big.txt")
                with open(archive, "r+b") as f:
                    f.seek(info.header_offset + 26)
                    name_len, extra_len = struct.unpack("<HH", f.read(4))
                    middle = info.header_offset + 30 + name_len + extra_len + info.compress_size // 2
                    f.seek(middle)
                    byte = f.read(1)[0]
                    f.seek(middle)
                    f.write(bytes([byte ^ 0x20]))
                bad_save = self.mkdir(f"bad{method}")
                out = quorvel("unpack", bad_save, archive)
                self.assertFailed(out)
                if method == zipfile.ZIP_STORED:
                    self.assertEqual(out.err, "big.txt: zip: checksum error\n")
                else:
                    self.assertRegex(out.err, r"^big\.txt: (zip: checksum error|flate: corrupt "
                                     r"input before offset [0-9]+|zip: not a valid zip file)\n$")
                self.assertEqual(os.listdir(bad_save), [])

    def test_sixteen_concurrent_unpacks_with_busy_workers(self):
        rng = random.Random(6)
        entries = []
        for i in range(400):
            if i % 100 == 50:
                entries.append((f"Mix/big{i}.txt", text_like(i, 3 << 20)))
            entries.append((f"Mix/d{i % 7}/f{i}.txt", rng.randbytes(rng.randrange(0, 5000))))
        archive = self.path("Mix.zip")
        write_archive(archive, entries)

        save = self.mkdir("save")
        with ThreadPoolExecutor(16) as pool:
            runs = list(pool.map(lambda _: quorvel("unpack", save, archive), range(16)))
        published = set()
        for out in runs:
            self.assertSucceeded(out)
            published.add(out.out.strip())
        self.assertEqual(len(published), 16)
        first, *others = sorted(published)
        assertExtracted(self, first, entries)
        expected = tree(first)
        for other in others:
            self.assertEqual(tree(other), expected)
        self.assertNoStaging(save)


class FullDiskTest(maclike.MacLikeVolumeTest):
    """A disk that fills while workers write: a 3 MiB tmpfs seen through the
    FUSE volume, which tells nothing of its space, so that unpack does not
    refuse the run before it starts and meets the full disk on its way."""

    statfs = "none"

    def setUp(self):
        TempDirTest.setUp(self)
        self.mount_tmpfs("backing", "3m")
        self.volume = self.mount(())

    def test_a_full_disk_while_workers_are_busy(self):
        point = self.on_volume("save")
        os.mkdir(point)
        with open(os.path.join(point, "keep.txt"), "w") as f:
            f.write("already here")
        rng = random.Random(9)
        entries = [(f"f{i}.bin", rng.randbytes(1 << 20)) for i in range(8)]
        archive = self.path("in.zip")
        write_archive(archive, entries)
        before = tree(point)
        out = quorvel("unpack", point, archive, timeout=maclike.TIMEOUT)
        self.assertFailed(out)
        self.assertRegex(out.err, r"^f[0-7]\.bin: write .*: no space left on device\n$")
        self.assertEqual(tree(point), before)
        self.assertNoStaging(point)

    def test_a_full_disk_under_one_large_entry(self):
        point = self.on_volume("save")
        os.mkdir(point)
        archive = self.path("in.zip")
        write_archive(archive, [("big.txt", text_like(4, 16 << 20))])
        out = quorvel("unpack", point, archive, timeout=maclike.TIMEOUT)
        self.assertFailed(out)
        self.assertRegex(out.err, r"^big\.txt: write .*: no space left on device\n$")
        self.assertEqual(os.listdir(point), [])


if __name__ == "__main__":
    unittest.main()
