// Owning handles for the libcrypto objects the ciphers and derivations hold
// (made only once the library is loaded).
#pragma once

#include <memory>

#include "crypto/libcrypto.hpp"

namespace vellumox::engine::crypto {

struct CipherCtxFree {
  void operator()(EVP_CIPHER_CTX* c) const { libcrypto()->EVP_CIPHER_CTX_free(c); }
};
struct MacFree {
  void operator()(EVP_MAC* m) const { libcrypto()->EVP_MAC_free(m); }
};
struct MacCtxFree {
  void operator()(EVP_MAC_CTX* c) const { libcrypto()->EVP_MAC_CTX_free(c); }
};
struct MdCtxFree {
  void operator()(EVP_MD_CTX* c) const { libcrypto()->EVP_MD_CTX_free(c); }
};

using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree>;
using Mac = std::unique_ptr<EVP_MAC, MacFree>;
using MacCtx = std::unique_ptr<EVP_MAC_CTX, MacCtxFree>;
using MdCtx = std::unique_ptr<EVP_MD_CTX, MdCtxFree>;

}  // namespace vellumox::engine::crypto
