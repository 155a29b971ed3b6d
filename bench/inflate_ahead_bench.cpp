// What decides whether decoding one DEFLATE entry ahead on a second core
// pays (codec/inflate_ahead.h): zlib-ng's own rate on the entry, against what
// helpers get from its stretches: how many start at a restart point, and at
// what rate they decode; and decoded windowless from any block, how fast,
// how much of it twice, and how fast the window's bytes go in (checked
// against zlib-ng's bytes). Reads the first deflated entry of ARCHIVE.
//
//   inflate_ahead_bench ARCHIVE

#include <zlib-ng.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

#include "codec/inflate_ahead.h"

using quorvel::codec::InflateAhead;
namespace ahead = quorvel::codec::ahead;

namespace {

double seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: inflate_ahead_bench ARCHIVE\n");
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  const std::vector<uint8_t> archive((std::istreambuf_iterator<char>(in)), {});
  // The first deflated entry, found by walking the local headers; one that
  // leaves its size to a data descriptor is taken to run to the end, which
  // is more than enough for the stretches.
  size_t at = 0;
  auto u16 = [&](size_t i) { return static_cast<size_t>(archive[i] | archive[i + 1] << 8); };
  auto u32 = [&](size_t i) { return u16(i) | u16(i + 2) << 16; };
  std::span<const uint8_t> data;
  while (at + 30 <= archive.size() && u32(at) == 0x04034b50) {
    const size_t start = at + 30 + u16(at + 26) + u16(at + 28);
    const size_t size = (u16(at + 6) & 8) != 0 ? archive.size() - start : u32(at + 18);
    if (start + size > archive.size()) break;
    if (u16(at + 8) == 8 && size > 0) {
      data = std::span(archive).subspan(start, size);
      break;
    }
    at = start + size;
  }
  if (data.empty()) {
    std::fprintf(stderr, "no deflated entry found\n");
    return 1;
  }

  zng_stream z{};
  zng_inflateInit2(&z, -MAX_WBITS);
  std::vector<uint8_t> out(1 << 20);
  z.next_in = data.data();
  z.avail_in = static_cast<uint32_t>(data.size());
  const auto t0 = std::chrono::steady_clock::now();
  int rc = Z_OK;
  while (rc == Z_OK) {
    z.next_out = out.data();
    z.avail_out = static_cast<uint32_t>(out.size());
    rc = zng_inflate(&z, Z_NO_FLUSH);
  }
  const double whole = seconds(t0);
  const double used = static_cast<double>(z.total_in);
  std::printf("zlib-ng: %.0f MB out of %.0f MB in %.3f s: %.0f MB/s out\n", z.total_out / 1e6,
              used / 1e6, whole, z.total_out / whole / 1e6);
  zng_inflateEnd(&z);

  // What helpers would do: each stretch from its first restart point, as
  // InflateAhead::help() takes it.
  const size_t stretch = InflateAhead::kStretchInput;
  const ahead::BitPos stopAt = ahead::BitPos{stretch} * 8;
  double finding = 0;
  double decoding = 0;
  size_t plain = 0;
  size_t found = 0;
  size_t stretches = 0;
  ahead::Stretch s;
  for (size_t at = stretch; at + stretch + stretch / 4 <= data.size(); at += stretch) {
    ++stretches;
    const auto piece = data.subspan(at, stretch + stretch / 4);
    size_t p = 0;
    for (int tries = 0; tries < 32; ++tries) {
      const auto t1 = std::chrono::steady_clock::now();
      p = ahead::findRestart(piece, p, stretch);
      finding += seconds(t1);
      if (p >= stretch) break;
      const auto t2 = std::chrono::steady_clock::now();
      const bool ok = ahead::decodeRestart(piece, p, stopAt, InflateAhead::kStretchBytes, s);
      decoding += seconds(t2);
      if (ok) {
        ++found;
        plain += s.plainSize;
        break;
      }
    }
  }
  const double out_mb = static_cast<double>(plain) / 1e6;
  std::printf("helpers, %zu stretches of %zu KiB, %zu from a restart point:\n", stretches,
              stretch / 1024, found);
  std::printf("  finding and trying flush markers: %.2f ms a stretch\n",
              finding * 1e3 / static_cast<double>(stretches));
  std::printf("  all told: %.0f MB out at %.0f MB/s, against zlib-ng's %.0f\n", out_mb,
              out_mb / (finding + decoding), z.total_out / whole / 1e6);

  // Stretches without restart points: from the first block findBlock names,
  // decoded twice with the window unknown, then resolved with the window
  // the reader would have (here: zlib-ng's own bytes before it).
  double wfind = 0;
  double wdecode = 0;
  double wresolve = 0;
  size_t wbytes = 0;
  size_t wmarked = 0;
  size_t wdiff = 0;
  size_t wfound = 0;
  size_t wstretches = 0;
  size_t wright = 0;
  {
    zng_stream r{};
    zng_inflateInit2(&r, -MAX_WBITS);
    std::vector<uint8_t> all(static_cast<size_t>(z.total_out));
    r.next_in = data.data();
    r.avail_in = static_cast<uint32_t>(data.size());
    r.next_out = all.data();
    r.avail_out = static_cast<uint32_t>(all.size());
    zng_inflate(&r, Z_FINISH);
    zng_inflateEnd(&r);
    // Where each block boundary lies in the output, to check stretches.
    std::vector<std::pair<ahead::BitPos, size_t>> bounds;
    zng_inflateInit2(&r, -MAX_WBITS);
    r.next_in = data.data();
    r.avail_in = static_cast<uint32_t>(data.size());
    std::vector<uint8_t> sink(1 << 20);
    size_t produced = 0;
    for (int rc = Z_OK; rc == Z_OK;) {
      r.next_out = sink.data();
      r.avail_out = static_cast<uint32_t>(sink.size());
      rc = zng_inflate(&r, Z_BLOCK);
      produced += sink.size() - r.avail_out;
      if (r.data_type & 128) {
        bounds.emplace_back((data.size() - r.avail_in) * 8 - (r.data_type & 7), produced);
      }
    }
    zng_inflateEnd(&r);
    // As the windowless helper takes them.
    const size_t wstretch = InflateAhead::kWindowlessInput;
    const ahead::BitPos wstop = ahead::BitPos{wstretch} * 8;
    ahead::Stretch s;
    ahead::WindowTable window;
    for (size_t at = wstretch; at + wstretch + wstretch / 4 <= data.size(); at += wstretch) {
      ++wstretches;
      const auto piece = data.subspan(at, wstretch + wstretch / 4);
      bool ok = false;
      for (ahead::BitPos p = 0; !ok;) {
        const auto t1 = std::chrono::steady_clock::now();
        p = quorvel::codec::findBlock(piece, p, wstop);
        wfind += seconds(t1);
        if (p >= wstop) break;
        const auto t2 = std::chrono::steady_clock::now();
        ok = ahead::decodeWindowless(piece, p, wstop, InflateAhead::kWindowlessBytes, s);
        wdecode += seconds(t2);
        if (!ok) ++p;
      }
      if (!ok) continue;
      ++wfound;
      wmarked += s.marked;
      for (size_t i = 0; i < s.marked; ++i) wdiff += s.plain[i] != s.alt[i];
      wbytes += s.plainSize;
      const ahead::BitPos abs = s.start + ahead::BitPos{at} * 8;
      const auto b = std::ranges::find_if(bounds, [&](const auto& e) { return e.first == abs; });
      if (b == bounds.end()) continue;
      const auto t3 = std::chrono::steady_clock::now();
      ahead::fillWindowTable(std::span(all).subspan(b->second - ahead::kWindow, ahead::kWindow),
                             window);
      ahead::resolve(std::span(s.plain.get(), s.marked), s.alt.get(), window);
      wresolve += seconds(t3);
      if (std::memcmp(s.plain.get(), all.data() + b->second, s.plainSize) == 0) ++wright;
    }
  }
  std::printf("windowless, %zu stretches of %zu KiB: %zu decoded, %zu right once resolved\n",
              wstretches, InflateAhead::kWindowlessInput / 1024, wfound, wright);
  std::printf("  finding blocks: %.2f ms a stretch; %.0f%% of bytes decoded twice\n",
              wfind * 1e3 / static_cast<double>(wstretches),
              100.0 * static_cast<double>(wmarked) / static_cast<double>(wbytes));
  std::printf("  %.0f%% of bytes from the window\n",
              100.0 * static_cast<double>(wdiff) / static_cast<double>(wbytes));
  std::printf("  decoding twice: %.0f MB/s; resolving: %.0f MB/s; all told %.0f MB/s\n",
              static_cast<double>(wbytes) / wdecode / 1e6,
              static_cast<double>(wbytes) / wresolve / 1e6,
              static_cast<double>(wbytes) / (wfind + wdecode) / 1e6);
  return 0;
}
