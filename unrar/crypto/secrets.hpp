// Handling secrets (passwords, keys, check values) without libcrypto, which
// is loaded only once something is to be decrypted.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string.h>

#include <string>

namespace vellumox::engine {

// Wipes memory before it is released: a write the compiler may not drop as dead.
inline void secureWipe(void* data, size_t size) { ::explicit_bzero(data, size); }

// A password held for as long as its owner needs it: wiped when the owner
// ends, whatever path leaves, so no exit can forget it.
class Secret {
 public:
  Secret() = default;
  explicit Secret(const std::string& text) : text_(text) {}
  ~Secret() { wipe(); }
  Secret(const Secret&) = delete;
  Secret& operator=(const Secret&) = delete;

  std::string& text() { return text_; }
  const std::string& text() const { return text_; }
  // Overwrites the whole buffer, not only the characters in use, and empties it.
  void wipe() {
    secureWipe(text_.data(), text_.capacity());
    text_.clear();
  }

 private:
  std::string text_;
};

// Compares in time that depends only on the size, not on where bytes differ.
inline bool constantTimeEqual(const void* a, const void* b, size_t size) {
  const volatile uint8_t* x = static_cast<const volatile uint8_t*>(a);
  const volatile uint8_t* y = static_cast<const volatile uint8_t*>(b);
  uint8_t difference = 0;
  for (size_t i = 0; i < size; ++i) difference |= static_cast<uint8_t>(x[i] ^ y[i]);
  return difference == 0;
}

}  // namespace vellumox::engine
