#include "output/unnamed_stock.hpp"

#include <fcntl.h>
#include <pthread.h>
#include <sys/resource.h>

#include <algorithm>

#include "cores/thread_start.hpp"

namespace vellumox::engine::output {

namespace {
// The descriptors the stock may hold: an eighth of what the process may
// open, so that a low limit leaves room for the files and folders of the run.
size_t stockSize() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return UnnamedStock::kFiles;
  return std::min<size_t>(UnnamedStock::kFiles, static_cast<size_t>(limit.rlim_cur / 8));
}
}  // namespace

UnnamedStock::UnnamedStock(SharedDir dir, mode_t mode)
    : dir_(std::move(dir)), mode_(mode), size_(stockSize()), goal_(std::min(kFirstFiles, size_)) {
  if (size_ == 0) {  // a descriptor limit too low to hold any
    refused_ = true;
    return;
  }
  ready_.reserve(size_);
  thread_ = startOnAnotherCore([this] {
    ::pthread_setname_np(::pthread_self(), "vellumox-files");  // for top -H and the tests
    run();
  });
}

UnnamedStock::~UnnamedStock() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wanted_.notify_one();
  if (thread_.joinable()) thread_.join();
}

UniqueFd UnnamedStock::take() {
  std::lock_guard lock(mutex_);
  UniqueFd fd;
  if (!ready_.empty()) {
    fd = std::move(ready_.back());
    ready_.pop_back();
  }
  if (ready_.size() <= level_ / 2 && !wantMore_ && !filling_ && !refused_) {
    wantMore_ = true;
    wanted_.notify_one();
  }
  return fd;
}

void UnnamedStock::run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    wanted_.wait(lock, [this] { return stopping_ || wantMore_; });
    if (stopping_) return;
    wantMore_ = false;
    filling_ = true;
    const size_t missing = goal_ > ready_.size() ? goal_ - ready_.size() : 0;
    level_ = goal_;
    goal_ = std::min(goal_ * 2, size_);
    lock.unlock();
    std::vector<UniqueFd> made;
    made.reserve(missing);
    bool refused = false;
    for (size_t i = 0; i < missing && !refused; ++i) {
      UniqueFd fd(::openat(dir_->get(), ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, mode_));
      refused = !fd.valid();  // no unnamed files here, or no room: the caller makes its own
      if (!refused) made.push_back(std::move(fd));
    }
    lock.lock();
    filling_ = false;
    for (UniqueFd& fd : made) ready_.push_back(std::move(fd));
    if (refused) {
      refused_ = true;
      return;
    }
  }
}

}  // namespace vellumox::engine::output
