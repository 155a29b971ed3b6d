#include "zip/writer.h"

#include <zlib-ng.h>

#include <algorithm>
#include <array>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "base/messages.h"
#include "base/secret.h"
#include "crypto/aes.h"
#include "crypto/encrypt.h"
#include "platform/random.h"
#include "platform/threads.h"
#include "zip/block_pipeline.h"
#include "zip/dos_time.h"
#include "zip/encode.h"
#include "zip/records.h"

namespace quorvel::zip {
namespace {

// Records queued behind an unfinished block (folders, empty files) beyond
// this many make the caller wait, whatever the tree.
constexpr size_t kMaxQueued = 4096;

// Gathers records and compressed blocks into larger writes; writes that
// would not fit go straight to the sink once what is buffered has gone ahead
// of them. A small file's header, content and descriptor together take a few
// KiB: room for dozens of them makes one system call serve many files.
class Output final : public Sink {
 public:
  Output(Sink& next, uint64_t& count) : next_(next), count_(count) {}
  Error write(std::span<const uint8_t> bytes) override;
  Error flush();

 private:
  Sink& next_;
  uint64_t& count_;
  std::array<uint8_t, 128 * 1024> buf_;
  size_t used_ = 0;
};

Error Output::write(std::span<const uint8_t> bytes) {
  count_ += bytes.size();
  // A full block's output goes out as it is, after what is gathered, rather
  // than through the buffer: one copy of it fewer on the thread every
  // block's bytes pass through.
  if (bytes.size() >= buf_.size() / 2 && bytes.size() > buf_.size() - used_) {
    if (Error err = flush()) return err;
    return next_.write(bytes);
  }
  while (bytes.size() > buf_.size() - used_) {
    if (used_ == 0) return next_.write(bytes);  // too big to gather: send as is
    const size_t n = buf_.size() - used_;
    std::copy_n(bytes.begin(), n, buf_.begin() + used_);
    used_ += n;
    bytes = bytes.subspan(n);
    if (Error err = flush()) return err;
  }
  std::copy(bytes.begin(), bytes.end(), buf_.begin() + used_);
  used_ += bytes.size();
  return {};
}

Error Output::flush() {
  if (used_ == 0) return {};
  const size_t n = used_;
  used_ = 0;
  return next_.write(std::span<const uint8_t>(buf_.data(), n));
}

// Needed to extract an AES entry, and the AES field's own version: AE-2,
// whose entries record no CRC-32 (the authentication code stands in for it,
// and a small file's CRC-32 would give its content away).
constexpr uint16_t kVersionAes = 51;
constexpr uint16_t kAesVendorVersion = 2;

// The 0x9901 field: vendor version, vendor "AE", key strength, the method
// the data is compressed with.
void appendAesField(std::string& extra, uint16_t method) {
  std::vector<uint8_t> field;
  LeWriter(field)
      .u16(kAesTag)
      .u16(7)
      .u16(kAesVendorVersion)
      .bytes(std::string_view("AE"))
      .u8(crypto::AesWriter::kStrength)
      .u16(method);
  extra.append(field.begin(), field.end());
}

// One encrypted file's keys and random bytes, applied to its compressed
// blocks in order on the workers: the keys are derived at the first block
// (for AES, 1,000 PBKDF2 rounds), the encryption's own bytes go in front of
// it, and the authentication code after the last.
class EntryEncryption final : public OrderedStage {
 public:
  // `random`: the salt, or the header's random bytes; `check`: the
  // traditional header's last byte.
  EntryEncryption(Cipher cipher, const Secret& password, std::span<const uint8_t> random,
                  uint8_t check)
      : cipher_(cipher), password_(password), check_(check) {
    std::copy(random.begin(), random.end(), random_.begin());
  }
  ~EntryEncryption() override { clearBytes(random_.data(), random_.size()); }

  // How many random bytes an entry takes.
  static size_t randomSize(Cipher cipher) {
    return cipher == Cipher::aes256 ? crypto::AesWriter::kSaltSize
                                    : crypto::ZipCryptoWriter::kHeaderSize - 1;
  }

  void process(Block& b) override;

 private:
  const Cipher cipher_;
  const Secret& password_;
  const uint8_t check_;
  std::array<uint8_t, 16> random_{};
  bool failed_ = false;  // a block failed to compress: the archive is lost anyway
  std::optional<crypto::ZipCryptoWriter> zipCrypto_;
  std::optional<crypto::AesWriter> aes_;
};

void EntryEncryption::process(Block& b) {
  if (failed_ || b.err) {
    failed_ = true;
    return;
  }
  std::vector<uint8_t>& out = b.output;
  if (cipher_ == Cipher::zipCrypto) {
    if (b.part == 0) {
      zipCrypto_.emplace(password_.bytes());
      const auto header = zipCrypto_->header(
          std::span(random_).first<crypto::ZipCryptoWriter::kHeaderSize - 1>(), check_);
      zipCrypto_->encrypt(out);
      out.insert(out.begin(), header.begin(), header.end());
    } else {
      zipCrypto_->encrypt(out);
    }
    if (b.last) zipCrypto_.reset();
    return;
  }
  if (b.part == 0)
    aes_.emplace(password_.bytes(), std::span(random_).first<crypto::AesWriter::kSaltSize>());
  aes_->encrypt(out);
  if (b.part == 0) {
    const auto verifier = aes_->verifier();
    out.insert(out.begin(), verifier.begin(), verifier.end());
    out.insert(out.begin(), random_.begin(), random_.begin() + crypto::AesWriter::kSaltSize);
  }
  if (b.last) {
    const auto code = aes_->code();
    out.insert(out.end(), code.begin(), code.end());
    aes_.reset();
  }
}

// What the central directory needs of one entry, as narrow as it goes: an
// entry costs 40 bytes beyond its name and extra fields, which lie end to end
// in the writer's text chunks in entry order. Sizes that do not fit 32 bits
// (0xFFFFFFFF and up, when the directory needs zip64 anyway) are kept apart.
struct Recorded {
  uint64_t offset = 0;  // of the local file header
  uint32_t crc32 = 0;
  uint32_t compressedSize = 0;    // kMax32: the size is among the large ones
  uint32_t uncompressedSize = 0;  // the same
  uint32_t externalAttributes = 0;
  uint16_t versionMadeBy = 0;
  uint16_t flags = 0;
  uint16_t method = 0;
  uint16_t dosTime = 0;
  uint16_t dosDate = 0;
  uint16_t nameSize = 0;
  uint16_t extraSize = 0;
};
static_assert(sizeof(Recorded) == 40);

// The sizes of an entry with a size of 0xFFFFFFFF or more.
struct LargeSizes {
  size_t entry = 0;
  uint64_t compressed = 0;
  uint64_t uncompressed = 0;
};

// Values appended and then read back in order, in chunks that are never
// moved: growing costs no copy and leaves no room unused beyond the last
// chunk's end, as a doubling buffer would (up to half of it).
template <typename T, size_t kPerChunk>
class Chunks {
 public:
  T& push(const T& value) {
    if (size_ % kPerChunk == 0) chunks_.push_back(std::make_unique<T[]>(kPerChunk));
    T& slot = chunks_.back()[size_ % kPerChunk];
    slot = value;
    ++size_;
    return slot;
  }
  T& operator[](size_t i) { return chunks_[i / kPerChunk][i % kPerChunk]; }
  const T& operator[](size_t i) const { return chunks_[i / kPerChunk][i % kPerChunk]; }
  size_t size() const { return size_; }

 private:
  std::vector<std::unique_ptr<T[]>> chunks_;
  size_t size_ = 0;
};

// The entries' names and extra fields, end to end in 1 MiB chunks; an entry's
// text never straddles two (a name and its extra fields take at most 128 KiB).
class Text {
 public:
  static constexpr size_t kChunk = size_t{1} << 20;

  void append(std::string_view name, std::string_view extra) {
    const size_t n = name.size() + extra.size();
    if (chunks_.empty() || kChunk - used_ < n) {
      chunks_.push_back(std::make_unique<char[]>(kChunk));
      sizes_.push_back(0);
      used_ = 0;
    }
    char* at = chunks_.back().get() + used_;
    std::copy(name.begin(), name.end(), at);
    std::copy(extra.begin(), extra.end(), at + name.size());
    used_ += n;
    sizes_.back() = used_;
  }

  // Reads the texts back in the order appended.
  class Cursor {
   public:
    explicit Cursor(const Text& text) : text_(text) {}
    std::string_view next(size_t n) {
      if (chunk_ < text_.sizes_.size() && text_.sizes_[chunk_] - at_ < n) {
        ++chunk_;
        at_ = 0;
      }
      if (n == 0) return {};
      const std::string_view out(text_.chunks_[chunk_].get() + at_, n);
      at_ += n;
      return out;
    }

   private:
    const Text& text_;
    size_t chunk_ = 0;
    size_t at_ = 0;
  };

 private:
  std::vector<std::unique_ptr<char[]>> chunks_;
  std::vector<size_t> sizes_;  // bytes used in each chunk
  size_t used_ = 0;
};

}  // namespace

EntryHeader headerFromStatus(const FileStatus& status) {
  EntryHeader h;
  h.versionMadeBy = kHostUnix;
  h.modified = status.modified;
  const DosDateTime dos = dosDateTime(status.modified);
  h.dosTime = dos.time;
  h.dosDate = dos.date;
  h.externalAttributes = externalAttributes(status.mode);
  return h;
}

class Writer::State {
 public:
  State(Sink& out, uint64_t startOffset, unsigned workers, const Encrypting& encrypting)
      : count_(startOffset),
        output_(out, count_),
        cipher_(encrypting.cipher),
        password_(encrypting.password),
        random_(encrypting.random ? encrypting.random : systemRandom),
        pipeline_(workers > 0 ? workers : workerCount()) {}

  Error startEntry(EntryHeader header);
  Error write(std::span<const uint8_t> content);
  Error finish();

 private:
  // The file entry taking content, if any, and its block being filled.
  struct Current {
    size_t entry = 0;
    std::unique_ptr<Block> block;
    uint64_t blocks = 0;                          // the file's blocks before this one
    std::shared_ptr<EntryEncryption> encryption;  // when encrypting
  };

  void submit(std::unique_ptr<Block> block, uint64_t part);
  Error endFile();
  Error finishArchive();
  Error drain(bool everything = false);
  Error emit(Pending& item);

  uint64_t count_;  // bytes that have left the queue
  Output output_;
  Chunks<Recorded, 4096> entries_;
  std::vector<LargeSizes> large_;  // in entry order
  Text text_;
  // The entry whose records are going out, completed as they do.
  struct Emitting {
    size_t entry = 0;
    uint32_t crc32 = 0;
    uint64_t compressedSize = 0;
    uint64_t uncompressedSize = 0;
  } emitting_;
  std::optional<Current> current_;
  std::vector<uint8_t> record_;  // scratch for one record
  Error failed_;                 // the first failure, returned from then on
  const Cipher cipher_;
  const Secret password_;  // read by the workers' stages
  const std::function<Error(std::span<uint8_t>)> random_;
  BlockPipeline pipeline_;  // last: its workers stop before the rest goes
};

// Sends out what the pipeline has ready, each item completing its entry,
// waiting only while too much is in flight; or, with `everything`, all.
Error Writer::State::drain(bool everything) {
  const auto emitItem = [this](Pending& item) { return emit(item); };
  if (everything) return pipeline_.drain(0, 0, 0, emitItem);
  return pipeline_.drain(kMaxQueued, pipeline_.maxBlocks(), pipeline_.maxBytes(), emitItem);
}

// Writes one ready item of the queue, completing its entry's record.
Error Writer::State::emit(Pending& item) {
  Emitting& h = emitting_;
  switch (item.kind) {
    case Pending::localHeader:
      h = Emitting{item.entry};
      entries_[item.entry].offset = count_;
      return output_.write(item.bytes);
    case Pending::block: {
      const Block& b = *item.piece;
      const size_t size = b.input.size() - b.dictionary;
      if (entries_[h.entry].method != kMethodAes) {  // AE-2 records no CRC-32
        // Combined with the CRC-32 of nothing before it (0), a block's own is
        // the result: most files are one block.
        h.crc32 = h.crc32 == 0 ? b.crc32
                               : zng_crc32_combine(h.crc32, b.crc32, static_cast<z_off64_t>(size));
      }
      h.uncompressedSize += size;
      h.compressedSize += b.output.size();
      return output_.write(b.output);
    }
    case Pending::descriptor: break;
  }
  Recorded& e = entries_[item.entry];
  e.crc32 = h.crc32;
  if (h.compressedSize >= kMax32 || h.uncompressedSize >= kMax32) {
    large_.push_back({item.entry, h.compressedSize, h.uncompressedSize});
    e.compressedSize = e.uncompressedSize = kMax32;
  } else {
    e.compressedSize = static_cast<uint32_t>(h.compressedSize);
    e.uncompressedSize = static_cast<uint32_t>(h.uncompressedSize);
  }
  record_.clear();
  appendDataDescriptor(record_, h.crc32, h.compressedSize, h.uncompressedSize);
  return output_.write(record_);
}

Error Writer::State::startEntry(EntryHeader header) {
  if (failed_) return failed_;
  if ((failed_ = endFile())) return failed_;
  const bool folder = header.name.ends_with('/');
  const bool encrypted = !folder && cipher_ != Cipher::none;
  appendExtendedTime(header.extra, header.modified);
  if (encrypted && cipher_ == Cipher::aes256) appendAesField(header.extra, header.method);
  // Both limits are checked before any byte of the entry is written.
  if (header.name.size() > kMax16) return Error::message(messages::kNameTooLong);
  if (header.extra.size() > kMax16) return Error::message(messages::kExtraTooLong);
  // Drawn here, in entry order, so the archive does not depend on which
  // worker encrypts what.
  std::shared_ptr<EntryEncryption> encryption;
  if (encrypted) {
    std::array<uint8_t, 16> random;
    const std::span<uint8_t> wanted = std::span(random).first(EntryEncryption::randomSize(cipher_));
    if (Error err = random_(wanted)) return failed_ = err;
    encryption = std::make_shared<EntryEncryption>(cipher_, password_, wanted,
                                                   static_cast<uint8_t>(header.dosTime >> 8));
    clearBytes(random.data(), random.size());
  }

  const size_t index = entries_.size();
  EntryFields f;
  f.versionMadeBy = static_cast<uint16_t>((header.versionMadeBy & 0xff00) | kVersion20);
  f.versionNeeded = kVersion20;
  if (folder) {
    f.method = kMethodStored;
    f.flags = header.flags & static_cast<uint16_t>(~kFlagDataDescriptor);
  } else {
    f.method = header.method;
    f.flags = header.flags | kFlagDataDescriptor;
  }
  if (encrypted) {
    f.flags |= kFlagEncrypted;
    if (cipher_ == Cipher::aes256) {
      f.method = kMethodAes;
      f.versionNeeded = kVersionAes;
      f.versionMadeBy = static_cast<uint16_t>((f.versionMadeBy & 0xff00) | kVersionAes);
    }
  }
  f.dosTime = header.dosTime;
  f.dosDate = header.dosDate;
  f.externalAttributes = header.externalAttributes;
  entries_.push({.externalAttributes = f.externalAttributes,
                 .versionMadeBy = f.versionMadeBy,
                 .flags = f.flags,
                 .method = f.method,
                 .dosTime = f.dosTime,
                 .dosDate = f.dosDate,
                 .nameSize = static_cast<uint16_t>(header.name.size()),
                 .extraSize = static_cast<uint16_t>(header.extra.size())});
  text_.append(header.name, header.extra);

  std::vector<uint8_t> local;
  appendLocalHeader(local, f, header.name, header.extra);
  pipeline_.queue(Pending::localHeader, index, std::move(local));
  if (!folder) current_ = Current{index, pipeline_.newBlock(), 0, std::move(encryption)};
  return failed_ = drain();
}

Error Writer::State::write(std::span<const uint8_t> content) {
  if (failed_) return failed_;
  if (!current_) return Error::message(messages::kNoContentHere);
  while (!content.empty()) {
    Block& b = *current_->block;
    // A full block goes out only when more content follows, so a file's
    // last block is always the final one of its stream.
    if (b.input.size() - b.dictionary == kBlockSize) {
      std::unique_ptr<Block> next = pipeline_.newBlock(true);
      const uint64_t part = current_->blocks;
      if (++current_->blocks % kBlocksPerRestart != 0) {
        next->dictionary = kDictionarySize;
        next->input.assign(b.input.end() - static_cast<ptrdiff_t>(next->dictionary), b.input.end());
      }
      submit(std::exchange(current_->block, std::move(next)), part);
      if ((failed_ = drain())) return failed_;
      continue;
    }
    const size_t n = std::min(content.size(), kBlockSize - (b.input.size() - b.dictionary));
    // A small file's block takes only the room its content needs; one that
    // grows past its first piece takes a full block's room at once.
    if (b.input.size() + n > b.input.capacity() && !b.input.empty()) {
      b.input.reserve(kDictionarySize + kBlockSize);
    }
    b.input.insert(b.input.end(), content.begin(), content.begin() + static_cast<ptrdiff_t>(n));
    content = content.subspan(n);
  }
  return {};
}

// Hands one of the current file's blocks to the workers, with its file's
// encryption.
void Writer::State::submit(std::unique_ptr<Block> block, uint64_t part) {
  block->stage = current_->encryption;
  block->part = part;
  pipeline_.submit(std::move(block), current_->entry);
}

// Hands the current file's last block to the workers and queues its
// descriptor behind it, without waiting for either.
Error Writer::State::endFile() {
  if (!current_) return {};
  current_->block->last = true;
  submit(std::move(current_->block), current_->blocks);
  pipeline_.queue(Pending::descriptor, current_->entry);
  current_.reset();
  return drain();
}

Error Writer::State::finish() {
  if (!failed_) failed_ = finishArchive();
  return failed_;
}

Error Writer::State::finishArchive() {
  if (Error err = endFile()) return err;
  if (Error err = drain(true)) return err;
  const uint64_t directoryOffset = count_;
  Text::Cursor text(text_);
  size_t large = 0;
  for (size_t i = 0; i < entries_.size(); ++i) {
    const Recorded& e = entries_[i];
    EntryFields f;
    f.offset = e.offset;
    f.crc32 = e.crc32;
    f.compressedSize = e.compressedSize;
    f.uncompressedSize = e.uncompressedSize;
    if (large < large_.size() && large_[large].entry == i) {
      f.compressedSize = large_[large].compressed;
      f.uncompressedSize = large_[large++].uncompressed;
    }
    f.externalAttributes = e.externalAttributes;
    f.versionMadeBy = e.versionMadeBy;
    f.versionNeeded = e.method == kMethodAes ? kVersionAes : kVersion20;  // not kept per entry
    f.flags = e.flags;
    f.method = e.method;
    f.dosTime = e.dosTime;
    f.dosDate = e.dosDate;
    const std::string_view name = text.next(size_t{e.nameSize} + e.extraSize);
    record_.clear();
    if (Error err =
            appendCentralHeader(record_, f, name.substr(0, e.nameSize), name.substr(e.nameSize))) {
      return err;
    }
    if (Error err = output_.write(record_)) return err;
  }
  record_.clear();
  appendEnd(record_, entries_.size(), directoryOffset, count_ - directoryOffset);
  if (Error err = output_.write(record_)) return err;
  return output_.flush();
}

Writer::Writer(Sink& out, uint64_t startOffset, unsigned workers, const Encrypting& encrypting) {
  // Settled before any worker starts: the workers only read what it learns.
  if (encrypting.cipher == Cipher::aes256) crypto::prepareAes();
  state_ = std::make_unique<State>(out, startOffset, workers, encrypting);
}

Writer::~Writer() = default;

Error Writer::startEntry(EntryHeader header) { return state_->startEntry(std::move(header)); }
Error Writer::write(std::span<const uint8_t> content) { return state_->write(content); }
Error Writer::finish() { return state_->finish(); }

}  // namespace quorvel::zip
