/*
 * Separates Finder metadata from other files by name and size first, and by content only when
 * those leave the answer open. finderMetadata takes its first verdict from finderMetadataByName,
 * so the two agree, and calls the opener only for byContent. The folder check needs nothing but
 * the path.
 */
#include "names/finder_metadata.h"

#include <array>

namespace quorvel {
namespace {

// The AppleDouble header: magic, version, 16 bytes of filler, entry count.
constexpr size_t kHeaderSize = 26;
constexpr size_t kEntrySize = 12;
constexpr uint32_t kAppleDoubleMagic = 0x00051607;
constexpr uint32_t kAppleDoubleVersion2 = 0x00020000;

// `width` may be at most 4: a fifth byte would shift the first out of the 32-bit value.
uint32_t bigEndian(const uint8_t* p, size_t width) {
  uint32_t value = 0;
  for (size_t i = 0; i < width; ++i) value = value << 8 | p[i];
  return value;
}

}  // namespace

FinderMetadataByName finderMetadataByName(std::string_view name, uint64_t size) {
  if (name == ".DS_Store") return FinderMetadataByName::yes;
  if (!name.starts_with("._") || size < kHeaderSize) return FinderMetadataByName::no;
  return FinderMetadataByName::byContent;
}

Result<bool> finderMetadata(std::string_view name, uint64_t size, const Opener& open) {
  switch (finderMetadataByName(name, size)) {
    case FinderMetadataByName::yes: return true;
    case FinderMetadataByName::no: return false;
    case FinderMetadataByName::byContent: break;
  }

  Result<std::unique_ptr<ByteStream>> opened = open();
  if (!opened.ok()) return opened.error();
  ByteStream& stream = *opened.value();
  std::array<uint8_t, kHeaderSize> header;
  Error err = readFull(stream, header);
  // Only the header matters; a failure to close cannot change the verdict.
  (void)stream.close();
  // Checked only after the close, so a failed read closes the stream too.
  if (err) return err;

  const uint32_t entries = bigEndian(&header[24], 2);
  // Two entries need 26 + 2 * 12 = 50 bytes, so a size of 49 fails.
  const bool appleDouble = bigEndian(&header[0], 4) == kAppleDoubleMagic &&
                           bigEndian(&header[4], 4) == kAppleDoubleVersion2 && entries >= 1 &&
                           size >= kHeaderSize + kEntrySize * entries;
  return appleDouble;
}

bool finderMetadataFolder(std::string_view path) {
  constexpr std::string_view kFolder = "__MACOSX";
  // The size comparison runs first and keeps the index in bounds; "__MACOSX2" fails on its '2'.
  return path.starts_with(kFolder) &&
         (path.size() == kFolder.size() || path[kFolder.size()] == '/');
}

}  // namespace quorvel
