"""Sixteen runs at once into one save folder: sixteen distinct names, each a
complete result."""

import os
import subprocess
import unittest
import zipfile
from concurrent.futures import ThreadPoolExecutor

from support import QUORVEL, TempDirTest

RUNS = 16


class ConcurrencyTest(TempDirTest):
    def run_all(self, args):
        def one(_):
            return subprocess.run([QUORVEL, *args], capture_output=True, text=True)

        with ThreadPoolExecutor(RUNS) as pool:
            results = list(pool.map(one, range(RUNS)))
        for r in results:
            self.assertEqual((r.returncode, r.stderr), (0, ""), r)
        return sorted(r.stdout for r in results)

    def expected(self, save, name, ext):
        return sorted([os.path.join(save, name + ext) + "\n"] +
                      [os.path.join(save, f"{name} ({i}){ext}") + "\n" for i in range(2, RUNS + 1)])

    def test_sixteen_packs_of_one_source(self):
        save = self.mkdir("save")
        src = self.mkdir("X")
        for i in range(50):
            self.write("X", f"f{i}.txt", data=f"file {i}\n" * 200)
        printed = self.run_all(["pack", save, src])
        self.assertEqual(printed, self.expected(save, "X", ".zip"))
        for line in printed:
            with zipfile.ZipFile(line.strip()) as z:
                self.assertIsNone(z.testzip())
                self.assertEqual(len(z.namelist()), 51)
        self.assertNoStaging(save)

    def test_sixteen_unpacks_of_one_archive(self):
        save = self.mkdir("save")
        archive = self.path("X.zip")
        with zipfile.ZipFile(archive, "w", zipfile.ZIP_DEFLATED) as z:
            for i in range(50):
                z.writestr(f"X/f{i}.txt", f"file {i}\n" * 200)
        printed = self.run_all(["unpack", save, archive])
        self.assertEqual(printed, self.expected(save, "X", ""))
        for line in printed:
            folder = os.path.join(line.strip(), "X")
            self.assertEqual(len(os.listdir(folder)), 50)
            with open(os.path.join(folder, "f7.txt")) as f:
                self.assertEqual(f.read(), "file 7\n" * 200)
        self.assertNoStaging(save)


if __name__ == "__main__":
    unittest.main()
