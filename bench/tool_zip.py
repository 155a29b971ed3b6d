#!/usr/bin/env python3
"""Writes a ZIP archive of FOLDER whose entries hold another tool's output:
each file of FOLDER compressed by `zstd` or `xz` (one process for the whole
tree), stored as method 93 or 95. What the benchmarks time quorvel and 7-Zip
on for the methods that no ZIP tool here writes.
    bench/tool_zip.py zstd|xz ARCHIVE FOLDER [TOOL OPTION...]"""

import os
import shutil
import struct
import subprocess
import sys
import tempfile
import zlib

METHODS = {"zstd": (93, ".zst"), "xz": (95, ".xz")}


def main():
    tool, archive, folder, options = sys.argv[1], sys.argv[2], sys.argv[3], sys.argv[4:]
    method, suffix = METHODS[tool]
    base = os.path.dirname(os.path.abspath(folder))
    top = os.path.basename(os.path.abspath(folder))
    files = []
    for root, dirs, names in os.walk(folder):
        dirs.sort()
        for name in sorted(names):
            files.append(os.path.relpath(os.path.join(root, name), base))
    with tempfile.TemporaryDirectory(dir=os.path.dirname(os.path.abspath(archive))) as tmp:
        copy = os.path.join(tmp, top)
        shutil.copytree(os.path.join(base, top), copy)
        paths = [os.path.join(tmp, f) for f in files]
        # One process over every file (in batches the command line can hold).
        for i in range(0, len(paths), 2000):
            subprocess.run([tool, "-q", "-f", *options, *paths[i:i + 2000]], check=True)
        out = open(archive, "wb")
        central = bytearray()
        for rel in files:
            name = rel.encode()
            with open(os.path.join(base, rel), "rb") as f:
                data = f.read()
            with open(os.path.join(tmp, rel) + suffix, "rb") as f:
                body = f.read()
            crc = zlib.crc32(data)
            offset = out.tell()
            out.write(struct.pack("<IHHHHHIIIHH", 0x04034B50, 63, 0x0800, method, 0, 0x21, crc,
                                  len(body), len(data), len(name), 0))
            out.write(name)
            out.write(body)
            central += struct.pack("<IHHHHHHIIIHHHHHII", 0x02014B50, 0x0314, 63, 0x0800, method, 0,
                                   0x21, crc, len(body), len(data), len(name), 0, 0, 0, 0,
                                   0o100644 << 16, offset)
            central += name
        start = out.tell()
        out.write(central)
        out.write(struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, len(files), len(files), len(central),
                              start, 0))
        out.close()


if __name__ == "__main__":
    main()
