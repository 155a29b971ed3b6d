#include "names/entry_names.h"

#include <gtest/gtest.h>

#include <random>

#include "support/name_corpus.h"
#include "unicode/unicode.h"

namespace quorvel {
namespace {

std::vector<StoredName> unflagged(const std::vector<std::string_view>& names) {
  std::vector<StoredName> out;
  for (std::string_view n : names) out.push_back({n, false, std::nullopt});
  return out;
}

// Archives as Windows tools write them in each locale (bytes from Python's
// codecs): each is read in its own page, and only there.
TEST(EntryNames, ReadsEachLocalesArchiveInItsPage) {
  struct Case {
    NameEncoding encoding;
    std::vector<std::string_view> stored;
    std::vector<std::string_view> expected;
  };
  const Case cases[] = {
      {NameEncoding::cp949,
       {"\xBA\xB8\xB0\xED\xBC\xAD/", "\xBA\xB8\xB0\xED\xBC\xAD/2024\xB3\xE2 \xB0\xE1\xBB\xEA.xlsx",
        "\xBB\xE7\xC1\xF8/IMG_0001.JPG", "\xBB\xE7\xC1\xF8/\xB0\xA1\xC1\xB7 \xBF\xA9\xC7\xE0.jpg"},
       {"보고서/", "보고서/2024년 결산.xlsx", "사진/IMG_0001.JPG", "사진/가족 여행.jpg"}},
      // Trail bytes 0x5C (ソ, 表) stay inside their characters.
      {NameEncoding::cp932,
       {"\x8E\x91\x97\xBF/", "\x8E\x91\x97\xBF/\x83\x5C\x81[\x83X.txt", "\x95\x5C\x8Cv\x8EZ.xls",
        "\x83\x66\x81[\x83^/\x8E\xCA\x90^.jpg"},
       {"資料/", "資料/ソース.txt", "表計算.xls", "データ/写真.jpg"}},
      {NameEncoding::cp936,
       {"\xCE\xC4\xB5\xB5/", "\xCE\xC4\xB5\xB5/\xB1\xA8\xB8\xE6.doc",
        "\xD5\xD5\xC6\xAC/\xD0\xC2\xC4\xEA\xBF\xEC\xC0\xD6.jpg"},
       {"文档/", "文档/报告.doc", "照片/新年快乐.jpg"}},
      {NameEncoding::cp866,
       {"\x8E\xE2\xE7\xF1\xE2.doc", "\x8F\xE0\xA8\xA2\xA5\xE2 \xAC\xA8\xE0.txt",
        "\x84\xAE\xAA\xE3\xAC\xA5\xAD\xE2\xEB/"},
       {"Отчёт.doc", "Привет мир.txt", "Документы/"}},
      {NameEncoding::cp437,
       {"Caf\x82 M\x81ller.txt", "R\x82sum\x82/", "R\x82sum\x82/Stra\xE1\x65.doc"},
       {"Café Müller.txt", "Résumé/", "Résumé/Straße.doc"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(guessNameEncoding(c.stored), c.encoding) << c.expected[0];
    const auto decoded = decodeEntryNames(unflagged(c.stored)).value();
    EXPECT_EQ(decoded.names, std::vector<std::string>(c.expected.begin(), c.expected.end()));
    EXPECT_EQ(decoded.encoding.encoding, c.encoding);
    EXPECT_TRUE(decoded.encoding.guessed);
  }
}

// The readings a review found nobody would accept, lone: each name is read
// in its writer's page. 캡처 and 通讯录 are well-formed UTF-8 by accident.
TEST(EntryNames, ReadsLoneNamesAsTheirWritersMeantThem) {
  const struct {
    NameEncoding encoding;
    std::string_view stored;
    std::string_view expected;
  } cases[] = {
      {NameEncoding::cp949, "\xC4\xB8\xC3\xB3.PNG", "캡처.PNG"},
      {NameEncoding::cp437, "Gr\x94\xE1\x65.txt", "Größe.txt"},
      {NameEncoding::cp437, "\x9A\x62\x65rsicht.xls", "Übersicht.xls"},
      {NameEncoding::cp437, "Bericht M\x84rz.pdf", "Bericht März.pdf"},
      {NameEncoding::cp437, "No\x89l.jpg", "Noël.jpg"},  // 89 6C is a kanji under 932
      {NameEncoding::cp866, "\x94\xAE\xE2\xAE", "Фото"},
      {NameEncoding::cp936, "\xBC\xF2\xC0\xFA.doc", "简历.doc"},
      {NameEncoding::cp936, "\xB7\xA2\xC6\xB1.pdf", "发票.pdf"},
      {NameEncoding::cp936, "\xCD\xA8\xD1\xB6\xC2\xBC.xls", "通讯录.xls"},
      {NameEncoding::cp932, "\xC3\xDE\xB0\xC0.TXT", "ﾃﾞｰﾀ.TXT"},
  };
  for (const auto& c : cases) {
    const std::vector<std::string_view> names = {c.stored};
    EXPECT_EQ(guessNameEncoding(names), c.encoding) << c.expected;
    EXPECT_EQ(decodeEntryNames(unflagged(names)).value().names[0], c.expected);
  }
}

TEST(EntryNames, LikelihoodWeighsCharactersInTheirContext) {
  // Nothing for a name that does not decode; ASCII weighs nothing anywhere.
  EXPECT_EQ(nameLikelihood(NameEncoding::cp949, "\x83\x5C"), std::nullopt);
  EXPECT_EQ(nameLikelihood(NameEncoding::utf8, "\xFF"), std::nullopt);
  for (NameEncoding e : {NameEncoding::utf8, NameEncoding::cp949, NameEncoding::cp437}) {
    EXPECT_EQ(nameLikelihood(e, "IMG_0001.JPG"), 0);
  }
  // 사진 is likelier as Korean than as the hanzi its bytes also read as.
  EXPECT_GT(nameLikelihood(NameEncoding::cp949, "\xBB\xE7\xC1\xF8"),
            nameLikelihood(NameEncoding::cp936, "\xBB\xE7\xC1\xF8"));
  // The kanji 批 (94 E1) alone is a fair reading; wedged between the letters
  // of one word it is evidence of nothing and weighs less than random bytes.
  EXPECT_GT(nameLikelihood(NameEncoding::cp932, "\x94\xE1"), 0);
  EXPECT_LT(nameLikelihood(NameEncoding::cp932, "Gr\x94\xE1\x65"), 0);
  // Cyrillic В between Latin letters (CafВ) is no word; after a space beside
  // a Russian word it is one. As a word of its own beside Latin words alone
  // it is a Western name's accented word read in 866 (Caf é): no likelier.
  EXPECT_LT(nameLikelihood(NameEncoding::cp866, "Caf\x82"), 0);
  EXPECT_GT(nameLikelihood(NameEncoding::cp866, "\x8A\xA0\xE4 \x82"),
            nameLikelihood(NameEncoding::cp866, "Caf\x82"));
  EXPECT_EQ(nameLikelihood(NameEncoding::cp866, "Caf \x82"),
            nameLikelihood(NameEncoding::cp866, "Caf\x82"));
  // Two accented letters in a row are rarer than apart (éé vs é.é).
  EXPECT_LT(nameLikelihood(NameEncoding::cp437, "\x82\x82"),
            nameLikelihood(NameEncoding::cp437, "\x82.\x82"));
}

TEST(EntryNames, ChoosesAmongSeveralQualifyingPages) {
  // 사진 reads as GB 2312 hanzi as well: Korean is likelier.
  EXPECT_EQ(guessNameEncoding(std::vector<std::string_view>{"\xBB\xE7\xC1\xF8", "a.txt"}),
            NameEncoding::cp949);
  // 文档 reads under 949 too, as a hanja and a Hangul syllable.
  EXPECT_EQ(guessNameEncoding(std::vector<std::string_view>{"\xCE\xC4\xB5\xB5.doc"}),
            NameEncoding::cp936);
  // 資料 reads under 949, 936, 866 and 437 as well.
  EXPECT_EQ(guessNameEncoding(std::vector<std::string_view>{"\x8E\x91\x97\xBF"}),
            NameEncoding::cp932);
  // A Western name and a Japanese one: no double-byte page reads both, and
  // 437 reads them likelier than 866.
  const std::vector<std::string_view> mix = {"Caf\x82 M\x81ller.txt", "\x83\x5C\x81[\x83X.txt"};
  EXPECT_EQ(guessNameEncoding(mix), NameEncoding::cp437);
  EXPECT_EQ(decodeEntryNames(unflagged(mix)).value().names[1], "â\\ü[âX.txt");
  // Names of ASCII alone say nothing: they stay as stored.
  EXPECT_EQ(guessNameEncoding(std::vector<std::string_view>{"a.txt", "b/"}), NameEncoding::utf8);
}

TEST(EntryNames, FlagAndUnicodePathSettleNamesBeforeAnyPage) {
  const std::vector<StoredName> names = {
      {"€15.txt", true, std::nullopt},                  // flag set: UTF-8 as stored
      {"\xFF\xFE", true, std::nullopt},                 // flag set, ill-formed: left as is
      {"_15.txt", false, std::string_view("€15.txt")},  // the Unicode Path name
      {"\x80.txt", true, std::string_view("ignored")},  // the flag comes first
      {"\xBB\xE7\xC1\xF8.txt", false, std::nullopt},    // the only unsettled name
  };
  EXPECT_EQ(decodeEntryNames(names).value().names,
            (std::vector<std::string>{"€15.txt", "\xFF\xFE", "€15.txt", "\x80.txt", "사진.txt"}));
}

// A backslash from a Windows host separates folders, but only once the name
// is text: the 0x5C trail bytes of ソ and 表 under 932 stay inside them.
TEST(EntryNames, WindowsBackslashesSeparateFoldersAfterDecoding) {
  const std::vector<StoredName> names = {
      {"\x8E\x91\x97\xBF\\\x83\x5C\x81[\x83X.txt", false, std::nullopt, true},
      {"\x95\x5C\\..\\a", false, std::nullopt, true},
      {"a\\b.txt", true, std::nullopt, false},  // from elsewhere: a character
      {"x\\y", true, std::nullopt, true},
  };
  EXPECT_EQ(decodeEntryNames(names).value().names,
            (std::vector<std::string>{"資料/ソース.txt", "表/../a", "a\\b.txt", "x/y"}));
}

// The reading into a reused buffer gives the same text, whatever the buffer
// held before, and points into the stored bytes where nothing changes them.
TEST(EntryNames, ReadingIntoOneBufferGivesEachNamesText) {
  const std::string_view path = "€15.txt";
  constexpr NameEncoding kKorean = NameEncoding::cp949;
  constexpr NameEncoding kUtf8 = NameEncoding::utf8;
  const struct {
    StoredName name;
    NameEncoding encoding;
    std::string_view text;
    bool asStored;  // a view of the stored name or its Unicode Path name
  } cases[] = {
      {{"\xBB\xE7\xC1\xF8\\a.txt", false, std::nullopt, true}, kKorean, "사진/a.txt", false},
      {{"b.txt", false}, kUtf8, "b.txt", true},
      {{"b.txt", false}, kKorean, "b.txt", false},
      {{"_15.txt", false, path}, kKorean, path, true},
      {{"c\\d\\e.txt", true, std::nullopt, true}, kKorean, "c/d/e.txt", false},
      {{"f.txt", true, std::nullopt, true}, kKorean, "f.txt", true},
      {{"\xBB\xE7\xC1\xF8", false}, kKorean, "사진", false},
      {{"g\\h", false, std::nullopt, false}, kUtf8, "g\\h", true},
      {{"g\\h", false, std::nullopt, true}, kUtf8, "g/h", false},
  };
  std::string buffer;
  for (const auto& c : cases) {
    const Result<std::string_view> text = decodeEntryName(c.name, c.encoding, buffer);
    ASSERT_TRUE(text.ok()) << c.text;
    EXPECT_EQ(text.value(), c.text);
    EXPECT_EQ(decodeEntryName(c.name, c.encoding).value(), c.text);
    const std::string_view stored = c.name.unicodePath ? *c.name.unicodePath : c.name.bytes;
    EXPECT_EQ(text.value().data() == stored.data(), c.asStored) << c.text;
  }
  const StoredName euro{"\xE2\x82\xAC.txt"};
  EXPECT_EQ(decodeEntryName(euro, NameEncoding::cp949, buffer).error().text(),
            decodeEntryName(euro, NameEncoding::cp949).error().text());
}

// UTF-8 without the flag is one of the readings: as macOS writes it
// (decomposed) and composed, it stays as stored.
TEST(EntryNames, UnflaggedUtf8StaysAsStored) {
  const std::vector<std::vector<std::string_view>> archives = {
      {"사진/", "사진/a.jpg", "readme.txt"},
      {"\u1109\u1161\u110C\u1175\u11AB/", "\u1109\u1161\u110C\u1175\u11AB/a.jpg"},  // 사진, NFD
      {"Re\u0301sume\u0301.pdf"},                                                   // Résumé, NFD
      {"Größe.txt"},
      {"Фото.jpg"},
      {"資料.xls", "简历.doc"},
  };
  for (const auto& names : archives) {
    EXPECT_EQ(guessNameEncoding(names), NameEncoding::utf8) << names[0];
    EXPECT_EQ(decodeEntryNames(unflagged(names)).value().names,
              std::vector<std::string>(names.begin(), names.end()));
  }
  EXPECT_EQ(guessNameEncoding(std::vector<std::string_view>{}), NameEncoding::utf8);
}

// The host an entry was made on weighs in as a prior: it tips readings that
// the names leave close, and overrules none that they make plain.
TEST(EntryNames, TheHostWeighsInAsAPrior) {
  EXPECT_EQ(nameHabitOfHost(3), NameHabit::utf8);
  EXPECT_EQ(nameHabitOfHost(19), NameHabit::utf8);
  for (uint8_t host : {0, 10, 11, 14}) EXPECT_EQ(nameHabitOfHost(host), NameHabit::codePage);
  EXPECT_EQ(nameHabitOfHost(7), NameHabit::none);
  struct Case {
    std::vector<std::string_view> stored;
    std::vector<NameHabit> habits;  // one per name
    std::string_view expected;      // the first name's text
  };
  using H = NameHabit;
  const Case cases[] = {
      // A Norwegian place name in UTF-8 from Unix, as from anywhere.
      {{"Troms\xC3\xB8.jpg"}, {H::utf8}, "Tromsø.jpg"},
      {{"Troms\xC3\xB8.jpg"}, {H::none}, "Tromsø.jpg"},
      // où.txt: alone its bytes are likelier the Korean o첫; from Unix, UTF-8.
      {{"o\xC3\xB9.txt"}, {H::none}, "o첫.txt"},
      {{"o\xC3\xB9.txt"}, {H::utf8}, "où.txt"},
      {{"o\xC3\xB9.txt"}, {H::codePage}, "o첫.txt"},
      // 책.pdf in 949 is well-formed UTF-8 (å.pdf); from Windows it is Korean.
      {{"\xC3\xA5.pdf"}, {H::none}, "å.pdf"},
      {{"\xC3\xA5.pdf"}, {H::codePage}, "책.pdf"},
      // A prior, not a rule: 캡처 (ĸó in UTF-8) stays Korean even from Unix,
      // and Informação stays UTF-8 even from Windows.
      {{"\xC4\xB8\xC3\xB3.PNG"}, {H::utf8}, "캡처.PNG"},
      {{"Informa\xC3\xA7\xC3\xA3o.pdf"}, {H::codePage}, "Informação.pdf"},
      // Hosts that disagree say nothing; names of ASCII alone count as theirs.
      {{"\xC3\xA5.pdf", "a.txt"}, {H::codePage, H::utf8}, "å.pdf"},
      {{"\xC3\xA5.pdf", "a.txt"}, {H::codePage, H::codePage}, "책.pdf"},
  };
  for (const Case& c : cases) {
    std::vector<StoredName> names;
    for (size_t i = 0; i < c.stored.size(); ++i) {
      names.push_back({c.stored[i], false, std::nullopt, false, c.habits[i]});
    }
    EXPECT_EQ(decodeEntryNames(names).value().names[0], c.expected)
        << c.stored[0] << " " << static_cast<int>(c.habits[0]);
  }
}

// Western names whose letters fall outside German, French and Spanish, or
// sit where the context rules look: Nordic, Portuguese and Italian letters,
// capitals that start a word, ordinals, a lone accented word.
TEST(EntryNames, ReadsTheLettersOfWesternEurope) {
  struct Case {
    NameEncoding encoding;
    std::string_view stored;
    std::string_view expected;
  };
  const Case cases[] = {
      {NameEncoding::cp850, "\x92ndringer i kontrakt.docx", "Ændringer i kontrakt.docx"},
      {NameEncoding::cp437,
       "\x8F"
       "bningstider butik.txt",
       "Åbningstider butik.txt"},
      {NameEncoding::cp850, "Lunde\x9B hytte.jpg", "Lundeø hytte.jpg"},
      {NameEncoding::cp850,
       "Li\x87\xE4"
       "es de condu\x87\xC6o.docx",
       "Lições de condução.docx"},
      {NameEncoding::cp850, "Situa\x87\xC6o contributiva.pdf", "Situação contributiva.pdf"},
      {NameEncoding::cp437, "Luned\x8D Niccol\x95.txt", "Lunedì Niccolò.txt"},
      {NameEncoding::cp437, "\x90tat des lieux.pdf", "État des lieux.pdf"},
      {NameEncoding::cp850, "\xB7 faire cette semaine.txt", "À faire cette semaine.txt"},
      {NameEncoding::cp437, "Factura 3\xA6 cuota.pdf", "Factura 3ª cuota.pdf"},
      {NameEncoding::cp437, "Relat\xA2rio 1\xA7 trimestre.docx", "Relatório 1º trimestre.docx"},
      {NameEncoding::cp437, "Invitation \x85 la f\x88te.pdf", "Invitation à la fête.pdf"},
      {NameEncoding::cp437, "Sol\xFAlicitud beca.pdf", "Sol·licitud beca.pdf"},
  };
  for (const Case& c : cases) {
    const std::vector<std::string_view> names = {c.stored};
    const std::string text = decodeEntryNames(unflagged(names)).value().names[0];
    EXPECT_EQ(text, c.expected);
    // 437 and 850 read these alike but for the letters only 850 has.
    EXPECT_EQ(text, unicode::decodeCodePage(*codePageOf(c.encoding), c.stored)) << c.expected;
  }
  // A lone Cyrillic letter between Latin words is no Russian word; with
  // Russian words beside it, it is one.
  EXPECT_LT(nameLikelihood(NameEncoding::cp866, "Invitation \x85 la"),
            nameLikelihood(NameEncoding::cp866, "\x8F\xE0\xA8 \x85 \xA4\xAE"));
}

// A chosen encoding is used for every unsettled name, with no guessing; a
// name it cannot read is refused, quoted. Flagged names stay UTF-8.
TEST(EntryNames, AChosenEncodingIsUsedAsGiven) {
  EXPECT_EQ(parseNameEncoding("cp932"), NameEncoding::cp932);
  EXPECT_EQ(parseNameEncoding("utf-8"), NameEncoding::utf8);
  EXPECT_EQ(parseNameEncoding("utf8"), std::nullopt);
  for (NameEncoding e :
       {NameEncoding::utf8, NameEncoding::cp949, NameEncoding::cp932, NameEncoding::cp936,
        NameEncoding::cp866, NameEncoding::cp437, NameEncoding::cp850}) {
    EXPECT_EQ(parseNameEncoding(nameEncodingLabel(e)), e);
  }
  // 사진 as Korean would be guessed; the person says Chinese.
  const std::vector<StoredName> names = {{"\xBB\xE7\xC1\xF8.txt"}, {"\xC3\xA9", true}};
  const DecodedNames chinese = decodeEntryNames(names, NameEncoding::cp936).value();
  EXPECT_EQ(chinese.names, (std::vector<std::string>{"荤柳.txt", "é"}));
  EXPECT_EQ(chinese.encoding.encoding, NameEncoding::cp936);
  EXPECT_FALSE(chinese.encoding.guessed);
  const DecodedNames guessed = decodeEntryNames(names).value();
  EXPECT_EQ(guessed.names[0], "사진.txt");
  EXPECT_TRUE(guessed.encoding.guessed);
  // UTF-8 chosen: ill-formed bytes are left for the name rules to refuse.
  EXPECT_EQ(decodeEntryNames(names, NameEncoding::utf8).value().names[0], names[0].bytes);
  // € in UTF-8 is no character of 949.
  const std::vector<StoredName> euro = {{"a.txt"}, {"\xE2\x82\xAC.txt"}};
  EXPECT_EQ(decodeEntryNames(euro, NameEncoding::cp949).error().text(),
            "선택한 인코딩으로 읽을 수 없는 파일명입니다 (\"€.txt\")");
  EXPECT_EQ(decodeEntryName(euro[1], NameEncoding::cp949).error().text(),
            "선택한 인코딩으로 읽을 수 없는 파일명입니다 (\"€.txt\")");
}

// Whatever the bytes, unsettled names come out as text in one encoding:
// hostile names can only become text that then faces every rule.
TEST(EntryNames, AnyBytesDecodeToText) {
  std::mt19937 random(11);
  for (int round = 0; round < 200; ++round) {
    std::vector<std::string> stored(1 + random() % 4);
    for (auto& s : stored) {
      s.resize(random() % 12);
      for (char& c : s) c = static_cast<char>(round % 2 ? 0x80 | random() : random());
    }
    std::vector<std::string_view> views(stored.begin(), stored.end());
    const NameEncoding encoding = guessNameEncoding(views);
    const auto names = decodeEntryNames(unflagged(views)).value().names;
    for (size_t i = 0; i < names.size(); ++i) {
      ASSERT_TRUE(unicode::isWellFormedUtf8(names[i])) << ::testing::PrintToString(stored[i]);
      if (const auto page = codePageOf(encoding)) {
        ASSERT_EQ(unicode::decodeCodePage(*page, stored[i]), names[i]);
      } else {
        ASSERT_EQ(stored[i], names[i]);
      }
    }
  }
}

// The corpus of realistic names in each language, stored in its code page,
// as lone files and in folders: how many archives read as written.
TEST(EntryNames, ReadsTheNameCorpus) {
  const auto corpus = testing::readNameCorpus(QUORVEL_NAME_CORPUS);
  ASSERT_EQ(corpus.size(), 13u);
  const testing::NameReader read = [](const std::vector<std::string_view>& stored) {
    return decodeEntryNames(unflagged(stored)).value().names;
  };
  for (const testing::CorpusLanguage& lang : corpus) {
    // The first five sections are the long ones; each later one holds a
    // Western language of its own.
    EXPECT_GE(lang.files.size(), &lang < &corpus[5] ? 50u : 20u) << lang.language;
    for (testing::Shape shape : testing::kShapes) {
      const testing::Accuracy a = testing::corpusAccuracy(lang, shape, read);
      const double target = lang.language == "ko" || shape != testing::Shape::lone ? 100.0 : 97.0;
      EXPECT_GE(a.percent(), target)
          << lang.language << ", " << testing::shapeName(shape) << ": " << a.right << "/" << a.total
          << ", e.g. " << (a.wrong.empty() ? "" : a.wrong.front());
    }
  }
}

// Every name of the corpus as Unix and OS X write it: its UTF-8 bytes
// without the flag (composed; OS X also decomposed, as its file systems
// give names), each read as stored.
TEST(EntryNames, ReadsTheNameCorpusInUtf8FromUnixAndOsX) {
  const auto corpus = testing::readNameCorpus(QUORVEL_NAME_CORPUS);
  ASSERT_FALSE(corpus.empty());
  for (uint8_t host : {3, 19}) {
    const testing::NameReader read = [host](const std::vector<std::string_view>& stored) {
      std::vector<StoredName> names;
      for (std::string_view n : stored) {
        names.push_back({n, false, std::nullopt, false, nameHabitOfHost(host)});
      }
      return decodeEntryNames(names).value().names;
    };
    for (testing::CorpusLanguage lang : corpus) {
      for (auto* list : {&lang.files, &lang.folders}) {
        for (testing::CorpusName& n : *list) n.stored = n.text;
      }
      for (testing::Shape shape : testing::kShapes) {
        const testing::Accuracy a = testing::corpusAccuracy(lang, shape, read);
        EXPECT_EQ(a.right, a.total)
            << lang.language << " from host " << int{host} << ", " << testing::shapeName(shape)
            << ": e.g. " << (a.wrong.empty() ? "" : a.wrong.front());
      }
    }
  }
}

}  // namespace
}  // namespace quorvel
