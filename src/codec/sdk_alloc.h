#pragma once

// The LZMA SDK's allocator interface over a DecoderMemory, for the LZMA,
// xz and PPMd decoders.

#include <7zTypes.h>

#include "codec/memory.h"

namespace quorvel::codec {

struct SdkAlloc {
  ISzAlloc vt;  // first: the SDK hands back a pointer to it
  DecoderMemory* memory;

  explicit SdkAlloc(DecoderMemory& m) : vt{&allocate, &release}, memory(&m) {}
  ISzAllocPtr get() const { return &vt; }

 private:
  static DecoderMemory& of(ISzAllocPtr p) { return *reinterpret_cast<const SdkAlloc*>(p)->memory; }
  static void* allocate(ISzAllocPtr p, size_t size) { return of(p).allocate(size); }
  static void release(ISzAllocPtr p, void* address) { of(p).release(address); }
};

}  // namespace quorvel::codec
