"""Archives written by other ZIP tools unpack to trees identical to their
sources, byte for byte and in modification times."""

import os
import random
import shutil
import subprocess
import time
import unittest
import zipfile

from support import TempDirTest, quorvel, tree

# Peers store times as MS-DOS fields (2-second steps, local time) or as
# whole seconds, so the sources carry even whole-second times, and every peer
# runs in UTC, as quorvel does, so that their MS-DOS fields agree.
os.environ["TZ"] = "UTC"
time.tzset()
PEER_ENV = dict(os.environ, TZ="UTC", LC_ALL="C.UTF-8")


def make_source(root):
    """A tree with nested and empty folders, empty, small, compressible,
    incompressible and non-ASCII files."""
    rnd = random.Random(7)
    files = {
        "tree/empty.txt": b"",
        "tree/small.txt": b"hello\n",
        "tree/text/lorem.txt": b"lorem ipsum dolor sit amet " * 20000,
        "tree/text/deeper/numbers.csv": "\n".join(str(i * i) for i in range(50000)).encode(),
        "tree/bin/random.bin": bytes(rnd.getrandbits(8) for _ in range(300_000)),
        "tree/\ud55c\uae00/\uc0ac\uc9c4.txt": "사진".encode() * 100,
        "tree/caf\u00e9 menu.txt": b"espresso",
    }
    folders = ["tree/emptydir", "tree/text/deeper/deepest"]
    stamp = 1_600_000_000
    for i, (rel, data) in enumerate(sorted(files.items())):
        path = os.path.join(root, rel)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(data)
        t = stamp + 2 * 86400 * i + 2 * i
        os.utime(path, (t, t))
    for rel in folders:
        os.makedirs(os.path.join(root, rel), exist_ok=True)


def have(tool):
    return shutil.which(tool) is not None


class PeerArchives(TempDirTest):
    def setUp(self):
        super().setUp()
        self.src = self.path("src")
        make_source(self.src)
        os.makedirs(self.path("save"))

    def peer(self, *cmd, stdout=None):
        subprocess.run(cmd, cwd=self.src, env=PEER_ENV, check=True, stdout=stdout,
                       stderr=subprocess.PIPE)

    def assertUnpacksToSource(self, archive):
        name = os.path.splitext(os.path.basename(archive))[0]
        out = quorvel("unpack", self.path("save"), archive)
        self.assertSucceeded(out, self.path("save", name))
        self.assertEqual(tree(self.path("save", name)), tree(self.src))
        self.assertNoStaging(self.path("save"))

    def flags(self, archive):
        with zipfile.ZipFile(archive) as z:
            return [(i.filename, i.flag_bits, i.compress_type) for i in z.infolist()]

    @unittest.skipUnless(have("zip"), "zip missing")
    def test_info_zip(self):
        archive = self.path("infozip.zip")
        self.peer("zip", "-qr", archive, "tree")
        self.assertUnpacksToSource(archive)

    @unittest.skipUnless(have("zip"), "zip missing")
    def test_info_zip_streamed_with_data_descriptors(self):
        archive = self.path("streamed.zip")
        # Written to a pipe, zip cannot seek back and puts the sizes and CRC
        # after each file's data.
        proc = subprocess.run(["zip", "-qr", "-", "tree"], cwd=self.src, env=PEER_ENV,
                              check=True, capture_output=True)
        with open(archive, "wb") as f:
            f.write(proc.stdout)
        self.assertTrue(any(bits & 8 for _, bits, _ in self.flags(archive)))
        self.assertUnpacksToSource(archive)

    @unittest.skipUnless(have("zip"), "zip missing")
    def test_info_zip_from_stdin(self):
        # One entry named "-" whose data zip reads from its standard input
        # and streams to a pipe, with a data descriptor.
        data = b"piped data\n" * 1000
        source = self.write("stdin-source", data=data)
        with open(source, "rb") as stdin:
            proc = subprocess.run(["zip", "-q", "-", "-"], stdin=stdin, env=PEER_ENV, check=True,
                                  capture_output=True)
        archive = self.path("stdin.zip")
        with open(archive, "wb") as f:
            f.write(proc.stdout)
        self.assertTrue(any(bits & 8 for _, bits, _ in self.flags(archive)))
        out = quorvel("unpack", self.path("save"), archive)
        self.assertSucceeded(out, self.path("save", "stdin"))
        with open(self.path("save", "stdin", "-"), "rb") as f:
            self.assertEqual(f.read(), data)

        # Fed through a pipe, zip records the pipe's own file type, and the
        # entry is a special one.
        proc = subprocess.run(["zip", "-q", "-", "-"], input=data, env=PEER_ENV, check=True,
                              capture_output=True)
        with open(self.path("fifo.zip"), "wb") as f:
            f.write(proc.stdout)
        self.assertFailed(quorvel("unpack", self.path("save"), self.path("fifo.zip")),
                          "링크 또는 특수 항목을 풀 수 없습니다 (-)")

    @unittest.skipUnless(have("7zz"), "7zz missing")
    def test_7zip_deflate_and_store(self):
        for label, extra in [("deflate", []), ("store", ["-mm=Copy"])]:
            with self.subTest(label):
                archive = self.path(f"7z-{label}.zip")
                self.peer("7zz", "a", "-tzip", "-bso0", "-bsp0", *extra, archive, "tree")
                methods = {m for _, _, m in self.flags(archive)}
                self.assertEqual(methods, {zipfile.ZIP_STORED} if label == "store"
                                 else {zipfile.ZIP_STORED, zipfile.ZIP_DEFLATED})
                self.assertUnpacksToSource(archive)

    @unittest.skipUnless(have("bsdtar"), "bsdtar missing")
    def test_bsdtar(self):
        archive = self.path("bsdtar.zip")
        self.peer("bsdtar", "--format", "zip", "-cf", archive, "tree")
        self.assertUnpacksToSource(archive)

    def test_python_zipfile(self):
        for label, method, zip64 in [("deflated", zipfile.ZIP_DEFLATED, False),
                                     ("stored", zipfile.ZIP_STORED, False),
                                     ("zip64", zipfile.ZIP_DEFLATED, True)]:
            with self.subTest(label):
                archive = self.path(f"py-{label}.zip")
                with zipfile.ZipFile(archive, "w", compression=method) as z:
                    for root, dirs, files in os.walk(self.path("src", "tree")):
                        dirs.sort()
                        rel = os.path.relpath(root, self.src)
                        z.write(root, rel)
                        for name in sorted(files):
                            path = os.path.join(root, name)
                            info = zipfile.ZipInfo.from_file(path, os.path.join(rel, name))
                            info.compress_type = method
                            with open(path, "rb") as src, z.open(info, "w", force_zip64=zip64) as dst:
                                shutil.copyfileobj(src, dst)
                self.assertUnpacksToSource(archive)


if __name__ == "__main__":
    unittest.main()
