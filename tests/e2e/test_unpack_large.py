"""An entry larger than 4 GiB, followed by one whose local header lies beyond
4 GiB: sizes and offsets come from the zip64 fields. Slow, so labelled large."""

import os
import unittest
import zipfile
import zlib

from support import TempDirTest, quorvel

BLOCK = bytes(range(256)) * 4096  # 1 MiB
BLOCKS = 4 * 1024 + 100          # a little over 4 GiB


class LargeEntry(TempDirTest):
    def test_entry_beyond_4gib_and_offset_beyond_4gib(self):
        archive = self.path("big.zip")
        # Stored, so the next local header really starts past 4 GiB.
        with zipfile.ZipFile(archive, "w", zipfile.ZIP_STORED) as z:
            with z.open("big.bin", "w", force_zip64=True) as f:
                for _ in range(BLOCKS):
                    f.write(BLOCK)
            z.writestr("after.txt", b"after the big one")
        with zipfile.ZipFile(archive) as z:
            self.assertGreater(z.getinfo("after.txt").header_offset, 0xFFFFFFFF)
            expected_crc = z.getinfo("big.bin").CRC
        os.makedirs(self.path("save"))

        out = quorvel("unpack", self.path("save"), archive, timeout=1200)
        os.remove(archive)
        self.assertSucceeded(out, self.path("save", "big"))
        big = self.path("save", "big", "big.bin")
        self.assertEqual(os.path.getsize(big), BLOCKS * len(BLOCK))
        crc = 0
        with open(big, "rb") as f:
            while chunk := f.read(1 << 22):
                crc = zlib.crc32(chunk, crc)
        self.assertEqual(crc, expected_crc)
        with open(self.path("save", "big", "after.txt"), "rb") as f:
            self.assertEqual(f.read(), b"after the big one")


if __name__ == "__main__":
    unittest.main()
