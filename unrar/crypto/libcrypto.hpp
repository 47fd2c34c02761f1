// libcrypto, loaded the first time an archive needs it. Most archives are not
// encrypted, and loading the library (a few megabytes to relocate) costs more
// than the rest of the engine's start-up. The table has the library's own
// declarations, so every call is checked against its headers.
#pragma once

#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/params.h>

namespace vellumox::engine::crypto {

#define VELLUMOX_LIBCRYPTO_FUNCTIONS(X) \
  X(EVP_CIPHER_CTX_free)                \
  X(EVP_CIPHER_CTX_new)                 \
  X(EVP_CIPHER_CTX_set_padding)         \
  X(EVP_DecryptInit_ex)                 \
  X(EVP_DecryptUpdate)                  \
  X(EVP_Digest)                         \
  X(EVP_DigestFinal_ex)                 \
  X(EVP_DigestInit_ex)                  \
  X(EVP_DigestUpdate)                   \
  X(EVP_MAC_CTX_free)                   \
  X(EVP_MAC_CTX_new)                    \
  X(EVP_MAC_fetch)                      \
  X(EVP_MAC_final)                      \
  X(EVP_MAC_free)                       \
  X(EVP_MAC_init)                       \
  X(EVP_MAC_update)                     \
  X(EVP_MD_CTX_copy_ex)                 \
  X(EVP_MD_CTX_free)                    \
  X(EVP_MD_CTX_new)                     \
  X(EVP_aes_128_cbc)                    \
  X(EVP_aes_256_cbc)                    \
  X(EVP_sha1)                           \
  X(EVP_sha256)                         \
  X(HMAC)                               \
  X(OSSL_PARAM_construct_end)           \
  X(OSSL_PARAM_construct_utf8_string)

struct LibCrypto {
#define VELLUMOX_DECLARE(name) decltype(&::name) name;
  VELLUMOX_LIBCRYPTO_FUNCTIONS(VELLUMOX_DECLARE)
#undef VELLUMOX_DECLARE
};

// The library's functions, loaded on the first call (from any thread); nullptr
// when it cannot be loaded, which the callers treat as a failing libcrypto.
const LibCrypto* libcrypto();

}  // namespace vellumox::engine::crypto
