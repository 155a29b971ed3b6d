"""quorvel list, quorvel test and unpack's chosen entries (QUORVEL_ENTRIES_FD),
on hand-built hostile archives and on archives written by peer tools: what
list says of each entry is what unpack does with it, test prints unpack's
line, and only the chosen entries are written."""

import datetime
import json
import os
import re
import shutil
import subprocess
import unicodedata
import unittest
import zipfile

import zipbuild
from support import TempDirTest, files_under, quorvel, quorvel_with_status, tree
from test_unpack_hostile import (CLASH_CASES, CONTENT_CASES, ESCAPE, LINK_CASES, NAME_CASES,
                                 oddities)
from zipbuild import Entry

PASSWORD = b"pw"
TAKEN = "앞 항목과 이름이 겹칩니다 ({}, {})"
APPLE_DOUBLE = b"\x00\x05\x16\x07\x00\x02\x00\x00" + b"\0" * 16 + b"\x00\x01" + b"\0" * 12
FIELDS = {"index", "name", "kind", "size", "compressed", "method", "encryption", "modified",
          "outcome"}


def have(tool):
    return shutil.which(tool) is not None


def encrypted(name, data, password=PASSWORD, method=0):
    return Entry(name, data, method=method, password=password)


def hand_built_cases(escape):
    """(label, entries, build options, password) for every case of unpack's
    outcome tables (test_unpack_hostile.py and unpack_test.cpp)."""
    cases = []
    for name, _ in NAME_CASES:
        name = escape.encode() if name is ESCAPE else name
        cases.append((f"name {name!r}", [Entry("ok.txt", b"fine"), Entry(name, b"evil")], {},
                      None))
    for name in [b"", b"a/b\x01", b"a/CON", b"trailing. "]:
        cases.append((f"name {name!r}", [Entry("ok.txt", b"fine"), Entry(name, b"x")], {}, None))
    for name, attrs in LINK_CASES + [("chr", 0o020644 << 16), ("blk", 0o060644 << 16),
                                     ("sock", 0o140644 << 16), ("linkdir/", zipbuild.SYMLINK)]:
        cases.append((f"special {name}", [Entry(name, b"/etc/passwd", attrs=attrs)], {}, None))
    for first, second in CLASH_CASES + [("same", "same/"), ("same", "same/inner"),
                                        ("dir/", "dir/")]:
        cases.append((f"clash {first!r} {second!r}", [Entry(first, b"1"), Entry(second, b"2")],
                      {}, None))
    for entry, _ in CONTENT_CASES:
        cases.append((f"content {entry.name!r}", [Entry("ok", b"ok"), entry], {}, None))
    cases.append(("the Mac's Compress", [Entry("d/", attrs=zipbuild.FOLDER), Entry("d/f", b"f"),
                                          Entry("__MACOSX/", attrs=zipbuild.FOLDER),
                                          Entry("__MACOSX/d/", attrs=zipbuild.FOLDER),
                                          Entry("__MACOSX/d/._f", APPLE_DOUBLE)], {}, None))
    cases.append(("metadata test fails", [Entry("._x", APPLE_DOUBLE, method=97)], {}, None))
    cases.append(("oddities", oddities(),
                  {"prefix": b"#!/bin/sh\nexit 0\n" * 50, "comment": b"made by hand"}, None))
    locked = [Entry("d/", attrs=zipbuild.FOLDER), Entry("d/plain", b"plain"),
              encrypted("d/t", b"traditional"), encrypted("d/u", b"second")]
    cases.append(("encrypted, right password", locked, {}, PASSWORD))
    cases.append(("encrypted, no password", locked, {}, None))
    cases.append(("encrypted, wrong password", locked[:2] + [encrypted("d/w", b"x", b"other")]
                  + locked[2:], {}, PASSWORD))
    strong = encrypted("d/s", b"x")
    strong.flags |= 0x40
    cases.append(("strong encryption", [Entry("ok", b"ok"), strong], {}, PASSWORD))
    cases.append(("bad name before an encrypted one", [Entry("a/../b", b"x"), locked[2]], {},
                  None))
    for password in [None, PASSWORD]:
        cases.append((f"encrypted AppleDouble, password {password}",
                      [encrypted("__MACOSX/._f", APPLE_DOUBLE), Entry("f", b"f")], {}, password))
        cases.append((f"encrypted AppleDouble before a file, password {password}",
                      [encrypted("._f", APPLE_DOUBLE), encrypted(".DS_Store", b"ds"),
                       encrypted("f", b"f")], {}, password))
    ds_store = encrypted(".DS_Store", b"ds")
    ds_store.flags |= 0x40
    cases.append(("an encrypted .DS_Store needs no password", [ds_store, Entry("f", b"f")], {},
                  None))
    return cases


def made_path(name):
    """Where unpack puts an entry named `name` below the target."""
    while name.startswith("./"):
        name = name[2:]
    return unicodedata.normalize("NFC", name.rstrip("/"))


class Inspect(TempDirTest):
    def archive(self, entries, name="a.zip", **kw):
        path = self.path("in", name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(zipbuild.build(entries, **kw))
        return path

    def listing(self, archive, password=None, env=None):
        out = quorvel("list", archive, password=password, env=env)
        self.assertEqual(out.status, 0, out)
        self.assertEqual(out.err, "", out)
        lines = [json.loads(line) for line in out.out.splitlines()]
        for i, line in enumerate(lines):
            self.assertEqual(line["index"], i)
            self.assertLessEqual(FIELDS, set(line))
            self.assertEqual("message" in line, line["outcome"] == "refuse", line)
        return lines

    def unpack(self, archive, password=None, env=None):
        save = self.path("save")
        shutil.rmtree(save, ignore_errors=True)
        os.makedirs(save)
        return quorvel("unpack", save, archive, password=password, env=env)

    def assertAgree(self, label, archive, password=None):
        """list's outcomes against unpack's, and test's line against unpack's."""
        lines = self.listing(archive, password)
        unpacked = self.unpack(archive, password)
        tested = quorvel("test", archive, password=password)
        refusals = [line for line in lines if line["outcome"] == "refuse"]
        if unpacked.status == 0:
            self.assertEqual(refusals, [], label)
            self.assertNotIn("unknown", [line["outcome"] for line in lines], label)
            made = tree(unpacked.out[:-1])
            extracted = {made_path(line["name"]) for line in lines if line["outcome"] == "extract"}
            self.assertLessEqual(extracted, set(made), label)
            files = {p for p, (kind, _, _) in made.items() if kind == "file"}
            self.assertLessEqual(files, extracted, label)
            self.assertEqual(tested.status, 0, (label, tested))
            self.assertEqual(tested.out, archive + "\n", label)
            return
        self.assertEqual(unpacked.status, 1, label)
        message = unpacked.err[:-1]
        clash = re.match(r"^(.*): open .*/\.quorvel-\d+/result/.*: file exists$", message)
        in_the_way = re.match(r"^mkdir .*/\.quorvel-\d+/result/.*: not a directory$", message)
        if clash or in_the_way:
            # unpack's line names its staging folder; list and test name both entries.
            first = refusals[0]
            self.assertEqual(first["reason"], "name-clash", label)
            if clash:
                self.assertEqual(first["name"], clash.group(1), label)
            self.assertEqual(tested.err, first["message"] + "\n", label)
            self.assertEqual(tested.status, 1, label)
            return
        # Refusals of encryption come before anything else in unpack.
        strong = [r for r in refusals if r["message"].startswith("지원하지 않는 암호화 방식입니다")]
        # Without a password unpack names the first encrypted file it would
        # write, else the first "._" one; list tells an "._" one as unknown,
        # since only its content can tell whether it is Finder metadata.
        locked = [r for r in refusals if r["reason"] == "password-required"] + [
            dict(r, message=f"암호를 입력해야 풀 수 있습니다 ({r['name']})")
            for r in lines if r["outcome"] == "unknown"]
        first = (strong or locked or refusals or [None])[0]
        if first is None:
            # A fault of the content: only reading it tells, which is test's job.
            self.assertTrue(all(line["outcome"] in ("extract", "skip") for line in lines), label)
        else:
            self.assertEqual(first["message"], message, label)
        self.assertEqual(tested.status, 1, (label, tested))
        self.assertEqual(tested.out, "", label)
        self.assertEqual(tested.err, unpacked.err, label)

    def test_list_and_test_agree_with_unpack_on_every_outcome(self):
        escape = self.path("escaped")
        for label, entries, options, password in hand_built_cases(escape):
            with self.subTest(label):
                self.assertAgree(label, self.archive(entries, **options), password)
                self.assertFalse(os.path.exists(escape))

    def test_peers_archives_agree(self):
        src = self.mkdir("src")
        self.write("src", "docs", "a.txt", data=b"a" * 5000)
        self.write("src", "docs", "sub", "b.bin", data=os.urandom(3000))
        self.write("src", "docs", "\u1112\u1161\u11ab.txt", data=b"decomposed")  # 한, decomposed
        os.symlink("a.txt", self.path("src", "docs", "link"))
        made = []
        if have("zip"):
            made.append(("zip -ry (a link)", ["zip", "-qry", "OUT", "docs"], None))
            made.append(("zip -P", ["zip", "-qr", "-P", "pw", "OUT", "docs/a.txt"], PASSWORD))
        if have("7zz"):
            made.append(("7zz AES-256", ["7zz", "a", "-tzip", "-bso0", "-bsp0", "-mem=AES256",
                                         "-ppw", "OUT", "docs/a.txt", "docs/sub"], PASSWORD))
            made.append(("7zz AES, no password", ["7zz", "a", "-tzip", "-bso0", "-bsp0",
                                                  "-mem=AES256", "-ppw", "OUT", "docs/sub"], None))
        if have("bsdtar"):
            made.append(("bsdtar (a link)", ["bsdtar", "--format", "zip", "-cf", "OUT", "docs"],
                         None))
        self.assertTrue(made, "no peer tool")
        for i, (label, cmd, password) in enumerate(made):
            with self.subTest(label):
                out = self.path(f"peer{i}.zip")
                subprocess.run([out if c == "OUT" else c for c in cmd], cwd=src, check=True)
                self.assertAgree(label, out, password)
        # quorvel's own, with a file large enough to be read by two threads.
        self.write("own", "docs", "big.txt", data=b"quorvel " * (1 << 20))
        os.makedirs(self.path("packed"))
        packed = quorvel("pack", self.path("packed"), self.path("own", "docs"))
        self.assertSucceeded(packed, self.path("packed", "docs.zip"))
        self.assertAgree("quorvel", packed.out[:-1])

    def test_fields(self):
        entries = [
            Entry("dir/", attrs=zipbuild.FOLDER, method=0, dos_date=0x5821, dos_time=0x5000),
            Entry("dir/deflated.txt", b"x" * 1000, extra=zipbuild.ext_time(1_700_000_000)),
            Entry("stored", b"abc", method=0, dos_date=0x5821, dos_time=0x5000),
            Entry("bad\xff.txt".encode("latin-1"), b"x", method=0),
            Entry("q\"\\\t", b"x", method=0),
            Entry("m16", b"x", method=16),
            Entry("m77", b"x", method=77),
            Entry("lnk", b"t", attrs=zipbuild.SYMLINK),
            Entry("fifo", b"", attrs=0o010644 << 16),
            encrypted("locked", b"secret"),
        ]
        archive = self.archive(entries)
        for tz, offset in [("Asia/Seoul", "+09:00"), ("UTC", "+00:00"),
                           ("America/St_Johns", "-03:30")]:
            with self.subTest(tz):
                env = dict(os.environ, TZ=tz)
                lines = self.listing(archive, env=env)
                stamp = datetime.datetime.fromtimestamp(1_700_000_000, datetime.timezone.utc)
                local = stamp.astimezone(datetime.timezone(
                    datetime.timedelta(hours=int(offset[:3]), minutes=int(offset[0] + offset[4:]))))
                self.assertEqual(lines[1]["modified"], local.isoformat())
        lines = self.listing(archive, env=dict(os.environ, TZ="Asia/Seoul"))
        # MS-DOS time without an extended one: read as unpack reads it, a
        # clock reading in the local zone.
        self.assertEqual(lines[2]["modified"], "2024-01-01T10:00:00+09:00")
        got = [(l["name"], l["kind"], l["size"], l["method"], l["encryption"], l["outcome"])
               for l in lines]
        self.assertEqual(got, [
            ("dir/", "folder", 0, "stored", "none", "extract"),
            ("dir/deflated.txt", "file", 1000, "deflate", "none", "extract"),
            ("stored", "file", 3, "stored", "none", "extract"),
            ('"bad\\xff.txt"', "file", 1, "stored", "none", "refuse"),
            ('q"\\\t', "file", 1, "stored", "none", "refuse"),
            ("m16", "file", 1, "cmpsc", "none", "refuse"),
            ("m77", "file", 1, 77, "none", "refuse"),
            ("lnk", "link", 1, "deflate", "none", "refuse"),
            ("fifo", "special", 0, "deflate", "none", "refuse"),
            ("locked", "file", 6, "stored", "zipcrypto", "refuse"),
        ])
        self.assertLess(lines[1]["compressed"], 100)
        self.assertEqual([l.get("reason") for l in lines[3:]],
                         ["bad-name", "bad-name", "unsupported", "unsupported",
                          "link-or-special", "link-or-special", "password-required"])
        self.assertEqual(lines[9]["message"], "암호를 입력해야 풀 수 있습니다 (locked)")
        self.assertEqual(self.listing(archive, PASSWORD)[9]["outcome"], "extract")

    @unittest.skipUnless(have("7zz"), "7zz missing")
    def test_aes_strengths(self):
        self.write("src", "f.txt", data=b"f" * 100)
        for bits in (128, 192, 256):
            out = self.path(f"aes{bits}.zip")
            subprocess.run(["7zz", "a", "-tzip", "-bso0", "-bsp0", f"-mem=AES{bits}", "-ppw", out,
                            "f.txt"], cwd=self.path("src"), check=True)
            [line] = self.listing(out, PASSWORD)
            self.assertEqual((line["encryption"], line["method"], line["outcome"]),
                             (f"aes-{bits}", "deflate", "extract"))
            [line] = self.listing(out, b"wrong")
            self.assertEqual((line["outcome"], line["reason"], line["message"]),
                             ("refuse", "password-wrong", "암호가 맞지 않습니다 (f.txt)"))

    def test_encrypted_apple_double_without_a_password_is_unknown(self):
        archive = self.archive([encrypted("__MACOSX/._f", APPLE_DOUBLE),
                                encrypted("._short", b"tiny"), Entry("f", b"f")])
        self.assertEqual([l["outcome"] for l in self.listing(archive)],
                         ["unknown", "refuse", "extract"])
        self.assertEqual([l["outcome"] for l in self.listing(archive, PASSWORD)],
                         ["skip", "extract", "extract"])

    def test_names_read_as_unpack_reads_them(self):
        # 한글.txt in code page 949, without the UTF-8 flag.
        name = "한글.txt".encode("cp949")
        archive = self.archive([Entry(name, b"x", flags=0, made_by=0x0014)])
        [line] = self.listing(archive)
        self.assertEqual(line["name"], "한글.txt")
        out, status = quorvel_with_status("list", archive)
        self.assertEqual(status[0]["event"], "start")
        self.assertEqual((status[0]["op"], status[0]["name_encoding"],
                          status[0]["name_encoding_guessed"]), ("list", "cp949", True))
        self.assertEqual(status[-1], {"event": "done", "path": archive})
        [line] = self.listing(archive, env=dict(os.environ, QUORVEL_NAME_ENCODING="cp437"))
        self.assertEqual(line["name"], name.decode("cp437"))

    def test_broken_directory_prints_nothing_on_stdout(self):
        self.write("in", "junk.zip", data=b"PK\x05\x06" + b"\0" * 10)
        for op in ("list", "test"):
            out, status = quorvel_with_status(op, self.path("in", "junk.zip"))
            self.assertFailed(out, "zip: not a valid zip file")
            self.assertEqual(status, [{"event": "failed", "kind": "archive-damaged",
                                       "message": "zip: not a valid zip file"}])

    def test_command_line(self):
        archive = self.archive([Entry("f", b"f")])
        for args in [("list",), ("test",), ("list", archive, archive), ("test", ".", archive)]:
            with self.subTest(args):
                out, status = quorvel_with_status(*args)
                self.assertFailed(out, "ZIP 파일 하나를 선택하세요")
                self.assertEqual(status[-1]["kind"], "usage")
        self.assertFailed(quorvel("show", ".", archive), "알 수 없는 작업입니다")

    def test_test_reads_every_file_and_writes_nothing(self):
        big = os.urandom(3 << 20) + b"z" * (5 << 20)
        archive = self.archive([Entry("d/", attrs=zipbuild.FOLDER), Entry("d/big", big, method=0),
                                Entry("d/small", b"s" * 10), Entry(".DS_Store", b"junk")])
        before = sorted(os.listdir(self.tmp))
        out, status = quorvel_with_status("test", archive, cwd=self.tmp)
        self.assertSucceeded(out, archive)
        self.assertEqual(sorted(os.listdir(self.tmp)), before)
        self.assertEqual((status[0]["op"], status[0]["total_bytes"], status[0]["total_entries"]),
                         ("test", len(big) + 10, 3))
        progress = [s for s in status if s["event"] == "progress"]
        self.assertEqual(progress[-1]["done_bytes"], len(big) + 10)
        self.assertEqual(status[-1], {"event": "done", "path": archive})
        # One changed byte deep in the large entry, then in an earlier small one:
        # the earliest failing entry in directory order is the one reported.
        with open(archive, "rb") as f:
            data = bytearray(f.read())
        at = data.index(b"z" * 1000)
        data[at + 500] ^= 1
        self.write("in", "bad.zip", data=bytes(data))
        bad = self.path("in", "bad.zip")
        tested, unpacked = quorvel("test", bad), self.unpack(bad)
        self.assertEqual(unpacked.status, 1)
        self.assertRegex(unpacked.err, "^d/big: ")
        self.assertEqual((tested.status, tested.out, tested.err), (1, "", unpacked.err))
        archive = self.archive([Entry("one", b"1", crc=1), Entry("two", b"2" * 100000, crc=2)],
                               name="two.zip")
        self.assertFailed(quorvel("test", archive), "one: zip: checksum error")


class ChosenEntries(TempDirTest):
    ENTRIES = [
        Entry("top/", attrs=zipbuild.FOLDER),            # 0
        Entry("top/a.txt", b"a"),                        # 1
        Entry("top/sub/", attrs=zipbuild.FOLDER),        # 2
        Entry("top/sub/b.txt", b"bb"),                   # 3
        Entry("top/sub/deep/c.txt", b"ccc"),             # 4
        Entry("top/link", b"a.txt", attrs=zipbuild.SYMLINK),  # 5
        Entry("../evil", b"x"),                          # 6
        Entry("other/d.txt", b"dddd"),                   # 7
        Entry("top/sub/.DS_Store", b"junk"),             # 8
        Entry("locked", b"l", password=PASSWORD, method=0),  # 9
    ]

    def setUp(self):
        super().setUp()
        self.archive = self.path("a.zip")
        with open(self.archive, "wb") as f:
            f.write(zipbuild.build(self.ENTRIES))
        os.makedirs(self.path("save"))

    def run_with(self, op, text, fd_open=True, status=False, **more_env):
        """op ("unpack" or "test") with `text` on the descriptor QUORVEL_ENTRIES_FD names."""
        read_end, write_end = os.pipe()
        os.write(write_end, text.encode())
        os.close(write_end)
        fd = read_end if fd_open else 99
        env = dict(os.environ, QUORVEL_ENTRIES_FD=str(fd), **more_env)
        args = ("unpack", self.path("save"), self.archive) if op == "unpack" else (op, self.archive)
        try:
            fds = (read_end,) if fd_open else ()
            if status:
                return quorvel_with_status(*args, env=env, pass_fds=fds)
            return quorvel(*args, env=env, pass_fds=fds)
        finally:
            os.close(read_end)

    def test_only_the_chosen_entries_and_the_folders_above_them(self):
        cases = [
            ("3\n", ["top", "top/sub", "top/sub/b.txt"]),
            ("2\n7", ["other", "other/d.txt", "top", "top/sub", "top/sub/b.txt", "top/sub/deep",
                      "top/sub/deep/c.txt"]),
            ("4\n4\n1\n", ["top", "top/a.txt", "top/sub", "top/sub/deep", "top/sub/deep/c.txt"]),
            ("8\n", []),
        ]
        for text, expected in cases:
            with self.subTest(text):
                shutil.rmtree(self.path("save"))
                os.makedirs(self.path("save"))
                out, status = self.run_with("unpack", text, status=True)
                self.assertSucceeded(out, self.path("save", "a"))
                self.assertEqual(sorted(tree(self.path("save", "a"))), expected)
                sizes = {"a.txt": 1, "b.txt": 2, "c.txt": 3, "d.txt": 4}
                self.assertEqual(status[0]["total_bytes"],
                                 sum(sizes.get(os.path.basename(p), 0) for p in expected))
                tested = self.run_with("test", text)
                self.assertSucceeded(tested, self.archive)

    def test_one_chosen_entry_is_published_itself_if_needed(self):
        # "Drag one file out of the archive": the entry itself, not the folders above it.
        cases = [
            ("3\n", "b.txt", {"b.txt": b"bb"}),
            ("3\n3\n", "b.txt", {"b.txt": b"bb"}),
            ("2\n", "sub", {"sub/b.txt": b"bb", "sub/deep/c.txt": b"ccc"}),
            ("7\n", "d.txt", {"d.txt": b"dddd"}),
            # Several entries under one top-level folder publish that folder.
            ("1\n3\n", "top", {"top/a.txt": b"a", "top/sub/b.txt": b"bb"}),
            ("1\n7\n", "a", {"a/top/a.txt": b"a", "a/other/d.txt": b"dddd"}),
            # Nothing written: the archive's folder, empty.
            ("8\n", "a", {}),
        ]
        for text, published, files in cases:
            with self.subTest(text):
                shutil.rmtree(self.path("save"))
                os.makedirs(self.path("save"))
                out = self.run_with("unpack", text, QUORVEL_NEW_FOLDER="if-needed")
                self.assertSucceeded(out, self.path("save", published))
                self.assertEqual(os.listdir(self.path("save")), [published])
                got = {os.path.join(published, p): data
                       for p, data in files_under(self.path("save", published)).items()}
                if os.path.isfile(self.path("save", published)):
                    with open(self.path("save", published), "rb") as f:
                        got = {published: f.read()}
                self.assertEqual(got, files)
        # Again and again: the item's own series.
        for published in ["b.txt", "b (2).txt"]:
            out = self.run_with("unpack", "3\n", QUORVEL_NEW_FOLDER="if-needed")
            self.assertSucceeded(out, self.path("save", published))

    def test_a_chosen_entry_is_judged_as_unpack_judges_it(self):
        cases = [
            ("5\n", "링크 또는 특수 항목을 풀 수 없습니다 (top/link)"),
            ("6\n", 'Windows에서 사용할 수 없는 파일명입니다 ("..")'),
            ("0\n", "링크 또는 특수 항목을 풀 수 없습니다 (top/link)"),
            ("9\n", "암호를 입력해야 풀 수 있습니다 (locked)"),
        ]
        for text, message in cases:
            with self.subTest(text):
                for op in ("unpack", "test"):
                    self.assertFailed(self.run_with(op, text), message)
                self.assertEqual(os.listdir(self.path("save")), [])

    def test_bad_lists_stop_before_anything_is_made(self):
        cases = [
            ("1\nx\n", True, '항목 번호가 아닙니다 ("x")'),
            ("1\n\n2\n", True, '항목 번호가 아닙니다 ("")'),
            (" 1\n", True, '항목 번호가 아닙니다 (" 1")'),
            ("1\r\n", True, '항목 번호가 아닙니다 ("1\\r")'),
            ("-1\n", True, '항목 번호가 아닙니다 ("-1")'),
            ("10\n", True, "아카이브에 없는 항목 번호입니다 (10)"),
            ("99999999999999999999999999\n", True,
             "아카이브에 없는 항목 번호입니다 (99999999999999999999999999)"),
            ("1\n" * 11, True, "항목 번호가 항목 수보다 많습니다 (10)"),
            ("", True, "풀 항목을 하나 이상 고르세요"),
            ("\n", True, "풀 항목을 하나 이상 고르세요"),
            ("1\n", False, "고른 항목 목록을 읽을 수 없습니다 (descriptor 99: bad file descriptor)"),
        ]
        for text, fd_open, message in cases:
            for op in ("unpack", "test"):
                with self.subTest(text=text, op=op):
                    out, status = self.run_with(op, text, fd_open, status=True)
                    self.assertFailed(out, message)
                    self.assertEqual(status[-1]["kind"], "usage")
                    self.assertEqual([s["event"] for s in status], ["failed"])
                    self.assertEqual(os.listdir(self.path("save")), [])


if __name__ == "__main__":
    unittest.main()
