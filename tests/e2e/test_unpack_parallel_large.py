"""Archive shapes that test the bounds of unpacking on several cores: very
many entries, one entry larger than everything buffered at once, and both
mixed. Slow, so labelled large."""

import os
import random
import unittest

from support import TempDirTest, quorvel
from test_unpack_parallel import assertExtracted, text_like, write_archive


class ParallelUnpackSizes(TempDirTest):
    def unpack(self, entries, level=1):
        archive = self.path("in", "Shape.zip")
        os.makedirs(os.path.dirname(archive))
        write_archive(archive, entries, level)
        save = self.mkdir("save")
        out = quorvel("unpack", save, archive)
        self.assertSucceeded(out, os.path.join(save, "Shape"))
        return os.path.join(save, "Shape")

    def test_a_hundred_thousand_tiny_entries(self):
        entries = [(f"d{i // 1000:03}/f{i % 1000:03}.txt", b"%d\n" % i) for i in range(100_000)]
        assertExtracted(self, self.unpack(entries, level=0), entries)

    def test_one_entry_larger_than_the_buffers_in_flight(self):
        entries = [("huge.txt", text_like(2, 96 << 20)), ("after.txt", b"after")]
        assertExtracted(self, self.unpack(entries), entries)

    def test_tiny_entries_around_large_ones(self):
        rng = random.Random(8)
        entries = []
        for i in range(20_000):
            if i % 5000 == 2500:
                entries.append((f"big{i}.txt", text_like(i, 24 << 20)))
            entries.append((f"d{i % 50}/f{i}", rng.randbytes(rng.randrange(0, 300))))
        assertExtracted(self, self.unpack(entries), entries)


if __name__ == "__main__":
    unittest.main()
