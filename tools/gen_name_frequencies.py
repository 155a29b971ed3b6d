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
- Western European: the stems of the hunspell dictionaries of German
  (hunspell-de-de), French (hunspell-fr-classical), Spanish (hunspell-es),
  Portuguese (hunspell-pt-pt), Italian (hunspell-it), Catalan (hunspell-ca),
  Dutch (hunspell-nl), Danish (hunspell-da), Norwegian Bokmål (hunspell-no)
  and Swedish (hunspell-sv), each language weighted alike.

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
import re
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
    "pt": (HUNSPELL + "pt_PT.dic",
           "9d90cfd9fb15312db71fbe46c11f871df67684dae7c218ab270142e7ae68c377"),
    "it": (HUNSPELL + "it_IT.dic",
           "bae1e3501dcd2a923669592493b3fde6c02aae7c7aab83bf5e5b49077e73dd64"),
    "ca": (HUNSPELL + "ca.dic",
           "bc867e0910cfc1ba67b9982c89a2de95adc9da99aa5ccd15fa6b8aa411e12ff8"),
    "nl": (HUNSPELL + "nl.dic",
           "9e5c975c2b501f55ea5a704e72d0727e9ae6f55980cc37a0290c40098d59414a"),
    "da": (HUNSPELL + "da_DK.dic",
           "f109ff6296b66ec43bc3405e4c06fa8ec55dc67821fe6bf3f5ac147fb07040e2"),
    # In ISO 8859-1, as its .aff file says (SET ISO8859-1).
    "nb": (HUNSPELL + "nb_NO.dic",
           "b06ec5e56356d97165109abe914f162f1350ebebadfc5f89c2207b6e676c2316"),
    "sv": (HUNSPELL + "sv_SE.dic",
           "8bf485a6b0be30bd901d7acbdc1a8ee9c70471885b476f2e42eeba6fe2959bee"),
    "ja": ("/usr/share/skk/SKK-JISYO.L",
           "0a1f394c0292d648004abb7cf5ef2024c69039a4e0dd03ea9bc0dac030212f4e"),
    # The SHA-256 of the uncompressed text.
    "zh": ("/usr/share/unicode/Unihan_Readings.txt.bz2",
           "7f4b628de153e639e5100fe3aa46e8869e332d6f9ed8acff5f3790642d7046c1"),
}

# The affix files of the Western dictionaries, whose suffixes make the word
# forms that names use (plurals, verb forms): Portuguese writes õ almost
# only in the plural -ões.
AFFIXES = {
    "de": (HUNSPELL + "de_DE.aff",
           "ed0416b7148e73f07015bb44b9812f853ac2786757dc91e910023204f5dd9a0b"),
    "fr": (HUNSPELL + "fr.aff",
           "b0aa05cec5f2de2372c3ab6b2726288c39fcb384e602dbade97e91020edc25a7"),
    "es": (HUNSPELL + "es_ES.aff",
           "459fcfa76382eb2333a3c2833053b3c37bb92345add3f8ad61e94e4413402c40"),
    "pt": (HUNSPELL + "pt_PT.aff",
           "975a209fcc892cb382fa5f34a28c391a39668661ce373ae071287809c5fcae24"),
    "it": (HUNSPELL + "it_IT.aff",
           "951afaa19272f13555b8823e8bcf9ccf78f8fe1a07835bdfb912ab3e4d537c2b"),
    "ca": (HUNSPELL + "ca.aff",
           "8fe47c55ea53e5ee4bdb2a5337fefff9b71a0b512e2ec1f29579d147827ae2c8"),
    "nl": (HUNSPELL + "nl.aff",
           "8b6ee59821b306c829b42faf4350b71a23a415b46621d9ae0c3164a2c94ed1e1"),
    "da": (HUNSPELL + "da_DK.aff",
           "04adcad2f9e1c225b9cb3e32f56eb79185bed8d13076eadd0763de0431d1e937"),
    "nb": (HUNSPELL + "nb_NO.aff",
           "68265c84eebd06d77031947c6c3e49de4c1e211cfcfed675f8d8dc63517df096"),
    "sv": (HUNSPELL + "sv_SE.aff",
           "b721c9d44bee912feb182b601a1bc2ae3e7dffef660f4130cf2751867488a9dd"),
}

# The cost of a character the sources never show: 20 bits, in eighths. One
# they show so seldom that it would cost as much is left out.
RARE_COST = 160


def read(lang, sources=SOURCES):
    path, digest = sources[lang]
    with open(path, "rb") as f:
        raw = f.read()
    if path.endswith(".bz2"):
        raw = bz2.decompress(raw)
    found = hashlib.sha256(raw).hexdigest()
    if found != digest:
        sys.exit("%s: SHA-256 %s, expected %s" % (path, found, digest))
    return raw


WESTERN = ("de", "fr", "es", "pt", "it", "ca", "nl", "da", "nb", "sv")
LATIN1 = ("nb",)


def hunspell_text(lang, sources=SOURCES):
    text = read(lang, sources).decode("latin-1" if lang in LATIN1 else "utf-8")
    return text.replace("\r\n", "\n").split("\n")


def hunspell_entries(lang):
    """The stems of a hunspell dictionary with their flags: the first line is
    a count, each other line a word, a "/" and its flags, then a tab or a
    space and its fields. Lines that start with "#" or "/" are comments."""
    for line in hunspell_text(lang)[1:]:
        if not line or line[0] in "\t#/":
            continue
        entry = line.split("\t", 1)[0].split(" ", 1)[0]
        word, _, flags = entry.partition("/")
        yield word, flags


def hunspell_words(lang):
    for word, _ in hunspell_entries(lang):
        yield word


def suffixes(lang):
    """The suffix rules of a dictionary's affix file, by flag: (what is
    stripped, what is added, the condition on the stem's end)."""
    kind, rules = "char", collections.defaultdict(list)
    for line in hunspell_text(lang, AFFIXES):
        fields = line.split()
        if len(fields) >= 2 and fields[0] == "FLAG":
            kind = fields[1]
        if len(fields) < 5 or fields[0] != "SFX":
            continue
        strip = "" if fields[2] == "0" else fields[2]
        add = fields[3].split("/", 1)[0]
        add = "" if add == "0" else add
        condition = re.compile("(?:%s)$" % ("" if fields[4] == "." else fields[4]))
        rules[fields[1]].append((strip, add, condition))
    return kind, rules


def split_flags(flags, kind):
    if kind == "long":
        return [flags[i:i + 2] for i in range(0, len(flags), 2)]
    if kind == "num":
        return flags.split(",")
    return list(flags)


def word_forms(lang):
    """Every stem of a Western dictionary and each form its suffix flags
    make of it (one suffix at a time, as the names' words are mostly
    written)."""
    kind, rules = suffixes(lang)
    for word, flags in hunspell_entries(lang):
        yield word
        for flag in split_flags(flags, kind):
            for strip, add, condition in rules.get(flag, ()):
                if word.endswith(strip) and condition.search(word):
                    yield word[:len(word) - len(strip)] + add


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
        if up != ch and len(up) == 1 and up >= "\x80":  # not ı's capital I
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


def western_letter(ch):
    """A letter beyond ASCII of the Western languages, or Catalan's middle
    dot, which is written inside words (col·legi)."""
    return (0xC0 <= ord(ch) <= 0x24F and ch.isalpha()) or ch == "\u00b7"


def western():
    """Each language's letters beyond ASCII as shares, averaged; the share
    of those letters that follow another one directly; and, for each pair of
    them in a row, how likely the second is right after the first."""
    letters_share = collections.Counter()
    pair_share = collections.Counter()
    pairs = 0.0
    for lang in WESTERN:
        counts = collections.Counter()
        pair_counts = collections.Counter()
        follow = total = 0
        for word in word_forms(lang):
            prev = None
            for ch in word:
                beyond = western_letter(ch)
                if beyond:
                    counts[ch] += 1
                    total += 1
                    if prev:
                        follow += 1
                        pair_counts[prev + ch] += 1
                prev = ch if beyond else None
        capitals(counts)
        whole = sum(counts.values())
        for ch, n in counts.items():
            letters_share[ch] += n / whole / len(WESTERN)
        for ab, n in pair_counts.items():
            pair_share[ab] += n / whole / len(WESTERN)
        pairs += follow / total / len(WESTERN)
    marks = collections.Counter()
    for ch, share in letters_share.items():
        for mark in unicodedata.normalize("NFD", ch)[1:]:
            marks[mark] += share
    after = {}
    for ab, share in pair_share.items():
        cost = round(-8 * math.log2(share / letters_share[ab[0]]))
        if cost < RARE_COST:
            after[(ord(ab[0]) << 16) | ord(ab[1])] = cost
    return letters_share, shares(marks), pairs, after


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
    west, marks, pairs, after = western()
    west_costs = costs(west)
    west_costs.update(costs(marks))
    tables = [
        ("kKorean", "Korean (hunspell-ko): Hangul syllables and conjoining jamo.", ko_costs),
        ("kJapanese", "Japanese (skkdic): kana, kanji, half-width katakana.", ja_costs),
        ("kChinese", "Simplified Chinese (Unihan kHanyuPinlu): hanzi.", costs(zh)),
        ("kRussian", "Russian (hunspell-ru): Cyrillic letters.", costs(ru)),
        ("kWestern", "German, French, Spanish, Portuguese, Italian, Catalan, Dutch, "
         "Danish,\n// Norwegian, Swedish (hunspell): letters beyond ASCII, combining marks.",
         west_costs),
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
    out.append("")
    out.append("// Pairs of Western letters beyond ASCII that the dictionaries show in a row:")
    out.append("// the key (first << 16 | second) and what the second costs right after the")
    out.append("// first, in eighths of a bit.")
    keys = sorted(after)
    out.append(emit_plain("kWesternPairs", "uint32_t", ["0x%08X" % k for k in keys]))
    out.append(emit_plain("kWesternPairCosts", "uint8_t", ["%d" % after[k] for k in keys]))
    with open(sys.argv[1], "w", encoding="utf-8", newline="\n") as f:
        f.write("\n".join(out) + "\n")


if __name__ == "__main__":
    main()
