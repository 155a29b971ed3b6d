#include "base/secret.h"

namespace quorvel {

void clearBytes(void* data, size_t size) {
  // Stores through a volatile pointer are never dropped as dead, whatever the
  // optimiser knows about the buffer's later use.
  volatile auto* p = static_cast<volatile uint8_t*>(data);
  for (size_t i = 0; i < size; ++i) p[i] = 0;
}

}  // namespace quorvel
