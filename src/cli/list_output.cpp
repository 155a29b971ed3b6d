#include "cli/list_output.h"

#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <ctime>

#include "cli/json.h"
#include "cli/status.h"
#include "zip/entry.h"

namespace quorvel {
namespace {

std::string_view kindWord(FileMode mode) {
  if (mode.isFolder()) return "folder";
  if ((mode.kinds & FileMode::symlink) != 0) return "link";
  if (!mode.isRegular()) return "special";
  return "file";
}

std::string_view encryptionWord(const zip::Entry& entry) {
  switch (zip::encryption(entry)) {
    case zip::Encryption::none: return "none";
    case zip::Encryption::zipCrypto: return "zipcrypto";
    case zip::Encryption::aes:
      switch (entry.aes->strength) {
        case 1: return "aes-128";
        case 2: return "aes-192";
        default: return "aes-256";
      }
    case zip::Encryption::unsupported: break;
  }
  return "unsupported";
}

std::string_view outcomeWord(ListedEntry::Outcome outcome) {
  switch (outcome) {
    case ListedEntry::Outcome::extract: return "extract";
    case ListedEntry::Outcome::skip: return "skip";
    case ListedEntry::Outcome::refuse: return "refuse";
    case ListedEntry::Outcome::unknown: break;
  }
  return "unknown";
}

}  // namespace

namespace {

// Writes `value` in `width` digits at least, zeros in front.
void appendDigits(std::string& out, long value, int width) {
  char digits[24];
  int n = 0;
  do {
    digits[n++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value > 0 || n < width);
  while (n > 0) out += digits[--n];
}

void appendNumber(std::string& out, uint64_t value) {
  char digits[24];
  const std::to_chars_result r = std::to_chars(digits, digits + sizeof digits, value);
  out.append(digits, r.ptr);
}

// Two digits of 0-99 at `at`.
void putTwo(char* at, int value) {
  at[0] = static_cast<char>('0' + value / 10);
  at[1] = static_cast<char>('0' + value % 10);
}

// A string for the line: most names need neither quoting nor escapes and are
// copied whole; the rest take the shared writer's way.
void appendString(std::string& out, std::string_view s) {
  for (const char c : s) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte >= 0x80 || c == '"' || c == '\\') {
      json::appendString(out, s);
      return;
    }
  }
  out += '"';
  out += s;
  out += '"';
}

// The civil date and time of `seconds` after the epoch, in UTC, by the
// proleptic Gregorian calendar (days_from_civil's inverse).
struct Civil {
  int64_t year;
  int month, day, hour, minute, second;
};
Civil civilOf(int64_t seconds) {
  int64_t days = seconds / 86400;
  int64_t rest = seconds % 86400;
  if (rest < 0) {
    rest += 86400;
    --days;
  }
  days += 719468;
  const int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const int64_t dayOfEra = days - era * 146097;
  const int64_t yearOfEra =
      (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
  const int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
  const int64_t mp = (5 * dayOfYear + 2) / 153;
  const int day = static_cast<int>(dayOfYear - (153 * mp + 2) / 5 + 1);
  const int month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  const int64_t year = yearOfEra + era * 400 + (month <= 2);
  return {year,
          month,
          day,
          static_cast<int>(rest / 3600),
          static_cast<int>(rest / 60 % 60),
          static_cast<int>(rest % 60)};
}

bool sameFields(const Civil& civil, const struct tm& tm) {
  return civil.year == tm.tm_year + 1900L && civil.month == tm.tm_mon + 1 &&
         civil.day == tm.tm_mday && civil.hour == tm.tm_hour && civil.minute == tm.tm_min &&
         civil.second == tm.tm_sec;
}

constexpr int64_t kHour = 3600;
// Far beyond any year the C library holds, and far from overflowing here.
constexpr int64_t kFar = int64_t{1} << 52;

// The fields the C library gives for `seconds`: local time, or UTC where the
// zone's offset then was no whole number of minutes; false when it cannot.
bool libraryFields(time_t seconds, struct tm& fields, bool& utc) {
  utc = localtime_r(&seconds, &fields) == nullptr || fields.tm_gmtoff % 60 != 0;
  return !utc || gmtime_r(&seconds, &fields) != nullptr;
}

}  // namespace

// The zone's rules are asked once per hour: its offset at the hour's first
// and last second, when they agree and the calendar here gives the fields
// the C library gives there, holds for the whole hour (zones change their
// offset at most once in an hour). Otherwise (a change within the hour,
// leap seconds in the zone's rules, a year the C library cannot hold) each
// time is looked up by itself.
void LocalTimes::append(std::string& out, Timestamp t) {
  const bool near = t.sec > -kFar && t.sec < kFar;
  const int64_t hour = t.sec / kHour - (t.sec % kHour < 0);
  if (near && (!hourKnown_ || hour != hour_)) {
    hour_ = hour;
    hourKnown_ = true;
    hourSteady_ = false;
    const auto first = static_cast<time_t>(hour * kHour);
    const auto last = static_cast<time_t>(hour * kHour + kHour - 1);
    struct tm atFirst {};
    struct tm atLast {};
    bool utcFirst = false;
    bool utcLast = false;
    if (libraryFields(first, atFirst, utcFirst) && libraryFields(last, atLast, utcLast) &&
        utcFirst == utcLast && (utcFirst || atFirst.tm_gmtoff == atLast.tm_gmtoff)) {
      hourUtc_ = utcFirst;
      hourOffset_ = utcFirst ? 0 : atFirst.tm_gmtoff;
      hourSteady_ = sameFields(civilOf(first + hourOffset_), atFirst) &&
                    sameFields(civilOf(last + hourOffset_), atLast);
    }
  }
  if (near && hourSteady_) {
    const Civil c = civilOf(t.sec + hourOffset_);
    appendTime(out, c.year, c.month, c.day, c.hour, c.minute, c.second, t.nsec, hourUtc_,
               hourOffset_);
    return;
  }
  const auto seconds = static_cast<time_t>(t.sec);
  struct tm local {};
  const bool utc = localtime_r(&seconds, &local) == nullptr || local.tm_gmtoff % 60 != 0;
  if (utc && gmtime_r(&seconds, &local) == nullptr) {
    out += "1970-01-01T00:00:00Z";
    return;
  }
  appendTime(out, local.tm_year + 1900L, local.tm_mon + 1, local.tm_mday, local.tm_hour,
             local.tm_min, local.tm_sec, t.nsec, utc, local.tm_gmtoff);
}

void LocalTimes::appendTime(std::string& out, int64_t year, int month, int day, int hour,
                            int minute, int second, long nsec, bool utc, long offset) {
  if (year >= 0 && year <= 9999) {
    char text[19];
    const int y = static_cast<int>(year);
    putTwo(text, y / 100);
    putTwo(text + 2, y % 100);
    text[4] = '-';
    putTwo(text + 5, month);
    text[7] = '-';
    putTwo(text + 8, day);
    text[10] = 'T';
    putTwo(text + 11, hour);
    text[13] = ':';
    putTwo(text + 14, minute);
    text[16] = ':';
    putTwo(text + 17, second);
    out.append(text, sizeof text);
  } else {
    appendDigits(out, static_cast<long>(year), 4);
    out += '-';
    appendDigits(out, month, 2);
    out += '-';
    appendDigits(out, day, 2);
    out += 'T';
    appendDigits(out, hour, 2);
    out += ':';
    appendDigits(out, minute, 2);
    out += ':';
    appendDigits(out, second, 2);
  }
  if (nsec != 0) {
    int digits = 9;
    long fraction = nsec;
    while (fraction % 10 == 0) {
      fraction /= 10;
      --digits;
    }
    out += '.';
    appendDigits(out, fraction, digits);
  }
  if (utc) {
    out += 'Z';
    return;
  }
  const long minutes = (offset < 0 ? -offset : offset) / 60;
  char zone[6];
  zone[0] = offset < 0 ? '-' : '+';
  putTwo(zone + 1, static_cast<int>(minutes / 60 % 100));
  zone[3] = ':';
  putTwo(zone + 4, static_cast<int>(minutes % 60));
  if (minutes / 60 >= 100) {
    out += zone[0];
    appendDigits(out, minutes / 60, 2);
    out.append(zone + 3, 3);
  } else {
    out.append(zone, sizeof zone);
  }
}

std::string LocalTimes::text(Timestamp t) {
  std::string out;
  append(out, t);
  return out;
}

std::string localTimeText(Timestamp t) { return LocalTimes().text(t); }

void appendListLine(std::string& out, const ListedEntry& listed, LocalTimes& times) {
  const zip::Entry& entry = listed.entry;
  out += "{\"index\":";
  appendNumber(out, entry.index);
  out += ",\"name\":";
  appendString(out, listed.name);
  out += ",\"kind\":\"";
  out += kindWord(listed.mode);
  out += "\",\"size\":";
  appendNumber(out, entry.uncompressedSize);
  out += ",\"compressed\":";
  appendNumber(out, entry.compressedSize);
  out += ",\"method\":";
  const uint16_t method = zip::dataMethod(entry);
  if (const std::optional<std::string_view> name = zip::methodName(method)) {
    appendString(out, *name);
  } else {
    appendNumber(out, method);
  }
  out += ",\"encryption\":\"";
  out += encryptionWord(entry);
  out += "\",\"modified\":\"";
  times.append(out, entry.modified);
  out += "\",\"outcome\":\"";
  out += outcomeWord(listed.outcome);
  out += '"';
  if (listed.outcome == ListedEntry::Outcome::refuse) {
    json::appendField(out, "message", listed.refusal.text());
    json::appendField(out, "reason", statusKind(listed.refusal, false));
  }
  out += "}\n";
}

std::string listLine(const ListedEntry& listed, LocalTimes& times) {
  std::string out;
  appendListLine(out, listed, times);
  return out;
}

std::string listLine(const ListedEntry& entry) {
  LocalTimes times;
  return listLine(entry, times);
}

ListWriter::~ListWriter() { (void)flush(); }

Error ListWriter::write(const ListedEntry& entry) {
  if (buffer_.capacity() < kFlushAt + 4096) buffer_.reserve(kFlushAt + 4096);
  appendListLine(buffer_, entry, times_);
  return buffer_.size() >= kFlushAt ? flush() : Error();
}

Error ListWriter::flush() {
  if (buffer_.empty()) return {};
  const bool written = std::fwrite(buffer_.data(), 1, buffer_.size(), stdout) == buffer_.size() &&
                       std::fflush(stdout) == 0;
  buffer_.clear();
  if (!written) return Error::system("write", "standard output", errno);
  return {};
}

}  // namespace quorvel
