#include "check/blake2sp.hpp"

#include <blake2.h>

namespace vellumox::engine {

struct Blake2sp::State {
  blake2sp_state s;
};

Blake2sp::Blake2sp() : state_(std::make_unique<State>()) { reset(); }
Blake2sp::~Blake2sp() = default;

void Blake2sp::reset() { blake2sp_init(&state_->s, 32); }

void Blake2sp::update(const uint8_t* data, size_t size) { blake2sp_update(&state_->s, data, size); }

std::array<uint8_t, 32> Blake2sp::finish() {
  std::array<uint8_t, 32> digest{};
  blake2sp_final(&state_->s, digest.data(), digest.size());
  return digest;
}

}  // namespace vellumox::engine
