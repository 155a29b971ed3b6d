#pragma once

#include <cassert>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

#include "base/messages.h"

namespace quorvel {

// What a failure is, beyond its text. The code survives wrapping so that a
// caller can still ask "was this the end of a stream?" after context is added,
// and tests and fuzz targets can tell archive faults apart without reading
// texts. Every fixed text of a kind is spelled once, in error.cpp.
enum class ErrorCode {
  none,
  message,            // a sentence of the program (base/messages.h) or another text
  system,             // a failed system call; errnum() holds its number
  eof,                // "EOF": a stream ended (not a failure on its own)
  unexpectedEof,      // "unexpected EOF": a stream ended where more was required
  canceled,           // "context canceled": the user interrupted the run
  notValid,           // "zip: not a valid zip file": the archive's structure is wrong
  checksum,           // "zip: checksum error": content and CRC-32 disagree
  unsupportedMethod,  // "zip: unsupported compression algorithm"
  corruptData,        // "flate: corrupt input before offset N": compressed data that does not
                      // decode, whatever its method (named first: "bzip2: corrupt input...")
  // The three faults of an encrypted entry, each a sentence of the program
  // that names the entry (wrapName): the front end asks for a password, or
  // another one, or gives up.
  passwordRequired,       // an entry is encrypted and no password was given
  passwordWrong,          // the password opens none of the entry's keys
  unsupportedEncryption,  // encrypted in a way this program cannot read
  // A sentence that names the entry too: its decoder would need more memory
  // than a decoder may have (codec/memory.h).
  decoderMemory,
};

// An error value: empty (no error) or a text with a testable kind.
// Wrapping prepends context ("name: cause") and keeps code and errno.
class [[nodiscard]] Error {
 public:
  Error() = default;

  // A text that is none of the program's sentences.
  static Error message(std::string_view text);
  // One of the program's sentences, alone or as "sentence (subject)" about
  // one path or name. The error remembers the sentence.
  static Error message(messages::Sentence sentence);
  static Error message(messages::Sentence sentence, std::string_view subject);
  // "op path: reason", the form of every failed file-system call.
  static Error system(std::string_view op, std::string_view path, int errnum);
  // The same form with the program's own reason text, keeping errnum's kind.
  static Error system(std::string_view op, std::string_view path, int errnum,
                      std::string_view reason);
  // "op path: file already exists": the already-exists kind found by the
  // program itself rather than reported by a system call.
  static Error exists(std::string_view op, std::string_view path);
  // The reason text alone, for failures reported without operation and path.
  static Error reason(int errnum);
  static Error eof();
  static Error unexpectedEof();
  static Error canceled();
  // Faults of an archive being read.
  static Error notValid();
  static Error checksum();
  static Error unsupportedMethod();
  // `consumed`: how many compressed bytes had been taken in when the fault
  // was found.
  // `method`: how the messages name the method ("flate" for DEFLATE and
  // Deflate64, "bzip2", "lzma", "ppmd", "xz", "zstd").
  static Error corruptData(uint64_t consumed, std::string_view method = "flate");
  static Error decoderMemory();
  static Error passwordRequired();
  static Error passwordWrong();
  static Error unsupportedEncryption();

  explicit operator bool() const { return code_ != ErrorCode::none; }
  ErrorCode code() const { return code_; }
  int errnum() const { return errnum_; }
  const std::string& text() const { return text_; }
  // The sentence of base/messages.h this error was built from, through any
  // wrapping; empty for every other error.
  std::string_view sentence() const { return sentence_; }

  // "context: text", keeping the kind of the cause.
  Error wrap(std::string_view context) const;
  // An entry's failure with the entry's name: "name: text", or, for the
  // kinds whose text is a sentence of the program (the password faults),
  // "sentence (name)". Keeps the kind.
  Error wrapName(std::string_view name) const;

  bool isEof() const { return code_ == ErrorCode::eof; }
  bool alreadyExists() const;  // EEXIST, ENOTEMPTY
  bool notExist() const;       // ENOENT
  bool noPermission() const;   // EPERM, EACCES

 private:
  Error(ErrorCode code, std::string text, int errnum = 0, std::string_view sentence = {})
      : code_(code), errnum_(errnum), text_(std::move(text)), sentence_(sentence) {}

  ErrorCode code_ = ErrorCode::none;
  int errnum_ = 0;
  std::string text_;
  std::string_view sentence_;  // views a constant of messages.h, or nothing
};

// A value or the error that prevented it, never both. Reading the value of a
// failed result is a programming error that stops the process in every build,
// so a caller must ask ok() (or look at error()) first:
//
//   Result<File> file = File::openRead(path);
//   if (!file.ok()) return file.error();
//   use(file.value());
template <class T>
class Result;

// What a Result<T> takes as its value: anything that converts to T, except
// an Error (a failure) or another Result.
template <class U, class T>
concept ResultValue =
    std::is_convertible_v<U&&, T> && !std::is_same_v<std::remove_cvref_t<U>, Error> &&
    !std::is_same_v<std::remove_cvref_t<U>, Result<T>>;

template <class T>
class [[nodiscard]] Result {
 public:
  // A success. Anything T can be made from converts, so a function can
  // return its value (or a unique_ptr to a derived type) as it is.
  template <ResultValue<T> U = T>
  Result(U&& value) : state_(std::in_place_index<0>, std::forward<U>(value)) {}
  // A failure; `err` must not be empty.
  Result(Error err) : state_(std::in_place_index<1>, std::move(err)) {
    assert(std::get<1>(state_) && "a failed Result needs an error");
  }

  bool ok() const { return state_.index() == 0; }
  // The value; only after ok() said true.
  T& value() & {
    check();
    return std::get<0>(state_);
  }
  const T& value() const& {
    check();
    return std::get<0>(state_);
  }
  // Moved out of a temporary, so `for (x : f().value())` owns what it walks.
  T value() && {
    check();
    return std::get<0>(std::move(state_));
  }
  // The failure, or an empty Error on success.
  const Error& error() const {
    static const Error none;
    return ok() ? none : std::get<1>(state_);
  }

 private:
  void check() const {
    if (ok()) return;
    std::fprintf(stderr, "Result::value() read on a failure: %s\n",
                 std::get<1>(state_).text().c_str());
    std::abort();
  }

  std::variant<T, Error> state_;
};

// The lower-case description of a system error number, as Error::system and
// Error::reason print it. Numbers differ between systems, so it is defined
// beside the other system differences, in platform/error_reasons.cpp.
std::string reasonText(int errnum);

}  // namespace quorvel
