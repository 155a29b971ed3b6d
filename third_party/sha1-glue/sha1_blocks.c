/* Picks the fastest of BoringSSL's SHA-1 block functions that this CPU runs,
 * and gives it to Mbed TLS in place of its portable C compression function. */
#define MBEDTLS_ALLOW_PRIVATE_ACCESS
#include "sha1_blocks.h"

#include <mbedtls/sha1.h>

#if defined(__x86_64__)
#include <cpuid.h>
#endif

typedef void (*block_fn)(uint32_t state[5], const uint8_t *data, size_t blocks);

/* BoringSSL's names (hidden symbols inside this program). */
void sha1_block_data_order_hw(uint32_t state[5], const uint8_t *data, size_t num);
void sha1_block_data_order_nohw(uint32_t state[5], const uint8_t *data, size_t num);
#if defined(__x86_64__)
void sha1_block_data_order_avx2(uint32_t state[5], const uint8_t *data, size_t num);
void sha1_block_data_order_ssse3(uint32_t state[5], const uint8_t *data, size_t num);
#endif

#if defined(__x86_64__)
enum { kHardware, kAvx2, kSsse3, kPortable, kVariants };

/* The conditions BoringSSL sets for each variant; AVX2 also needs the
 * operating system to save the wide registers. */
static int variantRuns(int variant) {
  unsigned a, b, c, d;
  if (!__get_cpuid(1, &a, &b, &c, &d)) return variant == kPortable;
  const int ssse3 = (c >> 9) & 1, osxsave = (c >> 27) & 1;
  unsigned b7 = 0, c7 = 0, d7 = 0, a7 = 0;
  if (__get_cpuid_max(0, 0) >= 7) __cpuid_count(7, 0, a7, b7, c7, d7);
  const int bmi1 = (b7 >> 3) & 1, avx2 = (b7 >> 5) & 1, bmi2 = (b7 >> 8) & 1, sha = (b7 >> 29) & 1;
  int wideRegisters = 0;
  if (osxsave) {
    unsigned lo, hi;
    __asm__("xgetbv" : "=a"(lo), "=d"(hi) : "c"(0));
    wideRegisters = (lo & 6) == 6;
  }
  switch (variant) {
    case kHardware: return sha && ssse3;
    case kAvx2: return avx2 && bmi1 && bmi2 && wideRegisters;
    case kSsse3: return ssse3;
    case kPortable: return 1;
  }
  return 0;
}

static const block_fn kFunctions[kVariants] = {sha1_block_data_order_hw, sha1_block_data_order_avx2,
                                               sha1_block_data_order_ssse3, sha1_block_data_order_nohw};
static const char *const kNames[kVariants] = {"sha-extensions", "avx2", "ssse3", "x86-64"};
#elif defined(__aarch64__)
enum { kHardware, kPortable, kVariants };

/* Every Apple silicon Mac has the SHA-1 instructions; elsewhere the
 * compiler says whether the target promises them. */
static int variantRuns(int variant) {
#if defined(__APPLE__) || defined(__ARM_FEATURE_SHA2) || defined(__ARM_FEATURE_CRYPTO)
  return variant == kHardware || variant == kPortable;
#else
  return variant == kPortable;
#endif
}

static const block_fn kFunctions[kVariants] = {sha1_block_data_order_hw, sha1_block_data_order_nohw};
static const char *const kNames[kVariants] = {"sha-extensions", "aarch64"};
#else
#error "SHA-1 block functions exist for x86-64 and AArch64 only"
#endif

static block_fn chosen;

static block_fn choose(void) {
  block_fn f = __atomic_load_n(&chosen, __ATOMIC_ACQUIRE);
  if (f) return f;
  for (int v = 0; v < kVariants; ++v) {
    if (variantRuns(v)) {
      f = kFunctions[v];
      break;
    }
  }
  /* Threads that race here all find the same function. */
  __atomic_store_n(&chosen, f, __ATOMIC_RELEASE);
  return f;
}

void quorvel_sha1_blocks(uint32_t state[5], const uint8_t *data, size_t blocks) {
  if (blocks) choose()(state, data, blocks);
}

int quorvel_sha1_variant_count(void) { return kVariants; }

const char *quorvel_sha1_variant_name(int variant) {
  return variant >= 0 && variant < kVariants ? kNames[variant] : "";
}

int quorvel_sha1_variant_runs(int variant) {
  return variant >= 0 && variant < kVariants && variantRuns(variant);
}

void quorvel_sha1_blocks_with(int variant, uint32_t state[5], const uint8_t *data, size_t blocks) {
  if (blocks && quorvel_sha1_variant_runs(variant)) kFunctions[variant](state, data, blocks);
}

/* Mbed TLS's SHA-1 calls this for each block it has gathered. */
int mbedtls_internal_sha1_process(mbedtls_sha1_context *ctx, const unsigned char data[64]) {
  quorvel_sha1_blocks(ctx->MBEDTLS_PRIVATE(state), data, 1);
  return 0;
}
