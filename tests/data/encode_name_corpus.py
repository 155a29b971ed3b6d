#!/usr/bin/python3
"""Writes the name corpus as Windows stores it: each name encoded in its
language's code page by Python's codecs, for the name-reading tests.

Usage: encode_name_corpus.py CORPUS OUTPUT

Each output line is "language hex-bytes folder-flag utf-8-text"; a name the
code page cannot hold stops the script.
"""

import re
import sys

CODECS = {"ko": "cp949", "ja": "cp932", "zh": "gbk", "ru": "cp866", "west": "cp437"}
CODECS.update({lang: "cp850" for lang in ("fr", "da", "nb", "sv", "pt", "it", "nl", "ca")})


def main():
    lines, lang = [], None
    with open(sys.argv[1], encoding="utf-8") as f:
        for line in f.read().split("\n"):
            if not line or line.startswith("#"):
                continue
            m = re.fullmatch(r"\[(\w+)\]", line)
            if m:
                lang = m.group(1)
                continue
            folder = line.endswith("/")
            name = line.rstrip("/")
            try:
                stored = name.encode(CODECS[lang])
            except UnicodeEncodeError as e:
                sys.exit("%s: %r is not in %s: %s" % (lang, name, CODECS[lang], e))
            lines.append("%s %s %d %s" % (lang, stored.hex(), folder, name))
    with open(sys.argv[2], "w", encoding="utf-8", newline="\n") as f:
        f.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main()
