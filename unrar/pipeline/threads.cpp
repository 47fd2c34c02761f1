#include "pipeline/threads.hpp"

#include <sched.h>

#include <algorithm>
#include <cstdlib>
#include <thread>

namespace vellumox::engine {

namespace {
// Beyond this, more decoders only hold more windows in memory.
constexpr unsigned kMaxThreads = 64;

// The cores this process may run on: a process pinned to a few cores (taskset,
// a container's cpuset) gains nothing from a thread for every core of the
// machine, and each would hold a window and blocks of its own.
unsigned usableCores() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof set, &set) == 0) {
    const int count = CPU_COUNT(&set);
    if (count > 0) return static_cast<unsigned>(count);
  }
  return std::thread::hardware_concurrency();
}
}  // namespace

unsigned workerThreads() {
  unsigned threads = usableCores();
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
