// Packed data of an encrypted entry, decrypted a buffer at a time.
#include <algorithm>
#include <cstring>

#include "crypto/cipher.hpp"
#include "crypto/secrets.hpp"

namespace vellumox::engine::crypto {

DecryptingSource::DecryptingSource(ByteSource& inner, std::unique_ptr<BlockDecryptor> decryptor)
    : inner_(inner), decryptor_(std::move(decryptor)) {}

DecryptingSource::~DecryptingSource() { secureWipe(buffer_.data(), buffer_.size()); }

size_t DecryptingSource::read(uint8_t* dst, size_t n) {
  size_t done = 0;
  while (done < n) {
    if (begin_ == end_) {
      if (ended_ || !decryptor_) break;
      const size_t block = decryptor_->blockSize();
      const size_t want = buffer_.size() - buffer_.size() % block;
      size_t got = 0;
      // The inner source may return less than asked only at its end.
      got = inner_.read(buffer_.data(), want);
      if (got < want) ended_ = true;
      const size_t whole = got - got % block;
      partialBlock_ = partialBlock_ || whole != got;
      decryptor_->decrypt(buffer_.data(), whole);
      begin_ = 0;
      end_ = whole;
      if (whole == 0) break;
    }
    const size_t take = std::min(n - done, end_ - begin_);
    std::memcpy(dst + done, buffer_.data() + begin_, take);
    begin_ += take;
    done += take;
  }
  return done;
}

}  // namespace vellumox::engine::crypto
