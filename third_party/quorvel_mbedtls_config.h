// The Mbed TLS modules unpack uses to open AES-encrypted entries: AES (with
// the x86-64 AES-NI and Armv8 crypto-extension paths, chosen at run time),
// SHA-1, HMAC through the message-digest layer, and PBKDF2. No TLS, no PSA
// layer, no file or network access, no threads of its own.
#pragma once

#define MBEDTLS_HAVE_ASM
#define MBEDTLS_AES_C
// Tables in read-only data, not built at the first key setup: unpack's
// workers set up keys on several threads at once.
#define MBEDTLS_AES_ROM_TABLES
#define MBEDTLS_AESNI_C
#define MBEDTLS_AESCE_C
#define MBEDTLS_SHA1_C
// Its block function is third_party/sha1-glue's, on BoringSSL's assembly.
#define MBEDTLS_SHA1_PROCESS_ALT
#define MBEDTLS_MD_C
#define MBEDTLS_PKCS5_C
