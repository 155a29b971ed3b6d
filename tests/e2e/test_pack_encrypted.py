"""Password-protected archives made by pack: the peer tools open each scheme
with the right password, byte for byte, and fail with a wrong one; so does
unpack; every wrong setting stops the job before anything is made."""

import os
import random
import shutil
import signal
import struct
import subprocess
import time
import unittest
import zipfile
import zlib

from support import (QUORVEL, TempDirTest, files_under, quorvel, quorvel_with_status,
                     start_with_status, StatusReader)

PEER_ENV = dict(os.environ, TZ="UTC", LC_ALL="C.UTF-8")
PASSWORD = "p@ss 암호 word".encode()
WRONG = "암호가 맞지 않습니다 ({})"
SCHEMES = ("zipcrypto", "aes256")


def have(tool):
    return shutil.which(tool) is not None


def encrypting(scheme, **more):
    env = dict(os.environ, QUORVEL_ENCRYPTION=scheme)
    env.pop("QUORVEL_PASSWORD_ENCODING", None)
    env.update(more)
    return env


def peer_commands(scheme, archive, password, into):
    """Each peer that reads `scheme`, as (label, command or callable)."""
    peers = []
    if have("7zz"):
        peers.append(("7zz", ["7zz", "x", "-y", "-bso0", "-bsp0", b"-p" + password,
                              "-o" + into, archive]))
    if have("bsdtar"):
        peers.append(("bsdtar", ["bsdtar", "--passphrase", password, "-xf", archive, "-C", into]))
    if scheme == "zipcrypto":
        if have("unzip"):
            peers.append(("unzip", ["unzip", "-qq", "-o", "-P", password, archive, "-d", into]))

        def python(archive=archive, into=into, password=password):
            with zipfile.ZipFile(archive) as z:
                z.extractall(into, pwd=password)

        peers.append(("python", python))
    return peers


def run_peer(command):
    """True when the peer extracted without complaint."""
    if callable(command):
        try:
            command()
            return True
        # A wrong password passes the traditional header's one check byte 1
        # time in 256: the data then fails to inflate or its CRC-32.
        except (RuntimeError, zipfile.BadZipFile, zlib.error):
            return False
    proc = subprocess.run(command, env=PEER_ENV, capture_output=True, timeout=600)
    return proc.returncode == 0


def data_starts(archive):
    """Where each file entry's data starts, from its local header."""
    starts = []
    with zipfile.ZipFile(archive) as z, open(archive, "rb") as f:
        for info in z.infolist():
            if info.is_dir():
                continue
            f.seek(info.header_offset)
            local = f.read(30)
            name_len, extra_len = struct.unpack("<HH", local[26:30])
            starts.append((info, info.header_offset + 30 + name_len + extra_len))
    return starts


class PackEncrypted(TempDirTest):
    def setUp(self):
        super().setUp()
        self.src = self.mkdir("src")
        rng = random.Random(5)
        text = b"".join(b"line %d of the report, total %d\n" % (i, i * 7) for i in range(60_000))
        files = {
            "empty": b"",
            "one": b"1",
            "fifteen": rng.randbytes(15),
            "sixteen": rng.randbytes(16),
            "seventeen": rng.randbytes(17),
            "blocks.txt": text,  # several of the writer's blocks
            "noise.bin": os.urandom(700_000),  # incompressible
            "급여/명세서 2026.txt": "급여명세서\n".encode() * 300,
        }
        for rel, data in files.items():
            self.write("src", rel, data=data, mtime=1_700_000_000)
        os.makedirs(self.path("src", "빈 폴더"))
        self.expected = files_under(self.src)

    def pack(self, scheme, password=PASSWORD, src=None, **env):
        save = self.mkdir("save-" + scheme)
        outcome = quorvel("pack", save, src or self.src, env=encrypting(scheme, **env),
                          password=password)
        self.assertSucceeded(outcome)
        return outcome.out[:-1]

    def extracted(self, folder):
        found = files_under(folder)
        return {os.path.relpath(k, "src"): v for k, v in found.items()}

    def test_peers_open_each_scheme_and_refuse_a_wrong_password(self):
        for scheme in SCHEMES:
            archive = self.pack(scheme)
            with zipfile.ZipFile(archive) as z:
                for info in z.infolist():
                    # Only files hold data to encrypt; names, sizes and times stay readable.
                    self.assertEqual(bool(info.flag_bits & 1), not info.is_dir(), info)
                    if not info.is_dir():
                        self.assertEqual(info.file_size, len(self.expected[
                            os.path.relpath(info.filename, "src")]))
            peers = peer_commands(scheme, archive, PASSWORD, self.path("x"))
            self.assertGreaterEqual(len(peers), 2 if scheme == "aes256" else 4, peers)
            for label, _ in peers:
                with self.subTest(scheme=scheme, peer=label):
                    into = self.path("x-" + scheme + "-" + label)
                    os.makedirs(into)
                    command = dict(peer_commands(scheme, archive, PASSWORD, into))[label]
                    self.assertTrue(run_peer(command), label)
                    self.assertEqual(self.extracted(into), self.expected)
                    self.assertTrue(os.path.isdir(os.path.join(into, "src", "빈 폴더")))
                    wrong_into = self.path("w-" + scheme + "-" + label)
                    os.makedirs(wrong_into)
                    command = dict(peer_commands(scheme, archive, b"p@ss", wrong_into))[label]
                    self.assertFalse(run_peer(command), label)

    def test_unpack_opens_them_and_names_the_entry_a_wrong_password_fails(self):
        for scheme in SCHEMES:
            archive = self.pack(scheme)
            save = self.mkdir("u-" + scheme)
            outcome = quorvel("unpack", save, archive, password=PASSWORD)
            self.assertSucceeded(outcome)
            self.assertEqual(files_under(os.path.join(outcome.out[:-1], "src")), self.expected)
            for f in self.expected:
                st = os.stat(os.path.join(outcome.out[:-1], "src", f))
                self.assertEqual(int(st.st_mtime), 1_700_000_000, f)
            wrong = self.mkdir("w-" + scheme)
            with zipfile.ZipFile(archive) as z:
                first = next(i.filename for i in z.infolist() if not i.is_dir())
            outcome = quorvel("unpack", wrong, archive, password=b"p@ss")
            if scheme == "zipcrypto" and outcome.err.startswith(first + ": "):
                # The header's one check byte let the wrong key through (1
                # time in 256): the data itself then fails.
                self.assertFailed(outcome)
            else:
                self.assertFailed(outcome, WRONG.format(first))
            self.assertEqual(os.listdir(wrong), [])

    def test_a_korean_password_in_cp949_opens_with_those_bytes_only(self):
        password = "비밀번호123"
        cp949 = password.encode("cp949")
        for scheme in SCHEMES:
            archive = self.pack(scheme, password=password.encode(),
                                QUORVEL_PASSWORD_ENCODING="cp949")
            for label, command in peer_commands(scheme, archive, cp949, self.path("c-" + scheme)):
                if label == "7zz":
                    continue  # it turns its argument into the bytes it chooses itself
                with self.subTest(scheme=scheme, peer=label):
                    into = self.path("c-" + scheme + "-" + label)
                    os.makedirs(into)
                    command = dict(peer_commands(scheme, archive, cp949, into))[label]
                    self.assertTrue(run_peer(command), label)
                    self.assertEqual(self.extracted(into), self.expected)
                    into = self.path("u8-" + scheme + "-" + label)
                    os.makedirs(into)
                    command = dict(peer_commands(scheme, archive, password.encode(), into))[label]
                    self.assertFalse(run_peer(command), label)
            # unpack opens it with the CP949 bytes, and given the text, as a
            # front end hands it over, it tries them after the UTF-8 bytes.
            for label, given in (("cp949", cp949), ("text", password.encode())):
                save = self.mkdir("uk-" + scheme + "-" + label)
                outcome = quorvel("unpack", save, archive, password=given)
                self.assertSucceeded(outcome)
                self.assertEqual(files_under(os.path.join(outcome.out[:-1], "src")),
                                 self.expected)

    def test_no_salt_or_header_repeats_between_entries_or_runs(self):
        src = self.mkdir("same")
        for i in range(40):
            self.write("same", f"f{i:02}", data=b"identical content", mtime=1_700_000_000)
        for scheme in SCHEMES:
            size = 16 if scheme == "aes256" else 12
            seen = set()
            for run in range(2):
                archive = self.pack(scheme, src=src)
                for info, start in data_starts(archive):
                    with open(archive, "rb") as f:
                        f.seek(start)
                        first = f.read(size)
                    self.assertNotIn(first, seen, (scheme, run, info.filename))
                    seen.add(first)
                os.remove(archive)
            self.assertEqual(len(seen), 80)

    def test_status_start_names_the_scheme(self):
        for scheme in SCHEMES:
            save = self.mkdir("s-" + scheme)
            outcome, lines = quorvel_with_status("pack", save, self.src, env=encrypting(scheme),
                                                 password=PASSWORD)
            self.assertSucceeded(outcome)
            self.assertEqual(lines[0]["event"], "start")
            self.assertEqual(lines[0]["encryption"], scheme)
        save = self.mkdir("s-none")
        outcome, lines = quorvel_with_status("pack", save, self.src)
        self.assertSucceeded(outcome)
        self.assertNotIn("encryption", lines[0])

    def test_every_wrong_setting_stops_before_anything_is_made(self):
        cases = [
            # (QUORVEL_ENCRYPTION, QUORVEL_PASSWORD_ENCODING, password, message, kind)
            ("aes-256", None, PASSWORD, '알 수 없는 암호화 방식입니다 ("aes-256")'),
            ("ZipCrypto", None, PASSWORD, '알 수 없는 암호화 방식입니다 ("ZipCrypto")'),
            (None, None, PASSWORD, "암호를 쓰려면 암호화 방식을 선택하세요"),
            ("aes256", None, None, "암호화하려면 암호를 입력하세요"),
            ("zipcrypto", None, b"", "암호화하려면 암호를 입력하세요"),
            ("aes256", "euc-kr", PASSWORD, '알 수 없는 암호 인코딩입니다 ("euc-kr")'),
            ("aes256", "cp437", "암호".encode(), "선택한 인코딩으로 쓸 수 없는 암호입니다 (cp437)"),
            ("zipcrypto", "cp932", "암호".encode(),
             "선택한 인코딩으로 쓸 수 없는 암호입니다 (cp932)"),
            ("aes256", "cp949", b"\xff\xfe", "선택한 인코딩으로 쓸 수 없는 암호입니다 (cp949)"),
        ]
        for scheme, encoding, password, message in cases:
            with self.subTest(scheme=scheme, encoding=encoding, password=password):
                env = dict(os.environ)
                env.pop("QUORVEL_ENCRYPTION", None)
                env.pop("QUORVEL_PASSWORD_ENCODING", None)
                if scheme is not None:
                    env["QUORVEL_ENCRYPTION"] = scheme
                if encoding is not None:
                    env["QUORVEL_PASSWORD_ENCODING"] = encoding
                save = self.mkdir("bad")
                outcome = quorvel("pack", save, self.src, env=env, password=password)
                self.assertFailed(outcome, message)
                self.assertEqual(os.listdir(save), [])
                outcome, lines = quorvel_with_status("pack", save, self.src, env=env,
                                                     password=password)
                self.assertFailed(outcome, message)
                self.assertEqual(lines, [{"event": "failed", "kind": "usage",
                                          "message": message}])
                self.assertEqual(os.listdir(save), [])
                shutil.rmtree(save)

    def test_without_a_scheme_nothing_changes(self):
        # An encoding alone, or empty variables, change no byte of the archive.
        plain = self.mkdir("plain")
        archive = quorvel("pack", plain, self.src).out[:-1]
        with open(archive, "rb") as f:
            expected = f.read()
        for extra in ({"QUORVEL_PASSWORD_ENCODING": "cp949"},
                      {"QUORVEL_ENCRYPTION": "", "QUORVEL_PASSWORD_ENCODING": ""}):
            save = self.mkdir("again")
            outcome = quorvel("pack", save, self.src, env=dict(os.environ, **extra))
            self.assertSucceeded(outcome)
            with open(outcome.out[:-1], "rb") as f:
                self.assertEqual(f.read(), expected, extra)
            shutil.rmtree(save)
        # An empty password counts as none.
        save = self.mkdir("empty")
        outcome = quorvel("pack", save, self.src, password=b"")
        self.assertSucceeded(outcome)
        with open(outcome.out[:-1], "rb") as f:
            self.assertEqual(f.read(), expected)

    def test_random_trees_passwords_and_schemes_come_back(self):
        rng = random.Random(int.from_bytes(os.urandom(4), "little"))
        seed_note = rng.random()
        for round_ in range(12):
            src = self.mkdir(f"r{round_}", "tree")
            expected = {}
            for i in range(rng.randrange(1, 25)):
                depth = rng.randrange(0, 3)
                parts = [f"d{rng.randrange(3)}" for _ in range(depth)] + [f"f{i}"]
                rel = "/".join(parts)
                kind = rng.randrange(3)
                size = rng.choice([0, 1, 15, 16, 17, rng.randrange(1, 300_000)])
                if kind == 0:
                    data = rng.randbytes(size)
                elif kind == 1:
                    data = (b"abc" * (size // 3 + 1))[:size]
                else:
                    data = bytes(rng.choice(b"ab\n") for _ in range(size))
                self.write(f"r{round_}", "tree", rel, data=data)
                expected[rel] = data
            # Any bytes but those that would leave nothing to key with.
            password = bytes(rng.randrange(256) for _ in range(rng.randrange(1, 80)))
            scheme = rng.choice(SCHEMES)
            with self.subTest(round=round_, scheme=scheme, password=password, note=seed_note):
                save = self.mkdir(f"r{round_}", "save")
                outcome = quorvel("pack", save, src, env=encrypting(scheme), password=password)
                self.assertSucceeded(outcome)
                out = self.mkdir(f"r{round_}", "out")
                unpacked = quorvel("unpack", out, outcome.out[:-1], password=password)
                self.assertSucceeded(unpacked)
                self.assertEqual(files_under(os.path.join(unpacked.out[:-1], "tree")), expected)


class ManySmallFiles(TempDirTest):
    """A tree of 5,000 small files: every peer opens it whole, and a SIGINT
    while the workers derive keys ends the job soon."""

    def setUp(self):
        super().setUp()
        self.src = self.mkdir("many")
        self.expected = {}
        for i in range(5000):
            rel = f"d{i // 500}/파일 {i:04}.txt"
            data = b"entry %d\n" % i * (i % 7)
            self.write("many", rel, data=data)
            self.expected[rel] = data

    def test_peers_open_every_file(self):
        for scheme in SCHEMES:
            save = self.mkdir("save-" + scheme)
            outcome = quorvel("pack", save, self.src, env=encrypting(scheme), password=PASSWORD)
            self.assertSucceeded(outcome)
            archive = outcome.out[:-1]
            for label, _ in peer_commands(scheme, archive, PASSWORD, ""):
                if label == "unzip" or (label == "python" and scheme != "zipcrypto"):
                    continue  # the traditional cipher is read by 7zz, bsdtar and python here
                with self.subTest(scheme=scheme, peer=label):
                    into = self.path("x-" + scheme + "-" + label)
                    os.makedirs(into)
                    command = dict(peer_commands(scheme, archive, PASSWORD, into))[label]
                    self.assertTrue(run_peer(command), label)
                    self.assertEqual(files_under(os.path.join(into, "many")), self.expected)
                    shutil.rmtree(into)
            out = self.mkdir("u-" + scheme)
            unpacked = quorvel("unpack", out, archive, password=PASSWORD)
            self.assertSucceeded(unpacked)
            self.assertEqual(files_under(os.path.join(unpacked.out[:-1], "many")), self.expected)

    def test_sigint_during_key_derivation_ends_the_job(self):
        save = self.mkdir("save")
        # On one core the keys of 5,000 entries take over a second, so the
        # signal comes while they are being derived, on any machine.
        allowed = os.sched_getaffinity(0)
        os.sched_setaffinity(0, {min(allowed)})
        try:
            proc, r = start_with_status(["pack", save, self.src], env=encrypting("aes256"),
                                        password=PASSWORD)
        finally:
            os.sched_setaffinity(0, allowed)
        reader = StatusReader(r)
        reader.start()
        # Once the start line is out the entries are being keyed.
        self.assertTrue(reader.first.wait(60))
        time.sleep(0.2)
        proc.send_signal(signal.SIGINT)
        sent = time.monotonic()
        out, err = proc.communicate(timeout=60)
        # A bound, not a measure: keys of the entries in flight are derived in
        # milliseconds each, so the job ends long before this.
        self.assertLess(time.monotonic() - sent, 5)
        reader.join(timeout=10)
        self.assertEqual((proc.returncode, out, err.decode()), (1, b"", "context canceled\n"))
        self.assertEqual(os.listdir(save), [])
        self.assertEqual(reader.parsed()[-1]["kind"], "cancelled")


if __name__ == "__main__":
    unittest.main()
