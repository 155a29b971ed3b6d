#include "cli/status.h"

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <optional>

#include "base/messages.h"
#include "cli/json.h"
#include "names/component.h"
#include "platform/descriptor.h"
#include "unicode/unicode.h"

namespace quorvel {
namespace {

using json::appendField;
using json::appendString;

constexpr std::chrono::milliseconds kStartTick(10);

std::string event(std::string_view name) {
  std::string out = "{\"event\":";
  appendString(out, name);
  return out;
}

}  // namespace

Result<std::optional<int>> statusDescriptor(const char* value) {
  if (value == nullptr) return std::optional<int>();
  const std::string_view text(value);
  const std::optional<int> fd = descriptorNumber(text);
  if (!fd || !writableDescriptor(*fd)) {
    return Error::message(messages::kStatusDescriptorUnusable, quotedName(text));
  }
  return fd;
}

namespace {

// The sentences that say an archive to unpack is of another format, and the
// format's name on the status channel.
struct OtherFormat {
  messages::Sentence sentence;
  std::string_view format;
};
constexpr OtherFormat kOtherFormats[] = {
    {messages::kNotZip7z, "7z"},     {messages::kNotZipRar, "rar"},
    {messages::kNotZipGzip, "gzip"}, {messages::kNotZipBzip2, "bzip2"},
    {messages::kNotZipXz, "xz"},     {messages::kNotZipZstd, "zstd"},
    {messages::kNotZipTar, "tar"},   {messages::kNotZipCab, "cab"},
    {messages::kNotZipAlz, "alz"},   {messages::kNotZipEgg, "egg"},
};

std::optional<std::string_view> otherFormat(const Error& err) {
  if (err.code() != ErrorCode::message) return std::nullopt;
  for (const OtherFormat& f : kOtherFormats) {
    if (err.sentence() == f.sentence.text) return f.format;
  }
  return std::nullopt;
}

}  // namespace

std::string_view statusKind(const Error& err, bool packing) {
  if (otherFormat(err)) return "not-zip";
  struct BySentence {
    messages::Sentence sentence;
    std::string_view kind;
  };
  static constexpr BySentence kSentences[] = {
      {messages::kChooseArguments, "usage"},
      {messages::kUnknownOperation, "usage"},
      {messages::kChooseOneArchive, "usage"},
      {messages::kEntriesUnreadable, "usage"},
      {messages::kEntryIndexInvalid, "usage"},
      {messages::kEntryIndexPastEnd, "usage"},
      {messages::kTooManyEntryIndices, "usage"},
      {messages::kNoEntriesChosen, "usage"},
      {messages::kStatusDescriptorUnusable, "usage"},
      {messages::kUnknownNameEncoding, "usage"},
      {messages::kUnknownNewFolder, "usage"},
      {messages::kPasswordUnreadable, "usage"},
      {messages::kSameDescriptor, "usage"},
      {messages::kUnknownEncryption, "usage"},
      {messages::kPasswordWithoutEncryption, "usage"},
      {messages::kEncryptionWithoutPassword, "usage"},
      {messages::kUnknownPasswordEncoding, "usage"},
      {messages::kPasswordNotEncodable, "usage"},
      {messages::kUnreadableName, "bad-name"},
      {messages::kUnusableName, "bad-name"},
      {messages::kLinkOrSpecialFile, "link-or-special"},
      {messages::kLinkOrSpecialEntry, "link-or-special"},
      {messages::kSameNameOnWindows, "name-clash"},
      {messages::kEntryNameTaken, "name-clash"},
      {messages::kSizeChanged, "changed-while-packing"},
      {messages::kNoSpace, "no-space"},
      {messages::kPartMissing, "part-missing"},
  };
  switch (err.code()) {
    case ErrorCode::canceled: return "cancelled";
    case ErrorCode::system: return "system";
    case ErrorCode::notValid:
    case ErrorCode::checksum:
    case ErrorCode::corruptData: return "archive-damaged";
    // Only a file that shrank after it was examined ends early in pack.
    case ErrorCode::unexpectedEof: return packing ? "changed-while-packing" : "archive-damaged";
    // A bare end of data reaches the user only from an archive cut off before
    // an entry's local header.
    case ErrorCode::eof: return packing ? "other" : "archive-damaged";
    case ErrorCode::unsupportedMethod:
    case ErrorCode::unsupportedEncryption:
    case ErrorCode::decoderMemory: return "unsupported";
    case ErrorCode::passwordRequired: return "password-required";
    case ErrorCode::passwordWrong: return "password-wrong";
    case ErrorCode::message:
      for (const BySentence& s : kSentences) {
        if (err.sentence() == s.sentence.text) return s.kind;
      }
      break;
    case ErrorCode::none: break;
  }
  // The writer's limits, a failing compressor: nothing a user can act on but
  // the message.
  return "other";
}

std::string startLine(const StartInfo& info) {
  std::string out = event("start");
  appendField(out, "op", info.op);
  appendField(out, "total_bytes", info.totalBytes);
  appendField(out, "total_entries", info.totalEntries);
  for (const StartField& field : info.extra) {
    std::visit([&](const auto& value) { appendField(out, field.key, value); }, field.value);
  }
  out += "}\n";
  return out;
}

std::string progressLine(const StartInfo& info, const Progress::Snapshot& now) {
  std::string out = event("progress");
  appendField(out, "done_bytes", now.doneBytes);
  appendField(out, "total_bytes", info.totalBytes);
  appendField(out, "done_entries", now.doneEntries);
  appendField(out, "total_entries", info.totalEntries);
  appendField(out, "current", now.current);
  out += "}\n";
  return out;
}

std::string warningLine(const Warning& warning) {
  std::string out = event("warning");
  appendField(out, "kind", warning.kind);
  appendField(out, "name", warning.name);
  appendField(out, "length", warning.length);
  out += "}\n";
  return out;
}

std::string doneLine(std::string_view path) {
  std::string out = event("done");
  appendField(out, "path", path);
  out += "}\n";
  return out;
}

std::string failedLine(const Error& err, bool packing) {
  std::string out = event("failed");
  appendField(out, "kind", statusKind(err, packing));
  if (std::optional<std::string_view> format = otherFormat(err)) {
    appendField(out, "format", *format);
  }
  appendField(out, "message", err.text());
  out += "}\n";
  return out;
}

struct StatusChannel::State {
  State(int fd, const Progress* progress, std::chrono::milliseconds interval)
      : fd(fd), progress(progress), interval(interval) {}

  const int fd;
  const Progress* const progress;  // not read once abandoned
  const std::chrono::milliseconds interval;

  std::mutex mutex;
  std::condition_variable wake;
  std::condition_variable ended;
  std::optional<std::string> last;  // guarded by mutex
  bool stopping = false;            // guarded by mutex
  bool done = false;                // the thread has nothing more to do; guarded
  bool abandoned = false;           // the owner stopped waiting and may be gone; guarded

  void run();
};

void StatusChannel::State::run() {
  suppressBrokenPipe(fd);
  using Clock = std::chrono::steady_clock;
  std::optional<StartInfo> start;
  Progress::Snapshot shown;
  Clock::time_point shownAt{};
  bool reader = true;  // false once a write failed: the reader has gone

  std::unique_lock lock(mutex);
  for (;;) {
    // Before the start line, a shorter tick: the totals reach the front end
    // soon after they are known.
    wake.wait_for(lock, start ? interval : std::min(interval, kStartTick),
                  [this] { return last || stopping; });
    if (!last && stopping) break;
    // Composed under the lock, so progress is never read once the owner has
    // stopped waiting. The closing progress line, whatever its spacing, gives
    // the final counts.
    const bool final = last.has_value();
    std::string out;
    if (!abandoned && !start && (start = progress->started())) out += startLine(*start);
    if (!abandoned && start) {
      for (const Warning& warning : progress->takeWarnings()) out += warningLine(warning);
    }
    const Clock::time_point now = Clock::now();
    if (!abandoned && start && (final || now - shownAt >= interval)) {
      Progress::Snapshot snapshot = progress->snapshot();
      if (!(snapshot == shown)) {
        out += progressLine(*start, snapshot);
        shown = std::move(snapshot);
        shownAt = now;
      }
    }
    if (final) out += *last;
    if (!out.empty() && reader) {
      lock.unlock();
      reader = writeDescriptor(fd, out);
      lock.lock();
    }
    if (final) break;
  }
  done = true;
  ended.notify_all();
}

StatusChannel::StatusChannel(int fd, const Progress& progress, std::chrono::milliseconds interval)
    : state_(std::make_shared<State>(fd, &progress, interval)) {
  thread_ = std::thread([state = state_] { state->run(); });
}

StatusChannel::~StatusChannel() {
  if (thread_.joinable()) stop(std::nullopt, std::chrono::seconds(1));
}

void StatusChannel::finish(std::string last, std::chrono::milliseconds wait) {
  if (thread_.joinable()) stop(std::move(last), wait);
}

void StatusChannel::stop(std::optional<std::string> last, std::chrono::milliseconds wait) {
  bool ended = false;
  {
    std::unique_lock lock(state_->mutex);
    state_->last = std::move(last);
    state_->stopping = true;
    state_->wake.notify_all();
    ended = state_->ended.wait_for(lock, wait, [this] { return state_->done; });
    state_->abandoned = !ended;
  }
  // A thread stuck writing to a reader that does not read holds only the
  // shared state, and ends with the process.
  if (ended) {
    thread_.join();
  } else {
    thread_.detach();
  }
}

}  // namespace quorvel
