"""The command driver seen from outside: arguments, staging folder, outputs,
exit status and SIGINT, against the real binary."""

import os
import signal
import subprocess
import time
import unittest

from support import NOBODY, QUORVEL, TempDirTest, quorvel


class ArgumentsTest(TempDirTest):
    def test_too_few_arguments_create_nothing(self):
        self.mkdir("save")
        for args in ([], ["pack"], ["pack", self.path("save")]):
            with self.subTest(args=args):
                self.assertFailed(quorvel(*args), "작업과 저장 폴더, 원본을 선택하세요")
        self.assertEqual(os.listdir(self.path("save")), [])

    def test_checks_after_the_staging_folder_leave_nothing_behind(self):
        save = self.mkdir("save")
        cases = [
            (["Pack", save, "a"], "알 수 없는 작업입니다"),
            (["zip", save, "a"], "알 수 없는 작업입니다"),
            (["unpack", save, "a.zip", "b.zip"], "ZIP 파일 하나를 선택하세요"),
        ]
        for args, message in cases:
            with self.subTest(args=args):
                self.assertFailed(quorvel(*args), message)
                self.assertEqual(os.listdir(save), [])

    def test_a_missing_save_folder_is_reported_by_stat(self):
        missing = self.path("missing")
        for op in ("pack", "unpack", "other"):
            with self.subTest(op=op):
                self.assertFailed(quorvel(op, missing, "x"),
                                  f"stat {missing}: no such file or directory")
        self.assertFalse(os.path.exists(missing))

    def test_a_save_folder_without_write_permission_is_reported_by_mkdir(self):
        save = self.mkdir("save", mode=0o755)  # owned by root, not writable by nobody
        if os.geteuid() != 0:
            os.chmod(save, 0o555)
        src = self.write("src.txt", data="x", mode=0o644)
        outcome = quorvel("pack", save, src, as_nobody=True)
        self.assertFailed(outcome)
        self.assertRegex(outcome.err, "^mkdir " + save + r"/\.quorvel-[0-9]+: permission denied\n$")
        self.assertEqual(os.listdir(save), [])


def big_sparse_file(path, size):
    with open(path, "wb") as f:
        f.truncate(size)


class InterruptTest(TempDirTest):
    """SIGINT during a long pack: "context canceled", status 1, nothing
    published and no staging folder, however many SIGINTs arrive."""

    def start_pack(self):
        save = self.mkdir("save")
        src = self.path("big")
        big_sparse_file(src, 8 << 30)
        proc = subprocess.Popen([QUORVEL, "pack", save, src],
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        # Wait until the job is under way: its staging folder exists.
        deadline = time.monotonic() + 30
        while not os.listdir(save) and proc.poll() is None and time.monotonic() < deadline:
            time.sleep(0.01)
        time.sleep(0.2)
        return proc, save

    def finish(self, proc, save):
        out, err = proc.communicate(timeout=120)
        self.assertEqual(proc.returncode, 1, err)
        self.assertEqual(out, b"")
        self.assertEqual(err.decode(), "context canceled\n")
        self.assertEqual(os.listdir(save), [])

    def test_one_sigint_cancels_the_job(self):
        proc, save = self.start_pack()
        proc.send_signal(signal.SIGINT)
        self.finish(proc, save)

    def test_further_sigints_during_clean_up_are_absorbed(self):
        proc, save = self.start_pack()
        for _ in range(5):
            if proc.poll() is not None:
                break
            proc.send_signal(signal.SIGINT)
            time.sleep(0.001)
        self.finish(proc, save)

    def test_sigterm_keeps_its_default_action(self):
        proc, save = self.start_pack()
        proc.send_signal(signal.SIGTERM)
        proc.communicate(timeout=60)
        self.assertEqual(proc.returncode, -signal.SIGTERM)
        # Only the hidden staging folder can be left; nothing visible.
        self.assertTrue(all(n.startswith(".quorvel-") for n in os.listdir(save)))


if __name__ == "__main__":
    unittest.main()
