"""Archives written by pack, read by other ZIP tools: each tests the archive
without a warning, shows the Korean names intact, and extracts content
identical to the source."""

import hashlib
import os
import random
import subprocess
import unicodedata
import unittest
import zipfile

from support import TempDirTest, quorvel

UTF8 = dict(os.environ, LC_ALL="C.UTF-8", LANG="C.UTF-8")


def run(*cmd, cwd=None):
    proc = subprocess.run(cmd, cwd=cwd, env=UTF8, capture_output=True, timeout=600)
    return proc.returncode, proc.stdout.decode("utf-8", "replace"), proc.stderr.decode(
        "utf-8", "replace")


def contents(root):
    """{NFC relative path: sha256 or "dir"} of a tree."""
    out = {}
    for dirpath, dirnames, filenames in os.walk(root):
        for name in dirnames:
            rel = os.path.relpath(os.path.join(dirpath, name), root)
            out[unicodedata.normalize("NFC", rel)] = "dir"
        for name in filenames:
            p = os.path.join(dirpath, name)
            with open(p, "rb") as f:
                digest = hashlib.sha256(f.read()).hexdigest()
            out[unicodedata.normalize("NFC", os.path.relpath(p, root))] = digest
    return out


class InteropTest(TempDirTest):
    @classmethod
    def setUpClass(cls):
        for tool in ("unzip", "7zz", "bsdtar"):
            if subprocess.run(["which", tool], capture_output=True).returncode != 0:
                raise unittest.SkipTest(f"{tool} missing: run scripts/deps.sh test")

    def setUp(self):
        super().setUp()
        rng = random.Random(5)
        src = self.mkdir("자료")
        self.write("자료", "문서.txt", data="한글 내용\n" * 100)
        # macOS stores names decomposed; the archive must hold them composed.
        photos = unicodedata.normalize("NFD", "사진")
        self.write("자료", photos, unicodedata.normalize("NFD", "가족.bin"),
                   data=bytes(rng.getrandbits(8) for _ in range(300_000)))
        self.write("자료", photos, "empty", data=b"")
        self.write("자료", "deep", "er", "text.txt",
                   data="".join(f"line {i} of a text\n" for i in range(100_000)))
        self.mkdir("자료", "deep", "empty folder")
        # Content whose kind changes inside a file: each 128 KiB block is
        # coded as it deserves (stored, Huffman codes only, or the full
        # search), and the peers must read the mixture as one stream.
        block = 128 * 1024
        text = "".join(f"line {i} of a text\n" for i in range(40_000)).encode()
        noise = rng.randbytes(3 * block)
        skewed = bytes(rng.randrange(192) for _ in range(2 * block))
        self.write("자료", "mixed", "noise middle.txt", data=text[:300_000] + noise + text)
        self.write("자료", "mixed", "noise head.txt", data=noise[:50_000] + text)
        self.write("자료", "mixed", "repeats.bin", data=noise[:20_000] * 30)
        self.write("자료", "mixed", "skewed.bin", data=skewed + noise + skewed)
        # Every 2 MiB of a file a block starts without the dictionary (a
        # restart point): still one stream to the peers.
        self.write("자료", "mixed", "restart points.txt",
                   data="".join(f"entry {i}: {i * i % 9973}\n" for i in range(400_000)))
        self.write("자료", "a b (read only).txt", data="x", mode=0o444)
        self.write("자료", ".gitignore", data="*.o\n")
        self.expected = contents(self.tmp + "/자료")
        self.expected = {"자료/" + k: v for k, v in self.expected.items()}
        self.expected["자료"] = "dir"
        save = self.mkdir("save")
        outcome = quorvel("pack", save, src)
        self.assertSucceeded(outcome)
        self.archive = outcome.out.rstrip("\n")
        self.names = sorted(k + "/" if v == "dir" else k for k, v in self.expected.items())

    def test_unzip(self):
        code, out, err = run("unzip", "-t", self.archive)
        self.assertEqual((code, err), (0, ""), out)
        self.assertIn("No errors detected", out)
        self.assertNotIn("warning", out.lower())
        code, out, _ = run("unzip", "-Z1", self.archive)
        self.assertEqual(sorted(out.splitlines()), self.names)
        dest = self.mkdir("by-unzip")
        code, out, err = run("unzip", "-q", self.archive, "-d", dest)
        self.assertEqual((code, err), (0, ""), out)
        self.assertEqual(contents(dest), self.expected)

    def test_7zip(self):
        code, out, err = run("7zz", "t", self.archive)
        self.assertEqual((code, err), (0, ""), out)
        self.assertIn("Everything is Ok", out)
        self.assertNotIn("WARNING", out.upper().replace("WARNINGS: 0", ""))
        code, out, _ = run("7zz", "l", "-slt", self.archive)
        # The first Path line names the archive itself.
        listed = [line[len("Path = "):] for line in out.splitlines() if line.startswith("Path = ")]
        self.assertEqual(listed[0], self.archive)
        self.assertEqual(sorted(listed[1:]), sorted(n.rstrip("/") for n in self.names))
        dest = self.mkdir("by-7zz")
        code, out, err = run("7zz", "x", "-y", "-o" + dest, self.archive)
        self.assertEqual((code, err), (0, ""), out)
        self.assertEqual(contents(dest), self.expected)

    def test_bsdtar(self):
        code, out, err = run("bsdtar", "-tf", self.archive)
        self.assertEqual((code, err), (0, ""), out)
        self.assertEqual(sorted(out.splitlines()), self.names)
        dest = self.mkdir("by-bsdtar")
        code, out, err = run("bsdtar", "-xf", self.archive, "-C", dest)
        self.assertEqual((code, err), (0, ""), out)
        self.assertEqual(contents(dest), self.expected)

    def test_python_zipfile(self):
        with zipfile.ZipFile(self.archive) as z:
            self.assertIsNone(z.testzip())
            self.assertEqual(sorted(z.namelist()), self.names)
            dest = self.mkdir("by-zipfile")
            z.extractall(dest)
        self.assertEqual(contents(dest), self.expected)


if __name__ == "__main__":
    unittest.main()
