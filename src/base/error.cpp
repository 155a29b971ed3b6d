#include "base/error.h"

#include <cerrno>
#include <utility>

#include "base/messages.h"

namespace quorvel {
namespace {

// The fixed text of every kind that has one.
std::string fixedText(ErrorCode code) {
  switch (code) {
    case ErrorCode::eof: return "EOF";
    case ErrorCode::unexpectedEof: return "unexpected EOF";
    case ErrorCode::canceled: return "context canceled";
    case ErrorCode::notValid: return "zip: not a valid zip file";
    case ErrorCode::checksum: return "zip: checksum error";
    case ErrorCode::unsupportedMethod: return "zip: unsupported compression algorithm";
    case ErrorCode::corruptData: return ": corrupt input before offset ";  // method, text, offset
    case ErrorCode::passwordRequired: return std::string(messages::kPasswordRequired);
    case ErrorCode::passwordWrong: return std::string(messages::kPasswordWrong);
    case ErrorCode::unsupportedEncryption: return std::string(messages::kUnsupportedEncryption);
    case ErrorCode::decoderMemory: return std::string(messages::kDecoderMemory);
    case ErrorCode::none:
    case ErrorCode::message:
    case ErrorCode::system: break;
  }
  return "";
}

}  // namespace

Error Error::message(std::string_view text) { return {ErrorCode::message, std::string(text)}; }

Error Error::message(messages::Sentence sentence) {
  return {ErrorCode::message, std::string(sentence.text), 0, sentence.text};
}

Error Error::message(messages::Sentence sentence, std::string_view subject) {
  std::string text;
  text.reserve(sentence.text.size() + subject.size() + 3);
  text.append(sentence.text).append(" (").append(subject).append(")");
  return {ErrorCode::message, std::move(text), 0, sentence.text};
}

Error Error::system(std::string_view op, std::string_view path, int errnum) {
  return system(op, path, errnum, reasonText(errnum));
}

Error Error::system(std::string_view op, std::string_view path, int errnum,
                    std::string_view reason) {
  std::string text;
  text.reserve(op.size() + path.size() + reason.size() + 3);
  text.append(op).append(" ").append(path).append(": ").append(reason);
  return {ErrorCode::system, std::move(text), errnum};
}

Error Error::exists(std::string_view op, std::string_view path) {
  return system(op, path, EEXIST, "file already exists");
}

Error Error::reason(int errnum) { return {ErrorCode::system, reasonText(errnum), errnum}; }
Error Error::eof() { return {ErrorCode::eof, fixedText(ErrorCode::eof)}; }
Error Error::unexpectedEof() {
  return {ErrorCode::unexpectedEof, fixedText(ErrorCode::unexpectedEof)};
}
Error Error::canceled() { return {ErrorCode::canceled, fixedText(ErrorCode::canceled)}; }
Error Error::notValid() { return {ErrorCode::notValid, fixedText(ErrorCode::notValid)}; }
Error Error::checksum() { return {ErrorCode::checksum, fixedText(ErrorCode::checksum)}; }
Error Error::unsupportedMethod() {
  return {ErrorCode::unsupportedMethod, fixedText(ErrorCode::unsupportedMethod)};
}
Error Error::corruptData(uint64_t consumed, std::string_view method) {
  std::string text(method);
  text.append(fixedText(ErrorCode::corruptData)).append(std::to_string(consumed));
  return {ErrorCode::corruptData, std::move(text)};
}
Error Error::decoderMemory() {
  return {ErrorCode::decoderMemory, fixedText(ErrorCode::decoderMemory)};
}

Error Error::passwordRequired() {
  return {ErrorCode::passwordRequired, fixedText(ErrorCode::passwordRequired)};
}
Error Error::passwordWrong() {
  return {ErrorCode::passwordWrong, fixedText(ErrorCode::passwordWrong)};
}
Error Error::unsupportedEncryption() {
  return {ErrorCode::unsupportedEncryption, fixedText(ErrorCode::unsupportedEncryption)};
}

Error Error::wrapName(std::string_view name) const {
  switch (code_) {
    case ErrorCode::passwordRequired:
    case ErrorCode::passwordWrong:
    case ErrorCode::unsupportedEncryption:
    case ErrorCode::decoderMemory: {
      // "sentence (name)", the form of the program's other sentences.
      std::string text;
      text.reserve(text_.size() + name.size() + 3);
      text.append(text_).append(" (").append(name).append(")");
      return {code_, std::move(text)};
    }
    default: return wrap(name);
  }
}

Error Error::wrap(std::string_view context) const {
  if (!*this) return *this;
  std::string text;
  text.reserve(context.size() + 2 + text_.size());
  text.append(context).append(": ").append(text_);
  return {code_, std::move(text), errnum_, sentence_};
}

bool Error::alreadyExists() const {
  return code_ == ErrorCode::system && (errnum_ == EEXIST || errnum_ == ENOTEMPTY);
}
bool Error::notExist() const { return code_ == ErrorCode::system && errnum_ == ENOENT; }
bool Error::noPermission() const {
  return code_ == ErrorCode::system && (errnum_ == EPERM || errnum_ == EACCES);
}

}  // namespace quorvel
