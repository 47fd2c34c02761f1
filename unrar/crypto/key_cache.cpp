// Derived keys, held once per (password, salt, parameters) and wiped on release.
#include <algorithm>
#include <list>

#include "crypto/cipher.hpp"
#include "crypto/kdf.hpp"
#include "crypto/secrets.hpp"

namespace vellumox::engine::crypto {

Rar5Keys::~Rar5Keys() {
  secureWipe(key.data(), key.size());
  secureWipe(hashKey.data(), hashKey.size());
  secureWipe(passwordCheck.data(), passwordCheck.size());
}

Rar3Keys::~Rar3Keys() {
  secureWipe(key.data(), key.size());
  secureWipe(iv.data(), iv.size());
}

namespace {

struct Rar5Entry {
  Rar5Entry(const std::string& pw, const Rar5KdfParams& p) : password(pw), params(p) {}
  Secret password;  // the cache compares passwords, so it holds a copy
  Rar5KdfParams params;
  Rar5Keys keys;
};

struct Rar3Entry {
  Rar3Entry(const std::string& pw, bool s, const std::array<uint8_t, 8>& bytes)
      : password(pw), salted(s), salt(bytes) {}
  Secret password;
  bool salted = false;
  std::array<uint8_t, 8> salt{};
  Rar3Keys keys;
};

bool sameSecret(const std::string& a, const std::string& b) {
  return a.size() == b.size() && constantTimeEqual(a.data(), b.data(), a.size());
}

}  // namespace

// std::list keeps every entry at a fixed address, so handed-out keys stay
// valid until clear(). Entries are never evicted: each costs a derivation to
// create, which bounds their number far more than their few bytes do.
struct KeyCache::Entries {
  std::list<Rar5Entry> rar5;
  std::list<Rar3Entry> rar3;
};

KeyCache::KeyCache() : entries_(std::make_unique<Entries>()) {}
KeyCache::~KeyCache() = default;

void KeyCache::clear() {
  entries_->rar5.clear();
  entries_->rar3.clear();
}

const Rar5Keys* KeyCache::rar5(const std::string& passwordUtf8, const Rar5KdfParams& params) {
  if (params.log2Iterations > kRar5MaxLog2Iterations) return nullptr;
  for (const Rar5Entry& e : entries_->rar5) {
    if (e.params.log2Iterations == params.log2Iterations && e.params.salt == params.salt &&
        sameSecret(e.password.text(), passwordUtf8))
      return &e.keys;
  }
  Rar5Entry& e = entries_->rar5.emplace_back(passwordUtf8, params);
  if (!deriveRar5Keys(passwordUtf8, params, e.keys)) {
    entries_->rar5.pop_back();
    return nullptr;
  }
  return &e.keys;
}

const Rar3Keys& KeyCache::rar3(const std::string& passwordUtf8, const uint8_t* salt8OrNull) {
  std::array<uint8_t, 8> salt{};
  if (salt8OrNull) std::copy(salt8OrNull, salt8OrNull + 8, salt.begin());
  for (const Rar3Entry& e : entries_->rar3) {
    if (e.salted == (salt8OrNull != nullptr) && e.salt == salt && sameSecret(e.password.text(), passwordUtf8))
      return e.keys;
  }
  Rar3Entry& e = entries_->rar3.emplace_back(passwordUtf8, salt8OrNull != nullptr, salt);
  e.keys.derived = deriveRar3Keys(passwordUtf8, salt8OrNull, e.keys);
  // A failed derivation (libcrypto out of memory) is not cached; its keys say so.
  if (!e.keys.derived) {
    static const Rar3Keys kFailed{};
    entries_->rar3.pop_back();
    return kFailed;
  }
  return e.keys;
}

}  // namespace vellumox::engine::crypto
