#!/usr/bin/python3
"""Writes src/unicode/codepage_tables.inc from glibc's charmaps.

Usage: gen_codepage_tables.py [--charmaps DIR] OUTPUT

DIR defaults to /usr/share/i18n/charmaps (Debian package locales, 2.36 on
Debian 12). Each file is pinned by the SHA-256 of its uncompressed text, so a
changed source stops the build instead of changing how names are read.

The tables are checked against Python's codecs; the few bytes where the two
disagree are listed in KNOWN_DIFFERENCES with the reason, and any other
difference is an error. The output depends only on the charmaps, so
regenerating it is byte-for-byte stable.
"""

import argparse
import gzip
import hashlib
import os
import re
import sys

# (page, charmap file, Python codec, SHA-256 of the uncompressed charmap)
PAGES = [
    (949, "CP949", "cp949",
     "8b3fb5bdf45a8b11730580611ec1dd825c147883f2234ad6003ea14f6c4dce53"),
    (932, "WINDOWS-31J", "cp932",
     "38593e6f90b44638525cdb6262f57167d32b16a5229cd159d5d29c64780011d5"),
    (936, "GBK", "gbk",
     "58114a1b0bac9e699ae81069862fcbb3e13e4b464a39fd3dc6505dc9f08b89ae"),
    (866, "IBM866", "cp866",
     "95b757a9865a7a39abbd5c323cba5c86ef1a6946233db9decff208107f39dccd"),
    (437, "IBM437", "cp437",
     "ee0144b38a2121e3865afcb3e88fca6cf3dc27393e464e4c5eb012c37e76df6e"),
    (850, "IBM850", "cp850",
     "9789b4a27035d8dc4ad1b5d7dff76e384c59e7d61751ae8dc84bd5bee20e33c5"),
]

# Byte sequences that the charmap and Python's codec read differently, as
# {page: {bytes: (charmap reading, Python reading)}}, None meaning "not a
# character". Every one is a byte the page's published vendor table leaves
# undefined or defines as the charmap does:
# - 932: Python adds Windows' best-fit readings of 0x80, 0xA0 and 0xFD-0xFF
#   (U+0080, U+F8F0-U+F8F3); the published table of code page 932 has no
#   character there, nor does the charmap.
# - 936: 0x80 is the euro sign in Microsoft's code page 936, as in the
#   charmap; Python's codec for it (an alias of gbk) follows GBK 1.0, which
#   has no euro sign.
KNOWN_DIFFERENCES = {
    932: {b"\x80": (None, 0x80), b"\xa0": (None, 0xF8F0), b"\xfd": (None, 0xF8F1),
          b"\xfe": (None, 0xF8F2), b"\xff": (None, 0xF8F3)},
    936: {b"\x80": (0x20AC, None)},
}

LINE = re.compile(r"^(?:%IRREVERSIBLE%)?<U([0-9A-F]{4,8})>\s+((?:/x[0-9a-f]{2})+)\s")


def load(charmaps, name, digest):
    """{bytes: code point} of one charmap. Lines marked %IRREVERSIBLE% are
    readings that the page has but never writes (duplicate encodings);
    reading names needs them."""
    with gzip.open(os.path.join(charmaps, name + ".gz"), "rb") as f:
        raw = f.read()
    found = hashlib.sha256(raw).hexdigest()
    if found != digest:
        sys.exit("%s: SHA-256 %s, expected %s" % (name, found, digest))
    mapping = {}
    inside = False
    for line in raw.decode("ascii").split("\n"):
        if line == "CHARMAP":
            inside = True
        elif line == "END CHARMAP":
            inside = False
        elif inside:
            m = LINE.match(line)
            if not m:
                continue
            seq = bytes(int(x, 16) for x in m.group(2).split("/x")[1:])
            if seq in mapping:
                sys.exit("%s: %s mapped twice" % (name, seq.hex()))
            mapping[seq] = int(m.group(1), 16)
    return mapping


def check(page, mapping):
    """The assumptions the decoder is built on."""
    for b in range(0x80):
        if mapping.get(bytes([b])) != b:
            sys.exit("%d: byte %02x is not ASCII" % (page, b))
    for seq, cp in mapping.items():
        if not 0 < cp <= 0xFFFF and seq[0] >= 0x80:
            sys.exit("%d: %s maps outside the BMP or to U+0000" % (page, seq.hex()))
        if len(seq) > 2:
            sys.exit("%d: %s is longer than two bytes" % (page, seq.hex()))
        if len(seq) == 2 and bytes(seq[:1]) in mapping:
            sys.exit("%d: %02x is both a character and a lead byte" % (page, seq[0]))


def reading(mapping, seq):
    return mapping.get(seq)


def python_reading(codec, seq):
    try:
        text = seq.decode(codec)
    except UnicodeDecodeError:
        return None
    return ord(text) if len(text) == 1 else None


def cross_check(page, mapping, codec):
    """Every one- and two-byte sequence, read by the charmap and by Python."""
    known = KNOWN_DIFFERENCES.get(page, {})
    seqs = [bytes([a]) for a in range(256)]
    seqs += [bytes([a, b]) for a in range(0x80, 256) for b in range(256)
             if bytes([a]) not in mapping or python_reading(codec, bytes([a])) is None]
    seen = set()
    for seq in seqs:
        ours, theirs = reading(mapping, seq), python_reading(codec, seq)
        if len(seq) == 2 and ours is None and theirs is None:
            continue
        if ours != theirs:
            if known.get(seq) != (ours, theirs):
                sys.exit("%d: %s reads %s here and %s in Python's %s"
                         % (page, seq.hex(), fmt(ours), fmt(theirs), codec))
            seen.add(seq)
    if seen != set(known):
        sys.exit("%d: listed differences not found: %s"
                 % (page, sorted(s.hex() for s in set(known) - seen)))


def fmt(cp):
    return "nothing" if cp is None else "U+%04X" % cp


def build(page, mapping):
    """Tables of one page as (C++ text, size in bytes)."""
    single = [mapping.get(bytes([b]), 0) for b in range(0x80, 0x100)]
    parts = ["// Code page %d: bytes 0x80-0xFF read alone (0: not a character alone)." % page,
             emit_array("kCp%dSingle" % page, "uint16_t", single)]
    size = 2 * len(single)
    pairs = {seq: cp for seq, cp in mapping.items() if len(seq) == 2}
    if pairs:
        # Each lead byte's row covers its first to last mapped trail byte;
        # rows of other bytes are empty (first > last).
        rows, pool = [], []
        for lead in range(0x80, 0x100):
            trails = sorted(seq[1] for seq in pairs if seq[0] == lead)
            if not trails:
                rows.append("{0, 0xFF, 0x00}")
                continue
            first, last = trails[0], trails[-1]
            rows.append("{%d, 0x%02X, 0x%02X}" % (len(pool), first, last))
            pool += [pairs.get(bytes([lead, t]), 0) for t in range(first, last + 1)]
        assert len(pool) < 0x10000
        parts.append("// Code page %d: per byte 0x80-0xFF, the trail bytes it leads and their\n"
                     "// place in kCp%dPairs (0 there: not a character)." % (page, page))
        parts.append("constexpr PairRow kCp%dRows[] = {\n%s};\n" % (page, format_rows(rows)))
        parts.append(emit_array("kCp%dPairs" % page, "uint16_t", pool))
        size += 4 * len(rows) + 2 * len(pool)
        table = "{kCp%dSingle, kCp%dRows, kCp%dPairs}" % (page, page, page)
    else:
        table = "{kCp%dSingle, nullptr, nullptr}" % page
    parts.append("constexpr CodePageTable kCp%d%s;\n" % (page, table))
    return "\n".join(parts), size


def emit_array(name, value_type, values):
    body = format_rows(["0x%04X" % v if v else "0" for v in values])
    return "constexpr %s %s[] = {\n%s};\n" % (value_type, name, body)


def format_rows(items, width=100):
    lines, line = [], "   "
    for item in items:
        if len(line) + len(item) + 2 > width:
            lines.append(line)
            line = "   "
        line += " " + item + ","
    lines.append(line)
    return "\n".join(lines) + "\n"


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--charmaps", default="/usr/share/i18n/charmaps")
    parser.add_argument("output")
    args = parser.parse_args()
    texts, sizes = [], []
    for page, name, codec, digest in PAGES:
        mapping = load(args.charmaps, name, digest)
        check(page, mapping)
        cross_check(page, mapping, codec)
        text, size = build(page, mapping)
        texts.append(text)
        sizes.append((page, name, size))
    total = sum(size for _, _, size in sizes)
    header = [
        "// Generated by tools/gen_codepage_tables.py from glibc's charmaps (Debian",
        "// package locales 2.36); do not edit. Tables total %d bytes:" % total,
    ]
    header += ["//   %d (%s) %*d" % (page, name, 20 - len(name), size)
               for page, name, size in sizes]
    text = "\n".join(header) + "\n\n" + "\n".join(texts)
    with open(args.output, "w", encoding="utf-8", newline="\n") as f:
        f.write(text)


if __name__ == "__main__":
    main()
