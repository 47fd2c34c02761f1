// Decoding on worker threads: jobs for the current entry and for the entries
// after it whose headers can be read ahead without the caller.
#include <algorithm>

#include "failure/failure.hpp"
#include "session/session.hpp"

namespace vellumox::engine {

namespace {

// What the entries decoded ahead may hold in unpacked bytes each, beyond the
// current one: enough for a worker to get well ahead of the writing. Together
// they hold at most this much per worker, and the headers read ahead are at
// most kAheadEntries per worker.
constexpr size_t kAheadBytes = size_t{8} << 20;
constexpr size_t kAheadEntries = 32;
constexpr size_t kMinBlock = size_t{4} << 10;
constexpr size_t kSmallEntry = size_t{32} << 10;
// Below this an entry costs less to produce on the calling thread than to hand
// to a worker and back (two wake-ups, a few tens of microseconds).
constexpr uint64_t kJobMinimum = uint64_t{64} << 10;
// A solid stream's entries go to a worker only where it can run through
// several of them while the calling thread writes: handed over one at a time
// (archives with a service record after every file stop read-ahead at each),
// every entry waits for its decoding and then for its writing, and the
// hand-over, the copy into blocks and the worker's cold caches are all cost.
// Alone, an entry is worth it from this size on; read ahead, once this many
// bytes or kStreamBatch entries are queued together.
constexpr uint64_t kStreamJobMinimum = uint64_t{4} << 20;
constexpr size_t kStreamBatch = 4;
// The largest entry the calling thread decodes for a busy worker: the worker's
// own entry fills its queue meanwhile, and a longer one would keep the calling
// thread from writing it.
constexpr uint64_t kHereAheadMaximum = uint64_t{2} << 20;

// Small entries get blocks of their own size from the heap; the rest take
// full-size blocks, which are kept from job to job (fresh memory of that size
// comes straight from the system, a page fault per page).
size_t blockSizeFor(const Entry& e) {
  if (!e.unpSizeKnown || e.unpSize > kSmallEntry) return EntryJob::kBlockSize;
  const size_t size = static_cast<size_t>(e.unpSize);
  return std::max(kMinBlock, (size + kMinBlock - 1) / kMinBlock * kMinBlock);
}

// The output an entry decoded ahead may hold.
uint64_t aheadBytes(const Entry& e) {
  if (!e.unpSizeKnown) return kAheadBytes;
  // In whole blocks: a 40 KiB entry holds a 256 KiB block.
  const uint64_t block = blockSizeFor(e);
  const uint64_t blocks = std::max<uint64_t>(1, (e.unpSize + block - 1) / block);
  return std::min<uint64_t>(blocks * block, kAheadBytes);
}

}  // namespace

bool Session::worthAJob(const Entry& e) const {
  const bool streamed = !e.isStored() && (info_.solid || e.solid);
  return !e.unpSizeKnown || e.unpSize >= (streamed ? kStreamJobMinimum : kJobMinimum);
}

std::shared_ptr<EntryJob> Session::startJob(const Block& block, std::unique_ptr<crypto::BlockDecryptor> decryptor,
                                            std::vector<WorkerPool::Submission>* batch) {
  const Entry& e = block.entry;
  EntryRecipe recipe = recipeFor(e);
  // Entries that continue a solid stream take the session's one decoder, in order.
  const bool serial = !e.isStored() && (info_.solid || e.solid);
  Decompressor* shared = nullptr;
  if (serial) {
    int code = ERAR_SUCCESS;
    shared = decompressorFor(code);
    streamOnWorkers_ = true;
  }
  if (!blocks_) blocks_ = std::make_shared<BlockPool>(EntryJob::kBlockSize);
  EntryJob::Input input;
  if (!e.splitAfter) {
    input.file = volumes_.sharedFile();
    input.offset = block.dataOffset;
    input.size = e.packSize;
    input.volume = volumes_.volumeIndex() + 1;
    input.volumeName = volumes_.currentName();
    input.buffers = blocks_;
  }
  const size_t blockSize = blockSizeFor(e);
  auto job = std::make_shared<EntryJob>(recipe, info_.format, std::move(input), std::move(decryptor), shared, blockSize,
                                        std::max<size_t>(2, kAheadBytes / blockSize), blocks_);
  if (batch) {
    batch->push_back({job, serial});
  } else {
    if (!pool_) pool_ = std::make_unique<WorkerPool>(workers_, memoryLimit_);
    pool_->submit({{job, serial}});
  }
  return job;
}

// The next header of the current volume, if it can be read now without the
// caller: a plain file header; anything else is left for the walk.
bool Session::readAhead(Block& block) {
  if (lookahead_ || info_.encryptedHeaders) return false;
  BufferedFile& file = volumes_.file();
  if (nextOffset_ >= file.size()) return false;
  QuietNotes quiet;
  file.seek(nextOffset_);
  if (reader_->next(file, block) != ERAR_SUCCESS) return false;
  if (block.type != BlockType::File || block.dataTruncated) return false;
  nextOffset_ = block.nextOffset;
  return true;
}

void Session::decodeAhead() {
  if (workers_ == 0) return;
  uint64_t bytes = 0;
  bool hereOnDecoder = false;  // an entry left to the calling thread takes the session's decoder
  bool streaming = currentJob_ && currentJob_->sharesDecoder();  // the worker is on the stream already
  for (const Ahead& a : ahead_) {
    streaming |= a.job && a.job->sharesDecoder();
    if (a.job || a.batch)
      bytes += aheadBytes(a.block.entry);
    else if (!a.passedOver)
      return;  // an entry not started yet: the ones after it wait for it
    else if (a.here && !a.block.entry.isStored())
      hereOnDecoder = true;
  }
  // Topped up only once half is taken: entries handed over one at a time
  // would wake a sleeping worker for every one.
  const size_t maxEntries = kAheadEntries * workers_;
  const uint64_t maxBytes = kAheadBytes * workers_;
  if (ahead_.size() > maxEntries / 2 || bytes > maxBytes / 2) return;
  std::vector<WorkerPool::Submission> batch;
  // The stream's entries queued in this batch: dropped again when too few to
  // be worth a worker, and then produced when their turn comes.
  std::vector<Ahead*> streamEntries;
  uint64_t streamBytes = 0;
  struct Submit {
    Session& session;
    std::vector<WorkerPool::Submission>& batch;
    std::vector<Ahead*>& streamEntries;
    bool keepStream;
    ~Submit() {
      if (!keepStream) {
        for (Ahead* a : streamEntries) {
          std::erase_if(batch, [a](const WorkerPool::Submission& s) { return s.task == a->job; });
          a->job.reset();
        }
      }
      if (batch.empty()) return;
      if (!session.pool_) session.pool_ = std::make_unique<WorkerPool>(session.workers_, session.memoryLimit_);
      session.pool_->submit(std::move(batch));
    }
  } submit{*this, batch, streamEntries, streaming};
  // Small entries in a run of files: members of batches written ahead.
  std::shared_ptr<WrittenAheadBatch> open;
  auto joinBatch = [&](Ahead& a) {
    const Entry& e = a.block.entry;
    const WrittenAheadBatch::Member member{recipeFor(e), e.meta, a.block.dataOffset, e.packSize};
    for (int attempt = 0; attempt < 2; ++attempt) {
      if (!open) {
        open = std::make_shared<WrittenAheadBatch>(info_.format, volumes_.sharedFile(), writeAheadDir_);
        batch.push_back({open, false});
      }
      if (open->add(member)) {
        a.passedOver = true;
        a.batch = open;
        a.member = open->size() - 1;
        return true;
      }
      open.reset();  // too wide a read with the members before: a batch of its own
    }
    return false;
  };
  while (ahead_.size() < maxEntries && bytes < maxBytes) {
    if (!ahead_.empty() && ahead_.back().block.entry.splitAfter) return;  // its rest is in the next volume
    Block block;
    if (!readAhead(block)) return;
    const Entry& e = block.entry;
    // Plain files whose data lies whole in this volume; folders and RAR 5
    // links have no data and are passed over.
    const bool noData = e.isDirectory() || (info_.format == ArchiveFormat::Rar5 && e.meta.kind != EntryKind::File);
    const bool plain = e.meta.kind == EntryKind::File && !e.encrypted && !e.splitBefore && !e.splitAfter &&
                       (e.isStored() || e.dictionarySize <= memoryLimit_.maxBytes);
    const bool streamed = !e.isStored() && (info_.solid || e.solid);
    // A solid stream has one window; independent entries a window each,
    // so only those with small windows go ahead of the current one.
    const bool small = info_.solid || EntryJob::windowFor(recipeFor(e)) <= EntryJob::kKeptWindow;
    Ahead& a = ahead_.emplace_back();
    a.block = std::move(block);
    if (noData) {
      a.passedOver = true;
    } else if (plain && !streamed && !worthAJob(e) && writeAheadDir_ && joinBatch(a)) {
      bytes += aheadBytes(a.block.entry);
    } else if (plain && !streamed && !worthAJob(e)) {
      // Small independent entries are left to the calling thread (a job
      // costs about what they do), which produces them while the worker
      // goes on with the entries after them.
      a.passedOver = true;
      a.here = true;
      hereOnDecoder |= !e.isStored();
    } else if (plain && small && !(streamed && hereOnDecoder)) {
      // A stream's entries of every size, so that its decoding runs on
      // without the calling thread (when enough of them are queued together);
      // they wait while the session's decoder has an entry of the calling
      // thread's to do first. A batch holds consecutive entries only: the
      // worker runs it before this job, which the calling thread would
      // otherwise wait for while the worker goes through members after it.
      open.reset();
      a.job = startJob(a.block, nullptr, &batch);
      bytes += aheadBytes(a.block.entry);
      if (streamed) {
        streamEntries.push_back(&a);
        const Entry& queued = a.block.entry;
        streamBytes += queued.unpSizeKnown ? queued.unpSize : kStreamJobMinimum;
        submit.keepStream |= streamEntries.size() >= kStreamBatch || streamBytes >= kStreamJobMinimum;
      }
    } else {
      return;  // it starts when its turn comes; the entries after it wait for it
    }
  }
}

bool Session::decodeAheadHere() {
  // Independent entries only, in a run that never gave a stream's entries to
  // a worker (the current one included): the calling thread lends them the
  // session's decoder, which a stream's entries share (one passed over may
  // still be decoding).
  if (!pool_ || info_.solid || streamOnWorkers_) return false;
  for (Ahead& a : ahead_) {
    const Entry& e = a.block.entry;
    if (!a.job || !e.unpSizeKnown || e.unpSize > kHereAheadMaximum || !a.job->runsAlone(e.unpSize)) continue;
    if (!pool_->claim(a.job.get())) continue;  // a worker has it
    int code = ERAR_SUCCESS;
    Decompressor* lent = e.isStored() ? nullptr : decompressorFor(code);
    // The job notes its failures as on a worker; the caller's own stay.
    NotesSetAside aside;
    WorkerState here(memoryLimit_, info_.format, lent);
    a.job->runHere(here);
    return true;
  }
  return false;
}

void Session::noteWriteAheadMissed() {
  if (++writeAheadMisses_ >= kWriteAheadMissesAllowed) writeAheadDir_.reset();
}

void Session::stopWorkers() {
  if (tree_) tree_->stopMakingFilesAhead();
  if (currentJob_) currentJob_->cancel();
  for (Ahead& a : ahead_) {
    if (a.job) a.job->cancel();
    if (a.batch) a.batch->cancel();
  }
  if (currentBatch_) currentBatch_->cancel();
  if (aheadBatch_) aheadBatch_->cancel();
  pool_.reset();  // joins: running jobs end at their next block
  currentJob_.reset();
  aheadJob_.reset();
  currentBatch_.reset();
  aheadBatch_.reset();
  writeAheadDir_.reset();
  for (Ahead& a : ahead_) {
    a.job.reset();
    a.batch.reset();
  }
}

}  // namespace vellumox::engine
