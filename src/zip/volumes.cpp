/*
 * Translates between archive part names and their numbers, and serves a set of volume files as one
 * continuous range of positions. A read enters at readAt, which finds the volume for a position
 * with volumeAt and asks file for an open handle; file opens the volume through openVolume when no
 * handle is kept, and compares its size with the measured one. Start positions are fixed at
 * construction and read without a lock, while the kept handles and their use stamps change under
 * the mutex.
 */
#include "zip/volumes.h"

#include <algorithm>
#include <cstdio>

#include "base/messages.h"
#include "base/path.h"

namespace quorvel::zip {
namespace {

bool allDigits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Digits beyond these are no volume number anyone writes.
constexpr size_t kMaxDigits = 6;

// Expects input that allDigits accepted and at most kMaxDigits long, so the result is at most
// 999999 and cannot overflow.
uint32_t number(std::string_view digits) {
  uint32_t n = 0;
  for (const char c : digits) n = n * 10 + static_cast<uint32_t>(c - '0');
  return n;
}

// The width is a minimum: 7 at width 3 gives "007", while 1000 keeps its four digits.
std::string numbered(uint32_t n, size_t width) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%0*u", static_cast<int>(width), n);
  return buf;
}

}  // namespace

VolumeName parseVolumeName(std::string_view path) {
  VolumeName name;
  // Without a slash, rfind gives npos and adding 1 wraps to 0, so the whole path is the base.
  const std::string_view base = path.substr(path.rfind('/') + 1);
  const size_t dot = base.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return name;
  const std::string_view extension = base.substr(dot + 1);
  // Cut from the path rather than the base, so the folder stays: "dir/set.zip.001" gives
  // "dir/set.zip".
  const std::string_view stem = path.substr(0, path.size() - extension.size() - 1);
  if (extension.size() >= 3 && extension.size() <= kMaxDigits && allDigits(extension) &&
      number(extension) > 0) {
    name.kind = VolumeName::Kind::piece;
    name.stem = std::string(stem);
    name.number = number(extension);
    name.width = extension.size();
    return name;
  }
  // One character more than a piece may have, since the letter takes one: "z01" has width 2.
  if (extension.size() >= 3 && extension.size() <= kMaxDigits + 1 &&
      (extension[0] == 'z' || extension[0] == 'Z') && allDigits(extension.substr(1)) &&
      number(extension.substr(1)) > 0) {
    name.kind = VolumeName::Kind::spanned;
    name.stem = std::string(stem);
    name.number = number(extension.substr(1));
    name.width = extension.size() - 1;
    name.upper = extension[0] == 'Z';
  }
  return name;
}

std::string spannedVolumePath(std::string_view last, size_t index) {
  const size_t slash = last.rfind('/');
  const size_t dot = last.rfind('.');
  // A dot before the last slash belongs to a folder: "a.b/set" has no extension and is a stem as
  // it stands.
  const bool hasExtension =
      dot != std::string_view::npos && (slash == std::string_view::npos || dot > slash + 1);
  const std::string_view stem = hasExtension ? last.substr(0, dot) : last;
  const bool upper = hasExtension && dot + 1 < last.size() && last[dot + 1] == 'Z';
  std::string path(stem);
  path += upper ? ".Z" : ".z";
  path += numbered(static_cast<uint32_t>(index + 1), 2);
  return path;
}

std::string piecePath(std::string_view stem, uint32_t n, size_t width) {
  std::string path(stem);
  path += '.';
  path += numbered(n, width);
  return path;
}

Error partMissing(std::string_view path) {
  return Error::message(messages::kPartMissing, baseName(path));
}

Result<std::pair<File, uint64_t>> openVolume(const std::string& path) {
  Result<File> opened = File::openRead(path);
  if (!opened.ok()) {
    // Absence alone becomes the part-missing sentence; other failures to open keep their own
    // error.
    if (opened.error().notExist()) return partMissing(path);
    return opened.error();
  }
  Result<uint64_t> size = opened.value().size();
  if (!size.ok()) return size.error();
  return std::pair<File, uint64_t>(std::move(opened.value()), size.value());
}

Volumes::Volumes(std::vector<Volume> volumes, std::vector<File> open)
    : volumes_(std::move(volumes)), open_(volumes_.size()), lastUsed_(volumes_.size(), 0) {
  starts_.reserve(volumes_.size());
  for (const Volume& v : volumes_) {
    // Sizes 4, 0 and 3 give starts 0, 4 and 4, and a total of 7.
    starts_.push_back(total_);
    total_ += v.size;
  }
  for (size_t i = 0; i < open.size() && i < open_.size(); ++i) {
    if (open[i].isOpen()) open_[i] = std::make_shared<const File>(std::move(open[i]));
  }
}

size_t Volumes::volumeAt(uint64_t offset) const {
  // The last volume whose start is at or before the offset; empty volumes
  // in front of it hold nothing to read.
  const auto after = std::upper_bound(starts_.begin(), starts_.end(), offset);
  return after == starts_.begin() ? 0 : static_cast<size_t>(after - starts_.begin() - 1);
}

// The lock is held while opening too, so two threads cannot open the same volume twice. After a
// failure the slot stays empty, and the next call tries again.
Result<std::shared_ptr<const File>> Volumes::file(size_t index) const {
  std::lock_guard lock(mutex_);
  lastUsed_[index] = ++clock_;
  if (open_[index]) return open_[index];
  // Another volume gives up its descriptor first, so the number open stays
  // where it was; a reader still holding that one keeps it until it is done.
  size_t held = 0;
  size_t oldest = volumes_.size();
  for (size_t i = 0; i < open_.size(); ++i) {
    if (!open_[i]) continue;
    ++held;
    // The lowest stamp is the volume unused for longest; volumes_.size() means none has been found
    // yet.
    if (oldest == volumes_.size() || lastUsed_[i] < lastUsed_[oldest]) oldest = i;
  }
  if (held >= kOpenAtOnce && oldest < volumes_.size()) open_[oldest].reset();
  Result<std::pair<File, uint64_t>> opened = openVolume(volumes_[index].path);
  if (!opened.ok()) return opened.error();
  // A volume replaced since the set was measured would put other bytes at
  // every later position.
  if (opened.value().second != volumes_[index].size) return partMissing(volumes_[index].path);
  open_[index] = std::make_shared<const File>(std::move(opened.value().first));
  return open_[index];
}

ReadResult Volumes::readAt(std::span<uint8_t> buf, uint64_t offset) const {
  size_t got = 0;
  while (got < buf.size()) {
    const uint64_t at = offset + got;
    // Below the total, the volume found has at least one byte left after the position, so `want`
    // below is never zero.
    if (at >= total_) return {got, Error::eof()};
    size_t index = volumeAt(at);
    const uint64_t within = at - starts_[index];
    // With sizes 4, 0 and 3, five bytes from position 2 are read as two from volume 0, then three
    // from volume 2.
    const size_t want =
        static_cast<size_t>(std::min<uint64_t>(buf.size() - got, volumes_[index].size - within));
    // Holding `f` keeps the file open through the read, which runs outside the lock, even if
    // another thread evicts the volume meanwhile.
    Result<std::shared_ptr<const File>> f = file(index);
    if (!f.ok()) return {got, f.error()};
    ReadResult r = f.value()->readAt(buf.subspan(got, want), within);
    // Added before the error is looked at, so bytes that arrived along with a failure are still
    // reported.
    got += r.n;
    if (r.err) {
      // A volume that ends before its measured size was cut since.
      if (r.err.isEof()) return {got, partMissing(volumes_[index].path)};
      return {got, r.err};
    }
  }
  return {got, {}};
}

}  // namespace quorvel::zip
