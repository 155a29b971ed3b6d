"""Deflate64 (method 9) archives unpack to the bytes that 7-Zip and Info-ZIP
unzip read from them: archives 7-Zip wrote, one streamed with a data
descriptor, a hand-written stream with the lengths 7-Zip never writes, many
inputs side by side with 7-Zip, and damaged streams."""

import os
import random
import shutil
import struct
import subprocess
import unittest
import zipfile

import zipbuild
from support import TempDirTest, files_under, quorvel

CORRUPT = "flate: corrupt input before offset "


def have(tool):
    return shutil.which(tool) is not None


def text(rnd, n):
    words = "the of and to in is that for it as was with be by on not this are".split()
    return " ".join(rnd.choice(words) for _ in range(n)).encode()


class StreamWriter:
    """Deflate64 by hand, fixed-code blocks: 7-Zip never writes a length
    above 257, so the long ones (code 285, 16 extra bits) come from here."""

    LENGTH_BASE = [3, 4, 5, 6, 7, 8, 9, 10, 11, 13, 15, 17, 19, 23, 27, 31, 35, 43, 51, 59, 67,
                   83, 99, 115, 131, 163, 195, 227]

    def __init__(self):
        self.bitlist = []
        self.content = bytearray()

    def bits(self, value, n):
        self.bitlist += [(value >> i) & 1 for i in range(n)]

    def code(self, value, n):
        self.bitlist += [(value >> i) & 1 for i in reversed(range(n))]

    def symbol(self, s):
        if s < 144:
            self.code(0x30 + s, 8)
        elif s < 256:
            self.code(0x190 + s - 144, 9)
        elif s < 280:
            self.code(s - 256, 7)
        else:
            self.code(0xC0 + s - 280, 8)

    def literals(self, data):
        for b in data:
            self.symbol(b)
        self.content += data

    def match(self, length, distance):
        if length > 258:
            self.symbol(285)
            self.bits(length - 3, 16)
        else:
            s = max(i for i, b in enumerate(self.LENGTH_BASE) if b <= length)
            self.symbol(257 + s)
            self.bits(length - self.LENGTH_BASE[s], 0 if s < 8 else (s - 4) // 4)
        d = 0
        while d < 31 and self.distance_base(d + 1) <= distance:
            d += 1
        self.code(d, 5)
        self.bits(distance - self.distance_base(d), 0 if d < 4 else d // 2 - 1)
        for _ in range(length):
            self.content.append(self.content[-distance])

    @staticmethod
    def distance_base(d):
        if d < 4:
            return d + 1
        extra = d // 2 - 1
        return (1 << (extra + 1)) + (d & 1) * (1 << extra) + 1

    def stream(self):
        bits = self.bitlist + [0] * (-len(self.bitlist) % 8)
        return bytes(sum(bits[i + k] << k for k in range(8)) for i in range(0, len(bits), 8))


@unittest.skipUnless(have("7zz") and have("unzip"), "7zz or unzip missing")
class Deflate64Archives(TempDirTest):
    def setUp(self):
        super().setUp()
        os.makedirs(self.path("save"))

    def pack(self, archive, src, *options):
        subprocess.run(["7zz", "a", "-tzip", "-mm=Deflate64", "-bso0", "-bsp0", *options,
                        archive, "."], cwd=src, check=True)

    def methods(self, archive):
        with zipfile.ZipFile(archive) as z:
            return {i.filename: i.compress_type for i in z.infolist()}

    def unpacked(self, archive):
        """The files quorvel, 7-Zip and unzip extract, checked equal; quorvel's."""
        name = os.path.splitext(os.path.basename(archive))[0]
        out = quorvel("unpack", self.path("save"), archive)
        self.assertSucceeded(out, self.path("save", name))
        ours = files_under(self.path("save", name))
        for label, cmd in [("7zz", ["7zz", "x", "-bso0", "-bsp0", "-o" + self.path(name + "-7zz"),
                                    archive]),
                           ("unzip", ["unzip", "-qq", archive, "-d", self.path(name + "-unzip")])]:
            subprocess.run(cmd, check=True)
            peers = files_under(self.path(name + f"-{label}"))
            self.assertEqual(sorted(peers), sorted(ours), label)
            for rel, data in ours.items():
                self.assertTrue(peers[rel] == data, f"{rel} differs from {label}'s")
        return ours

    def test_7zip_archives_read_as_the_peers_read_them(self):
        rnd = random.Random(25)
        src = self.mkdir("src")
        block = rnd.randbytes(50_000)
        files = {
            "empty.txt": b"",
            "small.txt": b"hello, hello\n",
            "text.txt": text(rnd, 100_000),
            # Repeats 50,000 bytes back: distance codes 30 and 31.
            "far.bin": block * 5,
            "runs.bin": b"a" * 300_000 + b"b" * 70_000,
            # Random but for a little: still Deflate64, in stored blocks.
            "noise.bin": rnd.randbytes(400_000) + bytes(20_000),
            "folder/inner.txt": text(rnd, 5_000),
        }
        for rel, data in files.items():
            self.write("src", rel, data=data)
        for level in ("-mx=1", "-mx=9"):
            with self.subTest(level):
                archive = self.path(f"seven{level[-1]}.zip")
                self.pack(archive, src, level)
                methods = self.methods(archive)
                for rel in ("text.txt", "far.bin", "runs.bin", "noise.bin", "folder/inner.txt"):
                    self.assertEqual(methods[rel], 9, rel)
                self.assertEqual(self.unpacked(archive), files)

    def test_streamed_entry_with_a_data_descriptor(self):
        data = text(random.Random(3), 50_000)
        source = self.write("in.txt", data=data)
        # Written to a pipe, 7-Zip cannot seek back: sizes and CRC-32 follow the
        # data. Its input is a file: from a pipe, it records a special entry.
        with open(source, "rb") as stdin:
            proc = subprocess.run(["7zz", "a", "-tzip", "-mm=Deflate64", "-siin.txt", "-so",
                                   "x.zip"], stdin=stdin, capture_output=True, check=True)
        archive = self.path("streamed.zip")
        with open(archive, "wb") as f:
            f.write(proc.stdout)
        with zipfile.ZipFile(archive) as z:
            info = z.getinfo("in.txt")
            self.assertEqual((info.compress_type, info.flag_bits & 8), (9, 8))
        self.assertEqual(self.unpacked(archive), {"in.txt": data})

    def test_long_lengths_and_the_whole_window(self):
        w = StreamWriter()
        w.bits(1, 1)
        w.bits(1, 2)
        rnd = random.Random(9)
        w.literals(rnd.randbytes(65_536))
        w.match(65_538, 65_536)
        w.match(65_538, 1)
        w.literals(b"xyz")
        w.match(1_000, 3)
        w.match(259, 49_153)
        w.symbol(256)
        content = bytes(w.content)
        archive = self.path("long.zip")
        with open(archive, "wb") as f:
            f.write(zipbuild.build([zipbuild.Entry("long.bin", content, method=9,
                                                   body=w.stream())]))
        self.assertEqual(self.unpacked(archive), {"long.bin": content})

    def test_many_inputs_as_7zip_reads_them(self):
        rnd = random.Random(2025)
        src = self.mkdir("src")
        files = {}
        for i in range(160):
            kind = i % 8
            size = rnd.choice((1, 2, 3, 100, 4_095, 65_536, 65_537, 70_000, 200_000))
            if kind == 0:
                data = rnd.randbytes(size)
            elif kind == 1:
                data = text(rnd, size // 4 + 1)[:size]
            elif kind == 2:  # a period anywhere up to beyond the window
                period = rnd.choice((1, 2, 3, 7, 258, 4_000, 40_000, 65_535, 65_536, 70_000))
                unit = rnd.randbytes(period)
                data = (unit * (size // period + 2))[:size]
            elif kind == 3:
                data = bytes(size)
            elif kind == 4:  # numbers, as binary data often is
                data = b"".join(struct.pack("<I", rnd.randrange(1000) * 4096)
                                for _ in range(size // 4 + 1))[:size]
            elif kind == 5:  # runs of one byte
                data = b"".join(bytes([rnd.randrange(4)]) * rnd.randrange(1, 600)
                                for _ in range(size // 300 + 1))[:size]
            elif kind == 6:  # old text far back, new text in between
                part = text(rnd, 3_000)
                data = (part + rnd.randbytes(rnd.randrange(1, 60_000)) + part)[:size]
            else:  # noise with repeats
                data = bytearray(rnd.randbytes(size))
                for _ in range(size // 1_000):
                    a, b = rnd.randrange(size), rnd.randrange(size)
                    n = rnd.randrange(3, 300)
                    data[b:b + n] = data[a:a + n]
                data = bytes(data[:size])
            files[f"f{i:03}.bin"] = data
            self.write("src", f"f{i:03}.bin", data=data)
        archive = self.path("many.zip")
        self.pack(archive, src, "-mx=5")
        # 7-Zip stores what does not compress.
        self.assertGreater(sum(m == 9 for m in self.methods(archive).values()), 80)
        self.assertEqual(self.unpacked(archive), files)

    def test_damaged_streams_fail_with_the_documented_errors(self):
        rnd = random.Random(5)
        data = text(rnd, 60_000) + rnd.randbytes(20_000) + bytes(30_000)
        src = self.mkdir("src")
        self.write("src", "d.txt", data=data)
        good = self.path("good.zip")
        self.pack(good, src)
        with zipfile.ZipFile(good) as z:
            info = z.getinfo("d.txt")
        with open(good, "rb") as f:
            archive = bytearray(f.read())
        name_len, extra_len = struct.unpack("<HH", archive[info.header_offset + 26:
                                                           info.header_offset + 30])
        start = info.header_offset + 30 + name_len + extra_len
        stream = bytes(archive[start:start + info.compress_size])
        faults = set()
        for i in range(60):
            if i % 3 == 0:
                # Cut short: the directory records the shorter size.
                cut = rnd.randrange(len(stream))
                bad = zipbuild.build([zipbuild.Entry("d.txt", data, method=9,
                                                     body=stream[:cut])])
            else:
                damaged = bytearray(archive)
                for _ in range(rnd.randrange(1, 4)):
                    damaged[start + rnd.randrange(len(stream))] ^= 1 << rnd.randrange(8)
                bad = bytes(damaged)
            path = self.path(f"bad{i}.zip")
            with open(path, "wb") as f:
                f.write(bad)
            out = quorvel("unpack", self.path("save"), path)
            self.assertFailed(out)
            message = out.err.removeprefix("d.txt: ").rstrip("\n")
            if message.startswith(CORRUPT):
                self.assertLessEqual(int(message[len(CORRUPT):]), len(stream))
                message = CORRUPT + "N"
            self.assertIn(message, {CORRUPT + "N", "unexpected EOF", "zip: checksum error",
                                    "zip: not a valid zip file"}, out)
            if i % 3 == 0:
                self.assertEqual(message, "unexpected EOF", out)
            faults.add(message)
            self.assertEqual(os.listdir(self.path("save")), [])
        self.assertIn(CORRUPT + "N", faults)


if __name__ == "__main__":
    unittest.main()
