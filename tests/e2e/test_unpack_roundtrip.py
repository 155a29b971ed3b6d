"""What pack writes, unpack gives back: the same tree, names in NFC, file
contents byte for byte, modification times to the whole second."""

import os
import unicodedata
import unittest

from support import TempDirTest, quorvel, tree


class RoundTrip(TempDirTest):
    def test_pack_then_unpack(self):
        files = {
            "empty": b"",
            "notes.txt": b"plain text\n" * 1000,
            "bin/blob": bytes(range(256)) * 4096,
            unicodedata.normalize("NFD", "사진/한글 이름.txt"): "내용".encode() * 50,
            "a/b/c/deep.txt": b"deep",
        }
        for i, (rel, data) in enumerate(sorted(files.items())):
            # Fractions of a second are not stored; whole seconds are.
            self.write("src", "Docs", rel, data=data, mtime=1_700_000_000 + 3600 * i + 0.75)
        self.mkdir("src", "Docs", "empty folder")
        os.makedirs(self.path("save"))
        packed = quorvel("pack", self.path("save"), self.path("src", "Docs"))
        self.assertSucceeded(packed, self.path("save", "Docs.zip"))

        out = quorvel("unpack", self.path("save"), self.path("save", "Docs.zip"))
        self.assertSucceeded(out, self.path("save", "Docs"))
        expected = {}
        for rel, (kind, digest, mtime) in tree(self.path("src")).items():
            rel = unicodedata.normalize("NFC", rel)
            expected[rel] = (kind, digest, None if mtime is None else mtime // 10**9 * 10**9)
        self.assertEqual(tree(self.path("save", "Docs")), expected)
        self.assertNoStaging(self.path("save"))


if __name__ == "__main__":
    unittest.main()
