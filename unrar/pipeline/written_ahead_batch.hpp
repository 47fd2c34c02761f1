// Small independent entries produced and written ahead on a worker, a batch
// at a time. For an entry of a few kilobytes the kernel's work (a new file,
// its pages, its times) is most of the cost, and an unnamed file is invisible
// until it is linked: so the worker decodes and checks the entry and writes it
// into an unnamed file in the destination, and the entry's turn on the
// calling thread only names it (output::StagedFile::fromUnnamed).
//
// One task per batch, not per entry: a job of its own (queue, blocks, read,
// hand-over) cost about what such an entry does. The calling thread takes the
// members from the front, the worker from the back; a member the worker has
// not claimed when its turn comes is the calling thread's, produced as usual,
// so the two wait for each other only where they meet. Whatever goes wrong on
// the worker (damage, a full disk) only means the member is produced again on
// the calling thread, which then meets the failure itself and notes it.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "format/entry.hpp"
#include "io/buffered_file.hpp"
#include "output/unique_fd.hpp"
#include "pipeline/entry_producer.hpp"
#include "pipeline/worker_pool.hpp"

namespace vellumox::engine {

class WrittenAheadBatch final : public PoolTask {
 public:
  // An entry, as the batch needs it: how to produce it and where its packed
  // data lies in the volume.
  struct Member {
    EntryRecipe recipe;
    EntryMetadata metadata;
    uint64_t offset = 0;
    uint64_t size = 0;
  };
  // What the worker made of a member.
  struct Written {
    EntryOutcome outcome;
    output::UniqueFd file;      // the unnamed file holding it
    std::vector<uint8_t> data;  // its bytes, for the caller's progress
  };

  static constexpr uint64_t kMaxPackedSpan = uint64_t{4} << 20;

  // Members' files go into `dir`; their packed data is read from `file`.
  WrittenAheadBatch(ArchiveFormat format, std::shared_ptr<const BufferedFile> file, output::SharedDir dir);
  // Before submission, in the order of the archive; false when the member
  // does not fit (its data would widen the batch's read too far).
  bool add(Member member);
  size_t size() const { return members_.size(); }
  const output::SharedDir& dir() const { return dir_; }

  void run(WorkerState& worker) override;
  void abandon() override;

  // ---- the calling thread, members in order ----
  // The member's turn: true with `written` filled when the worker produced it
  // (waiting for it if need be); false when it is the calling thread's to
  // produce, and from then on every member before it.
  bool take(size_t index, Written& written);
  // The worker stops after the member it is on; members not taken are dropped.
  void cancel();

 private:
  void produce(size_t index, Decompressor* decoder, const std::vector<uint8_t>& packed, uint64_t spanStart,
               Written& out) const;

  ArchiveFormat format_;
  std::shared_ptr<const BufferedFile> file_;
  output::SharedDir dir_;
  std::vector<Member> members_;

  std::mutex mutex_;
  std::condition_variable done_;
  size_t front_ = 0;  // members before it are the calling thread's
  size_t back_ = 0;   // members from it on are the worker's
  std::vector<Written> written_;
  std::vector<bool> finished_;
  bool cancelled_ = false;
  bool ended_ = false;  // the worker is done with the batch
  bool callerWaiting_ = false;
};

}  // namespace vellumox::engine
