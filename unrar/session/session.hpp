// One open archive handle: the open mode, the walk over headers and volumes,
// and what RARReadHeaderEx and RARProcessFile do at each step.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "session/caller.hpp"
#include "codec/decompressor.hpp"
#include "failure/failure.hpp"
#include "format/block.hpp"
#include "format/entry.hpp"
#include "output/output_tree.hpp"
#include "pipeline/entry_job.hpp"
#include "pipeline/entry_producer.hpp"
#include "pipeline/worker_pool.hpp"
#include "pipeline/written_ahead_batch.hpp"
#include "vellumox/rar_interface.h"
#include "volume/volume_set.hpp"

namespace vellumox::engine {

namespace crypto {
class KeyCache;
class BlockDecryptor;
struct Rar5Keys;
}  // namespace crypto

struct ArchiveComment {
  bool present = false;
  unsigned state = RAR_CMT_NONE;  // RAR_CMT_READ or an error code when it cannot be read
  std::string text;
};

class Session {
 public:
  // Opens the archive; nullptr with `result` set to a code on failure.
  static std::unique_ptr<Session> open(const std::string& path, unsigned mode, int& result);
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  unsigned archiveFlags() const;
  const ArchiveComment& comment() const { return comment_; }
  Caller& caller() { return caller_; }

  [[nodiscard]] int readHeader(RARHeaderDataEx& header);
  [[nodiscard]] int processFile(int operation, const char* destPath, const char* destName);
  [[nodiscard]] int close();

  // Details extension. Records the outcome of a call on this handle: the
  // failure noted during it (or one made from the code), and its notices.
  // `forEntry`: the call concerned the entry read last.
  [[nodiscard]] int settle(int code, bool forEntry);
  const std::optional<Failure>& lastFailure() const { return lastFailure_; }
  const std::vector<Failure>& notices() const { return notices_; }
  // The facts about the header read last; false before the first one.
  bool entryDetails(RAREntryDetails& details) const;

 private:
  Session(unsigned mode);
  [[nodiscard]] int start(const std::string& path);

  // Header walk.
  [[nodiscard]] int nextBlock(Block& block);
  [[nodiscard]] int requestPassword(std::string& password);
  [[nodiscard]] int handleEncryptionHeader(const Block& block);
  [[nodiscard]] int enableRar4HeaderDecryption();
  [[nodiscard]] int switchVolume();
  [[nodiscard]] int readNextPart(const std::string& name, Entry& part);
  // Salvage after a damaged header: the walk goes on from the next header
  // that holds, so that only the damaged entry is lost.
  bool canResynchronise() const;
  void resynchronise();
  Failure failedAs(int code) const;
  // The archive or a volume ends early: listing warns with a notice, extraction
  // fails once the walk reaches the end (an entry cut short fails by itself).
  void noteTruncation();
  void nameVolume(Failure& truncation) const;
  void readComment(const Block& block);

  // Entry processing (entry_processing.cpp).
  struct EntryKeys;
  [[nodiscard]] int skipEntry();
  [[nodiscard]] int skipData();
  [[nodiscard]] int extractEntry(int operation, const char* destPath, const char* destName);
  [[nodiscard]] int prepareKeys(EntryKeys& keys);
  // The decryptor for one part of a RAR 5 entry; `keys` are the previous part's,
  // replaced by this part's when its salt differs.
  std::unique_ptr<crypto::BlockDecryptor> partDecryptor(const Entry& part, const crypto::Rar5Keys*& keys);
  // Reads, decrypts, unpacks and verifies the current entry into `out`; with
  // no `out` the entry is only decoded (a solid stream goes on from it).
  [[nodiscard]] int runEntry(ByteSink* out, EntryKeys& keys, bool reportProgress);
  [[nodiscard]] int runHere(ByteSink* out, EntryKeys& keys, bool reportProgress);
  [[nodiscard]] int runOnWorkers(ByteSink* out, EntryKeys& keys, bool reportProgress);
  void noteSolidOutcome(const Entry& e, int code);
  [[nodiscard]] int verifyEntry(const EntryOutcome& outcome, const Entry& lastPart, const EntryKeys& keys,
                                const crypto::Rar5Keys* partKeys);
  EntryRecipe recipeFor(const Entry& e) const;
  Decompressor* decompressorFor(int& code);
  OutputTree& treeFor(const std::string& root);

  // The pipeline (pipeline.cpp): with worker threads, every entry's data is
  // produced by a job on a worker while the calling thread writes it, and
  // entries after the current one start decoding as soon as their headers
  // can be read without the caller (same volume, no password, no callback).
  struct Ahead {
    Block block;
    std::shared_ptr<EntryJob> job;             // null: processed when its turn comes
    bool passedOver = false;                   // no job, and none needed for the entries after it to go ahead
    bool here = false;                         // passed over: produced on the calling thread
    std::shared_ptr<WrittenAheadBatch> batch;  // passed over: a member of this batch
    size_t member = 0;
  };
  // A job for `block`'s entry; `decryptor` for encrypted ones; fed by the
  // calling thread when its data continues in later volumes. It is added to
  // `batch`, handed to the workers by the caller; without one, at once.
  std::shared_ptr<EntryJob> startJob(const Block& block, std::unique_ptr<crypto::BlockDecryptor> decryptor,
                                     std::vector<WorkerPool::Submission>* batch = nullptr);
  // Small entries are produced on the calling thread: a job costs more than they do.
  bool worthAJob(const Entry& e) const;
  void decodeAhead();
  bool readAhead(Block& block);
  // While the current entry's job has no block ready, the calling thread
  // decodes a later entry that no worker has started; false when there is
  // none it may take.
  bool decodeAheadHere();
  // Cancels every job and ends the worker threads (an abort: nothing may go on).
  void stopWorkers();

  void fillRecord(RARHeaderDataEx& header, const Entry& entry);

  unsigned mode_;
  Caller caller_;
  VolumeSet volumes_;
  std::unique_ptr<BlockReader> reader_;
  ArchiveInfo info_;
  ArchiveComment comment_;
  MemoryLimit memoryLimit_;
  // The volume's name as the record's wide field holds it, converted once per volume.
  std::string recordArcName_;
  std::u16string recordArcNameWide_;

  uint64_t nextOffset_ = 0;         // next block to read in the current volume
  std::optional<Block> lookahead_;  // read during open, handed out first
  bool sawEndBlock_ = false;        // the current volume has an end block
  // What the next volume must continue: the current volume's last entry when
  // split, and the current volume's 0-based number where the set records it.
  std::optional<VolumeExpectation::Continued> continuing_;
  bool everyEntrySeen_ = true;  // false after a resynchronisation skipped some of this volume
  std::optional<uint64_t> volumeNumber_;
  void noteEntrySeen(const Block& block);
  // The entry begins in a volume before the one opened: the reason names the first volume.
  Failure notFirstVolume() const;
  bool notFirstNoticed_ = false;
  bool ended_ = false;
  // A failure the walk cannot get past: every later call gets it again, with its reason.
  int stickyError_ = ERAR_SUCCESS;
  std::optional<Failure> stickyFailure_;
  void makeSticky(int code);
  [[nodiscard]] int sticky() const;

  Block current_;               // the entry last returned by readHeader
  bool entryPending_ = false;   // returned but not yet processed
  bool headerRead_ = false;     // current_ holds a header
  unsigned currentVolume_ = 0;  // 1-based volume of current_'s header

  std::optional<Failure> failedRead_;    // the last header read failed so
  std::optional<Failure> deferredRead_;  // found while opening, reported by the first header read
  bool resyncPending_ = false;
  bool stickyReadReported_ = false;
  std::optional<Failure> truncation_;
  bool truncationReported_ = false;  // a call has failed for it already
  std::optional<Failure> lastFailure_;
  std::vector<Failure> notices_;

  std::unique_ptr<Decompressor> rar5Decoder_;
  bool solidDamaged_ = false;  // a solid entry failed to unpack since the last non-solid one
  std::unique_ptr<Decompressor> rar4Decoder_;

  unsigned workers_ = 0;  // decoding threads beside the calling one; 0: none
  std::unique_ptr<WorkerPool> pool_;
  bool streamOnWorkers_ = false;          // a job of a solid stream was started, with the session's decoder
  std::shared_ptr<BlockPool> blocks_;     // output blocks kept from job to job
  std::deque<Ahead> ahead_;               // headers read ahead, handed out by the walk in order
  std::shared_ptr<EntryJob> aheadJob_;    // the job of the header nextBlock() handed out last
  std::shared_ptr<EntryJob> currentJob_;  // the job of current_, when it has one
  // Small entries in a run of files go to the workers in batches that also
  // write them ahead, into unnamed files in this folder (the destination of
  // the files before; null: no batches). Members whose files the caller did
  // not take (skipped, tested, sent elsewhere) are counted; after a few the
  // run makes no more batches.
  static constexpr unsigned kWriteAheadMissesAllowed = 4;
  output::SharedDir writeAheadDir_;
  unsigned writeAheadMisses_ = 0;
  std::shared_ptr<WrittenAheadBatch> aheadBatch_;  // of the header nextBlock() handed out last
  size_t aheadMember_ = 0;
  std::shared_ptr<WrittenAheadBatch> currentBatch_;  // of current_, when it is a member
  size_t currentMember_ = 0;
  void noteWriteAheadMissed();
  // Extracts the current entry from what a batch wrote ahead for it: progress,
  // checks and the name. False when there is nothing to take (the entry is
  // then produced as usual); otherwise `rc` is the entry's code.
  bool takeWrittenAhead(OutputTree& tree, const std::string& storedName, int& rc);

  std::unique_ptr<crypto::KeyCache> keys_;
  LargeMemory copyBuffer_;  // stored data on its way, on one thread
  std::string treeRoot_;
  std::unique_ptr<OutputTree> tree_;
  bool finishFailed_ = false;
};

}  // namespace vellumox::engine
