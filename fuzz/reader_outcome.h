#pragma once

// The outcomes of the archive reader that the fuzz targets reading archives
// accept for any bytes: the reader's own errors for damaged data. What only
// some targets accept (a password asked for, a failed read by position) is
// theirs to add.

#include "base/error.h"
#include "base/messages.h"

// The reader's own sentences: a split set's volume it cannot find (an end
// record that counts other volumes), a file of another format.
inline bool readerSentence(const quorvel::Error& err) {
  namespace messages = quorvel::messages;
  for (const messages::Sentence& s :
       {messages::kPartMissing, messages::kNotZip7z, messages::kNotZipRar, messages::kNotZipGzip,
        messages::kNotZipBzip2, messages::kNotZipXz, messages::kNotZipZstd, messages::kNotZipTar,
        messages::kNotZipCab, messages::kNotZipAlz, messages::kNotZipEgg}) {
    if (err.sentence() == s.text) return true;
  }
  return false;
}

inline bool readerOutcome(const quorvel::Error& err) {
  using quorvel::ErrorCode;
  switch (err.code()) {
    case ErrorCode::eof:
    case ErrorCode::unexpectedEof:
    case ErrorCode::notValid:
    case ErrorCode::checksum:
    case ErrorCode::unsupportedMethod:
    case ErrorCode::corruptData:
    case ErrorCode::unsupportedEncryption:
    case ErrorCode::passwordWrong: return true;
    case ErrorCode::message: return readerSentence(err);
    default: return false;
  }
}
