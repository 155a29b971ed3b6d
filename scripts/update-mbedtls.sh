#!/usr/bin/env bash
# Replaces third_party/mbedtls with the crypto modules that unpack needs from
# release TAG of Mbed TLS (AES with its hardware paths, SHA-1, HMAC through the
# message digest layer, PBKDF2), their headers and the licence. Nothing else
# of the library is kept; third_party/quorvel_mbedtls_config.h selects these modules.
#   scripts/update-mbedtls.sh TAG [REPOSITORY]
# REPOSITORY is a git URL or a local clone (default: the public repository).
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/vendor.sh
tag=${1:?usage: scripts/update-mbedtls.sh TAG [REPOSITORY]}
repo=${2:-https://github.com/Mbed-TLS/mbedtls.git}

modules=(aes aesni aesce sha1 md pkcs5 platform_util constant_time)
# Private headers the modules include.
private=(aesni.h aesce.h alignment.h common.h constant_time_internal.h
  constant_time_impl.h md_psa.h md_wrap.h psa_util_internal.h
  ctr.h padlock.h psa_crypto_core.h)

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
vendor_fetch_tag "$repo" "$tag"

paths=(LICENSE include/mbedtls include/psa)
for m in "${modules[@]}"; do paths+=("library/$m.c"); done
for h in "${private[@]}"; do paths+=("library/$h"); done

rm -rf third_party/mbedtls
mkdir third_party/mbedtls
git --git-dir="$gitdir" archive "$tag" -- "${paths[@]}" | tar -x -C third_party/mbedtls
# Public headers that no kept module includes (TLS, X.509, DRBGs and the
# like), and the library's default configuration, which the build replaces
# with quorvel_mbedtls_config.h.
unused=(base64.h compat-2.x.h ctr_drbg.h debug.h des.h dhm.h ecdh.h entropy.h hkdf.h hmac_drbg.h lms.h memory_buffer_alloc.h net_sockets.h nist_kw.h pem.h pkcs12.h pkcs7.h ssl.h ssl_cache.h ssl_ciphersuites.h ssl_cookie.h ssl_ticket.h timing.h version.h x509.h x509_crl.h x509_crt.h x509_csr.h mbedtls_config.h)
for h in "${unused[@]}"; do rm -f "third_party/mbedtls/include/mbedtls/$h"; done
echo "third_party/mbedtls: Mbed TLS $tag, commit $(git --git-dir="$gitdir" rev-parse "$tag^{commit}")"
