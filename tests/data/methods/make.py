#!/usr/bin/env python3
"""Writes the fixtures of the method decoders' unit tests (src/codec/
decoder_test.cpp), each made by a real tool: plain.bin, and its data as
bzip2, zstd and xz write it, and as 7-Zip writes LZMA and PPMd into a ZIP
entry (the entry's data: the method's header and stream).
    tests/data/methods/make.py   (needs 7zz, bzip2, zstd, xz)"""

import os
import random
import struct
import subprocess
import tempfile
import zipfile

here = os.path.dirname(os.path.abspath(__file__))
rnd = random.Random(12)
words = "the of and to in is that for it as was with be by on not this are 압축 파일".split()
text = " ".join(rnd.choice(words) for _ in range(6_000)).encode()
# Text, noise and a run: literals, matches near and far, and bzip2's run coding.
plain = text + rnd.randbytes(3_000) + bytes(5_000) + text[:10_000]


def tool(*cmd):
    return subprocess.run(cmd, input=plain, capture_output=True, check=True).stdout


def seven_zip_entry(method):
    with tempfile.TemporaryDirectory() as tmp:
        with open(os.path.join(tmp, "plain.bin"), "wb") as f:
            f.write(plain)
        archive = os.path.join(tmp, "a.zip")
        subprocess.run(["7zz", "a", "-tzip", "-bso0", "-bsp0", f"-mm={method}", archive,
                        "plain.bin"], cwd=tmp, check=True)
        with zipfile.ZipFile(archive) as z:
            info = z.getinfo("plain.bin")
        with open(archive, "rb") as f:
            raw = f.read()
    name_len, extra_len = struct.unpack("<HH", raw[info.header_offset + 26:
                                                    info.header_offset + 30])
    start = info.header_offset + 30 + name_len + extra_len
    return raw[start:start + info.compress_size]


outputs = {
    "plain.bin": plain,
    "plain.bz2": tool("bzip2", "-c", "-9"),
    "plain.zst": tool("zstd", "-q", "-c", "-19", "--check"),
    "plain.xz": tool("xz", "-c", "-6"),
    "plain.lzma": seven_zip_entry("LZMA"),  # with an end marker (flag bit 1)
    "plain.ppmd": seven_zip_entry("PPMd"),
}
for name, data in outputs.items():
    with open(os.path.join(here, name), "wb") as f:
        f.write(data)
    print(name, len(data))
