// The threads that decode entries beside the calling thread. Tasks run in
// the order given; serial ones (the entries of a solid stream, which continue
// one decoder's state) also one at a time. Each thread keeps decoders of its
// own for independent entries, reused from entry to entry.
#pragma once

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "codec/decompressor.hpp"
#include "format/entry.hpp"

namespace vellumox::engine {

class WorkerPool;

// A worker thread's own things.
class WorkerState {
 public:
  explicit WorkerState(MemoryLimit limit, WorkerPool* pool = nullptr) : limit_(limit), pool_(pool) {}
  // The calling thread's, when it runs a task itself: it lends the decoder it
  // has for `format` rather than taking a window more.
  WorkerState(MemoryLimit limit, ArchiveFormat format, Decompressor* lent)
      : limit_(limit), lentFormat_(format), lent_(lent) {}
  // This thread's decoder for the format; nullptr when there is none.
  Decompressor* decoder(ArchiveFormat format);
  // The decoder for an entry whose window is larger than a thread may keep:
  // the pool's one such decoder, with the window an earlier entry left it
  // (fresh memory costs a page fault a page), or a new one.
  Decompressor* largeDecoder(ArchiveFormat format);
  // Done with the large decoder: it goes back to the pool for the next entry
  // that needs one, on whichever thread.
  void returnLarge();

 private:
  MemoryLimit limit_;
  WorkerPool* pool_ = nullptr;
  ArchiveFormat lentFormat_ = ArchiveFormat::Rar5;
  Decompressor* lent_ = nullptr;
  std::unique_ptr<Decompressor> rar5_;
  std::unique_ptr<Decompressor> rar4_;
  ArchiveFormat largeFormat_ = ArchiveFormat::Rar5;
  std::unique_ptr<Decompressor> large_;
};

class PoolTask {
 public:
  virtual ~PoolTask() = default;
  virtual void run(WorkerState& worker) = 0;
  // The pool ends before the task ran.
  virtual void abandon() = 0;
};

class WorkerPool {
 public:
  WorkerPool(unsigned threads, MemoryLimit limit);
  // Tasks not started are abandoned; running ones are waited for (their
  // owners cancel them first), and every thread is joined.
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  struct Submission {
    std::shared_ptr<PoolTask> task;
    bool serial;
  };
  // Several tasks at once, with one wake-up: handed over one by one, each
  // would wake a sleeping worker on its own.
  void submit(std::vector<Submission> tasks);
  // Takes back a task no thread has started, for the calling thread to run
  // itself; false when it has started (or was never queued). Serial tasks
  // stay: they wait for one another.
  [[nodiscard]] bool claim(const PoolTask* task);
  unsigned threads() const { return static_cast<unsigned>(threads_.size()); }

  // The one decoder with a window larger than a thread keeps, between the
  // entries that need one: the threads together hold one such window.
  std::unique_ptr<Decompressor> takeLarge(ArchiveFormat format);
  void keepLarge(ArchiveFormat format, std::unique_ptr<Decompressor> decoder);

 private:
  using Queued = Submission;
  void work(MemoryLimit limit);
  // The first task that may start now; empty when none.
  std::shared_ptr<PoolTask> take(bool& serial);

  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<Queued> queue_;
  bool serialRunning_ = false;
  bool stopping_ = false;
  std::mutex largeMutex_;
  ArchiveFormat largeFormat_ = ArchiveFormat::Rar5;
  std::unique_ptr<Decompressor> large_;
  std::vector<std::thread> threads_;
};

}  // namespace vellumox::engine
