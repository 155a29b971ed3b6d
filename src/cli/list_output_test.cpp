#include "cli/list_output.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "zip/records.h"

namespace quorvel {
namespace {

// Sets TZ for the life of the object.
class Zone {
 public:
  explicit Zone(const char* tz) {
    if (const char* old = std::getenv("TZ")) saved_ = old;
    setenv("TZ", tz, 1);
    tzset();
  }
  ~Zone() {
    if (saved_) {
      setenv("TZ", saved_->c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }

 private:
  std::optional<std::string> saved_;
};

TEST(ListOutput, TimesInTheLocalZoneWithItsOffsetThen) {
  const struct {
    const char* zone;
    Timestamp t;
    const char* text;
  } cases[] = {
      {"Asia/Seoul", {1704103200, 0}, "2024-01-01T19:00:00+09:00"},
      {"UTC", {1704103200, 0}, "2024-01-01T10:00:00+00:00"},
      {"America/New_York", {1704103200, 0}, "2024-01-01T05:00:00-05:00"},
      {"America/New_York", {1719828000, 0}, "2024-07-01T06:00:00-04:00"},
      {"America/St_Johns", {1704103200, 0}, "2024-01-01T06:30:00-03:30"},
      {"Australia/Lord_Howe", {1704103200, 0}, "2024-01-01T21:00:00+11:00"},
      {"UTC", {1704103200, 500000000}, "2024-01-01T10:00:00.5+00:00"},
      {"UTC", {1704103200, 123456789}, "2024-01-01T10:00:00.123456789+00:00"},
      {"UTC", {-1, 0}, "1969-12-31T23:59:59+00:00"},
      // Local mean time, before standard zones, has no whole minutes.
      {"Europe/Amsterdam", {-2500000000, 0}, "1890-10-11T19:33:20Z"},
  };
  for (const auto& c : cases) {
    Zone zone(c.zone);
    EXPECT_EQ(localTimeText(c.t), c.text) << c.zone;
  }
}

TEST(ListOutput, OneLineOfJsonPerEntry) {
  Zone zone("UTC");
  zip::Entry entry{.index = 4,
                   .name = "x",
                   .method = zip::kMethodDeflate,
                   .compressedSize = 7,
                   .uncompressedSize = 12,
                   .modified = {1704103200, 0}};
  ListedEntry listed{.entry = entry, .name = "a\"b\\c\n\xff", .mode = {}};
  EXPECT_EQ(listLine(listed),
            "{\"index\":4,\"name\":\"\\\"a\\\\\\\"b\\\\\\\\c\\\\n\\\\xff\\\"\",\"kind\":\"file\","
            "\"size\":12,\"compressed\":7,\"method\":\"deflate\",\"encryption\":\"none\","
            "\"modified\":\"2024-01-01T10:00:00+00:00\",\"outcome\":\"extract\"}\n");
  entry.method = 77;
  entry.flags = zip::kFlagEncrypted;
  listed.name = "\xea\xb8\x80\tx";
  listed.mode = {.kinds = FileMode::symlink};
  listed.outcome = ListedEntry::Outcome::refuse;
  listed.refusal = Error::message(messages::kLinkOrSpecialEntry, "\xea\xb8\x80\tx");
  EXPECT_EQ(listLine(listed),
            "{\"index\":4,\"name\":\"\xea\xb8\x80\\tx\",\"kind\":\"link\",\"size\":12,"
            "\"compressed\":7,\"method\":77,\"encryption\":\"zipcrypto\","
            "\"modified\":\"2024-01-01T10:00:00+00:00\",\"outcome\":\"refuse\","
            "\"message\":\"링크 또는 특수 항목을 풀 수 없습니다 (\xea\xb8\x80\\tx)\","
            "\"reason\":\"link-or-special\"}\n");
}

}  // namespace
}  // namespace quorvel
