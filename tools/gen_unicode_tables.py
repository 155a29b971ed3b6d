#!/usr/bin/python3
"""Writes src/unicode/tables.inc from the Unicode Character Database 15.0.0.

Usage: gen_unicode_tables.py [--ucd DIR] OUTPUT

DIR defaults to /usr/share/unicode (Debian package unicode-data). The output
depends only on the data files, so regenerating it is byte-for-byte stable.
Per-code-point properties become three-stage tables (see emit_trie).
"""

import argparse
import os
import sys

VERSION = "15.0.0"
MAX_CP = 0x110000
MAX_FIELD = 3  # leading and trailing non-starter counts are stored in two bits


def read_lines(ucd, name, versioned=True):
    """The data lines of one file, comments stripped, as lists of fields."""
    with open(os.path.join(ucd, name), encoding="utf-8") as f:
        lines = f.read().split("\n")
    if versioned:
        stem, ext = os.path.splitext(name)
        want = "# %s-%s%s" % (stem, VERSION, ext)
        if lines[0] != want:
            sys.exit("%s: expected header %r, found %r" % (name, want, lines[0]))
    rows = []
    for line in lines:
        line = line.split("#", 1)[0].strip()
        if line:
            rows.append([field.strip() for field in line.split(";")])
    return rows


def code_range(text):
    first, _, last = text.partition("..")
    return range(int(first, 16), int(last or first, 16) + 1)


def load(ucd):
    # UnicodeData.txt carries no header; DerivedAge.txt is derived from it in
    # the same release, so its header pins the version of the whole set.
    read_lines(ucd, "DerivedAge.txt")
    data = {}
    pending_first = None
    for f in read_lines(ucd, "UnicodeData.txt", versioned=False):
        cp = int(f[0], 16)
        if f[1].endswith(", First>"):
            pending_first = cp
            continue
        if f[1].endswith(", Last>"):
            for c in range(pending_first, cp + 1):
                data[c] = f
            continue
        data[cp] = f
    ucd_data = {
        "category": {cp: f[2] for cp, f in data.items()},
        "ccc": {cp: int(f[3]) for cp, f in data.items() if int(f[3])},
        "decomposition": {cp: f[5].split() for cp, f in data.items() if f[5]},
        "upper": {cp: int(f[12], 16) for cp, f in data.items() if f[12]},
    }
    folds = {}
    for f in read_lines(ucd, "CaseFolding.txt"):
        if f[1] in ("C", "F"):
            folds[int(f[0], 16)] = [int(x, 16) for x in f[2].split()]
    ucd_data["fold"] = folds
    nfc_qc, exclusions = {}, set()
    for f in read_lines(ucd, "DerivedNormalizationProps.txt"):
        if f[1] == "NFC_QC":
            for cp in code_range(f[0]):
                nfc_qc[cp] = {"N": 1, "M": 2}[f[2]]
        elif f[1] == "Full_Composition_Exclusion":
            exclusions.update(code_range(f[0]))
    ucd_data["nfc_qc"] = nfc_qc
    ucd_data["exclusions"] = exclusions
    white = set()
    for f in read_lines(ucd, "PropList.txt"):
        if f[1] == "White_Space":
            white.update(code_range(f[0]))
    ucd_data["white"] = white
    return ucd_data


def decompose(ucd, cp, compat):
    """Full (recursive) decomposition. UnicodeData.txt lists none for Hangul
    syllables, whose decomposition is algorithmic."""
    parts = ucd["decomposition"].get(cp)
    if not parts or (parts[0].startswith("<") and not compat):
        return [cp]
    if parts[0].startswith("<"):
        parts = parts[1:]
    out = []
    for p in parts:
        out += decompose(ucd, int(p, 16), compat)
    return out


def stream_safe_info(ucd, cp):
    """Leading/trailing non-starters of the NFKD form, and whether it is all non-starters."""
    s = decompose(ucd, cp, compat=True)
    ccc = ucd["ccc"]
    lead = next((i for i, c in enumerate(s) if c not in ccc), len(s))
    trail = next((i for i, c in enumerate(reversed(s)) if c not in ccc), len(s))
    only = lead == len(s)
    assert lead <= MAX_FIELD and trail <= MAX_FIELD, hex(cp)
    return lead | trail << 2 | only << 4


MAJOR = {"L": 0, "M": 1, "N": 2, "P": 3, "S": 4, "Z": 5, "C": 6}


def build(ucd):
    """Every table as (name, C++ text, size in bytes)."""
    tables = []

    def trie(name, value_type, values):
        tables.append(emit_trie(name, value_type, values))

    ccc = [0] * MAX_CP
    for cp, c in ucd["ccc"].items():
        ccc[cp] = c
    trie("kCombiningClass", "uint8_t", ccc)

    # Bits 0-1: NFC_QC (0 yes, 1 no, 2 maybe). Bits 2-6, for the stream-safe
    # process: leading (2 bits) and trailing (2 bits) non-starters of the NFKD
    # form, and whether that form is all non-starters.
    flags = [0] * MAX_CP
    for cp, qc in ucd["nfc_qc"].items():
        flags[cp] = qc
    for cp in ucd["decomposition"]:
        flags[cp] |= stream_safe_info(ucd, cp) << 2
    for cp in ucd["ccc"]:
        if cp not in ucd["decomposition"]:
            flags[cp] |= (1 | 1 << 2 | 1 << 4) << 2
    trie("kNormalization", "uint8_t", flags)

    # Canonical decompositions, fully expanded, one after another in a pool.
    # The index holds offset << 3 | length; 0 means "no decomposition".
    pool = []
    index = [0] * MAX_CP
    for cp in sorted(ucd["decomposition"]):
        d = decompose(ucd, cp, compat=False)
        if d != [cp]:
            assert len(d) < 8
            index[cp] = len(pool) << 3 | len(d)
            pool += d
    assert len(pool) < 1 << 13
    trie("kDecompositionIndex", "uint16_t", index)
    tables.append(emit_array("kDecompositionPool", "char32_t", pool))

    pairs = []
    for cp, parts in ucd["decomposition"].items():
        if parts[0].startswith("<") or cp in ucd["exclusions"]:
            continue
        assert len(parts) == 2, hex(cp)
        pairs.append((int(parts[0], 16), int(parts[1], 16), cp))
    pairs.sort()
    tables.append(emit_struct_array("kCompositions", "Composition", pairs, 12))

    # Case folding: cp + delta, then up to two more code points (status F).
    foldings = [(0, 0, 0)]
    fold_index = [0] * MAX_CP
    for cp in sorted(ucd["fold"]):
        m = ucd["fold"][cp] + [0, 0]
        entry = (m[0] - cp, m[1], m[2])
        if entry not in foldings:
            foldings.append(entry)
        fold_index[cp] = foldings.index(entry)
    assert len(foldings) < 256
    trie("kFoldIndex", "uint8_t", fold_index)
    tables.append(emit_struct_array("kFoldings", "Folding", foldings, 12))

    deltas = [0]
    upper_index = [0] * MAX_CP
    for cp in sorted(ucd["upper"]):
        delta = ucd["upper"][cp] - cp
        if delta not in deltas:
            deltas.append(delta)
        upper_index[cp] = deltas.index(delta)
    assert len(deltas) < 256
    trie("kUppercaseIndex", "uint8_t", upper_index)
    tables.append(emit_array("kUppercaseDeltas", "int32_t", deltas))

    # Code points missing from UnicodeData.txt are unassigned: Cn, so "other".
    major = [MAJOR["C"]] * MAX_CP
    for cp, gc in ucd["category"].items():
        major[cp] = MAJOR[gc[0]]
    trie("kMajorCategory", "uint8_t", major)

    ranges = []
    for cp in sorted(ucd["white"]):
        if ranges and ranges[-1][1] == cp - 1:
            ranges[-1][1] = cp
        else:
            ranges.append([cp, cp])
    tables.append(emit_struct_array("kWhiteSpace", "Range", ranges, 8))
    return tables


def emit_trie(name, value_type, values):
    """A three-stage table: top[cp >> top_shift] picks a row of middle, whose
    entry for (cp >> leaf_shift) picks a leaf block. Identical rows and blocks
    are stored once; the shifts are those giving the smallest total."""
    width = WIDTH[value_type]
    assert max(values) < 1 << (8 * width)
    best = None
    for leaf_shift in range(3, 9):
        leaves, middle = dedupe(values, 1 << leaf_shift)
        for top_shift in range(leaf_shift + 2, 15):
            rows, top = dedupe(middle, 1 << (top_shift - leaf_shift))
            middle_type = index_type(len(leaves))
            top_type = index_type(len(rows))
            total = (len(top) * WIDTH[top_type] + len(rows) * WIDTH[middle_type] * len(rows[0])
                     + len(leaves) * width * len(leaves[0]))
            if best is None or total < best[0]:
                best = (total, top_shift, leaf_shift, top_type, top, middle_type, rows, leaves)
    total, top_shift, leaf_shift, top_type, top, middle_type, rows, leaves = best
    text = "\n".join([
        emit_array(name + "Top", top_type, top)[1],
        emit_array(name + "Middle", middle_type, [v for row in rows for v in row])[1],
        emit_array(name + "Leaves", value_type, [v for leaf in leaves for v in leaf])[1],
        "constexpr Trie<%s, %s, %s> %s{%d, %d, %sTop, %sMiddle, %sLeaves};\n"
        % (top_type, middle_type, value_type, name, top_shift, leaf_shift, name, name, name),
    ])
    return name, text, total


def dedupe(values, size):
    """The distinct blocks of `size` values, in first-seen order, and each block's number."""
    blocks, numbers = {}, []
    for start in range(0, len(values), size):
        numbers.append(blocks.setdefault(tuple(values[start:start + size]), len(blocks)))
    return list(blocks), numbers


def index_type(count):
    return "uint8_t" if count <= 0x100 else "uint16_t"


WIDTH = {"uint8_t": 1, "uint16_t": 2, "int32_t": 4, "char32_t": 4}


def emit_array(name, value_type, values):
    body = format_rows([str(v) for v in values])
    return name, "constexpr %s %s[] = {\n%s};\n" % (value_type, name, body), len(values) * WIDTH[value_type]


def emit_struct_array(name, struct, rows, row_size):
    body = format_rows(["{%s}" % ", ".join(str(v) for v in row) for row in rows])
    return name, "constexpr %s %s[] = {\n%s};\n" % (struct, name, body), len(rows) * row_size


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
    parser.add_argument("--ucd", default="/usr/share/unicode")
    parser.add_argument("output")
    args = parser.parse_args()
    tables = build(load(args.ucd))
    total = sum(size for _, _, size in tables)
    header = [
        "// Generated by tools/gen_unicode_tables.py from the Unicode Character",
        "// Database %s; do not edit. Tables total %d bytes:" % (VERSION, total),
    ]
    header += ["//   %-22s %6d" % (name, size) for name, _, size in tables]
    text = "\n".join(header) + "\n\n" + "\n".join(t for _, t, _ in tables)
    with open(args.output, "w", encoding="utf-8", newline="\n") as f:
        f.write(text)


if __name__ == "__main__":
    main()
