// Key derivations of both archive generations, below the key cache. Exposed
// for the cache and for known-answer tests.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "crypto/cipher.hpp"

namespace vellumox::engine::crypto {

// The largest iteration exponent RAR 5 archives may ask for.
inline constexpr unsigned kRar5MaxLog2Iterations = 24;

// PBKDF2-HMAC-SHA256, first output block only, continued past its end:
// out[i] is the running XOR after stageRounds[0] + ... + stageRounds[i]
// iterations. One stage is plain PBKDF2 with a 32-byte result.
// Returns false if libcrypto fails.
bool pbkdf2HmacSha256Chain(std::span<const uint8_t> password, std::span<const uint8_t> salt,
                           std::span<const uint32_t> stageRounds, std::span<std::array<uint8_t, 32>> out);

// False when log2Iterations is beyond the format's limit or libcrypto fails.
bool deriveRar5Keys(const std::string& passwordUtf8, const Rar5KdfParams& params, Rar5Keys& keys);

// The 3.x/4.x derivation over the UTF-16LE password and optional 8-byte salt.
bool deriveRar3Keys(const std::string& passwordUtf8, const uint8_t* salt8OrNull, Rar3Keys& keys);

// UTF-8 to UTF-16LE bytes, as the 3.x/4.x derivation hashes them. Bytes that
// are not valid UTF-8 are taken as single characters of the same value.
std::string utf16leBytes(const std::string& utf8);

}  // namespace vellumox::engine::crypto
