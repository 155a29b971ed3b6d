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
            deadline = time.monotonic() + 60
            while not os.listdir(save) and proc.poll() is None and time.monotonic() < deadline:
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
        self.interrupt_at_random(lambda save: ["pack", save, self.src], self.check_archive)

    def test_sigint_during_unpack(self):
        self.interrupt_at_random(lambda save: ["unpack", save, self.archive], self.check_folder)

    def test_sigkill_leaves_only_the_hidden_staging_folder(self):
        save = self.mkdir("save")
        complete = {"pack": self.check_archive, "unpack": self.check_folder}
        for op, source in (("pack", self.src), ("unpack", self.archive)):
            for _ in range(5):
                proc = subprocess.Popen([QUORVEL, op, save, source], stdout=subprocess.PIPE,
                                        stderr=subprocess.PIPE)
                time.sleep(self.rng.uniform(0.01, 0.1))
                proc.kill()
                proc.communicate(timeout=60)
                # Killed before the rename: only the hidden staging folder.
                # Killed after it: the whole result, never a part of one.
                for name in os.listdir(save):
                    if not name.startswith(".quorvel-"):
                        complete[op](os.path.join(save, name))
                subprocess.run(f"rm -rf {save}/.quorvel-* {save}/Photos*", shell=True, check=True)

    def check_archive(self, path):
        with zipfile.ZipFile(path) as z:
            self.assertIsNone(z.testzip())
            self.assertEqual(len(z.namelist()), 301)

    def check_folder(self, path):
        self.assertEqual(len(os.listdir(os.path.join(path, "Photos"))), 300)


def catches_sigint(pid):
    """Whether the process has its SIGINT handler in place (Linux)."""
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("SigCgt:"):
                return int(line.split()[1], 16) & (1 << (signal.SIGINT - 1)) != 0
    return False


class PasswordWaitTest(TempDirTest):
    def test_sigint_ends_a_wait_for_the_password(self):
        """A front end that keeps the password pipe's write end open: SIGINT
        still ends the job, whatever it was asked."""
        save = self.mkdir("save")
        src = self.write("a.txt", data="a")
        for args in (["pack", save, src], ["unpack", save, self.path("in.zip")], ["pack", save]):
            with self.subTest(args=args[0:len(args) - 1]):
                r, w = os.pipe()
                try:
                    env = dict(os.environ, QUORVEL_PASSWORD_FD=str(r))
                    proc = subprocess.Popen([QUORVEL, *args], env=env, stdout=subprocess.PIPE,
                                            stderr=subprocess.PIPE, pass_fds=(r,))
                    self.addCleanup(proc.kill)
                    deadline = time.monotonic() + 60
                    while not catches_sigint(proc.pid) and time.monotonic() < deadline:
                        time.sleep(0.001)
                    proc.send_signal(signal.SIGINT)
                    out, err = proc.communicate(timeout=60)
                finally:
                    os.close(r)
                    os.close(w)
                self.assertEqual((proc.returncode, out, err), (1, b"", b"context canceled\n"))
                self.assertEqual(os.listdir(save), [])


if __name__ == "__main__":
    unittest.main()
