#include "cores/thread_start.hpp"

#include <pthread.h>
#include <sched.h>

#include <atomic>
#include <memory>
#include <utility>

namespace vellumox::engine {

namespace {

struct Placement {
  cpu_set_t allowed{};  // the process's cores, taken back by the new thread
  cpu_set_t others{};   // the same without the creator's
  std::atomic<bool> moved{false};
};

// False when the process has no other core to start on (or says nothing).
bool otherCores(Placement& placement) {
  CPU_ZERO(&placement.allowed);
  if (::sched_getaffinity(0, sizeof placement.allowed, &placement.allowed) != 0) return false;
  const int here = ::sched_getcpu();
  if (here < 0 || !CPU_ISSET(here, &placement.allowed) || CPU_COUNT(&placement.allowed) < 2) return false;
  placement.others = placement.allowed;
  CPU_CLR(here, &placement.others);
  return true;
}

}  // namespace

std::thread startOnAnotherCore(std::function<void()> body) {
  auto placement = std::make_shared<Placement>();
  if (!otherCores(*placement)) return std::thread(std::move(body));
  std::thread thread([placement, body = std::move(body)] {
    // Only after the move: taken back before it, the whole set would be
    // narrowed for good.
    placement->moved.wait(false);
    ::sched_setaffinity(0, sizeof placement->allowed, &placement->allowed);
    body();
  });
  // A thread still queued on this core is moved at once. Should the call
  // fail, the thread simply starts where the kernel put it.
  ::pthread_setaffinity_np(thread.native_handle(), sizeof placement->others, &placement->others);
  placement->moved = true;
  placement->moved.notify_one();
  return thread;
}

}  // namespace vellumox::engine
