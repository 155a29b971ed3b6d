/* SHA-1's compression function over whole 64-byte blocks, from BoringSSL's
 * assembly (third_party/boringssl-sha1): the CPU's SHA instructions where it
 * has them (every Apple silicon Mac, Intel since Ice Lake, AMD since Zen),
 * otherwise BoringSSL's AVX2, SSSE3 or plain x86-64 code. Mbed TLS's SHA-1,
 * and with it its HMAC, runs on it (MBEDTLS_SHA1_PROCESS_ALT).
 *
 * Threads: every function may be called from any thread at any time; the
 * variant is chosen once, on first use, from the CPU alone. */
#ifndef QUORVEL_SHA1_BLOCKS_H
#define QUORVEL_SHA1_BLOCKS_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Updates `state` (H0..H4 as numbers) with `blocks` blocks of `data`. */
void quorvel_sha1_blocks(uint32_t state[5], const uint8_t *data, size_t blocks);

/* For tests: the variants this build has, fastest first. A variant the CPU
 * cannot run has a name but quorvel_sha1_variant_runs() says 0. */
int quorvel_sha1_variant_count(void);
const char *quorvel_sha1_variant_name(int variant);
int quorvel_sha1_variant_runs(int variant);
void quorvel_sha1_blocks_with(int variant, uint32_t state[5], const uint8_t *data, size_t blocks);

#ifdef __cplusplus
}
#endif

#endif
