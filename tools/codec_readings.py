#!/usr/bin/python3
"""Writes how Python's codecs read every one- and two-byte sequence of the
code pages that names are decoded from: test data for codepage_test.cpp,
which compares the generated tables with it.

Usage: codec_readings.py OUTPUT

Each line is "page bytes code-point" in hex, for every sequence that the codec
reads as exactly one character, two-byte sequences only where the first byte
is no character alone.
"""

import sys

CODECS = [(949, "cp949"), (932, "cp932"), (936, "gbk"), (866, "cp866"), (437, "cp437"),
          (850, "cp850")]


def one_char(seq, codec):
    try:
        text = seq.decode(codec)
    except UnicodeDecodeError:
        return None
    return ord(text) if len(text) == 1 else None


def main():
    lines = []
    for page, codec in CODECS:
        for a in range(256):
            cp = one_char(bytes([a]), codec)
            if cp is not None:
                lines.append("%d %02x %x" % (page, a, cp))
                continue
            for b in range(256):
                cp = one_char(bytes([a, b]), codec)
                if cp is not None:
                    lines.append("%d %02x%02x %x" % (page, a, b, cp))
    with open(sys.argv[1], "w", encoding="ascii", newline="\n") as f:
        f.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main()
