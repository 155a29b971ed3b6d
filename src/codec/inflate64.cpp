#include "codec/inflate64.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "codec/load64.h"

namespace quorvel::codec {

// zlib's Deflate64 table builder and fixed tables, kept in a namespace of
// their own: their names (code, lenfix, LENS...) are too plain to be global.
namespace t9 {
extern "C" {
#ifndef FAR
#define FAR
#endif
#include "inftree9.h"
}
#include "inffix9.h"
}  // namespace t9

namespace {

// Decoded bytes live in one buffer: the 64 KiB of history that a distance may
// reach back into, then room to decode ahead. Copies never wrap around, and
// when the buffer is full and handed out, its last 64 KiB move to the front.
// The larger the room ahead, the rarer that move; 192 KiB makes it a third
// of a copy of the output.
constexpr size_t kHistory = 65536;
constexpr size_t kAhead = 192 * 1024;
constexpr size_t kCapacity = kHistory + kAhead;
// Match copies go in 16-byte strides and may write this far past their end.
constexpr size_t kSlack = 64;

// The fast loop reads 8 bytes at a time, twice per symbol at most; it runs
// while at least this many input bytes are left.
constexpr size_t kFastInput = 16;

// Lengths, one of the zero distance codes: a block of literals only may
// declare no distance code at all; using one is then a fault.
constexpr t9::code kNoDistances[2] = {{64, 1, 0}, {64, 1, 0}};

constexpr uint16_t kCodeLengthOrder[19] = {16, 17, 18, 0, 8,  7, 9,  6, 10, 5,
                                           11, 4,  12, 3, 13, 2, 14, 1, 15};

enum class Mode : uint8_t {
  header,         // block header: final flag and type
  storedHeader,   // a stored block's length and its complement
  stored,         // copying a stored block
  tableHeader,    // a dynamic block's three counts
  codeLengths,    // the lengths of the code-length code
  lengths,        // the literal/length and distance code lengths
  codes,          // a literal, length or end-of-block code
  lengthExtra,    // a length's extra bits
  distance,       // a distance code
  distanceExtra,  // a distance's extra bits
  match,          // copying a match
  done,           // the final block ended
  bad,            // the data broke the format
};

// Copies `len` (at least 1) bytes from `dist` back, the source overlapping
// the destination as a match may. Writes up to 15 bytes past the end.
inline void copyMatch(uint8_t* out, size_t dist, size_t len) {
  const uint8_t* from = out - dist;
  uint8_t* const stop = out + len;
  if (dist >= 16) {
    do {
      std::memcpy(out, from, 16);
      out += 16;
      from += 16;
    } while (out < stop);
  } else if (dist >= 8) {
    do {
      std::memcpy(out, from, 8);
      out += 8;
      from += 8;
    } while (out < stop);
  } else if (dist == 1) {
    std::memset(out, *from, len);
  } else {
    // A short period repeats: once one byte at a time has laid down enough
    // of it, the source may step back a multiple of the period of 8 bytes or
    // more, and 8-byte copies no longer overlap.
    const size_t step = dist * ((8 + dist - 1) / dist);
    const size_t first = std::min(len, step - dist);
    for (size_t i = 0; i < first; i++) out[i] = from[i];
    out += first;
    from = out - step;
    while (out < stop) {
      std::memcpy(out, from, 8);
      out += 8;
      from += 8;
    }
  }
}

}  // namespace

struct Inflate64::State {
  std::unique_ptr<uint8_t[]> buf;  // kCapacity + kSlack bytes
  size_t pos = 0;                  // decoded up to here
  size_t delivered = 0;            // handed out up to here

  const uint8_t* next = nullptr;  // input not yet taken
  size_t avail = 0;
  uint64_t fed = 0;   // all input given
  uint64_t hold = 0;  // bit buffer: bits above `bits` are zero between calls
  unsigned bits = 0;

  Mode mode = Mode::header;
  bool last = false;    // the current block is the final one
  uint32_t length = 0;  // stored bytes or match bytes left
  uint32_t dist = 0;
  unsigned extra = 0;

  const t9::code* lencode = nullptr;
  const t9::code* distcode = nullptr;
  unsigned lenbits = 0;
  unsigned distbits = 0;
  unsigned nlen = 0, ndist = 0, ncode = 0, have = 0;
  uint16_t lens[320];
  uint16_t work[288];
  t9::code codes[ENOUGH];

  // Decodes into buf up to kCapacity. Returns false when the input ran out
  // first; true when the buffer is full or the mode is done or bad.
  bool run();
};

Inflate64::Inflate64() : s_(std::make_unique<State>()) {
  // Left uninitialised: only decoded bytes are ever read.
  s_->buf = std::make_unique_for_overwrite<uint8_t[]>(kCapacity + kSlack);
}

Inflate64::~Inflate64() = default;

void Inflate64::reset() {
  State& s = *s_;
  s.pos = s.delivered = 0;
  s.next = nullptr;
  s.avail = 0;
  s.fed = 0;
  s.hold = 0;
  s.bits = 0;
  s.mode = Mode::header;
  s.last = false;
  s.length = s.dist = 0;
  s.extra = 0;
}

void Inflate64::feed(std::span<const uint8_t> input) {
  s_->next = input.data();
  s_->avail = input.size();
  s_->fed += input.size();
}

uint64_t Inflate64::consumed() const { return s_->fed - s_->avail - s_->bits / 8; }

Inflate64::Status Inflate64::decode(std::span<uint8_t> out, size_t& produced) {
  State& s = *s_;
  produced = 0;
  for (;;) {
    const size_t n = std::min(s.pos - s.delivered, out.size() - produced);
    std::memcpy(out.data() + produced, s.buf.get() + s.delivered, n);
    s.delivered += n;
    produced += n;
    if (s.delivered == s.pos) {
      if (s.mode == Mode::done) return Status::end;
      if (s.mode == Mode::bad) return Status::corrupt;
    }
    if (produced == out.size()) return Status::outFull;
    if (s.pos == kCapacity) {
      std::memmove(s.buf.get(), s.buf.get() + kCapacity - kHistory, kHistory);
      s.pos = s.delivered = kHistory;
    }
    if (!s.run()) {
      const size_t m = std::min(s.pos - s.delivered, out.size() - produced);
      std::memcpy(out.data() + produced, s.buf.get() + s.delivered, m);
      s.delivered += m;
      produced += m;
      return s.delivered == s.pos ? Status::needInput : Status::outFull;
    }
  }
}

// The slow path takes input a byte at a time and can stop anywhere, keeping
// what it has in the bit buffer; each mode starts over from its beginning
// when input runs out in the middle of it, so nothing is consumed twice.
#define PULLBYTE()                     \
  do {                                 \
    if (avail == 0) goto needInput;    \
    hold |= uint64_t{*next++} << bits; \
    avail--;                           \
    bits += 8;                         \
  } while (0)
#define NEEDBITS(n)                                     \
  do {                                                  \
    while (bits < static_cast<unsigned>(n)) PULLBYTE(); \
  } while (0)
#define BITS(n) (static_cast<unsigned>(hold) & ((1u << (n)) - 1))
#define DROPBITS(n)                   \
  do {                                \
    hold >>= (n);                     \
    bits -= static_cast<unsigned>(n); \
  } while (0)
#define FAIL()        \
  do {                \
    mode = Mode::bad; \
    goto leave;       \
  } while (0)

bool Inflate64::State::run() {
  const uint8_t* next = this->next;
  size_t avail = this->avail;
  uint64_t hold = this->hold;
  unsigned bits = this->bits;
  Mode mode = this->mode;
  uint8_t* const base = buf.get();
  uint8_t* out = base + pos;
  uint8_t* const end = base + kCapacity;
  bool needMore = false;
  t9::code here;

  for (;;) {
    switch (mode) {
      case Mode::header:
        if (last) {
          mode = Mode::done;
          goto leave;
        }
        NEEDBITS(3);
        last = BITS(1);
        DROPBITS(1);
        switch (BITS(2)) {
          case 0: mode = Mode::storedHeader; break;
          case 1:
            lencode = t9::lenfix;
            lenbits = 9;
            distcode = t9::distfix;
            distbits = 5;
            mode = Mode::codes;
            break;
          case 2: mode = Mode::tableHeader; break;
          default: DROPBITS(2); FAIL();
        }
        DROPBITS(2);
        break;

      case Mode::storedHeader:
        DROPBITS(bits & 7);
        NEEDBITS(32);
        length = static_cast<uint32_t>(hold & 0xffff);
        {
          const bool intact = length == (((hold >> 16) & 0xffff) ^ 0xffff);
          hold = 0;
          bits = 0;
          if (!intact) FAIL();
        }
        mode = Mode::stored;
        [[fallthrough]];
      case Mode::stored:
        while (length != 0) {
          if (avail == 0) goto needInput;
          if (out == end) goto leave;
          const size_t n = std::min({size_t{length}, avail, static_cast<size_t>(end - out)});
          std::memcpy(out, next, n);
          out += n;
          next += n;
          avail -= n;
          length -= static_cast<uint32_t>(n);
        }
        mode = Mode::header;
        break;

      case Mode::tableHeader:
        NEEDBITS(14);
        nlen = BITS(5) + 257;
        DROPBITS(5);
        ndist = BITS(5) + 1;
        DROPBITS(5);
        ncode = BITS(4) + 4;
        DROPBITS(4);
        if (nlen > 286) FAIL();
        have = 0;
        mode = Mode::codeLengths;
        [[fallthrough]];
      case Mode::codeLengths: {
        while (have < ncode) {
          NEEDBITS(3);
          lens[kCodeLengthOrder[have++]] = static_cast<uint16_t>(BITS(3));
          DROPBITS(3);
        }
        while (have < 19) lens[kCodeLengthOrder[have++]] = 0;
        t9::code* next_table = codes;
        lencode = codes;
        lenbits = 7;
        if (t9::inflate_table9(t9::CODES, lens, 19, &next_table, &lenbits, work) != 0) FAIL();
        have = 0;
        mode = Mode::lengths;
        [[fallthrough]];
      }
      case Mode::lengths: {
        while (have < nlen + ndist) {
          for (;;) {
            here = lencode[BITS(lenbits)];
            if (here.bits <= bits) break;
            PULLBYTE();
          }
          if (here.val < 16) {
            DROPBITS(here.bits);
            lens[have++] = here.val;
            continue;
          }
          unsigned len = 0;
          unsigned copy;
          if (here.val == 16) {
            NEEDBITS(here.bits + 2);
            DROPBITS(here.bits);
            if (have == 0) FAIL();
            len = lens[have - 1];
            copy = 3 + BITS(2);
            DROPBITS(2);
          } else if (here.val == 17) {
            NEEDBITS(here.bits + 3);
            DROPBITS(here.bits);
            copy = 3 + BITS(3);
            DROPBITS(3);
          } else {
            NEEDBITS(here.bits + 7);
            DROPBITS(here.bits);
            copy = 11 + BITS(7);
            DROPBITS(7);
          }
          if (have + copy > nlen + ndist) FAIL();
          while (copy--) lens[have++] = static_cast<uint16_t>(len);
        }
        // Without an end-of-block code the block could never end.
        if (lens[256] == 0) FAIL();
        // Root tables of 9 and 6 bits: the sizes that ENOUGH was worked out for.
        t9::code* next_table = codes;
        lencode = codes;
        lenbits = 9;
        if (t9::inflate_table9(t9::LENS, lens, nlen, &next_table, &lenbits, work) != 0) FAIL();
        if (std::all_of(lens + nlen, lens + nlen + ndist, [](uint16_t l) { return l == 0; })) {
          distcode = kNoDistances;
          distbits = 1;
        } else {
          distcode = next_table;
          distbits = 6;
          if (t9::inflate_table9(t9::DISTS, lens + nlen, ndist, &next_table, &distbits, work) != 0)
            FAIL();
        }
        mode = Mode::codes;
        [[fallthrough]];
      }
      case Mode::codes: {
        if (avail >= kFastInput && out < end) {
          // The fast loop: the bit buffer is topped up to 56 bits or more
          // with one 8-byte load, enough for a literal/length code and its
          // extra bits; a second load before the distance if needed. Bytes
          // loaded but not used go back to the input when it stops.
          const uint8_t* const inEnd = next + avail;
          const uint8_t* const inLimit = inEnd - (kFastInput - 1);
          const unsigned lenmask = (1u << lenbits) - 1;
          const unsigned distmask = (1u << distbits) - 1;
          do {
            hold |= load64(next) << bits;
            next += (63 - bits) >> 3;
            bits |= 56;
            here = lencode[hold & lenmask];
            if (here.op != 0 && (here.op & 0xf0) == 0) {
              const t9::code link = here;
              hold >>= link.bits;
              bits -= link.bits;
              here = lencode[link.val + (hold & ((1u << link.op) - 1))];
            }
            hold >>= here.bits;
            bits -= here.bits;
            if (here.op == 0) {
              *out++ = static_cast<uint8_t>(here.val);
              continue;
            }
            if (here.op & 32) {
              mode = Mode::header;
              break;
            }
            if (here.op & 64) {
              mode = Mode::bad;
              break;
            }
            unsigned e = here.op & 31;
            size_t len = here.val + (static_cast<uint32_t>(hold) & ((1u << e) - 1));
            hold >>= e;
            bits -= e;
            if (bits < 29) {
              hold |= load64(next) << bits;
              next += (63 - bits) >> 3;
              bits |= 56;
            }
            here = distcode[hold & distmask];
            if ((here.op & 0xf0) == 0) {
              const t9::code link = here;
              hold >>= link.bits;
              bits -= link.bits;
              here = distcode[link.val + (hold & ((1u << link.op) - 1))];
            }
            hold >>= here.bits;
            bits -= here.bits;
            if (here.op & 64) {
              mode = Mode::bad;
              break;
            }
            e = here.op & 15;
            const size_t d = here.val + (static_cast<uint32_t>(hold) & ((1u << e) - 1));
            hold >>= e;
            bits -= e;
            if (d > static_cast<size_t>(out - base)) {
              mode = Mode::bad;
              break;
            }
            const size_t room = static_cast<size_t>(end - out);
            if (len > room) {
              copyMatch(out, d, room);
              out += room;
              length = static_cast<uint32_t>(len - room);
              dist = static_cast<uint32_t>(d);
              mode = Mode::match;
              break;
            }
            copyMatch(out, d, len);
            out += len;
          } while (next < inLimit && out < end);
          const unsigned unused = bits >> 3;
          next -= unused;
          bits -= unused * 8;
          hold &= (uint64_t{1} << bits) - 1;
          avail = static_cast<size_t>(inEnd - next);
          if (mode != Mode::codes) break;
        }
        if (out == end) goto leave;
        for (;;) {
          here = lencode[BITS(lenbits)];
          if (here.bits <= bits) break;
          PULLBYTE();
        }
        if (here.op != 0 && (here.op & 0xf0) == 0) {
          const t9::code link = here;
          for (;;) {
            here = lencode[link.val + (BITS(link.bits + link.op) >> link.bits)];
            if (static_cast<unsigned>(link.bits + here.bits) <= bits) break;
            PULLBYTE();
          }
          DROPBITS(link.bits);
        }
        DROPBITS(here.bits);
        if (here.op == 0) {
          *out++ = static_cast<uint8_t>(here.val);
          break;
        }
        if (here.op & 32) {
          mode = Mode::header;
          break;
        }
        if (here.op & 64) FAIL();
        length = here.val;
        extra = here.op & 31;
        mode = Mode::lengthExtra;
        [[fallthrough]];
      }
      case Mode::lengthExtra:
        if (extra != 0) {
          NEEDBITS(extra);
          length += BITS(extra);
          DROPBITS(extra);
        }
        mode = Mode::distance;
        [[fallthrough]];
      case Mode::distance:
        for (;;) {
          here = distcode[BITS(distbits)];
          if (here.bits <= bits) break;
          PULLBYTE();
        }
        if ((here.op & 0xf0) == 0) {
          const t9::code link = here;
          for (;;) {
            here = distcode[link.val + (BITS(link.bits + link.op) >> link.bits)];
            if (static_cast<unsigned>(link.bits + here.bits) <= bits) break;
            PULLBYTE();
          }
          DROPBITS(link.bits);
        }
        DROPBITS(here.bits);
        if (here.op & 64) FAIL();
        dist = here.val;
        extra = here.op & 15;
        mode = Mode::distanceExtra;
        [[fallthrough]];
      case Mode::distanceExtra:
        if (extra != 0) {
          NEEDBITS(extra);
          dist += BITS(extra);
          DROPBITS(extra);
        }
        if (dist > static_cast<size_t>(out - base)) FAIL();
        mode = Mode::match;
        [[fallthrough]];
      case Mode::match: {
        const size_t n = std::min(size_t{length}, static_cast<size_t>(end - out));
        if (n == 0) goto leave;
        copyMatch(out, dist, n);
        out += n;
        length -= static_cast<uint32_t>(n);
        if (length != 0) goto leave;
        mode = Mode::codes;
        break;
      }
      case Mode::done:
      case Mode::bad: goto leave;
    }
  }

needInput:
  needMore = true;
leave:
  this->next = next;
  this->avail = avail;
  this->hold = hold;
  this->bits = bits;
  this->mode = mode;
  pos = static_cast<size_t>(out - base);
  return !needMore;
}

#undef PULLBYTE
#undef NEEDBITS
#undef BITS
#undef DROPBITS
#undef FAIL

}  // namespace quorvel::codec
