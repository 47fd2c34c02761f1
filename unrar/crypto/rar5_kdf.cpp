// RAR 5 key derivation: one PBKDF2-HMAC-SHA256 chain yields the AES key, then,
// 16 and 32 rounds further on, the checksum key and the password check.
#include <cstring>

#include <openssl/core_names.h>

#include "crypto/evp_handles.hpp"
#include "crypto/kdf.hpp"
#include "crypto/secrets.hpp"

namespace vellumox::engine::crypto {
namespace {

// HMAC-SHA256 keyed once; each compute() restarts from the keyed state.
class HmacSha256 {
 public:
  // A libcrypto step that fails leaves ok_ false without any other sign, so the failure shows in
  // ok() or in the first compute().
  HmacSha256(const uint8_t* key, size_t keyLen) : lc_(libcrypto()) {
    if (!lc_) return;
    mac_.reset(lc_->EVP_MAC_fetch(nullptr, "HMAC", nullptr));
    if (!mac_) return;
    ctx_.reset(lc_->EVP_MAC_CTX_new(mac_.get()));
    if (!ctx_) return;
    char digest[] = "SHA256";
    OSSL_PARAM params[] = {lc_->OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest, 0),
                           lc_->OSSL_PARAM_construct_end()};
    // An empty key must still be a non-null pointer, or the key is "kept" from nothing.
    static const uint8_t kEmpty = 0;
    ok_ = lc_->EVP_MAC_init(ctx_.get(), keyLen ? key : &kEmpty, keyLen, params) == 1;
    keyed_ = true;
  }
  bool ok() const { return ok_; }

  // MACs a followed by b. out may be the same buffer as a, because the update takes a in before
  // the final step writes; the rounds below rely on this. A failed step clears ok_ for good, so
  // later calls return false at once.
  bool compute(const uint8_t* a, size_t aLen, const uint8_t* b, size_t bLen, uint8_t out[32]) {
    if (!ok_) return false;
    // With a null key EVP_MAC_init starts a new message under the key already set.
    if (!keyed_ && lc_->EVP_MAC_init(ctx_.get(), nullptr, 0, nullptr) != 1) return ok_ = false;
    keyed_ = false;
    size_t outLen = 0;
    ok_ = lc_->EVP_MAC_update(ctx_.get(), a, aLen) == 1 &&
          (bLen == 0 || lc_->EVP_MAC_update(ctx_.get(), b, bLen) == 1) &&
          lc_->EVP_MAC_final(ctx_.get(), out, &outLen, 32) == 1 && outLen == 32;
    return ok_;
  }

 private:
  const LibCrypto* lc_;
  Mac mac_;
  MacCtx ctx_;
  bool ok_ = false;
  bool keyed_ = false;  // freshly keyed: the first compute needs no restart
};

}  // namespace

bool pbkdf2HmacSha256Chain(std::span<const uint8_t> password, std::span<const uint8_t> salt,
                           std::span<const uint32_t> stageRounds, std::span<std::array<uint8_t, 32>> out) {
  // U1 is computed before the loop, so the first stage must count at least one round: 0 would make
  // pending wrap to 4294967295.
  if (out.size() < stageRounds.size() || stageRounds.empty() || stageRounds[0] == 0) return false;
  HmacSha256 hmac(password.data(), password.size());
  static const uint8_t kBlockIndex[4] = {0, 0, 0, 1};
  std::array<uint8_t, 32> u{};
  std::array<uint8_t, 32> acc{};
  bool ok = hmac.compute(salt.data(), salt.size(), kBlockIndex, 4, u.data());
  acc = u;
  uint32_t pending = stageRounds[0] - 1;  // U1 is already in
  for (size_t stage = 0; ok && stage < stageRounds.size(); ++stage) {
    // Later stages go on from the same u and acc, so their counts are extra rounds, not totals:
    // {32768, 16, 16} gives the values after 32768, 32784 and 32800 rounds.
    if (stage > 0) pending = stageRounds[stage];
    for (; ok && pending > 0; --pending) {
      ok = hmac.compute(u.data(), u.size(), nullptr, 0, u.data());
      for (size_t i = 0; i < acc.size(); ++i) acc[i] ^= u[i];
    }
    out[stage] = acc;
  }
  secureWipe(u.data(), u.size());
  secureWipe(acc.data(), acc.size());
  return ok;
}

bool deriveRar5Keys(const std::string& passwordUtf8, const Rar5KdfParams& params, Rar5Keys& keys) {
  // The exponent is bounded before it sets a shift and the number of rounds, which doubles with
  // each step.
  if (params.log2Iterations > kRar5MaxLog2Iterations) return false;
  const uint32_t rounds[3] = {uint32_t{1} << params.log2Iterations, 16, 16};
  std::array<std::array<uint8_t, 32>, 3> values{};
  const bool ok = pbkdf2HmacSha256Chain({reinterpret_cast<const uint8_t*>(passwordUtf8.data()), passwordUtf8.size()},
                                        params.salt, rounds, values);
  // keys is written only on success; after a failure it holds what the caller had in it.
  if (ok) {
    keys.key = values[0];
    keys.hashKey = values[1];
    keys.passwordCheck.fill(0);
    // Folds 32 bytes into 8: passwordCheck[0] is the XOR of bytes 0, 8, 16 and 24. The array must
    // be zeroed first, as XOR builds on what is there.
    for (size_t i = 0; i < values[2].size(); ++i) keys.passwordCheck[i % 8] ^= values[2][i];
  }
  secureWipe(values.data(), sizeof values);
  return ok;
}

}  // namespace vellumox::engine::crypto
