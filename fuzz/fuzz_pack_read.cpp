// A small tree made up from the input, written by the archive writer (its
// block pipeline on one to three workers, encrypted or not, with a password
// of any text, keyed as given, composed or in an old Windows code page) into
// memory, then read back: the reader lists exactly
// those entries and delivers exactly their content, given the password as
// text, with the checksum checked by the stream or left to the caller. A
// wrong password opens no file that has content. In one mode a byte of the
// archive is changed first: then the reader ends in one of its own outcomes,
// the same whoever checks the checksum. The archive may start just below
// 4 GiB into its file, so that the zip64 records are written and read.

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "reader_outcome.h"
#include "require.h"
#include "unicode/codepage.h"
#include "unicode/unicode.h"
#include "zip/encode.h"
#include "zip/entry_stream.h"
#include "zip/reader.h"
#include "zip/records.h"
#include "zip/writer.h"

using namespace quorvel;

namespace {

class VectorSink final : public zip::Sink {
 public:
  Error write(std::span<const uint8_t> bytes) override {
    data.insert(data.end(), bytes.begin(), bytes.end());
    return {};
  }
  std::vector<uint8_t> data;
};

// Reads the input from the front; zeros once it runs out.
struct Input {
  const uint8_t* p;
  size_t left;
  uint8_t byte() {
    if (left == 0) return 0;
    --left;
    return *p++;
  }
  std::span<const uint8_t> take(size_t n) {
    n = std::min(n, left);
    std::span<const uint8_t> out(p, n);
    p += n;
    left -= n;
    return out;
  }
};

// Pieces of password text: ASCII, Hangul composed and as jamo, kana, Han,
// Latin with a combining mark, Cyrillic, and a sign no old page has.
constexpr const char* kPieces[] = {
    "a",
    "Z",
    "7",
    " ",
    "~",
    "한",
    "글",
    "\u1112\u1161\u11ab",
    "\u1100\u1173",
    "か",
    "ナ",
    "漢",
    "字",
    "é",
    "e\u0301",
    "ß",
    "Ж",
    "€",
    "😀",
    "ㄱ",
    "\u3131",
    "中",
    "文",
    "ñ",
    "!",
};

std::string passwordText(Input& in, size_t units) {
  std::string out;
  for (size_t i = 0; i < units; ++i) {
    const uint8_t b = in.byte();
    if (b < 128) {
      out += static_cast<char>(0x20 + b % 95);
    } else {
      out += kPieces[b % std::size(kPieces)];
    }
  }
  return out;
}

constexpr char kNameChars[] = "abcdefghijklmnopqrstuvwxyz0123456789._- ";

struct Item {
  std::string name;
  bool folder = false;
  std::string content;
};

bool knownOutcome(const Error& err) {
  // A changed flag can make an entry of an archive without a password
  // encrypted.
  return err.code() == ErrorCode::passwordRequired || readerOutcome(err);
}

struct Outcome {
  std::string bytes;
  Error end;  // eof when the stream ended well
};

// The stream read to its end, the checksum left to this caller when `leave`.
Outcome readEntry(const zip::Archive& archive, const zip::Entry& entry, bool leave, size_t piece) {
  Outcome o;
  Result<std::unique_ptr<ByteStream>> opened = archive.openEntry(entry);
  if (!opened.ok()) {
    o.end = opened.error();
    return o;
  }
  ByteStream& stream = *opened.value();
  auto* content = dynamic_cast<zip::EntryContent*>(&stream);
  const bool left = leave && content != nullptr && content->leaveChecksum();
  std::vector<uint8_t> buf(piece);
  uint32_t crc = 0;
  for (;;) {
    const ReadResult r = stream.read(buf);
    o.bytes.append(reinterpret_cast<const char*>(buf.data()), r.n);
    require(o.bytes.size() <= entry.uncompressedSize);
    if (left) crc = zip::crc32(crc, std::span(buf.data(), r.n));
    if (r.err) {
      o.end = r.err;
      break;
    }
  }
  if (left && o.end.code() == ErrorCode::eof) {
    if (Error err = content->checkLeftChecksum(crc)) o.end = std::move(err);
  }
  require(!stream.close());
  return o;
}

const std::string& archivePath() {
  static const std::string path = "/tmp/quorvel-fuzz-pack-" + std::to_string(getpid()) + ".zip";
  return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Input in{data, size};
  const uint8_t setup = in.byte();
  const unsigned workers = 1 + setup % 3;
  const auto cipher = static_cast<zip::Cipher>((setup >> 2) % 3);
  const bool corrupt = (setup & 0x80) != 0;
  const uint8_t keying = in.byte();
  const size_t readPiece = 1 + size_t{in.byte()} * 97;

  // The password: its text, and the bytes it is keyed as.
  const std::string text = passwordText(in, in.byte() % 90);
  std::string keyed = text;
  std::optional<unicode::CodePage> page;
  static constexpr unicode::CodePage kPages[] = {unicode::CodePage::cp949, unicode::CodePage::cp932,
                                                 unicode::CodePage::cp936};
  if (keying % 5 == 1) keyed = unicode::nfc(text);
  if (keying % 5 >= 2) {
    std::string encoded;
    if (unicode::encodeCodePage(kPages[keying % 5 - 2], unicode::nfc(text), encoded)) {
      keyed = encoded;
      page = kPages[keying % 5 - 2];
    }
  }
  const bool encrypted = cipher != zip::Cipher::none && !text.empty();

  // The tree: folders and files, content repeated up to several blocks.
  std::vector<Item> items;
  size_t total = 0;
  while (in.left > 0 && items.size() < 24) {
    const uint8_t kind = in.byte();
    Item item;
    item.name = std::to_string(items.size()) + "-";
    for (uint8_t n = in.byte() % 12; n > 0; --n) {
      item.name += kNameChars[in.byte() % (sizeof kNameChars - 1)];
    }
    if (kind % 4 == 0) {
      item.folder = true;
      item.name += "/";
    } else {
      const std::span<const uint8_t> seed = in.take(in.byte());
      const size_t copies = (kind & 0x80) != 0 ? 1 + (kind >> 2) * 97 : 1;
      for (size_t c = 0; c < copies && !seed.empty() && total < (640 << 10); ++c) {
        item.content.append(reinterpret_cast<const char*>(seed.data()), seed.size());
        total += seed.size();
        // A changed byte now and then, so copies are not all alike.
        if (c % 3 == 1) item.content.back() = static_cast<char>(c);
      }
    }
    items.push_back(std::move(item));
  }

  // Just below 4 GiB in a sparse file: later entries, the directory and the
  // end records past the 32-bit limits.
  const uint64_t startOffset = (keying & 0x80) != 0 ? 0xffffff00u - (setup & 0x7fu) * 64 : 0;
  VectorSink sink;
  uint8_t counter = setup;
  {
    zip::Encrypting encrypting;
    if (encrypted) {
      encrypting.cipher = cipher;
      encrypting.password = std::span(reinterpret_cast<const uint8_t*>(keyed.data()), keyed.size());
      encrypting.random = [&counter](std::span<uint8_t> out) {
        for (uint8_t& b : out) b = counter++;
        return Error();
      };
    }
    zip::Writer writer(sink, startOffset, workers, encrypting);
    for (const Item& item : items) {
      zip::EntryHeader h;
      h.name = item.name;
      h.versionMadeBy = zip::kHostUnix;
      h.flags = zip::kFlagUtf8;
      h.method = item.folder ? zip::kMethodStored : zip::kMethodDeflate;
      h.modified = {1709649007, 0};
      h.dosTime = 0x73a3;
      h.dosDate = 0x5865;
      h.externalAttributes = (item.folder ? 040755u : 0100644u) << 16;
      require(!writer.startEntry(std::move(h)));
      if (item.folder) continue;
      // In pieces of the input's choosing.
      const size_t piece = 1 + (item.content.size() % 7) * 4099;
      for (size_t at = 0; at < item.content.size(); at += piece) {
        const size_t n = std::min(piece, item.content.size() - at);
        require(!writer.write({reinterpret_cast<const uint8_t*>(item.content.data()) + at, n}));
      }
    }
    require(!writer.finish());
  }

  if (corrupt && !sink.data.empty()) {
    const size_t at = (size_t{in.byte()} << 8 | keying) % sink.data.size();
    sink.data[at] ^= static_cast<uint8_t>(1 + (setup >> 3));
  }
  {
    const int fd = open(archivePath().c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    require(fd >= 0);
    require(ftruncate(fd, static_cast<off_t>(startOffset)) == 0);
    require(pwrite(fd, sink.data.data(), sink.data.size(), static_cast<off_t>(startOffset)) ==
            static_cast<ssize_t>(sink.data.size()));
    require(close(fd) == 0);
  }
  Result<std::unique_ptr<zip::Archive>> opened = zip::Archive::open(archivePath());
  Result<std::unique_ptr<zip::Archive>> wrong = zip::Archive::open(archivePath());
  removeAll(archivePath());
  if (corrupt) {
    if (!opened.ok()) {
      require(knownOutcome(opened.error()));
      return 0;
    }
  } else {
    require(opened.ok() && wrong.ok());
  }
  zip::Archive& archive = *opened.value();
  if (encrypted) {
    archive.usePassword(Secret(text), (keying & 0x40) != 0 ? page : std::nullopt);
    wrong.value()->usePassword(Secret(text + "?"), std::nullopt);
  }

  const zip::EntryTable& entries = archive.entries();
  if (!corrupt) require(entries.size() == items.size());
  size_t i = 0;
  for (const zip::Entry& entry : entries) {
    const size_t at = i++;
    const Outcome checked = readEntry(archive, entry, false, readPiece);
    const Outcome left = readEntry(archive, entry, true, readPiece);
    // Whoever checks the checksum, the same bytes and the same end.
    require(checked.bytes == left.bytes && checked.end.code() == left.end.code());
    if (corrupt) {
      require(knownOutcome(checked.end));
      continue;
    }
    const Item& item = items[at];
    require(entry.name == item.name);
    require(entry.uncompressedSize == item.content.size());
    require(checked.end.code() == ErrorCode::eof && checked.bytes == item.content);
    require(zip::encryption(entry) == (!encrypted || item.folder ? zip::Encryption::none
                                       : cipher == zip::Cipher::zipCrypto
                                           ? zip::Encryption::zipCrypto
                                           : zip::Encryption::aes));
    if (encrypted && !item.content.empty()) {
      const Outcome bad = readEntry(*wrong.value(), entry, true, readPiece);
      require(bad.end.code() != ErrorCode::eof && knownOutcome(bad.end));
    }
  }
  return 0;
}
