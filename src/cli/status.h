#pragma once

// The status channel: JSON Lines for a front end on a descriptor it names in
// QUORVEL_STATUS_FD. A start line once the totals are known, progress lines
// at most every 100 ms while something changes (and one with the final
// counts before the end), a warning line for each warning the job gives
// (after the start line, none dropped), and one last line with the outcome.
// Without the variable nothing here runs.

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "base/error.h"
#include "base/progress.h"

namespace quorvel {

// The descriptor named by the variable's value: nothing when it is unset,
// else a decimal number of at least 3 naming a descriptor open for writing.
// Anything else fails with the unusable-descriptor sentence about the value.
Result<std::optional<int>> statusDescriptor(const char* value);

// The outcome's kind, for a front end to act on: one word per kind of
// failure a user can do something about (see the README). `packing` tells
// pack's early end of a file (it shrank) from a truncated archive.
std::string_view statusKind(const Error& err, bool packing);

// The lines, each ending in "\n". Strings that are not well-formed UTF-8
// are written in the program's quoted form.
std::string startLine(const StartInfo& info);
std::string progressLine(const StartInfo& info, const Progress::Snapshot& now);
std::string warningLine(const Warning& warning);
std::string doneLine(std::string_view path);
std::string failedLine(const Error& err, bool packing);

// Writes the lines on its own thread, so the job never waits for the reader:
// while a write is under way (a reader that reads slowly or not at all),
// no further progress line is made, and a reader that has gone (EPIPE) ends
// the writing without a signal.
//
// Threads: made, finished and destroyed on one thread. `progress` is read on
// the channel's thread until finish() or the destructor returns, never after.
class StatusChannel {
 public:
  StatusChannel(int fd, const Progress& progress,
                std::chrono::milliseconds interval = std::chrono::milliseconds(100));
  // Stops without a last line, as finish() waits.
  ~StatusChannel();
  StatusChannel(const StatusChannel&) = delete;
  StatusChannel& operator=(const StatusChannel&) = delete;

  // Writes the start and progress lines that are due, then `last`, waiting
  // at most `wait` for the reader. A channel thread still stuck in a write
  // after that is left to end with the process.
  void finish(std::string last, std::chrono::milliseconds wait = std::chrono::seconds(1));

 private:
  struct State;
  void stop(std::optional<std::string> last, std::chrono::milliseconds wait);

  std::shared_ptr<State> state_;
  std::thread thread_;
};

}  // namespace quorvel
