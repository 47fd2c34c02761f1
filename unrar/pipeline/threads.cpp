#include "pipeline/threads.hpp"

#include <algorithm>
#include <cstdlib>
#include <thread>

namespace vellumox::engine {

namespace {
// Beyond this, more decoders only hold more windows in memory.
constexpr unsigned kMaxThreads = 64;
}  // namespace

unsigned workerThreads() {
  unsigned threads = std::thread::hardware_concurrency();
  if (const char* value = std::getenv("VELLUMOX_THREADS"); value && *value) {
    char* end = nullptr;
    const unsigned long n = std::strtoul(value, &end, 10);
    if (end && *end == '\0' && n > 0) threads = static_cast<unsigned>(std::min<unsigned long>(n, kMaxThreads));
  }
  if (threads > kMaxThreads) threads = kMaxThreads;
  // The calling thread writes and reports while the workers decode; with one
  // thread it does everything, as without a pipeline.
  return threads >= 2 ? threads - 1 : 0;
}

}  // namespace vellumox::engine
