/*
 * Runs tasks on a fixed set of threads that share one queue, one mutex and one condition variable.
 * submit() appends and wakes, each thread loops in work(), where take() picks its next task, and
 * claim() lets the submitter pull a waiting one back out. Separately, one large decoder passes
 * between threads through takeLarge() and keepLarge(), under a mutex of its own.
 */
#include "pipeline/worker_pool.hpp"

#include <pthread.h>

#include <algorithm>
#include <utility>

#include "cores/thread_start.hpp"

namespace vellumox::engine {

namespace {
std::unique_ptr<Decompressor> makeDecoder(ArchiveFormat format, const MemoryLimit& limit) {
  return format == ArchiveFormat::Rar5 ? makeRar5Decompressor(limit) : makeRar4Decompressor(limit);
}
}  // namespace

Decompressor* WorkerState::decoder(ArchiveFormat format) {
  if (lent_ && format == lentFormat_) return lent_;
  std::unique_ptr<Decompressor>& slot = format == ArchiveFormat::Rar5 ? rar5_ : rar4_;
  if (!slot) slot = makeDecoder(format, limit_);
  return slot.get();
}

Decompressor* WorkerState::largeDecoder(ArchiveFormat format) {
  if (lent_ && format == lentFormat_) return lent_;
  if (!large_ && pool_) large_ = pool_->takeLarge(format);
  if (!large_) large_ = makeDecoder(format, limit_);
  largeFormat_ = format;
  return large_.get();
}

void WorkerState::returnLarge() {
  if (large_ && pool_) pool_->keepLarge(largeFormat_, std::move(large_));
  large_.reset();
}

std::unique_ptr<Decompressor> WorkerPool::takeLarge(ArchiveFormat format) {
  std::lock_guard lock(largeMutex_);
  // A decoder of the other format stays in place; the null result makes largeDecoder() build a new
  // one.
  if (!large_ || largeFormat_ != format) return nullptr;
  return std::move(large_);
}

void WorkerPool::keepLarge(ArchiveFormat format, std::unique_ptr<Decompressor> decoder) {
  std::unique_ptr<Decompressor> old;  // freed outside the lock
  std::lock_guard lock(largeMutex_);
  old = std::exchange(large_, std::move(decoder));
  largeFormat_ = format;
}

WorkerPool::WorkerPool(unsigned threads, MemoryLimit limit) {
  threads_.reserve(threads);
  for (unsigned i = 0; i < threads; ++i)
    threads_.push_back(startOnAnotherCore([this, limit] {
      ::pthread_setname_np(::pthread_self(), "vellumox-decode");  // for top -H and the tests
      work(limit);
    }));
}

WorkerPool::~WorkerPool() {
  std::deque<Queued> left;
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    // Emptied under the lock that sets stopping_, so no worker can start a task that is about to
    // be abandoned. abandon() itself then runs without the pool's mutex held.
    left.swap(queue_);
  }
  changed_.notify_all();
  for (const Queued& q : left) q.task->abandon();
  for (std::thread& t : threads_) t.join();
}

void WorkerPool::submit(std::vector<Submission> tasks) {
  if (tasks.empty()) return;
  const bool several = tasks.size() > 1;
  {
    std::lock_guard lock(mutex_);
    for (Submission& t : tasks) queue_.push_back(std::move(t));
  }
  if (several)
    changed_.notify_all();
  else
    changed_.notify_one();
}

bool WorkerPool::claim(const PoolTask* task) {
  // take() runs under the same mutex, so a task goes either to a worker or to the claimer, not to
  // both.
  std::lock_guard lock(mutex_);
  const auto it = std::find_if(queue_.begin(), queue_.end(), [task](const Queued& q) { return q.task.get() == task; });
  if (it == queue_.end() || it->serial) return false;
  queue_.erase(it);
  return true;
}

std::shared_ptr<PoolTask> WorkerPool::take(bool& serial) {
  // With a serial task running and the queue holding serial B, then independent C, B is passed
  // over and C returned; B keeps its place.
  for (auto it = queue_.begin(); it != queue_.end(); ++it) {
    if (it->serial && serialRunning_) continue;  // a later independent task may go first
    std::shared_ptr<PoolTask> task = std::move(it->task);
    serial = it->serial;
    queue_.erase(it);
    if (serial) serialRunning_ = true;
    return task;
  }
  return nullptr;
}

void WorkerPool::work(MemoryLimit limit) {
  WorkerState state(limit, this);
  std::unique_lock lock(mutex_);
  for (;;) {
    bool serial = false;
    std::shared_ptr<PoolTask> task;
    // The predicate has a side effect: take() has already removed the task when it returns one.
    // Once stopping_ is set take() is not called, so task stays empty and the thread ends.
    changed_.wait(lock, [&] { return stopping_ || (task = take(serial)) != nullptr; });
    if (!task) return;
    lock.unlock();
    task->run(state);
    // Released while unlocked, as this may be the last reference and run the task's destructor.
    task.reset();
    lock.lock();
    if (serial) {
      serialRunning_ = false;
      changed_.notify_all();  // the next serial task may start
    }
  }
}

}  // namespace vellumox::engine
