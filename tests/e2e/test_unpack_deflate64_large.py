"""A Deflate64 entry larger than 4 GiB, written by 7-Zip: zip64 sizes, and a
stream that runs on well past any 32-bit count. Slow, so labelled large."""

import os
import shutil
import subprocess
import unittest
import zipfile
import zlib

from support import TempDirTest, quorvel

SIZE = (4 << 30) + (64 << 20) + 12_345
# Text at a few places, zeros elsewhere: quick to compress, and a wrong byte
# anywhere would show in the CRC-32.
MARKS = {0: b"start", 1 << 31: b"two gigabytes", (4 << 30) + 7: b"past four", SIZE - 3: b"end"}


@unittest.skipUnless(shutil.which("7zz"), "7zz missing")
class LargeDeflate64Entry(TempDirTest):
    def test_entry_beyond_4gib(self):
        src = self.mkdir("src")
        big = os.path.join(src, "big.bin")
        with open(big, "wb") as f:
            f.truncate(SIZE)
            for offset, mark in MARKS.items():
                f.seek(offset)
                f.write(mark)
        crc = 0
        with open(big, "rb") as f:
            while chunk := f.read(1 << 24):
                crc = zlib.crc32(chunk, crc)
        archive = self.path("big.zip")
        subprocess.run(["7zz", "a", "-tzip", "-mm=Deflate64", "-mx=1", "-bso0", "-bsp0", archive,
                        "big.bin"], cwd=src, check=True, timeout=900)
        os.remove(big)
        with zipfile.ZipFile(archive) as z:
            info = z.getinfo("big.bin")
            self.assertEqual((info.compress_type, info.file_size, info.CRC), (9, SIZE, crc))
        os.makedirs(self.path("save"))

        out = quorvel("unpack", self.path("save"), archive, timeout=1200)
        self.assertSucceeded(out, self.path("save", "big"))
        got = self.path("save", "big", "big.bin")
        self.assertEqual(os.path.getsize(got), SIZE)
        with open(got, "rb") as f:
            for offset, mark in MARKS.items():
                f.seek(offset)
                self.assertEqual(f.read(len(mark)), mark)
            f.seek(0)
            check = 0
            while chunk := f.read(1 << 24):
                check = zlib.crc32(chunk, check)
        self.assertEqual(check, crc)


if __name__ == "__main__":
    unittest.main()
