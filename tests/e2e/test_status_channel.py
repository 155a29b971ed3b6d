"""The status channel (QUORVEL_STATUS_FD): what a front end reading the pipe
sees, and that the job's own outputs are those of a run without it."""

import fcntl
import io
import json
import os
import random
import signal
import socket
import struct
import subprocess
import time
import unittest
import zipfile

import zipbuild
from support import (QUORVEL, Outcome, StatusReader, TempDirTest, check_status, quorvel,
                     quorvel_with_status, start_with_status)
from zipbuild import Entry

UNUSABLE_FD = "QUORVEL_STATUS_FD는 쓰기용으로 열린 3 이상의 파일 서술자 번호여야 합니다"
SAME_FD = "QUORVEL_PASSWORD_FD와 QUORVEL_STATUS_FD는 서로 다른 파일 서술자여야 합니다"


def write(folder, rel, data=b""):
    p = os.path.join(folder, rel)
    os.makedirs(os.path.dirname(p), exist_ok=True)
    with open(p, "wb") as f:
        f.write(data)


def zip_with(folder, name, fill):
    with zipfile.ZipFile(os.path.join(folder, name), "w") as z:
        fill(z)


def link_entry(z):
    info = zipfile.ZipInfo("link")
    info.external_attr = 0o120777 << 16
    z.writestr(info, "/etc/passwd")


def header_past_end():
    """An archive whose only entry's local header lies past the end of the
    file: cut-off data."""
    buffer = io.BytesIO()
    with zipfile.ZipFile(buffer, "w") as z:
        z.writestr("first.txt", b"hello")
    data = bytearray(buffer.getvalue())
    central = data.index(b"PK\x01\x02")
    struct.pack_into("<I", data, central + 42, len(data) + 100)
    return bytes(data)


# Each case builds its sources in a fresh folder (the run's working folder)
# and gives the arguments, relative to it, and the kind of the failure.
def case_tree(d):
    write(d, "Photos/a.txt", b"a" * 5000)
    write(d, "Photos/sub/b.bin", os.urandom(70000))
    write(d, "Photos/.DS_Store", b"x" * 10)
    return ["pack", "save", "Photos"], None


def case_archive(d):
    zip_with(d, "in.zip", lambda z: (z.writestr("f/a.txt", b"a" * 1000), z.writestr("f/e/", b""),
                                    z.writestr("f/.DS_Store", b"x"), z.writestr("b", b"")))
    return ["unpack", "save", "in.zip"], None


CASES = {
    "pack": (case_tree, None),
    "unpack": (case_archive, None),
    "too few arguments": (lambda d: (["pack", "save"], None), "usage"),
    "unknown operation": (lambda d: (["zip", "save", "x"], None), "usage"),
    "two archives": (lambda d: (["unpack", "save", "a.zip", "b.zip"], None), "usage"),
    "missing save folder": (lambda d: (["pack", "nowhere", "x"], None), "system"),
    "missing source": (lambda d: (["pack", "save", "gone"], None), "system"),
    "bad name": (lambda d: (write(d, "a:b", b"1"), ["pack", "save", "a:b"])[1:] + (None,),
                 "bad-name"),
    "link in a source": (lambda d: (write(d, "t/f"), os.symlink("f", os.path.join(d, "t/l")),
                                    ["pack", "save", "t"])[2:] + (None,), "link-or-special"),
    "names Windows shows as one": (
        lambda d: (write(d, "t/A.txt"), write(d, "t/a.txt"), ["pack", "save", "t"])[2:] + (None,),
        "name-clash"),
    # The kernel's files report no size and then give bytes.
    "file that grew": (lambda d: (["pack", "save", "/proc/self/status"], None),
                       "changed-while-packing"),
    "link entry": (lambda d: (zip_with(d, "l.zip", link_entry),
                              ["unpack", "save", "l.zip"])[1:] + (None,), "link-or-special"),
    "not an archive": (lambda d: (write(d, "n.zip", b"PK\x05\x06" + b"\0" * 10),
                                  ["unpack", "save", "n.zip"])[1:] + (None,), "archive-damaged"),
    "checksum": (lambda d: (write(d, "c.zip", zipbuild.build([Entry("a", b"abc", crc=1)])),
                            ["unpack", "save", "c.zip"])[1:] + (None,), "archive-damaged"),
    "truncated": (lambda d: (zip_with(d, "t.zip", lambda z: z.writestr("a", os.urandom(5000))),
                             os.truncate(os.path.join(d, "t.zip"), 3000),
                             ["unpack", "save", "t.zip"])[2:] + (None,), "archive-damaged"),
    "local header past the end": (lambda d: (write(d, "p.zip", header_past_end()),
                                             ["unpack", "save", "p.zip"])[1:] + (None,),
                                  "archive-damaged"),
    "unknown method": (lambda d: (write(d, "z.zip", zipbuild.build([Entry("a", b"abc", method=97)])),
                                  ["unpack", "save", "z.zip"])[1:] + (None,), "unsupported"),
    "corrupt bzip2": (lambda d: (write(d, "b.zip", zipbuild.build([Entry(
        "a", b"abc", method=12, body=b"BZh91AY&SY" + bytes(40))])),
        ["unpack", "save", "b.zip"])[1:] + (None,), "archive-damaged"),
    "unusable entry name": (lambda d: (write(d, "u.zip", zipbuild.build([Entry("a|b", b"1")])),
                                       ["unpack", "save", "u.zip"])[1:] + (None,), "bad-name"),
}


class StatusChannelTest(TempDirTest):
    def run_case(self, build):
        """Runs one case in a fresh folder, without and then with the
        channel; returns both outcomes and the channel's lines."""
        outcomes = []
        for channel in (False, True):
            d = self.mkdir(f"{len(os.listdir(self.tmp))}")
            os.mkdir(os.path.join(d, "save"))
            args, _ = build(d)
            if channel:
                outcome, lines = quorvel_with_status(*args, cwd=d)
            else:
                outcome, lines = quorvel(*args, cwd=d), None
            self.assertEqual([n for n in os.listdir(os.path.join(d, "save"))
                              if n.startswith(".quorvel-")], [])
            outcomes.append(outcome)
        return outcomes[0], outcomes[1], lines

    def test_every_outcome_is_unchanged_and_told_on_the_channel(self):
        for name, (build, kind) in CASES.items():
            with self.subTest(name):
                plain, watched, lines = self.run_case(build)
                self.assertEqual((watched.status, watched.out, watched.err),
                                 (plain.status, plain.out, plain.err))
                check_status(watched, lines)
                if kind is None:
                    self.assertEqual(watched.status, 0, watched)
                    self.assertEqual(lines[-1], {"event": "done", "path": watched.out[:-1]})
                else:
                    self.assertEqual(watched.status, 1, watched)
                    self.assertEqual(lines[-1], {"event": "failed", "kind": kind,
                                                 "message": watched.err[:-1]})

    def check_totals(self, lines, files):
        """files: {name: size} of what the job wrote, folders with None."""
        start = lines[0]
        self.assertEqual(start["total_entries"], len(files), lines)
        self.assertEqual(start["total_bytes"], sum(s for s in files.values() if s), lines)
        progress = [line for line in lines if line["event"] == "progress"]
        self.assertTrue(progress, lines)
        self.assertEqual((progress[-1]["done_bytes"], progress[-1]["done_entries"]),
                         (start["total_bytes"], start["total_entries"]))
        self.assertIn(progress[-1]["current"], files.keys() | {n.rstrip("/") for n in files})

    def test_a_front_end_sees_start_growing_progress_and_the_published_path(self):
        d = self.tmp
        os.mkdir(self.path("save"))
        case_tree(d)
        write(d, "Photos/사진 이름.txt", b"z" * 3)
        outcome, lines = quorvel_with_status("pack", "save", "Photos", cwd=d)
        self.assertSucceeded(outcome, "save/Photos.zip")
        check_status(outcome, lines)
        self.assertEqual(lines[0]["op"], "pack")
        with zipfile.ZipFile(self.path("save", "Photos.zip")) as z:
            written = {i.filename: None if i.is_dir() else i.file_size for i in z.infolist()}
        self.check_totals(lines, written)

        outcome, lines = quorvel_with_status("unpack", "save", "save/Photos.zip", cwd=d)
        self.assertSucceeded(outcome, "save/Photos")
        check_status(outcome, lines)
        self.assertEqual(lines[0]["op"], "unpack")
        self.check_totals(lines, written)

    def test_pack_warns_of_names_too_long_for_windows(self):
        # "Long/" and two folders: 155 units; then 45 or 46 more. Hangul takes
        # one unit but three bytes, and U+1F600 two units but four bytes: bytes
        # are not what counts.
        folder = "Long/" + "가" * 75 + "/" + "가" * 74
        write(self.tmp, folder + "/" + "a" * 44)                   # 200: no warning
        write(self.tmp, folder + "/" + "b" * 45)                   # 201
        write(self.tmp, folder + "/" + "\U0001F600" * 22 + "c")    # 155 + 1 + 45 = 201
        os.mkdir(self.path("save"))
        outcome, lines = quorvel_with_status("pack", "save", "Long", cwd=self.tmp)
        self.assertSucceeded(outcome, "save/Long.zip")
        check_status(outcome, lines)
        warnings = [line for line in lines if line["event"] == "warning"]
        self.assertEqual(warnings, [
            {"event": "warning", "kind": "long-path", "name": folder + "/" + "b" * 45,
             "length": 201},
            {"event": "warning", "kind": "long-path",
             "name": folder + "/" + "\U0001F600" * 22 + "c", "length": 201},
        ])
        # Nothing else changes: the same archive without the channel.
        quiet = quorvel("pack", "save", "Long", cwd=self.tmp)
        self.assertSucceeded(quiet, "save/Long (2).zip")
        with open(self.path("save", "Long.zip"), "rb") as a, \
                open(self.path("save", "Long (2).zip"), "rb") as b:
            self.assertEqual(a.read(), b.read())

    def test_unpack_totals_leave_out_what_is_not_written(self):
        # Finder metadata and the archive's own "./" are skipped, so they are
        # not in the totals either.
        apple_double = b"\x00\x05\x16\x07\x00\x02\x00\x00" + b"\0" * 16 + b"\x00\x01" + b"\0" * 12
        write(self.tmp, "in.zip", zipbuild.build([
            Entry("./", attrs=zipbuild.FOLDER), Entry("d/"), Entry("d/a", b"12345"),
            Entry("d/._a", apple_double), Entry("d/._b", b"not a header at all, long enough"),
            Entry("d/.DS_Store", b"x")]))
        os.mkdir(self.path("save"))
        outcome, lines = quorvel_with_status("unpack", "save", "in.zip", cwd=self.tmp)
        self.assertSucceeded(outcome)
        self.assertEqual(sorted(os.listdir(self.path("save", "in", "d"))), ["._b", "a"])
        self.check_totals(lines, {"d/": None, "d/a": 5, "d/._b": 32})

    def big_source(self):
        # Incompressible, so compressing it takes a few seconds.
        src = self.mkdir("Big")
        rng = random.Random(5)
        for i in range(4):
            self.write("Big", f"part{i}.bin", data=rng.randbytes(12 << 20))
        self.mkdir("save")
        return src

    def test_a_long_job_reports_progress_several_times(self):
        src = self.big_source()
        began = time.monotonic()
        outcome, lines = quorvel_with_status("pack", self.path("save"), src)
        elapsed = time.monotonic() - began
        self.assertSucceeded(outcome)
        check_status(outcome, lines)
        progress = [line for line in lines if line["event"] == "progress"]
        # One line per 100 ms while the job runs (the reader here keeps up).
        self.assertGreaterEqual(len(progress), min(3, int(elapsed / 0.1) - 2), (elapsed, lines))
        self.assertLessEqual(len(progress), elapsed / 0.1 + 2, (elapsed, lines))
        self.assertGreater(len({line["current"] for line in progress}), 1, lines)

    def test_sigint_ends_in_failed_cancelled(self):
        src = self.big_source()
        proc, r = start_with_status(["pack", self.path("save"), src])
        reader = StatusReader(r)
        reader.start()
        # Under way once the first line (start) is out.
        self.assertTrue(reader.first.wait(60))
        proc.send_signal(signal.SIGINT)
        out, err = proc.communicate(timeout=120)
        reader.join(60)
        lines = reader.parsed()
        self.assertEqual((proc.returncode, out), (1, b""))
        self.assertEqual(lines[-1], {"event": "failed", "kind": "cancelled",
                                     "message": err.decode()[:-1]})
        self.assertRegex(err.decode(), "context canceled\n$")
        self.assertEqual(os.listdir(self.path("save")), [])

    def test_a_reader_that_leaves_or_never_reads_does_not_harm_the_job(self):
        src = self.mkdir("Src")
        for i in range(50):
            self.write("Src", f"f{i}", data=os.urandom(20000))
        plain = quorvel("pack", self.mkdir("plain"), src)
        for how in ("closes at once", "never reads"):
            with self.subTest(how):
                save = self.mkdir(how)
                proc, r = start_with_status(["pack", save, src], reader=how != "closes at once")
                if r is not None:
                    # Fill the pipe through a second, non-blocking open of it,
                    # leaving the job's own end blocking.
                    filler = os.open(f"/proc/self/fd/{r}", os.O_WRONLY | os.O_NONBLOCK)
                    try:
                        while True:
                            os.write(filler, b"x" * 4096)
                    except BlockingIOError:
                        pass
                    os.close(filler)
                out, err = proc.communicate(timeout=120)
                if r is not None:
                    os.close(r)
                proc.stdout, proc.stderr = out, err
                outcome = Outcome(proc)
                self.assertSucceeded(outcome, os.path.join(save, "Src.zip"))
                self.assertEqual(outcome.err, plain.err)
                with zipfile.ZipFile(os.path.join(save, "Src.zip")) as z:
                    self.assertIsNone(z.testzip())
                    self.assertEqual(len(z.namelist()), 51)

    def test_a_non_blocking_descriptor_still_gets_every_line(self):
        """A front end whose end is O_NONBLOCK and whose reader is slow: the
        job waits for room as it would on a blocking end, and leaves the
        flags of the open file it shares as they were."""
        src = self.mkdir("Src")
        for i in range(5):
            self.write("Src", f"f{i}", data=os.urandom(1000))
        save = self.mkdir("save")
        r, w = os.pipe()
        self.addCleanup(os.close, r)
        fcntl.fcntl(w, fcntl.F_SETFL, fcntl.fcntl(w, fcntl.F_GETFL) | os.O_NONBLOCK)
        # Full before the job starts, through a second open of the pipe.
        filler = os.open(f"/proc/self/fd/{r}", os.O_WRONLY | os.O_NONBLOCK)
        filled = 0
        try:
            while True:
                filled += os.write(filler, b"x" * 4096)
        except BlockingIOError:
            pass
        os.close(filler)
        env = dict(os.environ, QUORVEL_STATUS_FD=str(w))
        proc = subprocess.Popen([QUORVEL, "pack", save, src], env=env, stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE, pass_fds=(w,))
        # The job is done and handing its last lines to the channel once
        # stdout has its line; the reader starts a while later, well within
        # the second the job waits for it.
        printed = proc.stdout.readline()
        time.sleep(0.3)
        self.assertEqual(fcntl.fcntl(w, fcntl.F_GETFL) & os.O_NONBLOCK, os.O_NONBLOCK)
        os.close(w)
        got = bytearray()
        while True:
            chunk = os.read(r, 512)
            if not chunk:
                break
            got += chunk
        out, err = proc.communicate(timeout=60)
        self.assertEqual((proc.returncode, printed + out, err),
                         (0, os.path.join(save, "Src.zip").encode() + b"\n", b""))
        lines = [json.loads(line) for line in bytes(got[filled:]).splitlines()]
        self.assertEqual(lines[0]["event"], "start", lines)
        self.assertEqual(lines[-1], {"event": "done", "path": printed.decode()[:-1]})

    def test_the_password_and_the_status_on_one_descriptor_are_refused(self):
        """Read for the password and closed, the status channel's number would
        go to the archive file, and the status lines into the archive."""
        src = self.write("a.txt", data=b"a" * 100)
        save = self.mkdir("save")
        for args in (["pack", save, src], ["unpack", save, self.path("any.zip")]):
            with self.subTest(op=args[0]):
                ours, theirs = socket.socketpair()
                with ours, theirs:
                    # No password bytes: left unread, they would reset the
                    # connection when it closes.
                    theirs.shutdown(socket.SHUT_WR)
                    fd = str(ours.fileno())
                    env = dict(os.environ, QUORVEL_PASSWORD_FD=fd, QUORVEL_STATUS_FD=fd)
                    proc = subprocess.run([QUORVEL, *args], env=env, capture_output=True,
                                          pass_fds=(ours.fileno(),), timeout=60)
                    ours.close()
                    said = b""
                    while chunk := theirs.recv(4096):
                        said += chunk
                outcome = Outcome(proc)
                self.assertFailed(outcome, f"{SAME_FD} ({fd})")
                self.assertEqual(os.listdir(save), [])
                self.assertEqual([json.loads(line) for line in said.splitlines()],
                                 [{"event": "failed", "kind": "usage",
                                   "message": outcome.err[:-1]}])

    def test_an_unusable_descriptor_is_refused_before_anything_is_made(self):
        r, w = os.pipe()
        self.addCleanup(os.close, r)
        self.addCleanup(os.close, w)
        closed = os.dup(w)
        os.close(closed)
        save = self.mkdir("save")
        src = self.write("a.txt", data=b"a")
        for value in ["", "x", "2", "1", "-4", "4.0", str(closed), str(r)]:
            with self.subTest(value=value):
                env = dict(os.environ, QUORVEL_STATUS_FD=value)
                proc = subprocess.run([QUORVEL, "pack", save, src], env=env, capture_output=True,
                                      pass_fds=(r, w), timeout=60)
                self.assertFailed(Outcome(proc), f'{UNUSABLE_FD} ("{value}")')
                self.assertEqual(os.listdir(save), [])
        # Checked before the arguments, too.
        proc = subprocess.run([QUORVEL], env=dict(os.environ, QUORVEL_STATUS_FD="x"),
                              capture_output=True, timeout=60)
        self.assertFailed(Outcome(proc), f'{UNUSABLE_FD} ("x")')


if __name__ == "__main__":
    unittest.main()
