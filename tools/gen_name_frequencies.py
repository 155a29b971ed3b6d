#!/usr/bin/python3
"""Writes src/names/name_frequencies.inc: how often each character occurs in
the words of five languages, for weighing the readings of an entry name.

Usage: gen_name_frequencies.py OUTPUT

Sources (Debian 12 packages, each file pinned by the SHA-256 of its text):
- Korean: the stems of the Hangul spelling dictionary (hunspell-ko), stored
  as conjoining jamo and composed here into syllables;
- Japanese: the readings and words of the SKK dictionary (skkdic,
  SKK-JISYO.L, EUC-JP);
- Simplified Chinese: the character counts of Unihan's kHanyuPinlu field
  (unicode-data 15.0.0), taken from a frequency dictionary of modern
  Mandarin;
- Russian: the stems of hunspell-ru;
- Western European: the stems of hunspell-de-de, hunspell-fr-classical and
  hunspell-es, each language weighted alike.

Every character is counted once per occurrence in a dictionary word (for
Chinese: the published counts). For the CJK languages a tenth of the weight
is spread evenly over the page's set in everyday use, so an ordinary
character that the source shows seldom stays likelier than a rare one: the
Hangul of KS X 1001, the kanji of JIS X 0208 level 1 and the kana, the hanzi
of GB 2312 level 1 (their byte ranges, read through Python's codecs, which
tools/gen_codepage_tables.py checks against the pinned charmaps).

Capital letters of the alphabetic languages occur at the start of a name's
words more than in a dictionary: a capital counts what it counts plus a
quarter of its small letter. Names stored in decomposed form (as macOS
writes them) read as base letters and combining marks, or as conjoining
jamo; half-width katakana, as older Japanese software wrote whole names,
stand for full-width ones. Each of these forms has its shares among its own
kind, since a name is written in one form throughout.

Each entry is a cost: -log2 of the character's share among its language's
characters beyond ASCII, in eighths of a bit; characters that would cost
RARE_COST or more are left out, as no likelier than those never seen. Two more kinds of
numbers come from the data: how much likelier a Hangul syllable is right
after another (pairs in dictionary words), and the cost of a Western letter
beyond ASCII right after another one (the share of such letters that do).
The output depends only on the sources, so regenerating it is stable.
"""

import bz2
import collections
import hashlib
import math
import sys
import unicodedata

HUNSPELL = "/usr/share/hunspell/"
SOURCES = {
    "ko": (HUNSPELL + "ko.dic",
           "1b17475c8e100368b468b1319d59c517ea7784ffacb4d97b066dc385beedd7b3"),
    "ru": (HUNSPELL + "ru_RU.dic",
           "f6047416a0204adbecf3a451b874ec8a97ee37e2cbc714466ef04d8dbcc0d6fc"),
    "de": (HUNSPELL + "de_DE.dic",
           "3fc9ca7132eda6ee0607780c0905373c40e6de8022a7d59f81ae0996aea8481a"),
    "fr": (HUNSPELL + "fr.dic",
           "4b1415593d599dbd943dde6d00515bbde3b4287ab62666242d959f74ddb16a6e"),
    "es": (HUNSPELL + "es_ES.dic",
           "7a32942f6936329ea0bc311a6288d193a29cb05b3dd79a2e6115a335f7197f5e"),
    "ja": ("/usr/share/skk/SKK-JISYO.L",
           "0a1f394c0292d648004abb7cf5ef2024c69039a4e0dd03ea9bc0dac030212f4e"),
    # The SHA-256 of the uncompressed text.
    "zh": ("/usr/share/unicode/Unihan_Readings.txt.bz2",
           "7f4b628de153e639e5100fe3aa46e8869e332d6f9ed8acff5f3790642d7046c1"),
}

# The cost of a character the sources never show: 20 bits, in eighths. One
# they show so seldom that it would cost as much is left out.
RARE_COST = 160


def read(lang):
    path, digest = SOURCES[lang]
    with open(path, "rb") as f:
        raw = f.read()
    if path.endswith(".bz2"):
        raw = bz2.decompress(raw)
    found = hashlib.sha256(raw).hexdigest()
    if found != digest:
        sys.exit("%s: SHA-256 %s, expected %s" % (path, found, digest))
    return raw


def hunspell_words(lang):
    """The stems of a hunspell dictionary: the first line is a count, each
    other line a word, a "/" and its flags, or a tab and its fields."""
    lines = read(lang).decode("utf-8").split("\n")[1:]
    for line in lines:
        if not line or line[0] in "\t#":
            continue
        yield line.split("/", 1)[0].split("\t", 1)[0].split(" ", 1)[0]


def page_chars(codec, leads, trails):
    chars = []
    for lead in leads:
        for trail in trails:
            try:
                chars.append(bytes([lead, trail]).decode(codec))
            except UnicodeDecodeError:
                pass
    return chars


def shares(counts, everyday=()):
    """Each character's share of the counts. A page's everyday set takes a
    tenth of the whole evenly: the set was drawn up as the characters in
    common use, which a dictionary's words do not all show as often as
    names do (screenshots are 캡처 on every Korean desktop)."""
    whole = sum(counts.values())
    out = {ch: 0.9 * n / whole for ch, n in counts.items()}
    for ch in everyday:
        out[ch] = out.get(ch, 0) + 0.1 / len(everyday)
    return out


def capitals(counts):
    for ch in list(counts):
        up = ch.upper()
        if up != ch and len(up) == 1:
            counts[up] += counts[ch] / 4


def is_syllable(ch):
    return 0xAC00 <= ord(ch) <= 0xD7A3


def korean():
    counts = collections.Counter()
    pairs = collections.Counter()
    for word in hunspell_words("ko"):
        word = unicodedata.normalize("NFC", word)
        for ch in word:
            if is_syllable(ch):
                counts[ch] += 1
        for a, b in zip(word, word[1:]):
            if is_syllable(a) and is_syllable(b):
                pairs[a + b] += 1
    syllables = shares(counts, page_chars("cp949", range(0xB0, 0xC9), range(0xA1, 0xFF)))
    jamo = collections.Counter()
    for ch, share in syllables.items():
        for j in unicodedata.normalize("NFD", ch):
            jamo[j] += share
    return syllables, shares(jamo), pair_gains(pairs, counts, syllables)


def pair_gains(pairs, counts, share):
    """How much likelier a syllable is right after another than alone, in
    eighths of a bit, for pairs seen at least PAIR_MIN times: the next
    syllable is taken as PAIR_WEIGHT from the pairs the first one starts
    and the rest from the single syllables. A pair not listed gains log2 of
    the rest alone, a loss."""
    after = collections.Counter()
    for ab, n in pairs.items():
        after[ab[0]] += n
    gains = {}
    for ab, n in pairs.items():
        if n < PAIR_MIN:
            continue
        p = PAIR_WEIGHT * n / after[ab[0]] + (1 - PAIR_WEIGHT) * share[ab[1]]
        gains[(ord(ab[0]) << 16) | ord(ab[1])] = round(8 * math.log2(p / share[ab[1]]))
    return gains


PAIR_MIN = 3
PAIR_WEIGHT = 0.5


def japanese():
    counts = collections.Counter()
    for line in read("ja").decode("euc_jp").split("\n"):
        if not line or line.startswith(";"):
            continue
        reading, _, rest = line.partition(" /")
        words = [w.split(";", 1)[0] for w in rest.split("/") if w]
        for text in [reading] + words:
            for ch in text:
                if is_japanese(ch):
                    counts[ch] += 1
    # Level 1 kanji: rows 16-47 of JIS X 0208, Shift_JIS 0x889F-0x9872.
    level1 = [ch for ch in page_chars("cp932", range(0x88, 0x99), range(0x40, 0xFD))
              if "\u4e00" <= ch <= "\u9fff" and ch.encode("cp932") <= b"\x98\x72"]
    kana = [chr(c) for c in range(0x3041, 0x3097)] + [chr(c) for c in range(0x30A1, 0x30F7)]
    # Half-width katakana stand for the full-width ones (older software
    # wrote whole names in them), with their voicing marks as separate
    # characters; their shares are among half-width characters, since a
    # name in them is written in them throughout.
    half = collections.Counter()
    for ch, n in counts.items():
        if "\u30a1" <= ch <= "\u30fc":
            for h in unicodedata.normalize("NFKC", ch).translate(HALF_WIDTH):
                if "\uff61" <= h <= "\uff9f":
                    half[h] += n
    return shares(counts, level1 + kana), shares(half)


# Full-width katakana to half-width, with voiced ones split into base + mark.
HALF_WIDTH = {}
for _code in range(0xFF61, 0xFFA0):
    _full = unicodedata.normalize("NFKC", chr(_code))
    if len(_full) == 1:
        HALF_WIDTH[ord(_full)] = chr(_code)
for _code in range(0x30A1, 0x30F7):
    _parts = unicodedata.normalize("NFD", chr(_code))
    if len(_parts) == 2 and ord(_parts[0]) in HALF_WIDTH:
        _mark = {"\u3099": "\uff9e", "\u309a": "\uff9f"}[_parts[1]]
        HALF_WIDTH[_code] = HALF_WIDTH[ord(_parts[0])] + _mark


def is_japanese(ch):
    c = ord(ch)
    return 0x3041 <= c <= 0x30FF or 0x4E00 <= c <= 0x9FFF


def chinese():
    counts = collections.Counter()
    for line in read("zh").decode("utf-8").split("\n"):
        fields = line.split("\t")
        if len(fields) != 3 or fields[1] != "kHanyuPinlu":
            continue
        ch = chr(int(fields[0][2:], 16))
        for reading in fields[2].split(" "):
            counts[ch] += int(reading[reading.index("(") + 1:-1])
    # Level 1 hanzi: rows 16-55 of GB 2312, bytes 0xB0A1-0xD7F9.
    return shares(counts, page_chars("gb2312", range(0xB0, 0xD8), range(0xA1, 0xFF)))


def russian():
    counts = collections.Counter()
    for word in hunspell_words("ru"):
        for ch in word:
            if 0x0400 <= ord(ch) <= 0x045F:
                counts[ch] += 1
    capitals(counts)
    return shares(counts)


def western():
    """Each language's letters beyond ASCII as shares, averaged, and the
    share of those letters that follow another one directly."""
    letters_share = collections.Counter()
    pairs = letters = 0.0
    for lang in ("de", "fr", "es"):
        counts = collections.Counter()
        follow = total = 0
        for word in hunspell_words(lang):
            prev = False
            for ch in word:
                beyond = 0xC0 <= ord(ch) <= 0x24F and ch.isalpha()
                if beyond:
                    counts[ch] += 1
                    total += 1
                    follow += prev
                prev = beyond
        capitals(counts)
        whole = sum(counts.values())
        for ch, n in counts.items():
            letters_share[ch] += n / whole / 3
        pairs += follow / total / 3
        letters += 1 / 3
    marks = collections.Counter()
    for ch, share in letters_share.items():
        for mark in unicodedata.normalize("NFD", ch)[1:]:
            marks[mark] += share
    return letters_share, shares(marks), pairs / letters


def costs(share):
    out = {ord(ch): round(-8 * math.log2(s)) for ch, s in share.items() if ord(ch) <= 0xFFFF}
    return {cp: cost for cp, cost in out.items() if cost < RARE_COST}


def emit(name, comment, table):
    rows = ["{0x%04X, %d}" % (cp, cost) for cp, cost in sorted(table.items())]
    lines, line = [], "   "
    for item in rows:
        if len(line) + len(item) + 2 > 100:
            lines.append(line)
            line = "   "
        line += " " + item + ","
    lines.append(line)
    return "// %s\nconstexpr CharCost %s[] = {\n%s\n};\n" % (comment, name, "\n".join(lines))


def emit_plain(name, value_type, items):
    lines, line = [], "   "
    for item in items:
        if len(line) + len(item) + 2 > 100:
            lines.append(line)
            line = "   "
        line += " " + item + ","
    lines.append(line)
    return "constexpr %s %s[] = {\n%s\n};\n" % (value_type, name, "\n".join(lines))


def main():
    syllables, jamo, gains = korean()
    ko_costs = costs(syllables)
    ko_costs.update(costs(jamo))
    ja, half = japanese()
    ja_costs = costs(ja)
    ja_costs.update(costs(half))
    zh = chinese()
    ru = russian()
    west, marks, pairs = western()
    west_costs = costs(west)
    west_costs.update(costs(marks))
    tables = [
        ("kKorean", "Korean (hunspell-ko): Hangul syllables and conjoining jamo.", ko_costs),
        ("kJapanese", "Japanese (skkdic): kana, kanji, half-width katakana.", ja_costs),
        ("kChinese", "Simplified Chinese (Unihan kHanyuPinlu): hanzi.", costs(zh)),
        ("kRussian", "Russian (hunspell-ru): Cyrillic letters.", costs(ru)),
        ("kWestern", "German, French, Spanish (hunspell): letters beyond ASCII, "
         "combining marks.", west_costs),
    ]
    out = ["// Generated by tools/gen_name_frequencies.py from pinned Debian 12 data;",
           "// do not edit. Per language, sorted by code point: {character, cost},",
           "// the cost being -log2 of its share among the language's characters",
           "// beyond ASCII, in eighths of a bit.", "",
           "// What any character not listed costs: 20 bits.",
           "constexpr int kRareCost = %d;" % RARE_COST, ""]
    for name, comment, table in tables:
        out.append(emit(name, comment, table))
    keys = sorted(gains)
    out.append("// Korean syllable pairs that dictionary words show at least %d times: the" % PAIR_MIN)
    out.append("// key (first << 16 | second) and how much the second gains after the first,")
    out.append("// in eighths of a bit. Any other pair of syllables gains kKoreanPairMiss.")
    out.append(emit_plain("kKoreanPairs", "uint32_t", ["0x%08X" % k for k in keys]))
    out.append(emit_plain("kKoreanPairGains", "int8_t", ["%d" % gains[k] for k in keys]))
    out.append("constexpr int kKoreanPairMiss = %d;" % round(8 * math.log2(1 - PAIR_WEIGHT)))
    out.append("")
    out.append("// How much less likely a Western letter beyond ASCII is right after another")
    out.append("// one, in eighths of a bit.")
    out.append("constexpr int kWesternPairCost = %d;" % round(-8 * math.log2(pairs)))
    with open(sys.argv[1], "w", encoding="utf-8", newline="\n") as f:
        f.write("\n".join(out) + "\n")


if __name__ == "__main__":
    main()
