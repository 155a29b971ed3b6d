"""Password-protected archives written by other ZIP tools: the right
password gives exactly their content; none, a wrong one or tampered data
gives its message and leaves nothing behind."""

import os
import shutil
import struct
import subprocess
import unittest
import zipfile

import zipbuild
from support import TempDirTest, files_under, quorvel, tree

PEER_ENV = dict(os.environ, TZ="UTC", LC_ALL="C.UTF-8")
PASSWORD = b"s3cret pass"

REQUIRED = "암호를 입력해야 풀 수 있습니다 ({})"
WRONG = "암호가 맞지 않습니다 ({})"
UNSUPPORTED = "지원하지 않는 암호화 방식입니다 ({})"
UNREADABLE = "암호를 읽을 수 없습니다 ({})"


def have(tool):
    return shutil.which(tool) is not None


def make_source(root):
    """Compressible text, incompressible bytes, an empty file, nested and
    empty folders, and a Korean name."""
    files = {
        "docs/lorem.txt": b"lorem ipsum dolor sit amet " * 4000,
        "docs/deeper/random.bin": os.urandom(100_000),
        "docs/empty.txt": b"",
        "docs/\uae09\uc5ec\uba85\uc138\uc11c.txt": "급여명세서\n".encode() * 50,
    }
    for rel, data in files.items():
        path = os.path.join(root, rel)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(data)
        os.utime(path, (1_600_000_000, 1_600_000_000))
    os.makedirs(os.path.join(root, "docs/emptydir"))


# Each peer's command for an encrypted archive of "docs", the encryption it
# should have used, and the tool it needs.
PEERS = [
    ("7zz-zipcrypto", "7zz", ["7zz", "a", "-tzip", "-bso0", "-bsp0", "-pPW", "ARCHIVE", "docs"],
     "zipcrypto"),
    ("7zz-zipcrypto-stored", "7zz",
     ["7zz", "a", "-tzip", "-bso0", "-bsp0", "-mx0", "-pPW", "ARCHIVE", "docs"], "zipcrypto"),
    ("7zz-aes128", "7zz",
     ["7zz", "a", "-tzip", "-bso0", "-bsp0", "-mem=AES128", "-pPW", "ARCHIVE", "docs"], "aes"),
    ("7zz-aes192", "7zz",
     ["7zz", "a", "-tzip", "-bso0", "-bsp0", "-mem=AES192", "-pPW", "ARCHIVE", "docs"], "aes"),
    ("7zz-aes256-stored", "7zz",
     ["7zz", "a", "-tzip", "-bso0", "-bsp0", "-mx0", "-mem=AES256", "-pPW", "ARCHIVE", "docs"],
     "aes"),
    # Deflate64 inside AES: the real method sits in the AES extra field.
    ("7zz-aes256-deflate64", "7zz",
     ["7zz", "a", "-tzip", "-bso0", "-bsp0", "-mm=Deflate64", "-mem=AES256", "-pPW", "ARCHIVE",
      "docs"], "aes"),
    ("zip-P", "zip", ["zip", "-qr", "-P", "PW", "ARCHIVE", "docs"], "zipcrypto"),
    ("bsdtar-traditional", "bsdtar",
     ["bsdtar", "--format", "zip", "--options", "zip:encryption=traditional", "--passphrase",
      "PW", "-cf", "ARCHIVE", "docs"], "zipcrypto"),
    ("bsdtar-aes128", "bsdtar",
     ["bsdtar", "--format", "zip", "--options", "zip:encryption=aes128", "--passphrase", "PW",
      "-cf", "ARCHIVE", "docs"], "aes"),
    ("bsdtar-aes256", "bsdtar",
     ["bsdtar", "--format", "zip", "--options", "zip:encryption=aes256", "--passphrase", "PW",
      "-cf", "ARCHIVE", "docs"], "aes"),
]


def aes_method(extra):
    """The real method in an AES extra field (0x9901), or None."""
    at = 0
    while at + 4 <= len(extra):
        tag, size = struct.unpack_from("<HH", extra, at)
        if tag == 0x9901 and size >= 7:
            return struct.unpack_from("<H", extra, at + 4 + 5)[0]
        at += 4 + size
    return None


class EncryptedArchives(TempDirTest):
    def setUp(self):
        super().setUp()
        self.src = self.path("src")
        make_source(self.src)
        self.save = self.mkdir("save")

    def peer_archive(self, label, command):
        archive = self.path(label + ".zip")
        cmd = [archive if a == "ARCHIVE" else PASSWORD.decode() if a == "PW" else a
               for a in command]
        cmd = [a.replace("-pPW", "-p" + PASSWORD.decode()) for a in cmd]
        subprocess.run(cmd, cwd=self.src, env=PEER_ENV, check=True, capture_output=True)
        return archive

    def assertNothingLeft(self):
        self.assertEqual(os.listdir(self.save), [])

    def first_encrypted_file(self, archive):
        """The name of the first encrypted file, as the program reads it."""
        with zipfile.ZipFile(archive) as z:
            info = next(i for i in z.infolist() if i.flag_bits & 1 and not i.is_dir())
        # zipfile reads names without the UTF-8 flag as code page 437; these
        # peers wrote UTF-8 there, and the program reads it as such.
        return info.filename if info.flag_bits & 0x800 else \
            info.filename.encode("cp437").decode("utf-8")

    def test_peer_archives(self):
        for label, tool, command, kind in PEERS:
            if not have(tool):
                continue
            with self.subTest(label):
                archive = self.peer_archive(label, command)
                with zipfile.ZipFile(archive) as z:
                    encrypted = [i for i in z.infolist() if i.flag_bits & 1]
                self.assertTrue(encrypted)
                self.assertEqual({i.compress_type == 99 for i in encrypted}, {kind == "aes"})
                if "deflate64" in label:
                    self.assertIn(9, {aes_method(i.extra) for i in encrypted})
                first = self.first_encrypted_file(archive)

                out = quorvel("unpack", self.save, archive)
                self.assertFailed(out, REQUIRED.format(first))
                self.assertNothingLeft()
                out = quorvel("unpack", self.save, archive, password=b"not it")
                if kind == "zipcrypto" and out.err.startswith(first + ": "):
                    # The cipher's one check byte lets 1 wrong password in 256
                    # through (the header is random); the data then fails.
                    self.assertFailed(out)
                else:
                    self.assertFailed(out, WRONG.format(first))
                self.assertNothingLeft()

                out = quorvel("unpack", self.save, archive, password=PASSWORD)
                result = os.path.join(self.save, label)
                self.assertSucceeded(out, result)
                got = {k: v[:2] for k, v in tree(result).items()}
                want = {k: v[:2] for k, v in tree(self.src).items()}
                self.assertEqual(got, want)
                shutil.rmtree(result)

    def tampered(self, archive, info, at):
        """A copy of archive with one byte of info's data flipped, `at`
        bytes after the start of its data."""
        with open(archive, "rb") as f:
            data = bytearray(f.read())
        name_len, extra_len = int.from_bytes(data[info.header_offset + 26:][:2], "little"), \
            int.from_bytes(data[info.header_offset + 28:][:2], "little")
        start = info.header_offset + 30 + name_len + extra_len
        self.assertLess(at, info.compress_size)
        data[start + at] ^= 0x01
        out = self.path("tampered-" + os.path.basename(archive))
        with open(out, "wb") as f:
            f.write(data)
        return out

    def test_tampered_data_fails_its_check(self):
        # AES: one flipped byte in the data (AE-2 from 7zz has no CRC, so only
        # the authentication code can catch it), in the salt (another key,
        # another verifier or a failed code) and in the code itself.
        # The traditional cipher: one flipped byte of data fails the CRC.
        cases = [("7zz-aes256-stored", "random.bin", 16 + 2 + 5000, "zip: checksum error"),
                 ("7zz-aes128", "lorem.txt", 8 + 2 + 20, "zip: checksum error"),
                 ("bsdtar-aes256", "random.bin", 16 + 2 + 777, "zip: checksum error"),
                 ("7zz-zipcrypto-stored", "random.bin", 12 + 4000, "zip: checksum error")]
        for label, file, at, message in cases:
            tool, command = next((t, c) for lab, t, c, _ in PEERS if lab == label)
            if not have(tool):
                continue
            with self.subTest(label):
                archive = self.peer_archive(label, command)
                with zipfile.ZipFile(archive) as z:
                    info = next(i for i in z.infolist() if i.filename.endswith(file))
                bad = self.tampered(archive, info, at)
                out = quorvel("unpack", self.save, bad, password=PASSWORD)
                self.assertFailed(out, f"{info.filename}: {message}")
                self.assertNothingLeft()
        # The last byte of an AES entry is its authentication code's.
        if have("7zz"):
            archive = self.peer_archive("code", PEERS[4][2])
            with zipfile.ZipFile(archive) as z:
                info = next(i for i in z.infolist() if i.filename.endswith("lorem.txt"))
            bad = self.tampered(archive, info, info.compress_size - 1)
            out = quorvel("unpack", self.save, bad, password=PASSWORD)
            self.assertFailed(out, f"{info.filename}: zip: checksum error")
            self.assertNothingLeft()

    @unittest.skipUnless(have("zip"), "zip missing")
    def test_mixed_plain_and_encrypted(self):
        archive = self.path("mixed.zip")
        run = lambda *cmd: subprocess.run(cmd, cwd=self.src, env=PEER_ENV, check=True,
                                          capture_output=True)
        run("zip", "-qr", archive, "docs/deeper", "docs/emptydir")
        run("zip", "-q", "-P", PASSWORD.decode(), archive, "docs/lorem.txt", "docs/empty.txt")
        with zipfile.ZipFile(archive) as z:
            flags = {i.filename: i.flag_bits & 1 for i in z.infolist()}
        self.assertEqual(flags["docs/deeper/random.bin"], 0)
        self.assertEqual(flags["docs/lorem.txt"], 1)

        self.assertFailed(quorvel("unpack", self.save, archive), REQUIRED.format("docs/lorem.txt"))
        self.assertNothingLeft()
        out = quorvel("unpack", self.save, archive, password=PASSWORD)
        self.assertSucceeded(out, os.path.join(self.save, "mixed"))
        for rel in ["docs/deeper/random.bin", "docs/lorem.txt", "docs/empty.txt"]:
            with open(os.path.join(self.src, rel), "rb") as want, \
                    open(os.path.join(self.save, "mixed", rel), "rb") as got:
                self.assertEqual(got.read(), want.read())

    def test_finder_metadata_skipped_by_name_needs_no_password(self):
        """7-Zip encrypts .DS_Store files too; unpack never reads them, so they
        must not ask for a password, nor be the file a request names."""
        run = lambda *cmd: subprocess.run(cmd, cwd=self.src, env=PEER_ENV, check=True,
                                          capture_output=True)
        with open(os.path.join(self.src, "docs/.DS_Store"), "wb") as f:
            f.write(b"\0\0\0\1Bud1" + b"\0" * 100)
        tools = [("zip", lambda a, files, pw: run("zip", "-q", *(["-P", pw] if pw else []), a,
                                                  *files))]
        tools.append(("7zz", lambda a, files, pw: run("7zz", "a", "-tzip", "-bso0", "-bsp0",
                                                      *(["-p" + pw] if pw else []), a, *files)))
        for tool, add in tools:
            if not have(tool):
                continue
            with self.subTest(tool):
                only = self.path(f"only-{tool}.zip")
                add(only, ["docs/lorem.txt"], None)
                add(only, ["docs/.DS_Store"], PASSWORD.decode())
                with zipfile.ZipFile(only) as z:
                    self.assertEqual({i.filename: i.flag_bits & 1 for i in z.infolist()},
                                     {"docs/lorem.txt": 0, "docs/.DS_Store": 1})
                out = quorvel("unpack", self.save, only)
                self.assertSucceeded(out, os.path.join(self.save, f"only-{tool}"))
                with open(os.path.join(self.src, "docs/lorem.txt"), "rb") as f:
                    self.assertEqual(files_under(out.out[:-1]), {"docs/lorem.txt": f.read()})
                shutil.rmtree(out.out[:-1])
                # Encrypted before a file that is: the request names the file.
                both = self.path(f"both-{tool}.zip")
                add(both, ["docs/.DS_Store", "docs/empty.txt"], PASSWORD.decode())
                out = quorvel("unpack", self.save, both)
                self.assertFailed(out, REQUIRED.format("docs/empty.txt"))
                self.assertNothingLeft()

    def test_plain_archive_ignores_a_password(self):
        archive = self.path("plain.zip")
        with open(archive, "wb") as f:
            f.write(zipbuild.build([zipbuild.Entry("a.txt", b"plain")]))
        out = quorvel("unpack", self.save, archive, password=PASSWORD)
        self.assertSucceeded(out, os.path.join(self.save, "plain"))

    def test_code_page_passwords(self):
        # Windows tools of the past encoded the password in the system code
        # page; the front end gives it in UTF-8. The names say which page
        # when they are not UTF-8; otherwise 949, 932 and 936 are tried.
        cases = [
            ("korean", "비밀번호", "cp949", b"a.txt", 0x0800),
            ("korean-names", "비밀번호", "cp949", "자료.txt".encode("cp949"), 0),
            ("japanese-names", "パスワード", "cp932", "資料.txt".encode("cp932"), 0),
            ("chinese", "密码", "gbk", b"a.txt", 0x0800),
            ("utf8", "비밀번호", "utf-8", b"a.txt", 0x0800),
        ]
        for label, text, codec, name, flags in cases:
            with self.subTest(label):
                data = f"{label} content\n".encode() * 100
                archive = self.path(label + ".zip")
                with open(archive, "wb") as f:
                    f.write(zipbuild.build([zipbuild.Entry(name, data, made_by=0x0B14,
                                                           attrs=0x20, flags=flags,
                                                           password=text.encode(codec))]))
                out = quorvel("unpack", self.save, archive, password=text.encode())
                self.assertSucceeded(out, os.path.join(self.save, label))
                (written,) = os.listdir(os.path.join(self.save, label))
                with open(os.path.join(self.save, label, written), "rb") as f:
                    self.assertEqual(f.read(), data)
                # Bytes as given must not pass for another page's text.
                out = quorvel("unpack", self.save, archive, password="비밀".encode())
                self.assertFailed(out)
                self.assertTrue(out.err.startswith("암호가 맞지 않습니다 ("), out)

    def test_unsupported_encryption(self):
        # Strong encryption (flag bit 6) and method 99 without its AES field
        # are refused before anything is made, with or without a password.
        strong = zipbuild.Entry("s.txt", b"x" * 50, method=0, flags=0x0841)
        no_field = zipbuild.Entry("n.txt", b"x" * 50, method=99, flags=0x0801)
        for label, entry in [("strong", strong), ("no-field", no_field)]:
            archive = self.path(label + ".zip")
            with open(archive, "wb") as f:
                f.write(zipbuild.build([zipbuild.Entry("plain.txt", b"p"), entry]))
            for password in [None, PASSWORD]:
                with self.subTest(label, password=password):
                    out = quorvel("unpack", self.save, archive, password=password)
                    self.assertFailed(out, UNSUPPORTED.format(entry.name.decode()))
                    self.assertNothingLeft()

    def test_password_descriptor(self):
        archive = self.path("plain.zip")
        with open(archive, "wb") as f:
            f.write(zipbuild.build([zipbuild.Entry("a.txt", b"plain")]))
        env = lambda value: dict(os.environ, QUORVEL_PASSWORD_FD=value)
        for value, reason in [("abc", "QUORVEL_PASSWORD_FD=abc"), ("", "QUORVEL_PASSWORD_FD="),
                              ("1", "QUORVEL_PASSWORD_FD=1"), ("-4", "QUORVEL_PASSWORD_FD=-4"),
                              ("987", "descriptor 987: bad file descriptor")]:
            with self.subTest(value):
                out = quorvel("unpack", self.save, archive, env=env(value))
                self.assertFailed(out, UNREADABLE.format(reason))
                self.assertNothingLeft()
        # A write-only descriptor cannot be read.
        read_end, write_end = os.pipe()
        try:
            proc = subprocess.run([os.environ.get("QUORVEL", "../../build/quorvel"), "unpack",
                                   self.save, archive], env=env(str(write_end)),
                                  pass_fds=(write_end,), capture_output=True, timeout=60)
        finally:
            os.close(read_end)
            os.close(write_end)
        self.assertEqual(proc.returncode, 1)
        self.assertEqual(proc.stderr.decode(),
                         UNREADABLE.format(f"descriptor {write_end}: bad file descriptor") + "\n")
        # At most 1024 bytes: the longest passes, one more is refused.
        out = quorvel("unpack", self.save, archive, password=b"x" * 1024)
        self.assertSucceeded(out)
        shutil.rmtree(os.path.join(self.save, "plain"))
        out = quorvel("unpack", self.save, archive, password=b"x" * 1025)
        self.assertFailed(out, UNREADABLE.format("descriptor 3: more than 1024 bytes")
                          .replace("descriptor 3", out.err.split(":")[0].split("(")[-1]))
        self.assertNothingLeft()


KOREAN = "비밀번호"


def candidates(text):
    """The byte strings the program tries a password as when the names are
    in code page 949: the text as given, then in 949."""
    out = [text.encode()]
    try:
        out.append(text.encode("cp949"))
    except UnicodeEncodeError:
        pass
    return out


def fits(password, record):
    return zipbuild.zipcrypto_check_byte(password, record.header) == record.check


@unittest.skipUnless(have("zip"), "zip missing")
class KoreanPasswordArchives(TempDirTest):
    """An old Windows tool's archive: names and password in code page 949.
    The password's UTF-8 bytes pass an entry's one-byte check by chance
    about once in 256 entries; such an entry must still open with the key
    that opens the others."""

    def setUp(self):
        super().setUp()
        self.save = self.mkdir("save")

    def assertNothingLeft(self):
        self.assertEqual(os.listdir(self.save), [])

    def zip_p(self, archive, names, cwd):
        subprocess.run([b"zip", b"-q", b"-P", KOREAN.encode("cp949"), archive.encode(), *names],
                       cwd=cwd, env=PEER_ENV, check=True, capture_output=True)

    def many_entries(self):
        """A 400-entry archive with an entry the UTF-8 bytes also fit, its
        directory record moved to the front so it is decided first, before
        any other entry's data could tell the keys apart; and the files."""
        src = self.mkdir("src")
        files = {}
        for i in range(400):
            name = f"문서/보고서 {i:03}.txt".encode("cp949")
            files[name] = f"보고서 {i}: ".encode() + b"text that compresses " * (i % 40 + 2)
            os.makedirs(os.path.join(src.encode(), "문서".encode("cp949")), exist_ok=True)
            with open(os.path.join(src.encode(), name), "wb") as f:
                f.write(files[name])
        for attempt in range(30):
            archive = self.path(f"old{attempt}.zip")
            self.zip_p(archive, sorted(files), src)
            with open(archive, "rb") as f:
                data = f.read()
            records, start = zipbuild.central_records(data)
            both = [r for r in records if fits(KOREAN.encode(), r) and
                    fits(KOREAN.encode("cp949"), r)]
            if both:
                records.remove(both[0])
                with open(archive, "wb") as f:
                    f.write(zipbuild.with_central_order(data, [both[0], *records], start))
                return archive, both[0], files
        self.fail("no entry the UTF-8 bytes fit in 30 archives")

    def test_one_key_opens_every_entry_of_a_large_archive(self):
        archive, first, files = self.many_entries()
        out = quorvel("unpack", self.save, archive, password=KOREAN.encode())
        self.assertSucceeded(out, os.path.join(self.save, archive[len(self.tmp) + 1:-4]))
        root = out.out[:-1]
        for name, data in files.items():
            with open(os.path.join(root, name.decode("cp949")), "rb") as f:
                self.assertEqual(f.read(), data, name.decode("cp949"))
        shutil.rmtree(root)

        # A wrong password: the first entry's check refuses all its forms.
        wrong = next(w for w in ("비밀번호2", "암호", "열쇠", "비번", "비밀")
                     if not any(fits(c, first) for c in candidates(w)))
        out = quorvel("unpack", self.save, archive, password=wrong.encode())
        self.assertFailed(out, WRONG.format(first.name.decode("cp949")))
        self.assertNothingLeft()

        # The right password and damaged data: still a data fault.
        with open(archive, "rb") as f:
            data = bytearray(f.read())
        data[first.data_start + 12 + first.compressed // 2] ^= 0x55
        bad = self.path("bad.zip")
        with open(bad, "wb") as f:
            f.write(data)
        out = quorvel("unpack", self.save, bad, password=KOREAN.encode())
        self.assertFailed(out)
        self.assertRegex(out.err, "^" + first.name.decode("cp949") +
                         r": (zip: checksum error|zip: not a valid zip file|unexpected EOF|"
                         r"flate: corrupt input before offset [0-9]+)\n$")
        self.assertNothingLeft()

    def test_an_archive_of_one_entry_the_wrong_bytes_fit(self):
        """Nothing but the entry's own data tells the two keys apart."""
        src = self.mkdir("one")
        name = "자료.txt".encode("cp949")
        content = "급여명세서\n".encode() * 200
        with open(os.path.join(src.encode(), name), "wb") as f:
            f.write(content)
        archive = self.path("one.zip")
        for _ in range(5000):
            os.unlink(archive) if os.path.exists(archive) else None
            self.zip_p(archive, [name], src)
            with open(archive, "rb") as f:
                (record,), _ = zipbuild.central_records(f.read())
            if fits(KOREAN.encode(), record):
                break
        else:
            self.fail("the UTF-8 bytes fit none of 5000 archives")
        out = quorvel("unpack", self.save, archive, password=KOREAN.encode())
        self.assertSucceeded(out, os.path.join(self.save, "one"))
        with open(os.path.join(self.save, "one", "자료.txt"), "rb") as f:
            self.assertEqual(f.read(), content)
        shutil.rmtree(os.path.join(self.save, "one"))
        wrong = next(w for w in ("비밀번호2", "암호", "열쇠", "비번", "비밀")
                     if not any(fits(c, record) for c in candidates(w)))
        out = quorvel("unpack", self.save, archive, password=wrong.encode())
        self.assertFailed(out, WRONG.format("자료.txt"))
        self.assertNothingLeft()


if __name__ == "__main__":
    unittest.main()
