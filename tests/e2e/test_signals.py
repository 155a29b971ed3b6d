"""SIGINT at random moments always ends in "context canceled" with nothing
published, or in a complete published result; SIGKILL leaves at most the
hidden staging folder."""

import os
import random
import signal
import subprocess
import time
import unittest
import zipfile

from support import QUORVEL, TempDirTest

ITERATIONS = 25


class SignalTest(TempDirTest):
    def setUp(self):
        super().setUp()
        self.src = self.mkdir("Photos")
        rng = random.Random(7)
        for i in range(300):
            self.write("Photos", f"img{i:03}.raw", data=rng.randbytes(rng.randrange(1, 64 << 10)))
        self.archive = self.path("Photos.zip")
        with zipfile.ZipFile(self.archive, "w", zipfile.ZIP_DEFLATED) as z:
            for name in sorted(os.listdir(self.src)):
                z.write(os.path.join(self.src, name), "Photos/" + name)
        self.rng = random.Random(11)

    def interrupt_at_random(self, args, check_result):
        save = self.mkdir("save")
        outcomes = {"canceled": 0, "published": 0}
        for _ in range(ITERATIONS):
            proc = subprocess.Popen([QUORVEL, *args(save)], stdout=subprocess.PIPE,
                                    stderr=subprocess.PIPE)
            # A signal before the program has started watching kills it, as
            # it would any program; start the clock once the job is under way.
            while not os.listdir(save) and proc.poll() is None:
                time.sleep(0.001)
            time.sleep(self.rng.uniform(0, 0.15))
            proc.send_signal(signal.SIGINT)
            out, err = proc.communicate(timeout=120)
            if proc.returncode == 0:
                published = out.decode().strip()
                self.assertEqual(err, b"")
                check_result(published)
                subprocess.run(["rm", "-rf", published], check=True)
                outcomes["published"] += 1
            else:
                # Noticed inside one file's extraction, it names that entry.
                self.assertEqual((proc.returncode, out), (1, b""))
                self.assertRegex(err.decode(), r"^(Photos/img[0-9]{3}\.raw: )?context canceled\n$")
                outcomes["canceled"] += 1
            self.assertEqual(os.listdir(save), [])
        self.assertGreater(outcomes["canceled"], 0, outcomes)

    def test_sigint_during_pack(self):
        def check(path):
            with zipfile.ZipFile(path) as z:
                self.assertIsNone(z.testzip())
                self.assertEqual(len(z.namelist()), 301)

        self.interrupt_at_random(lambda save: ["pack", save, self.src], check)

    def test_sigint_during_unpack(self):
        def check(path):
            self.assertEqual(len(os.listdir(os.path.join(path, "Photos"))), 300)

        self.interrupt_at_random(lambda save: ["unpack", save, self.archive], check)

    def test_sigkill_leaves_only_the_hidden_staging_folder(self):
        save = self.mkdir("save")
        for args in (["pack", save, self.src], ["unpack", save, self.archive]):
            proc = subprocess.Popen([QUORVEL, *args], stdout=subprocess.PIPE, stderr=subprocess.PIPE)
            time.sleep(self.rng.uniform(0.01, 0.1))
            proc.kill()
            proc.communicate(timeout=60)
            if proc.returncode == -signal.SIGKILL:
                self.assertTrue(all(n.startswith(".quorvel-") for n in os.listdir(save)),
                                os.listdir(save))
            subprocess.run(f"rm -rf {save}/.quorvel-* {save}/Photos*", shell=True, check=True)


if __name__ == "__main__":
    unittest.main()
