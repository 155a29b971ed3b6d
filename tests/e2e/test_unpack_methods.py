"""The other compression methods: bzip2 (12), LZMA (14), zstd (93), xz (95)
and PPMd (98), in archives that real tools wrote (7-Zip, Python's zipfile,
Info-ZIP zip; the zstd and xz tools' own output placed in an archive), alone
and behind encryption, unpack to exactly what 7-Zip extracts, with one
worker and with several. Damaged data fails with the documented messages
and leaves nothing behind; data that declares more memory than a decoder may
have is refused first."""

import os
import random
import shutil
import struct
import subprocess
import unittest
import zipfile
import zlib

import zipbuild
from support import QUORVEL, Outcome, TempDirTest, files_under, quorvel

PASSWORD = "m3thods pass"
MEMORY = "압축을 푸는 데 필요한 메모리가 256 MiB를 넘습니다"
NAMES = {12: "bzip2", 14: "lzma", 93: "zstd", 95: "xz", 98: "ppmd"}


def have(*tools):
    return all(shutil.which(t) is not None for t in tools)


def text(rnd, n):
    words = ("the of and to in is that for it as was with be by on not this are from or "
             "압축 파일 폴더 이름").split()
    return " ".join(rnd.choice(words) for _ in range(n)).encode()


def corpus():
    """Files that reach each decoder's corners: nothing, one byte, text over
    several bzip2 blocks and past a small LZMA dictionary, noise, long runs."""
    rnd = random.Random(40)
    return {
        "empty.txt": b"",
        "one.txt": b"x",
        "small.txt": b"hello, hello, hello\n",
        "text.txt": text(rnd, 400_000),
        "noise.bin": rnd.randbytes(300_000),
        "zeros.bin": bytes(1_500_000),
        "docs/inner.txt": text(rnd, 20_000),
    }


def run(*cmd, **kw):
    return subprocess.run(cmd, check=True, capture_output=True, **kw)


def read_bytes(path):
    with open(path, "rb") as f:
        return f.read()


def data_span(archive, name):
    """(start, length) of an entry's stored data in the archive file."""
    with zipfile.ZipFile(archive) as z:
        info = z.getinfo(name)
    with open(archive, "rb") as f:
        f.seek(info.header_offset + 26)
        name_len, extra_len = struct.unpack("<HH", f.read(4))
    return info.header_offset + 30 + name_len + extra_len, info.compress_size


def one_worker(*args, password=None):
    """quorvel on one core: the content workers are one per core it may use."""
    env = None
    fds = ()
    if password is not None:
        read_end, write_end = os.pipe()
        os.write(write_end, password)
        os.close(write_end)
        env = dict(os.environ, QUORVEL_PASSWORD_FD=str(read_end))
        fds = (read_end,)
    try:
        proc = subprocess.run(["taskset", "-c", "0", QUORVEL, *args], capture_output=True,
                              env=env, pass_fds=fds, timeout=600)
    finally:
        for fd in fds:
            os.close(fd)
    return Outcome(proc)


class MethodsTest(TempDirTest):
    def setUp(self):
        super().setUp()
        self.files = corpus()
        for rel, data in self.files.items():
            self.write("src", rel, data=data)
        self.save = self.mkdir("save")
        self.count = 0

    def seven_zip(self, archive, *options):
        run("7zz", "a", "-tzip", "-bso0", "-bsp0", *options, archive, ".", cwd=self.path("src"))

    def methods(self, archive):
        with zipfile.ZipFile(archive) as z:
            return {i.filename: i.compress_type for i in z.infolist() if not i.is_dir()}

    def unpacked(self, archive, password=None):
        """What quorvel extracts, with several workers and with one, checked
        equal to what 7-Zip extracts; quorvel's files."""
        self.count += 1
        peer = self.path(f"peer{self.count}")
        run("7zz", "x", "-bso0", "-bsp0", "-o" + peer,
            *([f"-p{PASSWORD}"] if password else []), archive)
        expected = files_under(peer)
        name = os.path.splitext(os.path.basename(archive))[0]
        for label, runner in [("workers", quorvel), ("one worker", one_worker)]:
            save = self.mkdir(f"save{self.count}-{len(label)}")
            out = runner("unpack", save, archive, password=password and password.encode())
            self.assertSucceeded(out, os.path.join(save, name))
            ours = files_under(os.path.join(save, name))
            self.assertEqual(sorted(ours), sorted(expected), label)
            for rel, data in ours.items():
                self.assertTrue(data == expected[rel], f"{archive}: {rel} differs from 7-Zip's")
        return ours

    @unittest.skipUnless(have("7zz", "taskset"), "needs 7zz")
    def test_7zip_archives_read_as_7zip_reads_them(self):
        for method, number in [("BZip2", 12), ("LZMA", 14), ("PPMd", 98)]:
            for level in ("-mx=1", "-mx=5", "-mx=9"):
                with self.subTest(method=method, level=level):
                    archive = self.path(f"{method}{level[-1]}.zip")
                    self.seven_zip(archive, f"-mm={method}", level)
                    used = self.methods(archive)
                    self.assertEqual(used["text.txt"], number)
                    self.assertEqual(self.unpacked(archive), self.files)
        # PPMd's largest model, and LZMA written with an end marker (flag bit 1).
        for method, option in [("PPMd", "-mmem=256m"), ("LZMA", "-meos=on")]:
            with self.subTest(method=method, option=option):
                archive = self.path(f"{method}-{option[2:5]}.zip")
                self.seven_zip(archive, f"-mm={method}", option)
                self.assertEqual(self.unpacked(archive), self.files)

    @unittest.skipUnless(have("7zz", "zip", "taskset"), "needs 7zz and zip")
    def test_python_and_infozip_archives(self):
        for label, method in [("py-bzip2", zipfile.ZIP_BZIP2), ("py-lzma", zipfile.ZIP_LZMA)]:
            with self.subTest(label):
                archive = self.path(label + ".zip")
                with zipfile.ZipFile(archive, "w", method) as z:
                    for rel, data in self.files.items():
                        z.writestr(rel, data)
                self.assertEqual(self.unpacked(archive), self.files)
        with self.subTest("zip -Z bzip2"):
            archive = self.path("infozip.zip")
            run("zip", "-q", "-r", "-Z", "bzip2", archive, ".", cwd=self.path("src"))
            self.assertEqual(self.methods(archive)["text.txt"], 12)
            self.assertEqual(self.unpacked(archive), self.files)

    def tool_archive(self, path, method, commands, files=None):
        """Each file compressed by a tool's commands (their outputs joined,
        as concatenated streams are) and stored in an archive as `method`."""
        entries = []
        for rel, data in (files or self.files).items():
            body = b"".join(run(*c, input=part).stdout for c, part in commands(data))
            entries.append(zipbuild.Entry(rel, data, method=method, body=body))
        with open(path, "wb") as f:
            f.write(zipbuild.build(entries))
        return path

    @unittest.skipUnless(have("7zz", "zstd", "xz", "taskset"), "needs 7zz, zstd and xz")
    def test_zstd_and_xz_from_their_own_tools(self):
        def whole(*cmd):
            return lambda data: [(cmd, data)]

        def halves(*cmd):
            return lambda data: [(cmd, data[:len(data) // 2]), (cmd, data[len(data) // 2:])]

        cases = [
            ("zstd-1", 93, whole("zstd", "-q", "-c", "-1")),
            ("zstd-19", 93, whole("zstd", "-q", "-c", "-19")),
            ("zstd-long", 93, whole("zstd", "-q", "-c", "--long=27", "-5")),
            ("zstd-checksum-unknown-size", 93,
             whole("zstd", "-q", "-c", "--no-content-size", "--check")),
            ("zstd-two-frames", 93, halves("zstd", "-q", "-c", "-3")),
            ("xz-0", 95, whole("xz", "-c", "-0")),
            ("xz-9e", 95, whole("xz", "-c", "-9e")),
            ("xz-sha256", 95, whole("xz", "-c", "--check=sha256")),
            ("xz-no-check", 95, whole("xz", "-c", "--check=none")),
            ("xz-x86-delta", 95, whole("xz", "-c", "--x86", "--delta=dist=4", "--lzma2")),
            ("xz-blocks", 95, whole("xz", "-c", "-T2", "--block-size=100KiB")),
            ("xz-two-streams", 95, halves("xz", "-c", "-6")),
        ]
        # 7-Zip extracts an empty xz entry but reports data after its end (it
        # stops at the recorded size of 0, before the stream's index): compared
        # with 7-Zip without it, and on its own below.
        files = dict(self.files)
        del files["empty.txt"]
        for label, method, commands in cases:
            with self.subTest(label):
                archive = self.tool_archive(self.path(label + ".zip"), method, commands, files)
                self.assertEqual(self.unpacked(archive), files)
        empty = {"empty.txt": b""}
        for label, method, cmd in [("xz", 95, ["xz", "-c"]), ("zstd", 93, ["zstd", "-q", "-c"])]:
            with self.subTest("empty " + label):
                archive = self.tool_archive(self.path(f"empty-{label}.zip"), method,
                                            whole(*cmd), empty)
                out = quorvel("unpack", self.save, archive)
                self.assertSucceeded(out)
                self.assertEqual(files_under(out.out.rstrip("\n")), empty)

    def aes_with_method(self, path, method, compress, sizes=None, methods=None):
        """7-Zip's own AES (AE-2) around data another tool compressed: each
        of self.files is compressed first and stored encrypted, then the AES
        field's method and the sizes say what the data is (`sizes` and
        `methods` by name, where they are not the file's and `method`)."""
        sizes = sizes or {}
        methods = methods or {}
        stage = self.mkdir("stage-" + os.path.basename(path))
        for rel, data in self.files.items():
            self.write(stage, rel, data=compress(data))
        run("7zz", "a", "-tzip", "-bso0", "-bsp0", "-mx=0", "-mem=AES256", f"-p{PASSWORD}",
            path, ".", cwd=stage)
        with zipfile.ZipFile(path) as z:
            infos = [i for i in z.infolist() if not i.is_dir()]
        archive = bytearray(read_bytes(path))
        for info in infos:
            size = sizes.get(info.filename, len(self.files[info.filename]))
            real = methods.get(info.filename, method)
            for sig in (b"PK\x01\x02", b"PK\x03\x04"):
                at = archive.find(sig, 0)
                while at >= 0:
                    header = 46 if sig == b"PK\x01\x02" else 30
                    lens = struct.unpack_from("<HH", archive, at + (28 if header == 46 else 26))
                    name = bytes(archive[at + header:at + header + lens[0]])
                    if name == info.filename.encode():
                        usize = at + (24 if header == 46 else 22)
                        struct.pack_into("<I", archive, usize, size)
                        extra = at + header + lens[0]
                        field = archive.find(b"\x01\x99", extra, extra + lens[1])
                        self.assertGreaterEqual(field, 0)
                        # Vendor version 2: no CRC-32 is checked; the method last.
                        self.assertEqual(struct.unpack_from("<H", archive, field + 4)[0], 2)
                        struct.pack_into("<H", archive, field + 9, real)
                    at = archive.find(sig, at + 4)
        with open(path, "wb") as f:
            f.write(archive)
        return path

    @unittest.skipUnless(have("7zz", "zstd", "xz", "taskset"), "needs 7zz, zstd and xz")
    def test_every_method_inside_aes(self):
        for method in ("BZip2", "LZMA", "PPMd"):
            with self.subTest(method):
                archive = self.path(f"aes-{method}.zip")
                self.seven_zip(archive, f"-mm={method}", "-mem=AES256", f"-p{PASSWORD}")
                self.assertEqual(self.unpacked(archive, password=PASSWORD), self.files)
        with self.subTest("LZMA, traditional cipher"):
            archive = self.path("zipcrypto-LZMA.zip")
            self.seven_zip(archive, "-mm=LZMA", "-mem=ZipCrypto", f"-p{PASSWORD}")
            self.assertEqual(self.unpacked(archive, password=PASSWORD), self.files)
        for label, method, cmd in [("zstd", 93, ["zstd", "-q", "-c", "-9"]),
                                   ("xz", 95, ["xz", "-c", "-6"])]:
            with self.subTest(label):
                # Without the empty file: see test_zstd_and_xz_from_their_own_tools.
                del self.files["empty.txt"]
                archive = self.aes_with_method(self.path(f"aes-{label}.zip"), method,
                                               lambda data: run(*cmd, input=data).stdout)
                self.assertEqual(self.unpacked(archive, password=PASSWORD), self.files)
                self.files["empty.txt"] = b""

    def damaged_case(self, method):
        """An archive of one entry of `method` written by a real tool: its
        path, the entry's name and data, and where its stream lies."""
        rnd = random.Random(method)
        data = text(rnd, 50_000) + rnd.randbytes(20_000) + bytes(30_000) + text(rnd, 20_000)
        self.write("one", "d.txt", data=data)
        good = self.path(f"good{method}.zip")
        if method in (12, 14, 98):
            option = {12: "BZip2", 14: "LZMA", 98: "PPMd"}[method]
            run("7zz", "a", "-tzip", "-bso0", "-bsp0", f"-mm={option}", good, "d.txt",
                cwd=self.path("one"))
        else:
            cmd = ["zstd", "-q", "-c", "--check"] if method == 93 else ["xz", "-c"]
            with open(good, "wb") as f:
                f.write(zipbuild.build([zipbuild.Entry("d.txt", data, method=method,
                                                       body=run(*cmd, input=data).stdout)]))
        start, length = data_span(good, "d.txt")
        return good, data, start, length

    @unittest.skipUnless(have("7zz", "zstd", "xz", "taskset"), "needs 7zz, zstd and xz")
    def test_damaged_data_fails_with_the_documented_messages(self):
        for method, name in NAMES.items():
            corrupt = f"{name}: corrupt input before offset "
            good, data, start, length = self.damaged_case(method)
            archive = read_bytes(good)
            stream = archive[start:start + length]
            with zipfile.ZipFile(good) as z:
                flags = z.getinfo("d.txt").flag_bits
            rnd = random.Random(method * 7)
            seen = set()
            for i in range(24):
                if i % 3 == 0:
                    # Cut short: the directory records the shorter size.
                    cut = rnd.randrange(len(stream))
                    bad = zipbuild.build([zipbuild.Entry("d.txt", data, method=method,
                                                         body=stream[:cut],
                                                         flags=0x0800 | (flags & 2))])
                else:
                    damaged = bytearray(archive)
                    for _ in range(rnd.randrange(1, 4)):
                        damaged[start + rnd.randrange(length)] ^= 1 << rnd.randrange(8)
                    bad = bytes(damaged)
                path = self.path(f"bad{method}-{i}.zip")
                with open(path, "wb") as f:
                    f.write(bad)
                runner = quorvel if i % 2 == 0 else one_worker
                save = self.mkdir(f"save-bad{method}-{i}")
                out = runner("unpack", save, path)
                with self.subTest(method=name, case=i):
                    self.assertFailed(out)
                    self.assertEqual(os.listdir(save), [], "something was left behind")
                    message = out.err.removeprefix("d.txt: ").rstrip("\n")
                    if message.startswith(corrupt):
                        self.assertLessEqual(int(message[len(corrupt):]), len(stream))
                        message = corrupt + "N"
                    allowed = {corrupt + "N", "unexpected EOF", "zip: checksum error",
                               "zip: not a valid zip file"}
                    if method == 95:
                        # A flipped bit in a filter's or check's header field.
                        allowed.add("zip: unsupported compression algorithm")
                    self.assertIn(message, allowed, out)
                    seen.add(message)
            with self.subTest(method=name):
                self.assertIn(corrupt + "N", seen, f"no damage named {name}")

    def lzma_body(self, data, dictionary):
        """7-Zip's LZMA data for `data`, its dictionary size made `dictionary`
        (a decoder reads any data with a larger dictionary than it needs)."""
        self.write("lz", "big.bin", data=data)
        lz = self.path("lz.zip")
        run("7zz", "a", "-tzip", "-bso0", "-bsp0", "-mm=LZMA", lz, "big.bin", cwd=self.path("lz"))
        start, length = data_span(lz, "big.bin")
        body = bytearray(read_bytes(lz)[start:start + length])
        struct.pack_into("<I", body, 5, dictionary)
        return bytes(body)

    @unittest.skipUnless(have("7zz", "zstd", "xz", "taskset"), "needs 7zz, zstd and xz")
    def test_more_memory_than_a_decoder_may_have_is_refused_first(self):
        data = text(random.Random(1), 20_000)
        before = zipbuild.Entry("a.txt", b"first")
        # LZMA with a 1 GiB dictionary reads for the entry it is: the
        # dictionary never holds more than the entry.
        lzma = self.lzma_body(data, 1 << 30)
        small = self.path("lz-small.zip")
        with open(small, "wb") as f:
            # 7-Zip's LZMA ends with an end marker: flag bit 1.
            f.write(zipbuild.build([before, zipbuild.Entry("big.bin", data, method=14,
                                                           body=lzma, flags=0x0802)]))
        self.assertEqual(self.unpacked(small), {"a.txt": b"first", "big.bin": data})

        def claiming(method, body, size):
            """An archive whose second entry's directory claims `size` bytes."""
            raw = bytearray(zipbuild.build([before, zipbuild.Entry("big.bin", data, method=method,
                                                                   body=body)]))
            at = raw.rfind(b"PK\x01\x02")
            struct.pack_into("<I", raw, at + 24, size)
            return bytes(raw)

        # The same claiming 300 MiB.
        cases = {"lzma": claiming(14, lzma, 300 << 20)}
        # xz whose block declares a 4 GiB dictionary (property 40).
        xz = bytearray(run("xz", "-c", input=data).stdout)
        size = (xz[12] + 1) * 4
        block = xz[12:12 + size]
        at = block.find(b"\x21\x01", 2)
        self.assertGreater(at, 0)
        block[at + 2] = 40
        struct.pack_into("<I", block, size - 4, zlib.crc32(bytes(block[:size - 4])))
        xz[12:12 + size] = block
        cases["xz"] = claiming(95, bytes(xz), len(data))
        # zstd whose frame declares a 2 GiB window and no content size.
        zs = bytearray(run("zstd", "-q", "-c", "--no-content-size", input=data).stdout)
        self.assertEqual(zs[4] & 0x20, 0)  # a window descriptor follows
        zs[5] = (31 - 10) << 3
        cases["zstd"] = claiming(93, bytes(zs), len(data))
        for label, raw in cases.items():
            path = self.path(f"big-{label}.zip")
            with open(path, "wb") as f:
                f.write(raw)
            for runner in (quorvel, one_worker):
                with self.subTest(label, runner=runner.__name__):
                    save = self.mkdir(f"save-big-{label}-{runner.__name__}")
                    out = runner("unpack", save, path)
                    self.assertFailed(out, f"{MEMORY} (big.bin)")
                    self.assertEqual(os.listdir(save), [])

    @unittest.skipUnless(have("7zz", "taskset"), "needs 7zz")
    def test_an_encrypted_entry_is_refused_once_its_key_is_chosen(self):
        # The dictionary's size is inside the encrypted data, so the refusal
        # comes when the entry is read, and still leaves nothing behind.
        data = text(random.Random(2), 20_000)
        lzma = self.lzma_body(data, 1 << 30)
        self.files = {"a.txt": b"first", "big.bin": lzma}
        path = self.aes_with_method(self.path("aes-big.zip"), 14, lambda d: d,
                                    sizes={"a.txt": 5, "big.bin": 300 << 20},
                                    methods={"a.txt": 0})
        for runner in (quorvel, one_worker):
            with self.subTest(runner=runner.__name__):
                save = self.mkdir(f"save-aes-{runner.__name__}")
                out = runner("unpack", save, path, password=PASSWORD.encode())
                self.assertFailed(out, f"{MEMORY} (big.bin)")
                self.assertEqual(os.listdir(save), [])


if __name__ == "__main__":
    unittest.main()
