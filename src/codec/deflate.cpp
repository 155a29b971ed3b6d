#include "codec/deflate.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <string>

#include "base/messages.h"
#include "codec/load64.h"

namespace quorvel::codec {
namespace {

Error zlibError(const zng_stream& stream, int code) {
  std::string text(messages::kZlibPrefix);
  if (stream.msg != nullptr) {
    text += stream.msg;
  } else {
    text.append(messages::kZlibCode).append(std::to_string(code));
  }
  return Error::message(text);
}

// The judgement's sample: a slice of kSliceSize bytes for every 4 KiB of the
// block (at most kSlices, 8 KiB in all, at least 4), spread evenly over it.
constexpr size_t kSlices = 32;
constexpr size_t kSliceSize = 256;
constexpr size_t kSmallestJudged = 4 * 1024;
// A block whose sample is more than this share long repeats gets the full
// search, whatever its bytes look like one by one.
constexpr double kRepeatedShareForSearch = 0.05;
// Or at least this many short repeats met per byte sampled (16 in a full
// block's sample, counting at most kShortPerSlice in each slice): on JPEGs
// with smooth areas most blocks above it gain 2 to 14 % from the search over
// Huffman codes alone, most of those below under 1 %, where the search's
// cost (about five times the Huffman codes') would buy too little.
constexpr double kShortRepeatsForSearch = 16.0 / 8192;
constexpr size_t kShortPerSlice = 2;
// The encoder's level whose matcher hashes 3 bytes; kTuning's parameters
// replace its own.
constexpr int kShortMatchesLevel = 9;
// Below this many bits per byte to gain from coding bytes by frequency, a
// block without repeats is stored.
constexpr double kGainWorthCoding = 0.03;
// The farthest back the encoder looks for a match: its window less the
// lookahead it keeps (zlib-ng's MAX_DIST).
constexpr size_t kWindow = 32 * 1024 - 262;

uint32_t load32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

// What the sample shows of repeats within the window before each position.
struct Repeats {
  // The share of the sample covered by repeats of at least 23 bytes.
  double longShare = 0;
  // Short repeats met, per byte sampled: positions whose next 4 bytes were
  // seen at one of every 8th position within the window. Photos coded with
  // large smooth areas (skies, backgrounds out of focus) have few long
  // repeats but many of 4 to 8 bytes, far back, that a match search turns
  // into a few percent; on noise and noise-like coded data there are none.
  double shortRate = 0;
};

// Every 16th position of everything before and in the sample goes into a
// table keyed by its next 8 bytes, every 8th into one keyed by its next 4,
// and every position of the sample is looked up: a repeat of 23 bytes or more
// always holds one such position of its earlier copy, 8 bytes before its end;
// a short one is met by chance, about once in every 8 for a repeat of 4 bytes.
Repeats findRepeats(std::span<const uint8_t> input, size_t contentStart,
                    std::span<const size_t> slices) {
  constexpr int kBits = 13;
  constexpr uint32_t kEmpty = UINT32_MAX;
  std::array<uint32_t, size_t{1} << kBits> table, shortTable;
  table.fill(kEmpty);
  shortTable.fill(kEmpty);
  auto slot = [&](size_t at) -> uint32_t& {
    return table[(load64(input.data() + at) * 0x9E3779B97F4A7C15u) >> (64 - kBits)];
  };
  auto shortSlot = [&](size_t at) -> uint32_t& {
    return shortTable[(load32(input.data() + at) * 0x9E3779B1u) >> (32 - kBits)];
  };
  const size_t lastKey = input.size() - 8;  // no key reads past the end
  size_t nextKept = contentStart > kWindow ? (contentStart - kWindow) & ~size_t{15} : 0;
  size_t repeated = 0, sampled = 0, shortSeen = 0;
  for (size_t slice : slices) {
    const size_t from = contentStart + slice;
    const size_t to = std::min(from + kSliceSize, lastKey + 1);
    sampled += to > from ? to - from : 0;
    size_t shortInSlice = 0;
    for (size_t at = from; at < to;) {
      for (; nextKept < at; nextKept += 8) {
        if ((nextKept & 15) == 0) slot(nextKept) = static_cast<uint32_t>(nextKept);
        shortSlot(nextKept) = static_cast<uint32_t>(nextKept);
      }
      const uint32_t earlier = slot(at);
      if (earlier != kEmpty && at - earlier <= kWindow &&
          load64(input.data() + earlier) == load64(input.data() + at)) {
        size_t length = 8;
        const size_t end = std::min(from + kSliceSize, input.size());
        while (at + length < end && input[earlier + length] == input[at + length]) ++length;
        repeated += length;
        at += length;
        continue;
      }
      const uint32_t near = shortSlot(at);
      if (near != kEmpty && at - near <= kWindow &&
          load32(input.data() + near) == load32(input.data() + at)) {
        // A few per slice at most: a slice of text in a block of noise
        // is full of them, and must not decide for the block.
        if (shortInSlice < kShortPerSlice) {
          ++shortSeen;
          ++shortInSlice;
        }
        at += 4;
        continue;
      }
      ++at;
    }
  }
  if (sampled == 0) return {};
  return {static_cast<double>(repeated) / static_cast<double>(sampled),
          static_cast<double>(shortSeen) / static_cast<double>(sampled)};
}

// Bits per byte that coding the sample's bytes by their frequency would
// save: 8 less the sample's entropy, corrected for the sample's size (the
// Miller-Madow correction), so that random bytes come out near 0.
double codingGain(std::span<const uint8_t> content, std::span<const size_t> slices) {
  std::array<uint32_t, 256> counts{};
  size_t total = 0;
  for (size_t slice : slices) {
    const size_t end = std::min(slice + kSliceSize, content.size());
    for (size_t at = slice; at < end; ++at) ++counts[content[at]];
    total += end - slice;
  }
  double entropy = 0;
  int used = 0;
  for (uint32_t c : counts) {
    if (c == 0) continue;
    ++used;
    const double p = static_cast<double>(c) / static_cast<double>(total);
    entropy -= p * std::log2(p);
  }
  entropy += (used - 1) / (2.0 * static_cast<double>(total) * std::log(2.0));
  return 8 - entropy;
}

// Stored blocks of at most 65535 bytes each; the last is final when the
// stream ends here. Stored blocks start and end on byte boundaries, so the
// next block's output can follow without a flush marker.
void storeBlocks(std::span<const uint8_t> content, bool last, std::vector<uint8_t>& out) {
  constexpr size_t kMaxStored = 65535;
  out.resize(content.size() + 5 * (content.size() / kMaxStored + 1));
  uint8_t* to = out.data();
  size_t at = 0;
  do {
    const size_t n = std::min(kMaxStored, content.size() - at);
    const bool final = last && at + n == content.size();
    to[0] = final ? 1 : 0;
    to[1] = static_cast<uint8_t>(n);
    to[2] = static_cast<uint8_t>(n >> 8);
    to[3] = static_cast<uint8_t>(~n);
    to[4] = static_cast<uint8_t>(~n >> 8);
    if (n > 0) std::memcpy(to + 5, content.data() + at, n);
    to += 5 + n;
    at += n;
  } while (at < content.size());
  out.resize(static_cast<size_t>(to - out.data()));
}

}  // namespace

Effort chooseEffort(std::span<const uint8_t> dictionary, std::span<const uint8_t> content) {
  if (content.size() < kSmallestJudged) return Effort::full;
  std::array<size_t, kSlices> starts;
  const size_t count = std::clamp<size_t>(content.size() / 4096, 4, kSlices);
  for (size_t i = 0; i < count; ++i) starts[i] = (content.size() - kSliceSize) * i / (count - 1);
  const std::span<const size_t> slices(starts.data(), count);
  const double gain = codingGain(content, slices);
  // Text, code and most uncompressed formats: the full search pays.
  if (gain > 1.0) return Effort::full;
  // Dictionary and content must be one span for the repeat search; the
  // pipeline always hands them over adjacent.
  const bool adjacent = dictionary.data() + dictionary.size() == content.data();
  const Repeats repeats =
      adjacent ? findRepeats(std::span<const uint8_t>(dictionary.data(),
                                                      dictionary.size() + content.size()),
                             dictionary.size(), slices)
               : findRepeats(content, 0, slices);
  if (repeats.longShare > kRepeatedShareForSearch) return Effort::full;
  if (repeats.shortRate >= kShortRepeatsForSearch) return Effort::shortMatches;
  return gain < kGainWorthCoding ? Effort::store : Effort::huffman;
}

// Negative window bits: a raw stream without header or trailer.
Deflater::Deflater()
    : init_(zng_deflateInit2(&stream_, kTuning.level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY)) {}

Deflater::~Deflater() {
  if (init_ == Z_OK) zng_deflateEnd(&stream_);
}

Error Deflater::compress(std::span<const uint8_t> dictionary, std::span<const uint8_t> content,
                         bool last, std::vector<uint8_t>& out) {
  if (init_ != Z_OK) return zlibError(stream_, init_);
  const Effort effort = chooseEffort(dictionary, content);
  if (effort == Effort::store) {
    storeBlocks(content, last, out);
    return {};
  }
  // Level and strategy outlive a reset: both are set for every block, then
  // the tuning, since a change of level brings back that level's own match
  // parameters (and a reset those of the level before). Huffman-only coding
  // looks for no matches, so it needs no dictionary.
  if (int code = zng_deflateReset(&stream_); code != Z_OK) return zlibError(stream_, code);
  const int strategy = effort == Effort::huffman ? Z_HUFFMAN_ONLY : Z_DEFAULT_STRATEGY;
  const int level = effort == Effort::shortMatches ? kShortMatchesLevel : kTuning.level;
  if (int code = zng_deflateParams(&stream_, level, strategy); code != Z_OK)
    return zlibError(stream_, code);
  if (int code = zng_deflateTune(&stream_, kTuning.good, kTuning.lazy, kTuning.nice, kTuning.chain);
      code != Z_OK)
    return zlibError(stream_, code);
  if (effort != Effort::huffman && !dictionary.empty()) {
    int code = zng_deflateSetDictionary(&stream_, dictionary.data(),
                                        static_cast<uint32_t>(dictionary.size()));
    if (code != Z_OK) return zlibError(stream_, code);
  }
  // Room for the worst case, plus the few bytes a flush marker takes.
  out.resize(zng_deflateBound(&stream_, content.size()) + 16);
  stream_.next_in = content.data();
  stream_.avail_in = static_cast<uint32_t>(content.size());
  size_t produced = 0;
  const int flush = last ? Z_FINISH : Z_SYNC_FLUSH;
  for (;;) {
    if (produced == out.size()) out.resize(out.size() * 2);
    stream_.next_out = out.data() + produced;
    stream_.avail_out = static_cast<uint32_t>(out.size() - produced);
    int code = zng_deflate(&stream_, flush);
    if (code == Z_STREAM_ERROR) return zlibError(stream_, code);
    produced = out.size() - stream_.avail_out;
    bool done = last ? code == Z_STREAM_END : stream_.avail_in == 0 && stream_.avail_out != 0;
    if (done) break;
  }
  out.resize(produced);
  return {};
}

}  // namespace quorvel::codec
