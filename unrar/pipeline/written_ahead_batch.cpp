#include "pipeline/written_ahead_batch.hpp"

#include <algorithm>
#include <cstring>
#include <new>

#include "failure/failure.hpp"
#include "io/stream.hpp"
#include "output/staged_file.hpp"
#include "vellumox/rar_interface.h"

namespace vellumox::engine {

namespace {

// A member's packed bytes, from the batch's one read (which checked that
// they are all there).
class SpanInput final : public PackedInput {
 public:
  SpanInput(const uint8_t* data, size_t size) : bytes_(data, size) {}
  size_t read(uint8_t* dst, size_t n) override { return bytes_.read(dst, n); }
  int error() const override { return 0; }

 private:
  MemorySource bytes_;
};

// A member's unpacked bytes, kept whole: no more than its header declares.
class MemoryOutput final : public ProducerSink {
 public:
  explicit MemoryOutput(size_t limit) : limit_(limit) { bytes_.reserve(limit); }

  uint8_t* reserve(size_t& capacity) override {
    // One byte beyond the declared size is room enough to show an overrun.
    capacity = std::min(capacity, limit_ - std::min(limit_, used_) + 1);
    bytes_.resize(used_ + capacity);
    return bytes_.data() + used_;
  }

  bool commit(const uint8_t* data, size_t n) override {
    if (used_ + n > limit_) return false;
    if (data != bytes_.data() + used_) {
      bytes_.resize(used_ + n);
      std::memcpy(bytes_.data() + used_, data, n);
    }
    used_ += n;
    return true;
  }

  // The member is produced again on the calling thread, which notes why.
  int stopCode() const override { return ERAR_BAD_DATA; }

  std::vector<uint8_t> take() {
    bytes_.resize(used_);
    return std::move(bytes_);
  }

 private:
  size_t limit_;
  size_t used_ = 0;
  std::vector<uint8_t> bytes_;
};

}  // namespace

WrittenAheadBatch::WrittenAheadBatch(ArchiveFormat format, std::shared_ptr<const BufferedFile> file,
                                     output::SharedDir dir)
    : format_(format), file_(std::move(file)), dir_(std::move(dir)) {}

bool WrittenAheadBatch::add(Member member) {
  if (!member.recipe.unpack.unpackedSizeKnown) return false;
  if (!members_.empty() && member.offset + member.size - members_.front().offset > kMaxPackedSpan) return false;
  if (member.size > kMaxPackedSpan) return false;
  members_.push_back(std::move(member));
  written_.resize(members_.size());
  finished_.resize(members_.size());
  back_ = members_.size();
  return true;
}

void WrittenAheadBatch::produce(size_t index, Decompressor* decoder, const std::vector<uint8_t>& packed,
                                uint64_t spanStart, Written& out) const {
  const Member& m = members_[index];
  out.outcome.code = ERAR_UNKNOWN;
  const uint64_t at = m.offset - spanStart;
  if (at + m.size > packed.size()) return;  // the read came short: the calling thread reads it itself
  if (!m.recipe.stored && !decoder) return;
  clearNotes();
  SpanInput input(packed.data() + at, static_cast<size_t>(m.size));
  MemoryOutput sink(static_cast<size_t>(m.recipe.unpack.unpackedSize));
  out.outcome = produceEntry(m.recipe, input, input, m.recipe.stored ? nullptr : decoder, sink);
  if (out.outcome.code != ERAR_SUCCESS) return;
  out.data = sink.take();
  out.file = output::StagedFile::writtenAhead(dir_->get(), m.metadata, out.data.data(), out.data.size());
}

void WrittenAheadBatch::run(WorkerState& worker) {
  std::vector<uint8_t> packed;
  uint64_t spanStart = 0;
  Decompressor* decoder = nullptr;
  if (!members_.empty()) {
    try {
      spanStart = members_.front().offset;
      packed.resize(static_cast<size_t>(members_.back().offset + members_.back().size - spanStart));
      packed.resize(file_->readAt(spanStart, packed.data(), packed.size()));
      decoder = worker.decoder(format_);
    } catch (const std::bad_alloc&) {
      packed.clear();  // every member goes back to the calling thread
    }
  }
  for (;;) {
    size_t index = 0;
    {
      std::lock_guard lock(mutex_);
      if (cancelled_ || back_ <= front_) break;
      index = --back_;
    }
    Written written;
    try {
      produce(index, decoder, packed, spanStart, written);
    } catch (const std::bad_alloc&) {
      written = {};
      written.outcome.code = ERAR_NO_MEMORY;
    }
    bool wake = false;
    {
      std::lock_guard lock(mutex_);
      written_[index] = std::move(written);
      finished_[index] = true;
      wake = callerWaiting_;
    }
    if (wake) done_.notify_one();
  }
  // Nothing of a member's failure is kept here: its turn produces it again.
  clearNotes();
  (void)takeNotices();
  {
    std::lock_guard lock(mutex_);
    ended_ = true;
  }
  done_.notify_all();
}

void WrittenAheadBatch::abandon() {
  {
    std::lock_guard lock(mutex_);
    ended_ = true;
  }
  done_.notify_all();
}

bool WrittenAheadBatch::take(size_t index, Written& written) {
  std::unique_lock lock(mutex_);
  if (index < back_ || cancelled_) {
    front_ = std::max(front_, index + 1);  // the worker no longer takes it, nor any before it
    return false;
  }
  callerWaiting_ = true;
  done_.wait(lock, [&] { return finished_[index] || ended_; });
  callerWaiting_ = false;
  if (!finished_[index]) return false;
  written = std::move(written_[index]);
  return true;
}

void WrittenAheadBatch::cancel() {
  std::lock_guard lock(mutex_);
  cancelled_ = true;
}

}  // namespace vellumox::engine
