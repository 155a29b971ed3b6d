#include "cli/list_output.h"

#include <cerrno>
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

void appendDigits(std::string& out, long value, int width) {
  char digits[24];
  int n = 0;
  do {
    digits[n++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value > 0 || n < width);
  while (n > 0) out += digits[--n];
}

}  // namespace

std::string LocalTimes::text(Timestamp t) {
  const time_t seconds = static_cast<time_t>(t.sec);
  if (!known_ || seconds != lastSeconds_) {
    lastUtc_ = localtime_r(&seconds, &last_) == nullptr || last_.tm_gmtoff % 60 != 0;
    if (lastUtc_ && gmtime_r(&seconds, &last_) == nullptr) return "1970-01-01T00:00:00Z";
    lastSeconds_ = seconds;
    known_ = true;
  }
  const struct tm& local = last_;
  std::string text;
  text.reserve(40);
  appendDigits(text, local.tm_year + 1900L, 4);
  text += '-';
  appendDigits(text, local.tm_mon + 1, 2);
  text += '-';
  appendDigits(text, local.tm_mday, 2);
  text += 'T';
  appendDigits(text, local.tm_hour, 2);
  text += ':';
  appendDigits(text, local.tm_min, 2);
  text += ':';
  appendDigits(text, local.tm_sec, 2);
  if (t.nsec != 0) {
    int digits = 9;
    long fraction = t.nsec;
    while (fraction % 10 == 0) {
      fraction /= 10;
      --digits;
    }
    text += '.';
    appendDigits(text, fraction, digits);
  }
  if (lastUtc_) {
    text += 'Z';
  } else {
    const long offset = local.tm_gmtoff;
    const long minutes = (offset < 0 ? -offset : offset) / 60;
    text += offset < 0 ? '-' : '+';
    appendDigits(text, minutes / 60, 2);
    text += ':';
    appendDigits(text, minutes % 60, 2);
  }
  return text;
}

std::string localTimeText(Timestamp t) { return LocalTimes().text(t); }

std::string listLine(const ListedEntry& listed, LocalTimes& times) {
  const zip::Entry& entry = listed.entry;
  std::string out;
  out.reserve(200 + 2 * listed.name.size());
  out += "{\"index\":";
  out += std::to_string(entry.index);
  json::appendField(out, "name", listed.name);
  json::appendField(out, "kind", kindWord(listed.mode));
  json::appendField(out, "size", entry.uncompressedSize);
  json::appendField(out, "compressed", entry.compressedSize);
  const uint16_t method = zip::dataMethod(entry);
  if (const std::optional<std::string_view> name = zip::methodName(method)) {
    json::appendField(out, "method", *name);
  } else {
    json::appendField(out, "method", uint64_t{method});
  }
  json::appendField(out, "encryption", encryptionWord(entry));
  json::appendField(out, "modified", times.text(entry.modified));
  json::appendField(out, "outcome", outcomeWord(listed.outcome));
  if (listed.outcome == ListedEntry::Outcome::refuse) {
    json::appendField(out, "message", listed.refusal.text());
    json::appendField(out, "reason", statusKind(listed.refusal, false));
  }
  out += "}\n";
  return out;
}

std::string listLine(const ListedEntry& entry) {
  LocalTimes times;
  return listLine(entry, times);
}

ListWriter::~ListWriter() { (void)flush(); }

Error ListWriter::write(const ListedEntry& entry) {
  buffer_ += listLine(entry, times_);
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
