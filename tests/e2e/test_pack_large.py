"""A file of exactly 0xFFFFFFFF bytes: the first size that needs ZIP64. Slow
(4 GiB through the compressor and through every peer), so labelled large."""

import os
import struct
import subprocess
import unittest
import zipfile

from support import TempDirTest, quorvel

SIZE = 0xFFFFFFFF


class LargeFileTest(TempDirTest):
    def test_a_4gib_file_uses_zip64_where_the_sizes_overflow(self):
        src = self.mkdir("src")
        # Sparse zeros: no disk space, and it compresses about 1000 to 1.
        with open(self.path("src", "big"), "wb") as f:
            f.truncate(SIZE)
        self.write("src", "small", data="after the big one")
        save = self.mkdir("save")
        outcome = quorvel("pack", save, src, timeout=1200)
        self.assertSucceeded(outcome)
        archive = outcome.out.rstrip("\n")
        with open(archive, "rb") as f:
            data = f.read()

        with zipfile.ZipFile(archive) as z:
            big = z.getinfo("src/big")
            small = z.getinfo("src/small")
        self.assertEqual(big.file_size, SIZE)
        self.assertEqual(big.extract_version, 45)

        # Local header: version 20, no zip64 field, just the timestamp.
        local = big.header_offset
        version, = struct.unpack_from("<H", data, local + 4)
        name_len, extra_len = struct.unpack_from("<HH", data, local + 26)
        self.assertEqual((version, extra_len), (20, 9))
        data_start = local + 30 + name_len + extra_len

        # 24-byte descriptor with 8-byte sizes right after the data, then the
        # next local header.
        desc = data_start + big.compress_size
        sig, crc, csize, usize = struct.unpack_from("<IIQQ", data, desc)
        self.assertEqual((sig, crc, csize, usize), (0x08074B50, big.CRC, big.compress_size, SIZE))
        self.assertEqual(small.header_offset, desc + 24)

        # Central header: both sizes 0xFFFFFFFF, a 16-byte zip64 field after
        # the timestamp (the offset fits), version needed 45.
        central = data.find(b"PK\x01\x02")
        while data[central + 46:central + 46 + 7] != b"src/big":
            central = data.find(b"PK\x01\x02", central + 1)
        needed, = struct.unpack_from("<H", data, central + 6)
        csize32, usize32 = struct.unpack_from("<II", data, central + 20)
        name_len, extra_len = struct.unpack_from("<HH", data, central + 28)
        offset32, = struct.unpack_from("<I", data, central + 42)
        self.assertEqual((needed, csize32, usize32, offset32), (45, SIZE, SIZE, local))
        extra = data[central + 46 + name_len:central + 46 + name_len + extra_len]
        self.assertEqual(extra_len, 9 + 20)
        self.assertEqual(extra[9:], struct.pack("<HHQQ", 1, 16, SIZE, big.compress_size))

        # Classic end record only: the offsets and the count all fit.
        self.assertEqual(data[-22:-18], b"PK\x05\x06")
        self.assertNotIn(b"PK\x06\x07", data[-42:-22])

        env = dict(os.environ, LC_ALL="C.UTF-8")
        for cmd, ok in ((["unzip", "-t", archive], "No errors detected"),
                        (["7zz", "t", archive], "Everything is Ok")):
            with self.subTest(tool=cmd[0]):
                proc = subprocess.run(cmd, env=env, capture_output=True, timeout=1200)
                self.assertEqual(proc.returncode, 0, proc)
                self.assertIn(ok, proc.stdout.decode())
                self.assertEqual(proc.stderr, b"")
        with self.subTest(tool="bsdtar"):
            with subprocess.Popen(["bsdtar", "-xOf", archive, "src/big"], env=env,
                                  stdout=subprocess.PIPE, stderr=subprocess.PIPE) as proc:
                total = zeros = 0
                while chunk := proc.stdout.read(1 << 20):
                    total += len(chunk)
                    zeros += chunk.count(0)
                err = proc.stderr.read()
                self.assertEqual((proc.wait(), err), (0, b""))
            self.assertEqual((total, zeros), (SIZE, SIZE))
        with self.subTest(tool="zipfile"):
            with zipfile.ZipFile(archive) as z:
                self.assertIsNone(z.testzip())


if __name__ == "__main__":
    unittest.main()
