// One entry produced on a worker thread while the calling thread takes the
// bytes: the job reads (or is fed) the packed data, decrypts, decodes and
// hashes it, and hands the unpacked bytes over in a bounded queue of blocks.
// The calling thread writes them, reports progress, answers the caller's
// callbacks, and checks the outcome once the job has finished.
//
// The queues bound the memory: a job runs at most `outputBlocks` blocks ahead
// of the calling thread, then waits. A job may start before the caller asks
// for its entry (decoding ahead); it then simply fills its queue and waits.
// cancel() stops it at its next block; whoever cancels waits for finished()
// before touching anything the job used (a shared decoder).
//
// Waking a sleeping thread costs tens of microseconds on a virtual machine,
// about what writing a block costs: a hand-over per block made two threads
// slower than one. So a side that had to wait sleeps until a batch is there
// (a job with a full queue until a batch of blocks is free again, the calling
// thread with an empty one until a batch is filled or the job ended), and is
// woken only then.
#pragma once

#include <algorithm>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "crypto/cipher.hpp"
#include "failure/failure.hpp"
#include "io/buffered_file.hpp"
#include "pipeline/block_queue.hpp"
#include "pipeline/entry_producer.hpp"
#include "pipeline/worker_pool.hpp"

namespace vellumox::engine {

class EntryJob final : public PoolTask {
 public:
  static constexpr size_t kBlockSize = size_t{256} << 10;
  static constexpr size_t kInputBlocks = 4;
  static constexpr size_t kBatchBytes = size_t{2} << 20;
  // The window a worker's own decoder may keep between entries; a larger one
  // is the pool's one large decoder's (WorkerState::largeDecoder), so that
  // the threads together hold one dictionary plus this much each.
  static constexpr uint64_t kKeptWindow = uint64_t{4} << 20;
  // The window a compressed entry's decoding touches.
  static uint64_t windowFor(const EntryRecipe& recipe) {
    if (recipe.stored) return 0;
    const UnpackJob& job = recipe.unpack;
    return job.unpackedSizeKnown ? std::min(job.dictionarySize, job.unpackedSize) : job.dictionarySize;
  }

  // Where the packed data comes from: read by the worker at fixed offsets in
  // one volume, or fed by the calling thread (data that crosses volumes,
  // whose opening may need the caller's callbacks).
  struct Input {
    std::shared_ptr<const BufferedFile> file;  // null: fed
    uint64_t offset = 0;
    uint64_t size = 0;
    unsigned volume = 0;  // for failure notes
    std::string volumeName;
    std::shared_ptr<BlockPool> buffers;  // a read buffer is borrowed from here
  };

  // `sharedDecoder`: the decoder of a solid stream (serial tasks only); null:
  // the worker's own. Output goes in blocks of `blockSize` (at most
  // kBlockSize), `outputBlocks` of them at most.
  EntryJob(EntryRecipe recipe, ArchiveFormat format, Input input, std::unique_ptr<crypto::BlockDecryptor> decryptor,
           Decompressor* sharedDecoder, size_t blockSize, size_t outputBlocks, std::shared_ptr<BlockPool> pool);
  ~EntryJob() override;

  void run(WorkerState& worker) override;
  void abandon() override;
  // Runs on the calling thread, which took it back from the pool (claim()):
  // it then never waits for room in its queue.
  void runHere(WorkerState& state);

  // ---- the calling thread ----
  enum class Event { Block, InputWanted, Finished };
  // Waits for the next thing to do: a block of output to take (`block`), room
  // for more packed data (only while `feeding`), or the end of the job (after
  // its last block). Before it would sleep, `meanwhile` (when given) runs
  // without the lock and says whether it did other work; if so, the job is
  // looked at again first.
  Event wait(BlockQueue::Filled& block, bool feeding, const std::function<bool()>& meanwhile = {});
  // The job reads its packed data itself and its queue holds `bytes` of
  // output whole: run on the calling thread, it never waits for that thread.
  bool runsAlone(uint64_t bytes) const {
    return input_.file && bytes <= uint64_t{output_.maxBlocks()} * output_.blockSize();
  }
  void recycle(uint8_t* block);
  // Feeding: memory for the next piece of packed data (after InputWanted),
  // handed over with feed(); endInput() once there is no more.
  uint8_t* reserveInput();
  void feed(uint8_t* block, size_t size);
  void endInput(int error);

  // Stops the job soon; queued output is dropped.
  void cancel();
  // The entry's bytes are not wanted, but its decoding is (a solid stream
  // goes on from it): the job runs to its end without queueing output.
  void discardOutput();
  void waitFinished();
  bool sharesDecoder() const { return sharedDecoder_ != nullptr; }
  bool finished();
  // After the end: what the producer said, and the failure it noted.
  const EntryOutcome& outcome() const { return outcome_; }
  const std::optional<Failure>& failure() const { return failure_; }

 private:
  class Sink;
  class FedSource;

  EntryRecipe recipe_;
  ArchiveFormat format_;
  Input input_;
  std::unique_ptr<crypto::BlockDecryptor> decryptor_;
  Decompressor* sharedDecoder_;

  // Blocks a waiting side waits for: kBatchBytes, at most half the queue.
  size_t batch() const;

  std::mutex mutex_;
  std::condition_variable forJob_;     // the worker waits for room or packed data
  std::condition_variable forCaller_;  // the calling thread waits for blocks, room to feed, or the end
  bool jobWaiting_ = false;            // the worker sleeps on a full output queue
  bool callerWaiting_ = false;         // the calling thread sleeps on an empty one
  BlockQueue output_;
  BlockQueue fed_;
  size_t fedOffset_ = 0;  // consumed bytes of the front fed block
  bool inputEnded_ = false;
  int inputError_ = 0;
  bool cancelled_ = false;
  bool discard_ = false;
  bool finished_ = false;
  bool onCaller_ = false;  // set before runHere(), on the thread that runs it
  EntryOutcome outcome_;
  std::optional<Failure> failure_;
};

}  // namespace vellumox::engine
