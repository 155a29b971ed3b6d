#include "zip/other_formats.h"

#include <gtest/gtest.h>

#include <string>

namespace quorvel::zip {
namespace {

std::optional<messages::Sentence> of(const std::string& head) {
  return otherFormat({reinterpret_cast<const uint8_t*>(head.data()), head.size()});
}

std::string tarHead(const std::string& magic) {
  std::string h(512, '\0');
  h.replace(0, 5, "a.txt");
  h.replace(257, magic.size(), magic);
  return h;
}

TEST(OtherFormats, EachByItsFirstBytes) {
  using namespace std::string_literals;
  const struct {
    std::string head;
    std::string_view sentence;
  } cases[] = {
      {"7z\xBC\xAF\x27\x1C\x00\x04"s, messages::kNotZip7z.text},
      {"Rar!\x1A\x07\x00\xCF"s, messages::kNotZipRar.text},
      {"Rar!\x1A\x07\x01\x00\x33"s, messages::kNotZipRar.text},
      {"\x1F\x8B\x08\x00\x00\x00\x00\x00"s, messages::kNotZipGzip.text},
      {"BZh91AY&SY"s, messages::kNotZipBzip2.text},
      {"BZh9\x17\x72\x45\x38\x50\x90\x00\x00\x00\x00"s, messages::kNotZipBzip2.text},
      {"\xFD\x37zXZ\x00\x00\x04"s, messages::kNotZipXz.text},
      {"\x28\xB5\x2F\xFD\x04\x58"s, messages::kNotZipZstd.text},
      {tarHead("ustar\0"s + "00"), messages::kNotZipTar.text},
      {tarHead("ustar  \0"s), messages::kNotZipTar.text},
      {"MSCF\x00\x00\x00\x00\x10\x01"s, messages::kNotZipCab.text},
      {"ALZ\x01\x0A\x00"s, messages::kNotZipAlz.text},
      {"EGGA\x00\x01"s, messages::kNotZipEgg.text},
  };
  for (const auto& c : cases) {
    const std::optional<messages::Sentence> found = of(c.head);
    ASSERT_TRUE(found.has_value()) << c.sentence;
    EXPECT_EQ(found->text, c.sentence);
  }
}

TEST(OtherFormats, NothingForOtherStarts) {
  using namespace std::string_literals;
  for (const std::string& head :
       {""s, "PK\x03\x04"s, "7z"s, "BZh9 is a line of text"s, "BZh"s, "\x1F\x8B"s,
        "\x1F\x8B\x09\x00"s, "Rar!\x1A\x07\x02"s, "MSCF\x01\x00\x00\x00"s, "ALZ"s, "EGG"s,
        "hello, world\n"s, tarHead("ustaz\0"s), std::string(300, '\0')}) {
    EXPECT_FALSE(of(head).has_value()) << head;
  }
}

}  // namespace
}  // namespace quorvel::zip
