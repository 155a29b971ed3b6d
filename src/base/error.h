#pragma once

#include <string>
#include <string_view>

namespace quorvel {

// What a failure is, beyond its text. The code survives wrapping so that a
// caller can still ask "was this the end of a stream?" after context is added.
enum class ErrorCode {
  none,
  message,        // a fixed sentence of the program or the archive reader
  system,         // a failed system call; errnum() holds its number
  eof,            // "EOF": a stream ended (not a failure on its own)
  unexpectedEof,  // "unexpected EOF": a stream ended where more was required
  canceled,       // "context canceled": the user interrupted the run
};

// An error value: empty (no error) or a text with a testable kind.
// Wrapping prepends context ("name: cause") and keeps code and errno.
class [[nodiscard]] Error {
 public:
  Error() = default;

  static Error message(std::string text);
  // "op path: reason", the form of every failed file-system call.
  static Error system(std::string_view op, std::string_view path, int errnum);
  // The same form with the program's own reason text, keeping errnum's kind.
  static Error system(std::string_view op, std::string_view path, int errnum,
                      std::string_view reason);
  // The reason text alone, for failures reported without operation and path.
  static Error reason(int errnum);
  static Error eof();
  static Error unexpectedEof();
  static Error canceled();

  explicit operator bool() const { return code_ != ErrorCode::none; }
  ErrorCode code() const { return code_; }
  int errnum() const { return errnum_; }
  const std::string& text() const { return text_; }

  // "context: text", keeping the kind of the cause.
  Error wrap(std::string_view context) const;

  bool isEof() const { return code_ == ErrorCode::eof; }
  bool alreadyExists() const;  // EEXIST, ENOTEMPTY
  bool notExist() const;       // ENOENT
  bool noPermission() const;   // EPERM, EACCES

 private:
  Error(ErrorCode code, std::string text, int errnum = 0)
      : code_(code), errnum_(errnum), text_(std::move(text)) {}

  ErrorCode code_ = ErrorCode::none;
  int errnum_ = 0;
  std::string text_;
};

// A value or the error that prevented it.
template <class T>
struct [[nodiscard]] Result {
  T value{};
  Error err;
};

// The lower-case description of a system error number. The texts are those of
// macOS, keyed by the symbolic name so Linux, whose numbers differ, prints the
// same words. A number without a text reads "errno N".
std::string reasonText(int errnum);

// The macOS number of a local error number (identity on macOS), or 0 when the
// error has no macOS counterpart.
int darwinErrno(int errnum);

}  // namespace quorvel
