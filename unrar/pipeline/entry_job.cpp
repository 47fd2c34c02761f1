#include "pipeline/entry_job.hpp"

#include <algorithm>
#include <cstring>
#include <new>
#include <utility>
#include <vector>

#include "vellumox/rar_interface.h"
#include "pipeline/range_source.hpp"

namespace vellumox::engine {

// The producer's side of the output queue. Stored data is read straight into
// a reserved block; the decoder's window is copied out into blocks that are
// handed over once full (and the last at the end), however small its pieces.
class EntryJob::Sink final : public ProducerSink {
 public:
  explicit Sink(EntryJob& job) : job_(job) {}
  ~Sink() override {
    if (!reserved_ && !open_) return;
    std::lock_guard lock(job_.mutex_);
    if (reserved_) job_.output_.recycle(reserved_);
    if (open_) job_.output_.recycle(open_);
  }

  uint8_t* reserve(size_t& capacity) override {
    capacity = std::min(capacity, job_.output_.blockSize());
    std::unique_lock lock(job_.mutex_);
    // Run by the calling thread, the job must not wait for it: its entry is
    // small enough for the queue, and a block more is no matter.
    if (!job_.cancelled_ && !job_.discard_ && !job_.output_.canReserve() && !job_.onCaller_) {
      const size_t want = job_.batch();
      job_.jobWaiting_ = true;
      if (job_.callerWaiting_) job_.forCaller_.notify_one();  // it must not wait for a batch that cannot come
      job_.forJob_.wait(lock, [&] { return job_.cancelled_ || job_.discard_ || job_.output_.room() >= want; });
      job_.jobWaiting_ = false;
    }
    if (job_.cancelled_) return nullptr;
    if (job_.discard_) {
      lock.unlock();
      if (scratch_.empty()) scratch_.resize(job_.output_.blockSize());
      return scratch_.data();
    }
    reserved_ = job_.output_.reserve();
    if (!reserved_) stopCode_ = fail(ERAR_NO_MEMORY, RAR_REASON_NO_MEMORY, "out of memory");
    return reserved_;
  }

  bool commit(const uint8_t* data, size_t size) override {
    if (reserved_ && data == reserved_) return handOver(std::exchange(reserved_, nullptr), size);
    const size_t blockSize = job_.output_.blockSize();
    while (size > 0) {
      if (!open_) {
        size_t capacity = blockSize;
        uint8_t* block = reserve(capacity);
        if (!block) return false;
        if (block == scratch_.data()) return true;  // discarding: nothing to keep
        open_ = std::exchange(reserved_, nullptr);
        openSize_ = 0;
      }
      const size_t step = std::min(size, blockSize - openSize_);
      std::memcpy(open_ + openSize_, data, step);
      openSize_ += step;
      data += step;
      size -= step;
      if (openSize_ == blockSize && !handOver(std::exchange(open_, nullptr), openSize_)) return false;
    }
    return true;
  }

  // The block being filled goes out as it is: the entry has ended.
  bool finish() { return !open_ || handOver(std::exchange(open_, nullptr), openSize_); }

  // Otherwise only a cancel stops this sink, and the canceller has its own reason.
  int stopCode() const override { return stopCode_; }

 private:
  bool handOver(uint8_t* block, size_t size) {
    std::lock_guard lock(job_.mutex_);
    if (job_.cancelled_ || job_.discard_) {
      job_.output_.recycle(block);
      return !job_.cancelled_;
    }
    job_.output_.push(block, size);
    if (job_.callerWaiting_ && job_.output_.filled() >= job_.batch()) job_.forCaller_.notify_one();
    return true;
  }

  EntryJob& job_;
  uint8_t* reserved_ = nullptr;  // stored data is read into it
  uint8_t* open_ = nullptr;      // the window is copied into it, openSize_ bytes so far
  size_t openSize_ = 0;
  std::vector<uint8_t> scratch_;
  int stopCode_ = ERAR_UNKNOWN;
};

// Packed data handed over by the calling thread.
class EntryJob::FedSource final : public PackedInput {
 public:
  explicit FedSource(EntryJob& job) : job_(job) {}

  size_t read(uint8_t* dst, size_t n) override {
    size_t done = 0;
    std::unique_lock lock(job_.mutex_);
    while (done < n) {
      // Blocks still queued when the input ends are read to the last; a short count means a cancel
      // or the end of input.
      job_.forJob_.wait(lock, [&] { return job_.cancelled_ || job_.inputEnded_ || !job_.fed_.empty(); });
      if (job_.cancelled_ || job_.fed_.empty()) break;
      // Only this thread takes blocks off the front, and adding at the back
      // leaves it in place: the copy needs no lock.
      const BlockQueue::Filled front = job_.fed_.front();
      const size_t offset = job_.fedOffset_;
      const size_t step = std::min(n - done, front.size - offset);
      lock.unlock();
      std::memcpy(dst + done, front.data + offset, step);
      lock.lock();
      done += step;
      // A partly read block stays in front. If it holds 100 bytes, two reads of 60 take 60, then
      // 40 before it is popped, and the second read goes on with the next block.
      job_.fedOffset_ += step;
      if (job_.fedOffset_ == front.size) {
        job_.fed_.pop();
        job_.fed_.recycle(front.data);
        job_.fedOffset_ = 0;
        if (job_.callerWaiting_) job_.forCaller_.notify_one();  // room for the feeder
      }
    }
    return done;
  }

  int error() const override {
    std::lock_guard lock(job_.mutex_);
    return job_.inputError_;
  }

 private:
  EntryJob& job_;
};

// At least two output blocks are needed, because batch() uses half their number as its upper
// bound, which must not be 0. `pool` is copied for output_ and moved into fed_, so output_ has to
// be initialised first.
EntryJob::EntryJob(EntryRecipe recipe, ArchiveFormat format, Input input,
                   std::unique_ptr<crypto::BlockDecryptor> decryptor, Decompressor* sharedDecoder, size_t blockSize,
                   size_t outputBlocks, std::shared_ptr<BlockPool> pool)
    : recipe_(recipe),
      format_(format),
      input_(std::move(input)),
      decryptor_(std::move(decryptor)),
      sharedDecoder_(sharedDecoder),
      output_(std::min(blockSize, kBlockSize), std::max<size_t>(outputBlocks, 2), pool),
      fed_(kBlockSize, kInputBlocks, std::move(pool)) {}

EntryJob::~EntryJob() = default;

void EntryJob::runHere(WorkerState& state) {
  onCaller_ = true;
  run(state);
}

void EntryJob::run(WorkerState& worker) {
  clearNotes();  // this thread's notes are this job's
  // A window larger than a thread keeps is the pool's one large decoder's.
  const bool own = !recipe_.stored && !sharedDecoder_;
  const bool large = own && windowFor(recipe_) > kKeptWindow;
  EntryOutcome outcome;
  bool cancelled = false;
  {
    std::lock_guard lock(mutex_);
    cancelled = cancelled_;
  }
  if (cancelled) {
    outcome.code = ERAR_UNKNOWN;
  } else {
    try {
      std::unique_ptr<PackedInput> packed;
      if (input_.file)
        packed = std::make_unique<RangeSource>(input_.file, input_.offset, input_.size, input_.volume,
                                               input_.volumeName, input_.buffers);
      else
        packed = std::make_unique<FedSource>(*this);
      std::unique_ptr<crypto::DecryptingSource> decrypting;
      ByteSource* source = packed.get();
      if (decryptor_) {
        decrypting = std::make_unique<crypto::DecryptingSource>(*packed, std::move(decryptor_));
        source = decrypting.get();
      }
      Decompressor* decoder = recipe_.stored ? nullptr
                              : !own         ? sharedDecoder_
                              : large        ? worker.largeDecoder(format_)
                                             : worker.decoder(format_);
      Sink sink(*this);
      outcome = produceEntry(recipe_, *packed, *source, decoder, sink);
      if (!sink.finish() && outcome.code == ERAR_SUCCESS) outcome.code = sink.stopCode();
    } catch (const std::bad_alloc&) {
      outcome.code = fail(ERAR_NO_MEMORY, RAR_REASON_NO_MEMORY, "out of memory");
    } catch (...) {
      outcome.code = ERAR_UNKNOWN;
    }
  }
  if (large) worker.returnLarge();
  std::optional<Failure> failure = takeFailure();
  takeNotices();
  {
    std::lock_guard lock(mutex_);
    outcome_ = outcome;
    failure_ = std::move(failure);
    finished_ = true;
  }
  forCaller_.notify_all();
}

void EntryJob::abandon() {
  {
    std::lock_guard lock(mutex_);
    outcome_.code = ERAR_UNKNOWN;
    finished_ = true;
  }
  forCaller_.notify_all();
}

size_t EntryJob::batch() const {
  return std::clamp<size_t>(kBatchBytes / output_.blockSize(), 1, output_.maxBlocks() / 2);
}

EntryJob::Event EntryJob::wait(BlockQueue::Filled& block, bool feeding, const std::function<bool()>& meanwhile) {
  std::unique_lock lock(mutex_);
  for (;;) {
    if (!output_.empty()) {
      block = output_.pop();
      return Event::Block;
    }
    if (finished_) return Event::Finished;
    if (feeding && fed_.canReserve()) return Event::InputWanted;
    if (meanwhile) {
      lock.unlock();
      const bool worked = meanwhile();
      lock.lock();
      if (worked) continue;
    }
    const size_t want = batch();
    callerWaiting_ = true;
    forCaller_.wait(lock, [&] {
      return output_.filled() >= want || finished_ || (feeding && fed_.canReserve()) ||
             (jobWaiting_ && !output_.empty());
    });
    callerWaiting_ = false;
  }
}

void EntryJob::recycle(uint8_t* block) {
  bool wake = false;
  {
    std::lock_guard lock(mutex_);
    output_.recycle(block);
    wake = jobWaiting_ && output_.room() >= batch();
  }
  if (wake) forJob_.notify_one();
}

// Call only after InputWanted: the queue does not check its budget here. The job only frees input
// blocks, so the room wait() saw is still there.
uint8_t* EntryJob::reserveInput() {
  std::lock_guard lock(mutex_);
  return fed_.reserve();
}

void EntryJob::feed(uint8_t* block, size_t size) {
  {
    std::lock_guard lock(mutex_);
    fed_.push(block, size);
  }
  forJob_.notify_one();
}

void EntryJob::endInput(int error) {
  {
    std::lock_guard lock(mutex_);
    inputEnded_ = true;
    inputError_ = error;
  }
  forJob_.notify_one();
}

void EntryJob::cancel() {
  {
    std::lock_guard lock(mutex_);
    cancelled_ = true;
    output_.clear();
  }
  forJob_.notify_all();
}

// The job still runs to its end and yields an outcome; a sink waiting for room wakes and goes on
// in its scratch block.
void EntryJob::discardOutput() {
  {
    std::lock_guard lock(mutex_);
    discard_ = true;
    output_.clear();
  }
  forJob_.notify_all();
}

// Takes no blocks itself, so a job asleep for want of room finishes only if the output was
// cancelled or discarded.
void EntryJob::waitFinished() {
  std::unique_lock lock(mutex_);
  forCaller_.wait(lock, [&] { return finished_; });
}

bool EntryJob::finished() {
  std::lock_guard lock(mutex_);
  return finished_;
}

}  // namespace vellumox::engine
