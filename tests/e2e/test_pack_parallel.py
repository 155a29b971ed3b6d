"""Archives packed with content compressed on several cores at once: every
file's blocks join into one stream of its own, entries keep the walk's order,
and nothing depends on which worker finished first."""

import os
import random
import zipfile

from support import TempDirTest, quorvel


def text_like(rng, size):
    """Text whose repeats reach back a few KiB, across block boundaries."""
    out = bytearray()
    while len(out) < size:
        if len(out) > 4096 and rng.random() < 0.5:
            start = len(out) - rng.randrange(1, 4096)
            out += out[start:start + 40]
        else:
            out += b"word%d " % rng.randrange(1000)
    return bytes(out[:size])


class ParallelPackTest(TempDirTest):
    def pack(self, src):
        save = self.mkdir("save")
        outcome = quorvel("pack", save, src)
        self.assertSucceeded(outcome)
        return outcome.out.rstrip("\n")

    def test_files_of_many_blocks_round_trip(self):
        rng = random.Random(3)
        block = 128 * 1024
        files = {
            "a_text": text_like(rng, 5_000_000),
            "b_noise": rng.randbytes(3 * block + 17),
            "c_exact": text_like(rng, 2 * block),
            "d_zeros": bytes(4 * block + 1),
            "e_small": b"abc",
        }
        src = self.mkdir("big")
        for name, data in files.items():
            self.write("big", name, data=data)
        with zipfile.ZipFile(self.pack(src)) as z:
            self.assertEqual(z.namelist(), ["big/"] + [f"big/{n}" for n in files])
            for name, data in files.items():
                # zipfile checks each CRC-32 against the content it inflates.
                self.assertEqual(z.read(f"big/{name}"), data, name)

    def test_thousands_of_tiny_files_keep_walk_order(self):
        rng = random.Random(4)
        src = self.mkdir("tiny")
        expected = ["tiny/"]
        for d in range(20):
            expected.append(f"tiny/d{d:02}/")
            for f in range(150):
                name = f"tiny/d{d:02}/f{f:03}"
                self.write(name, data=text_like(rng, rng.randrange(0, 2000)))
                expected.append(name)
        with zipfile.ZipFile(self.pack(src)) as z:
            self.assertEqual(z.namelist(), expected)
            for info in z.infolist():
                if not info.is_dir():
                    with open(self.path(info.filename), "rb") as f:
                        self.assertEqual(z.read(info), f.read(), info.filename)
