"""A large bzip2 entry, decoded on several threads: as 7-Zip and Python's
zipfile write it, it unpacks to exactly what 7-Zip extracts, with several
workers and with one; a damaged copy fails with the one-thread decoder's
message and leaves nothing behind. Slow, so labelled large."""

import os
import random
import unittest
import zipfile

from support import TempDirTest, files_under, quorvel
from test_unpack_methods import data_span, have, one_worker, read_bytes, run


def prose(rnd, size):
    words = ["".join(rnd.choice("abcdefghijklmnopqrstuvwxyz") for _ in range(rnd.randrange(2, 10)))
             for _ in range(5000)]
    out = []
    n = 0
    while n < size:
        w = words[int(rnd.random() ** 2 * len(words))]
        out.append(w)
        n += len(w) + 1
    return " ".join(out).encode()[:size]


class LargeBzip2Test(TempDirTest):
    def setUp(self):
        super().setUp()
        rnd = random.Random(12)
        # Text, noise and long runs: blocks of every shape, some far from bytes.
        self.data = (prose(rnd, 12 << 20) + rnd.randbytes(1 << 20) + bytes(3 << 20) +
                     prose(rnd, 6 << 20))
        self.write("src", "big.txt", data=self.data)

    def archives(self):
        seven = self.path("7zz.zip")
        run("7zz", "a", "-tzip", "-bso0", "-bsp0", "-mm=BZip2", seven, "big.txt",
            cwd=self.path("src"))
        python = self.path("py.zip")
        with zipfile.ZipFile(python, "w", zipfile.ZIP_BZIP2) as z:
            z.writestr("big.txt", self.data)
        return [seven, python]

    @unittest.skipUnless(have("7zz", "taskset"), "needs 7zz")
    def test_unpacks_as_7zip_extracts_with_any_number_of_workers(self):
        for archive in self.archives():
            with zipfile.ZipFile(archive) as z:
                self.assertEqual(z.getinfo("big.txt").compress_type, 12)
            peer = self.path("peer-" + os.path.basename(archive))
            run("7zz", "x", "-bso0", "-bsp0", "-o" + peer, archive)
            self.assertTrue(files_under(peer)["big.txt"] == self.data)
            name = os.path.splitext(os.path.basename(archive))[0]
            for label, runner in [("workers", quorvel), ("one worker", one_worker)]:
                with self.subTest(archive=name, runner=label):
                    save = self.mkdir(f"save-{name}-{len(label)}")
                    out = runner("unpack", save, archive)
                    self.assertSucceeded(out, os.path.join(save, name))
                    got = read_bytes(os.path.join(save, name, "big.txt"))
                    self.assertTrue(got == self.data, "differs from 7-Zip's")

    @unittest.skipUnless(have("7zz", "taskset"), "needs 7zz")
    def test_a_damaged_copy_fails_as_one_worker_fails(self):
        good = self.archives()[0]
        start, length = data_span(good, "big.txt")
        archive = read_bytes(good)
        # Early, in the middle and near the end: helpers hold blocks past each.
        seen = set()
        for where in (length // 9, length // 2, length - 5000):
            damaged = bytearray(archive)
            damaged[start + where] ^= 0x20
            path = self.path(f"bad-{where}.zip")
            with open(path, "wb") as f:
                f.write(damaged)
            messages = []
            for label, runner in [("workers", quorvel), ("one worker", one_worker)]:
                with self.subTest(where=where, runner=label):
                    save = self.mkdir(f"save-bad-{where}-{len(label)}")
                    out = runner("unpack", save, path)
                    self.assertFailed(out)
                    self.assertEqual(os.listdir(save), [], "something was left behind")
                    messages.append(out.err)
            with self.subTest(where=where):
                self.assertEqual(messages[0], messages[1])
                # A flipped bit may also make a block longer than the entry.
                self.assertRegex(messages[0], r"^big\.txt: (bzip2: corrupt input before offset "
                                 r"\d+|zip: not a valid zip file)\n$")
                seen.add(messages[0].split(":")[1])
        self.assertIn(" bzip2", seen)


if __name__ == "__main__":
    unittest.main()
