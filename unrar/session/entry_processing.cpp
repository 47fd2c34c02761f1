// What RARProcessFile does with the current entry: skip, test or extract it,
// reading its data through the volumes, decrypting, unpacking and verifying.
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <optional>

#include "session/session.hpp"
#include "check/blake2sp.hpp"
#include "check/crc32.hpp"
#include "crypto/cipher.hpp"
#include "failure/failure.hpp"
#include "format/unpack_job.hpp"
#include "crypto/secrets.hpp"
#include "pipeline/entry_producer.hpp"
#include "volume/packed_source.hpp"

namespace vellumox::engine {

namespace {

constexpr size_t kCopyBufferSize = size_t{1} << 20;
// A link target held in data (RAR 4 Unix symlinks) is never longer than this.
constexpr uint64_t kMaxLinkTarget = 64 * 1024;

// The calling thread's end of an entry: the bytes go to the destination
// (a file, a link target, nowhere) and the caller hears of them as progress.
class DeliverySink final : public ProducerSink {
 public:
  DeliverySink(ByteSink* out, Caller* progress, LargeMemory& buffer)
      : out_(out), progress_(progress), buffer_(buffer) {}

  uint8_t* reserve(size_t& capacity) override {
    if (stopCode_ != ERAR_SUCCESS) return nullptr;
    if (!buffer_) buffer_ = LargeMemory(kCopyBufferSize);
    if (!buffer_) {
      stopCode_ = fail(ERAR_NO_MEMORY, RAR_REASON_NO_MEMORY, "out of memory");
      return nullptr;
    }
    capacity = std::min(capacity, buffer_.size());
    return buffer_.data();
  }

  bool commit(const uint8_t* data, size_t n) override {
    if (stopCode_ != ERAR_SUCCESS) return false;
    if (out_ && !out_->write(data, n)) {
      stopCode_ = out_->failure() != ERAR_SUCCESS ? out_->failure() : ERAR_EWRITE;
      return false;
    }
    if (progress_ && !progress_->progress(data, n)) {
      stopCode_ = fail(ERAR_UNKNOWN, RAR_REASON_STOPPED, "stopped by the caller");
      stoppedByCaller_ = true;
      return false;
    }
    return true;
  }

  int stopCode() const override { return stopCode_; }
  bool stoppedByCaller() const { return stoppedByCaller_; }

 private:
  ByteSink* out_;
  Caller* progress_;
  LargeMemory& buffer_;
  int stopCode_ = ERAR_SUCCESS;
  bool stoppedByCaller_ = false;
};

class FileSink final : public ByteSink {
 public:
  explicit FileSink(OutputFile& file) : file_(file) {}
  bool write(const uint8_t* data, size_t n) override {
    code_ = file_.write(data, n);
    return code_ == ERAR_SUCCESS;
  }
  int failure() const override { return code_; }

 private:
  OutputFile& file_;
  int code_ = ERAR_SUCCESS;
};

class DiscardSink final : public ByteSink {
 public:
  bool write(const uint8_t*, size_t) override { return true; }
};

[[nodiscard]] int noteChecksumMismatch(const Entry& e, bool passwordChecked) {
  if (e.encrypted && !passwordChecked)
    return fail(ERAR_BAD_DATA, RAR_REASON_WRONG_PASSWORD, "checksum mismatch: wrong password, or damaged data");
  return fail(ERAR_BAD_DATA, RAR_REASON_CHECKSUM, "checksum mismatch: the data is damaged");
}

std::string inTheWayText(int systemError) {
  switch (systemError) {
    case EISDIR: return "a folder of that name is in the way";
    case ENOTDIR: return "a file is in the way of its folder";
    case ELOOP: return "a link is in the way of its folder";
    case EEXIST: return "a special file of that name is in the way";
    default: return "something else is in the way";
  }
}

// What the output tree refused or failed on, as the reason a caller shows.
// Refusals by policy are notices and cost the run nothing; anything else
// fails the entry with the system's own text.
[[nodiscard]] int noteOutputProblem(int code, const OutputProblem& problem) {
  using Kind = OutputProblem::Kind;
  const char* const what = code == ERAR_ECREATE  ? "cannot be created"
                           : code == ERAR_ECLOSE ? "cannot be completed"
                                                 : "cannot be written";
  switch (problem.kind) {
    case Kind::None: return code;
    case Kind::UnsafeName:
      notice(RAR_REASON_UNSAFE_NAME, "not extracted: nothing of its name is left below the destination");
      return ERAR_SUCCESS;
    case Kind::LinkOutside:
      notice(RAR_REASON_LINK_OUTSIDE, "not created: the link leads outside the destination", problem.detail);
      return code;
    case Kind::InTheWay:
      return fail(code, RAR_REASON_IN_THE_WAY, inTheWayText(problem.systemError), problem.systemError);
    case Kind::NameTooLong:
      return fail(code, RAR_REASON_NAME_TOO_LONG, std::string(what) + ": the name is longer than the system allows",
                  problem.systemError);
    case Kind::System:
      if (problem.systemError == 0) return code;
      return fail(code, writeFailureKind(problem.systemError),
                  std::string(what) + ": " + systemText(problem.systemError), problem.systemError);
  }
  return code;
}

}  // namespace

struct Session::EntryKeys {
  std::unique_ptr<crypto::BlockDecryptor> decryptor;
  const crypto::Rar5Keys* rar5 = nullptr;  // owned by the key cache
};

Decompressor* Session::decompressorFor(int& code) {
  std::unique_ptr<Decompressor>& slot = info_.format == ArchiveFormat::Rar5 ? rar5Decoder_ : rar4Decoder_;
  if (!slot)
    slot =
        info_.format == ArchiveFormat::Rar5 ? makeRar5Decompressor(memoryLimit_) : makeRar4Decompressor(memoryLimit_);
  code = slot ? ERAR_SUCCESS : fail(ERAR_UNKNOWN_FORMAT, RAR_REASON_UNSUPPORTED, "no decoder for this format");
  return slot.get();
}

OutputTree& Session::treeFor(const std::string& root) {
  if (!tree_ || treeRoot_ != root) {
    // Folder times of the previous destination; a failure shows when the handle closes.
    if (tree_ && tree_->finish() != ERAR_SUCCESS) finishFailed_ = true;
    tree_ = std::make_unique<OutputTree>(root);
    tree_->allowFilesMadeAhead(workers_ > 0);
    treeRoot_ = root;
  }
  return *tree_;
}

// Moves past the current entry's data, through later volumes for split entries. Where
// an entry has failed already its own code is the one reported: callers drop
// this one with (void), and a failure here that ends the walk sticks anyway.
int Session::skipData() {
  if (mode_ == RAR_OM_LIST_INCSPLIT) return ERAR_SUCCESS;  // every part is its own header
  const Entry& e = current_.entry;
  if (!e.splitAfter) return ERAR_SUCCESS;
  const std::string name = e.name;
  PackedSource packed(volumes_, e, current_.dataOffset, [this, name](Entry& part) { return readNextPart(name, part); });
  const int rc = packed.skipRest();
  if (rc != ERAR_SUCCESS) makeSticky(rc);
  return rc;
}

int Session::skipEntry() {
  const Entry& e = current_.entry;
  // In a solid archive later entries build on this one's unpacked data.
  const bool mustDecode =
      mode_ == RAR_OM_EXTRACT && info_.solid && !e.isStored() && e.meta.kind == EntryKind::File && !e.isDirectory();
  if (!mustDecode) return skipData();
  EntryKeys keys;
  int rc = prepareKeys(keys);
  if (rc != ERAR_SUCCESS) {
    (void)skipData();
    return rc;
  }
  return runEntry(nullptr, keys, false);
}

int Session::prepareKeys(EntryKeys& keys) {
  const Entry& e = current_.entry;
  if (!e.encrypted) return ERAR_SUCCESS;
  Secret password;
  Secret rejected;
  int rc = ERAR_SUCCESS;
  if (!keys_) keys_ = std::make_unique<crypto::KeyCache>();
  // A stored check value shows a wrong password at once: ask again, as long as
  // the answer changes (entries may have passwords of their own).
  for (;;) {
    if (const int answer = requestPassword(password.text()); answer != ERAR_SUCCESS) return answer;
    if (info_.format != ArchiveFormat::Rar5) break;
    crypto::Rar5KdfParams params;
    params.salt = e.crypt.salt;
    params.log2Iterations = e.crypt.log2Iterations;
    keys.rar5 = e.crypt.version == 0 ? keys_->rar5(password.text(), params) : nullptr;
    if (!keys.rar5) {
      rc = fail(ERAR_UNKNOWN_FORMAT, RAR_REASON_UNSUPPORTED,
                e.crypt.version == 0 ? "the key derivation asks for more rounds than allowed"
                                     : "unknown encryption method (version " + std::to_string(e.crypt.version) + ")");
    } else if (e.crypt.hasCheck && crypto::rar5CheckValueIntact(e.crypt.check.data()) &&
               !crypto::rar5PasswordMatches(*keys.rar5, e.crypt.check.data())) {
      caller_.forgetPassword();
      rc = ERAR_BAD_DATA;
      if (password.text() == rejected.text()) rc = fail(rc, RAR_REASON_WRONG_PASSWORD, "wrong password");
      if (password.text() != rejected.text()) {
        rejected.text() = password.text();
        password.wipe();
        rc = ERAR_SUCCESS;
        continue;
      }
    } else {
      keys.decryptor = crypto::aes256Cbc(*keys.rar5, e.crypt.iv.data());
    }
    break;
  }
  // RAR 4 ciphers by the version that wrote the entry; no check value, so a
  // wrong password shows only as a checksum mismatch.
  if (info_.format == ArchiveFormat::Rar4) {
    if (e.unpVer >= 29)
      keys.decryptor =
          crypto::aes128Cbc(keys_->rar3(password.text(), e.crypt.hasSalt ? e.crypt.salt8.data() : nullptr));
    else if (e.unpVer >= 20)
      keys.decryptor = crypto::rar20Cipher(password.text());
    else
      keys.decryptor = crypto::rar15Cipher(password.text());
  }
  if (rc == ERAR_SUCCESS && !keys.decryptor)
    rc = fail(ERAR_UNKNOWN_FORMAT, RAR_REASON_UNSUPPORTED, "this entry's cipher is not available");
  return rc;
}

std::unique_ptr<crypto::BlockDecryptor> Session::partDecryptor(const Entry& part, const crypto::Rar5Keys*& keys) {
  if (!part.encrypted || part.crypt.version != 0 || !keys) return nullptr;
  const EntryCrypt& first = current_.entry.crypt;
  // A part with a salt of its own needs its own key; the password is the one given.
  if (part.crypt.salt != first.salt || part.crypt.log2Iterations != first.log2Iterations) {
    Secret password;
    if (requestPassword(password.text()) != ERAR_SUCCESS) return nullptr;
    crypto::Rar5KdfParams params;
    params.salt = part.crypt.salt;
    params.log2Iterations = part.crypt.log2Iterations;
    keys = keys_->rar5(password.text(), params);
    if (!keys) return nullptr;
    if (part.crypt.hasCheck && crypto::rar5CheckValueIntact(part.crypt.check.data()) &&
        !crypto::rar5PasswordMatches(*keys, part.crypt.check.data())) {
      (void)fail(ERAR_BAD_DATA, RAR_REASON_WRONG_PASSWORD, "wrong password for a later part of the entry");
      keys = nullptr;
      return nullptr;
    }
  }
  return crypto::aes256Cbc(*keys, part.crypt.iv.data());
}

EntryRecipe Session::recipeFor(const Entry& e) const {
  EntryRecipe recipe;
  recipe.stored = e.isStored();
  recipe.unpack = unpackJobFor(e);
  // RAR 5 entries carry one of the two; a split entry's is in its last part, not known yet.
  recipe.wantCrc32 = e.crc32.has_value() || e.splitAfter;
  recipe.wantBlake2 = info_.format == ArchiveFormat::Rar5 && (e.blake2.has_value() || e.splitAfter);
  recipe.memoryLimit = memoryLimit_.maxBytes;
  return recipe;
}

// Once a solid stream is damaged, only a checksum tells a good entry after it.
void Session::noteSolidOutcome(const Entry& e, int code) {
  if (e.isStored() || e.dictionarySize > memoryLimit_.maxBytes) return;  // nothing was decoded
  if (!e.solid) solidDamaged_ = false;
  if (code != ERAR_SUCCESS) solidDamaged_ = true;
}

int Session::runEntry(ByteSink* out, EntryKeys& keys, bool reportProgress) {
  // A RAR 5 entry encrypted over volumes may need the caller for each part's key.
  const bool partwise = keys.rar5 && current_.entry.splitAfter;
  const bool onWorkers = workers_ > 0 && !partwise && (currentJob_ || worthAJob(current_.entry));
  return onWorkers ? runOnWorkers(out, keys, reportProgress) : runHere(out, keys, reportProgress);
}

// Everything on the calling thread.
int Session::runHere(ByteSink* out, EntryKeys& keys, bool reportProgress) {
  const Entry& e = current_.entry;
  const std::string name = e.name;
  PackedSource packed(volumes_, e, current_.dataOffset, [this, name](Entry& part) { return readNextPart(name, part); });
  std::unique_ptr<crypto::DecryptingSource> decrypting;
  std::unique_ptr<PartwiseDecryption> partwise;
  // RAR 5 encrypts each volume's part on its own; the last part's key keys the checksums.
  const crypto::Rar5Keys* partKeys = keys.rar5;
  ByteSource* source = &packed;
  if (keys.rar5) {
    partwise = std::make_unique<PartwiseDecryption>(
        packed, [this, &partKeys](const Entry& part) { return partDecryptor(part, partKeys); });
    source = partwise.get();
  } else if (keys.decryptor) {
    decrypting = std::make_unique<crypto::DecryptingSource>(packed, std::move(keys.decryptor));
    source = decrypting.get();
  }
  DeliverySink sink(out, reportProgress ? &caller_ : nullptr, copyBuffer_);

  // The entries after this one start on the workers while this one is
  // produced here; once it is done with the session's decoder if it takes it
  // (the entries of a solid stream share that one).
  const bool onDecoder = !e.isStored();
  if (!onDecoder) decodeAhead();
  int rc = ERAR_SUCCESS;
  Decompressor* decoder = nullptr;
  if (!e.isStored() && e.dictionarySize <= memoryLimit_.maxBytes) decoder = decompressorFor(rc);
  EntryOutcome outcome;
  if (rc == ERAR_SUCCESS) {
    outcome = produceEntry(recipeFor(e), packed, *source, decoder, sink);
    rc = outcome.code;
  }
  noteSolidOutcome(e, rc);
  if (onDecoder && !sink.stoppedByCaller()) decodeAhead();

  if (rc == ERAR_BAD_DATA && partwise && partwise->failed() && !failureNoted())
    (void)fail(rc, RAR_REASON_BAD_DATA, "a part of the encrypted entry cannot be decrypted");
  // Whatever the decoder left unread, and the later parts of a split entry.
  const int skipped = packed.skipRest();
  if (skipped != ERAR_SUCCESS && skipped != ERAR_BAD_DATA) makeSticky(skipped);
  if (rc == ERAR_SUCCESS && skipped != ERAR_SUCCESS) rc = skipped;
  const bool stopped = sink.stoppedByCaller();
  if (stopped) stopWorkers();  // the caller stopped: no thread goes on with the entries ahead
  if (stopped && rc == ERAR_SUCCESS) rc = ERAR_UNKNOWN;
  if (rc != ERAR_SUCCESS) return rc;
  return verifyEntry(outcome, packed.lastPart(), keys, partKeys);
}

// A job on a worker produces the bytes; this thread writes them, reports
// progress and, for data that crosses volumes, reads the packed data for it.
int Session::runOnWorkers(ByteSink* out, EntryKeys& keys, bool reportProgress) {
  const Entry& e = current_.entry;
  std::shared_ptr<EntryJob> job = std::move(currentJob_);
  std::optional<PackedSource> feeder;
  if (!job) {
    if (e.splitAfter) {
      const std::string name = e.name;
      feeder.emplace(volumes_, e, current_.dataOffset, [this, name](Entry& part) { return readNextPart(name, part); });
    }
    job = startJob(current_, std::move(keys.decryptor));
  }
  // The entries after this one start while this one is written.
  decodeAhead();

  DeliverySink sink(out, reportProgress ? &caller_ : nullptr, copyBuffer_);
  if (!out && !reportProgress) job->discardOutput();
  bool feeding = feeder.has_value();
  const std::function<bool()> meanwhile = [this] { return decodeAheadHere(); };
  int rc = ERAR_SUCCESS;
  for (bool running = true; running;) {
    BlockQueue::Filled block{};
    switch (job->wait(block, feeding, meanwhile)) {
      case EntryJob::Event::Block: {
        const bool taken = sink.commit(block.data, block.size);
        job->recycle(block.data);
        if (taken) break;
        rc = sink.stopCode();
        if (sink.stoppedByCaller()) {
          job->cancel();
          stopWorkers();  // the caller stopped: no thread goes on working
        } else if (!e.isStored() && (info_.solid || e.solid)) {
          job->discardOutput();  // later entries of the stream still need this one decoded
        } else {
          job->cancel();
        }
        job->waitFinished();
        running = false;
        break;
      }
      case EntryJob::Event::InputWanted: {
        uint8_t* memory = job->reserveInput();
        if (!memory) {
          job->endInput(fail(ERAR_NO_MEMORY, RAR_REASON_NO_MEMORY, "out of memory"));
          feeding = false;
          break;
        }
        const size_t got = feeder->read(memory, EntryJob::kBlockSize);
        job->feed(memory, got);
        if (got < EntryJob::kBlockSize) {
          job->endInput(feeder->error());
          feeding = false;
        }
        break;
      }
      case EntryJob::Event::Finished: running = false; break;
    }
  }
  if (feeding) job->endInput(ERAR_SUCCESS);

  const EntryOutcome outcome = job->outcome();
  if (rc == ERAR_SUCCESS) {
    rc = outcome.code;
    if (job->failure()) (void)renote(*job->failure());
  }
  noteSolidOutcome(e, rc);
  if (outcome.sourceError != ERAR_SUCCESS && outcome.sourceError != ERAR_BAD_DATA) makeSticky(outcome.sourceError);
  if (feeder) {
    // The later parts of a split entry, when the job stopped early.
    const int skipped = feeder->skipRest();
    if (skipped != ERAR_SUCCESS && skipped != ERAR_BAD_DATA) makeSticky(skipped);
    if (rc == ERAR_SUCCESS && skipped != ERAR_SUCCESS) rc = skipped;
  }
  if (rc != ERAR_SUCCESS) return rc;
  return verifyEntry(outcome, feeder ? feeder->lastPart() : e, keys, keys.rar5);
}

int Session::verifyEntry(const EntryOutcome& outcome, const Entry& last, const EntryKeys& keys,
                         const crypto::Rar5Keys* partKeys) {
  const Entry& e = current_.entry;
  if (e.unpSizeKnown && outcome.written != e.unpSize)
    return fail(ERAR_BAD_DATA, RAR_REASON_BAD_DATA, "the unpacked size differs from the header's");
  if (e.solid && solidDamaged_ && !last.crc32 && !(last.blake2 && info_.format == ArchiveFormat::Rar5))
    return fail(ERAR_BAD_DATA, RAR_REASON_BAD_DATA,
                "cannot be verified: it has no checksum and an entry before it in the solid stream is damaged");
  const bool keyed = e.encrypted && e.crypt.keyedChecksums && partKeys;
  const bool passwordChecked = keys.rar5 && e.crypt.hasCheck;
  if (last.crc32) {
    uint32_t crc = outcome.crc32;
    if (keyed) crc = crypto::rar5KeyedCrc32(*partKeys, crc);
    if (crc != *last.crc32) return noteChecksumMismatch(e, passwordChecked);
  }
  if (last.blake2 && info_.format == ArchiveFormat::Rar5) {
    std::array<uint8_t, 32> digest = outcome.blake2;
    if (keyed) crypto::rar5KeyedBlake2(*partKeys, digest.data());
    if (digest != *last.blake2) return noteChecksumMismatch(e, passwordChecked);
  }
  return ERAR_SUCCESS;
}

bool Session::takeWrittenAhead(OutputTree& tree, const std::string& storedName, int& rc) {
  const std::shared_ptr<WrittenAheadBatch> batch = std::move(currentBatch_);
  if (batch->dir() != tree.filesMadeAheadIn()) {
    noteWriteAheadMissed();  // another destination: the worker's file is not for it
    return false;
  }
  WrittenAheadBatch::Written written;
  if (!batch->take(currentMember_, written)) return false;                          // this thread's to produce
  if (written.outcome.code != ERAR_SUCCESS || !written.file.valid()) return false;  // produced again, failure noted
  const Entry& e = current_.entry;
  noteSolidOutcome(e, ERAR_SUCCESS);
  decodeAhead();
  std::unique_ptr<OutputFile> file;
  bool taken = false;
  rc = tree.createFile(storedName, file, e.meta, std::move(written.file), taken);
  if (rc != ERAR_SUCCESS || !file) {
    rc = noteOutputProblem(rc != ERAR_SUCCESS ? rc : ERAR_ECREATE, tree.problem());
    return true;
  }
  // A folder on another mount cannot take the worker's file: its bytes go into one of its own.
  if (!taken) {
    if (const int code = file->write(written.data.data(), written.data.size()); code != ERAR_SUCCESS) {
      rc = noteOutputProblem(code, file->problem());
      return true;
    }
  }
  if (!caller_.progress(written.data.data(), written.data.size())) {
    stopWorkers();  // the caller stopped: no thread goes on working
    rc = fail(ERAR_UNKNOWN, RAR_REASON_STOPPED, "stopped by the caller");
    return true;
  }
  rc = verifyEntry(written.outcome, e, EntryKeys{}, nullptr);
  if (rc == ERAR_SUCCESS) rc = noteOutputProblem(file->commit(e.meta), file->problem());
  return true;
}

int Session::extractEntry(int operation, const char* destPath, const char* destName) {
  const Entry& e = current_.entry;
  if (mode_ == RAR_OM_LIST_INCSPLIT && (e.splitBefore || e.splitAfter))
    return fail(ERAR_UNKNOWN, RAR_REASON_UNSUPPORTED, "a part of a split entry cannot be extracted on its own");
  // The entry began in a volume before the one opened: its data cannot be whole.
  if (e.splitBefore) {
    const int rc = volumes_.volumeIndex() == 0
                       ? renote(notFirstVolume())
                       : fail(ERAR_BAD_DATA, RAR_REASON_BAD_DATA, "the entry begins in an earlier volume");
    (void)skipData();
    return rc;
  }
  const bool extract = operation == RAR_EXTRACT;
  namespace fs = std::filesystem;
  // An explicit file name is written through a tree rooted at its folder for
  // everything but plain files, so links and folders get the same checks.
  std::string root = destPath && *destPath ? destPath : ".";
  std::string storedName = e.name;
  if (destName && *destName) {
    const fs::path target(destName);
    root = target.has_parent_path() ? target.parent_path().string() : ".";
    storedName = target.filename().string();
  }

  if (e.isDirectory()) {
    const int rc = skipData();
    if (rc != ERAR_SUCCESS || !extract) return rc;
    OutputTree& tree = treeFor(root);
    return noteOutputProblem(tree.makeDirectory(storedName, e.meta), tree.problem());
  }

  EntryKeys keys;
  int rc = prepareKeys(keys);
  if (rc != ERAR_SUCCESS) {
    (void)skipData();
    return rc;
  }

  if (e.meta.kind != EntryKind::File) {
    EntryMetadata meta = e.meta;
    if (info_.format == ArchiveFormat::Rar4) {
      // The link target is the entry's data.
      MemorySink target(kMaxLinkTarget);
      rc = runEntry(&target, keys, true);
      if (rc != ERAR_SUCCESS) return rc;
      meta.linkTarget = target.text();
    } else {
      rc = skipData();
      if (rc != ERAR_SUCCESS) return rc;
    }
    if (!extract) return ERAR_SUCCESS;
    OutputTree& tree = treeFor(root);
    return noteOutputProblem(tree.makeLink(storedName, meta), tree.problem());
  }

  // What a batch wrote ahead is meant for extraction into the tree of the
  // files before; anything else produces the entry as usual.
  const bool intoTree = extract && !(destName && *destName);
  if (currentBatch_ && intoTree) {
    if (takeWrittenAhead(treeFor(root), storedName, rc)) return rc;
  } else if (currentBatch_) {
    noteWriteAheadMissed();
    currentBatch_.reset();
  }
  if (!intoTree) writeAheadDir_.reset();
  if (!extract) {
    DiscardSink discard;
    return runEntry(&discard, keys, true);
  }
  std::unique_ptr<OutputFile> file;
  OutputProblem problem;
  if (!intoTree) {
    rc = OutputTree::createFileAt(destName, file, &e.meta, &problem);
  } else {
    OutputTree& tree = treeFor(root);
    rc = tree.createFile(storedName, file, &e.meta);
    problem = tree.problem();
    if (workers_ > 0 && writeAheadMisses_ < kWriteAheadMissesAllowed) writeAheadDir_ = tree.filesMadeAheadIn();
  }
  if (rc != ERAR_SUCCESS || !file) {
    // In a solid archive the data must still be unpacked for the entries after it.
    if (mode_ == RAR_OM_EXTRACT && info_.solid && !e.isStored()) {
      (void)runEntry(nullptr, keys, false);
    } else {
      (void)skipData();
    }
    // A name with nothing left below the destination is left out, not failed.
    return noteOutputProblem(rc != ERAR_SUCCESS ? rc : ERAR_ECREATE, problem);
  }
  FileSink sink(*file);
  rc = runEntry(&sink, keys, true);
  // The file is discarded with its handle.
  if (rc != ERAR_SUCCESS) return sink.failure() != ERAR_SUCCESS ? noteOutputProblem(rc, file->problem()) : rc;
  return noteOutputProblem(file->commit(e.meta), file->problem());
}

}  // namespace vellumox::engine
