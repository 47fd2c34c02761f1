#include "session/session.hpp"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <utility>

#include "check/crc32.hpp"
#include "crypto/cipher.hpp"
#include "failure/failure.hpp"
#include "pipeline/threads.hpp"
#include "crypto/secrets.hpp"
#include "format/unpack_job.hpp"
#include "text/unicode.hpp"
#include "volume/volume_names.hpp"

namespace vellumox::engine {

namespace {

// Comments larger than this are not read into memory.
constexpr uint64_t kMaxCommentSize = uint64_t{1} << 20;

MemoryLimit memoryLimitFromEnvironment() {
  MemoryLimit limit;
  limit.maxBytes = uint64_t{2048} << 20;
  if (const char* value = std::getenv("VELLUMOX_MEMORY_LIMIT_MB"); value && *value) {
    char* end = nullptr;
    const unsigned long long mb = std::strtoull(value, &end, 10);
    if (end && *end == '\0' && mb > 0 && mb < (uint64_t{1} << 44)) limit.maxBytes = static_cast<uint64_t>(mb) << 20;
  }
  return limit;
}

}  // namespace

Session::Session(unsigned mode)
    : mode_(mode), memoryLimit_(memoryLimitFromEnvironment()), workers_(mode == RAR_OM_EXTRACT ? workerThreads() : 0) {}

// Workers may be inside the session's own decoders: they end first.
Session::~Session() { stopWorkers(); }

std::unique_ptr<Session> Session::open(const std::string& path, unsigned mode, int& result) {
  if (mode != RAR_OM_LIST && mode != RAR_OM_EXTRACT && mode != RAR_OM_LIST_INCSPLIT) {
    result = ERAR_UNKNOWN;
    return nullptr;
  }
  std::unique_ptr<Session> session(new Session(mode));
  result = session->start(path);
  if (result != ERAR_SUCCESS) return nullptr;
  return session;
}

int Session::start(const std::string& path) {
  int rc = volumes_.openFirst(path);
  if (rc != ERAR_SUCCESS) return rc;
  info_.format = volumes_.format();
  info_.signatureOffset = volumes_.signatureOffset();
  reader_ = info_.format == ArchiveFormat::Rar4 ? makeRar4BlockReader() : makeRar5BlockReader();
  nextOffset_ = volumes_.file().tell();

  Block block;
  BufferedFile& file = volumes_.file();
  do {  // a repeated marker and other unknown blocks may come first
    file.seek(nextOffset_);
    rc = reader_->next(file, block);
    if (rc == ERAR_END_ARCHIVE)
      return fail(ERAR_BAD_ARCHIVE, RAR_REASON_TRUNCATED, "the archive ends early, before its first header");
    if (rc != ERAR_SUCCESS) return rc;
    nextOffset_ = block.nextOffset;
  } while (block.type == BlockType::Other);

  if (block.type == BlockType::EncryptionHeader) {
    // Everything after this is encrypted: the password is asked for at the first header read.
    info_.encryptedHeaders = true;
    lookahead_ = std::move(block);
    return ERAR_SUCCESS;
  }
  if (block.type == BlockType::File) {
    // Some writers omit the main header; the entries are still readable.
    lookahead_ = std::move(block);
    return ERAR_SUCCESS;
  }
  if (block.type != BlockType::Main)
    return fail(ERAR_BAD_ARCHIVE, RAR_REASON_DAMAGED_HEADER, "the archive header is missing or damaged");
  const ArchiveFormat format = info_.format;
  const uint64_t signatureOffset = info_.signatureOffset;
  info_ = block.main;
  if (info_.volume) volumeNumber_ = info_.firstVolume ? std::optional<uint64_t>(0) : block.volumeNumber;
  info_.format = format;
  info_.signatureOffset = signatureOffset;
  if (!block.inlineComment.empty() || info_.oldComment) readComment(block);
  if (info_.encryptedHeaders) return ERAR_SUCCESS;

  // Read on to the first entry so a comment stored in front of it is known at open.
  for (;;) {
    Block next;
    file.seek(nextOffset_);
    rc = reader_->next(file, next);
    if (rc != ERAR_SUCCESS) {
      if (rc == ERAR_END_ARCHIVE)
        nextOffset_ = file.tell();
      else if (canResynchronise())
        deferredRead_ = failedAs(rc);  // the first header read reports it, the next one goes on past it
      else
        makeSticky(rc);
      break;
    }
    nextOffset_ = next.nextOffset;
    if (next.type == BlockType::Service) {
      if (next.serviceName == "CMT" && !comment_.present) readComment(next);
      continue;
    }
    if (next.type == BlockType::Other) continue;
    lookahead_ = std::move(next);
    break;
  }
  return ERAR_SUCCESS;
}

unsigned Session::archiveFlags() const {
  unsigned flags = 0;
  if (info_.volume) flags |= ROADF_VOLUME;
  if (comment_.present || info_.oldComment) flags |= ROADF_COMMENT;
  if (info_.locked) flags |= ROADF_LOCK;
  if (info_.solid) flags |= ROADF_SOLID;
  if (info_.newNumbering) flags |= ROADF_NEWNUMBERING;
  if (info_.authenticity) flags |= ROADF_SIGNED;
  if (info_.recovery) flags |= ROADF_RECOVERY;
  if (info_.encryptedHeaders) flags |= ROADF_ENCHEADERS;
  if (info_.firstVolume) flags |= ROADF_FIRSTVOLUME;
  return flags;
}

void Session::readComment(const Block& block) {
  comment_.present = true;
  std::vector<uint8_t> packed;
  UnpackJob job;
  unsigned method = 0x30;
  std::optional<uint32_t> crc;
  bool legacyText = info_.format == ArchiveFormat::Rar4;
  if (block.type == BlockType::Main) {
    packed = block.inlineComment;
    job.unpackedSize = block.inlineCommentSize;
    job.version = block.inlineCommentVersion;
    method = block.inlineCommentMethod;
    if (packed.empty()) {
      comment_.state = ERAR_BAD_DATA;
      return;
    }
  } else {
    const Entry& e = block.entry;
    if (e.encrypted) {
      comment_.state = ERAR_UNKNOWN_FORMAT;
      return;
    }
    if (block.dataSize > kMaxCommentSize || e.unpSize > kMaxCommentSize) {
      comment_.state = ERAR_NO_MEMORY;
      return;
    }
    packed.resize(static_cast<size_t>(block.dataSize));
    BufferedFile& file = volumes_.file();
    const uint64_t saved = file.tell();
    file.seek(block.dataOffset);
    const size_t got = file.read(packed.data(), packed.size());
    file.seek(saved);
    if (got != packed.size()) {
      comment_.state = ERAR_BAD_DATA;
      return;
    }
    job = unpackJobFor(e);
    job.solid = false;  // a comment never continues an entry's state
    method = e.method;
    crc = e.crc32;
  }
  // The oldest archivers' comments assume the smallest window.
  job.dictionarySize = std::max<uint64_t>(job.dictionarySize, 64 * 1024);
  const uint64_t unpackedSize = job.unpackedSize;
  if (unpackedSize > kMaxCommentSize) {
    comment_.state = ERAR_NO_MEMORY;
    return;
  }

  std::string text;
  if (method == 0x30) {
    text.assign(reinterpret_cast<const char*>(packed.data()), std::min<size_t>(packed.size(), unpackedSize));
  } else {
    std::unique_ptr<Decompressor> decoder =
        info_.format == ArchiveFormat::Rar5 ? makeRar5Decompressor(memoryLimit_) : makeRar4Decompressor(memoryLimit_);
    if (!decoder) {
      comment_.state = ERAR_UNKNOWN_FORMAT;
      return;
    }
    MemorySource source(packed.data(), packed.size());
    MemorySink sink(static_cast<size_t>(unpackedSize));
    // A comment longer than it says is damage.
    if (const int code = unpackCode(decoder->unpack(source, sink, job), ERAR_BAD_DATA); code != ERAR_SUCCESS) {
      comment_.state = static_cast<unsigned>(code);
      return;
    }
    text = sink.text();
  }
  if (crc && crc32Of(reinterpret_cast<const uint8_t*>(text.data()), text.size()) != *crc) {
    comment_.state = ERAR_BAD_DATA;
    return;
  }
  // Archivers store a trailing NUL with some comments; the caller's text ends there anyway.
  if (const size_t nul = text.find('\0'); nul != std::string::npos) text.resize(nul);
  comment_.text = legacyText ? text::legacyNameToUtf8(text, true) : text::legacyNameToUtf8(text, false);
  comment_.state = RAR_CMT_READ;
}

// The caller's answer as a code: a refused request stops the operation, an
// empty answer means there is no password to try.
int Session::requestPassword(std::string& password) {
  switch (caller_.password(password)) {
    case Caller::PasswordAnswer::Refused: return fail(ERAR_UNKNOWN, RAR_REASON_STOPPED, "the password was not given");
    case Caller::PasswordAnswer::None:
      return fail(ERAR_BAD_DATA, RAR_REASON_PASSWORD_NEEDED, "encrypted, and no password was given");
    case Caller::PasswordAnswer::Given: break;
  }
  return ERAR_SUCCESS;
}

int Session::handleEncryptionHeader(const Block& block) {
  info_.encryptedHeaders = true;
  if (block.headerCrypt.version != 0)
    return fail(ERAR_UNKNOWN_FORMAT, RAR_REASON_UNSUPPORTED,
                "unknown encryption method (version " + std::to_string(block.headerCrypt.version) + ")");
  Secret password;
  if (const int rc = requestPassword(password.text()); rc != ERAR_SUCCESS) return rc;
  if (!keys_) keys_ = std::make_unique<crypto::KeyCache>();
  crypto::Rar5KdfParams params;
  params.salt = block.headerCrypt.salt;
  params.log2Iterations = block.headerCrypt.log2Iterations;
  const crypto::Rar5Keys* keys = keys_->rar5(password.text(), params);
  if (!keys)
    return fail(ERAR_BAD_ARCHIVE, RAR_REASON_UNSUPPORTED, "the key derivation asks for more rounds than allowed");
  if (block.headerCrypt.hasCheck && crypto::rar5CheckValueIntact(block.headerCrypt.check.data()) &&
      !crypto::rar5PasswordMatches(*keys, block.headerCrypt.check.data())) {
    caller_.forgetPassword();
    return fail(ERAR_BAD_DATA, RAR_REASON_WRONG_PASSWORD, "wrong password");
  }
  reader_->setHeaderDecryption([keys](const uint8_t* iv) { return crypto::aes256Cbc(*keys, iv); });
  return ERAR_SUCCESS;
}

int Session::enableRar4HeaderDecryption() {
  Secret probe;  // only whether there is one: each header asks again below
  if (const int rc = requestPassword(probe.text()); rc != ERAR_SUCCESS) return rc;
  if (!keys_) keys_ = std::make_unique<crypto::KeyCache>();
  reader_->setHeaderDecryption([this](const uint8_t* salt) -> std::unique_ptr<crypto::BlockDecryptor> {
    Secret password;
    if (caller_.password(password.text()) != Caller::PasswordAnswer::Given) return nullptr;
    return crypto::aes128Cbc(keys_->rar3(password.text(), salt));
  });
  return ERAR_SUCCESS;
}

int Session::switchVolume() {
  VolumeExpectation expected;
  expected.format = info_.format;
  expected.number = volumeNumber_ ? static_cast<unsigned>(*volumeNumber_ + 2) : 0;
  expected.continued = continuing_;
  expected.checkFirstEntry = everyEntrySeen_;
  const int rc = volumes_.openNext(caller_, info_.newNumbering || info_.format == ArchiveFormat::Rar5, expected);
  if (rc != ERAR_SUCCESS) return rc;
  reader_->setHeaderDecryption({});
  nextOffset_ = volumes_.file().tell();
  sawEndBlock_ = false;
  continuing_.reset();
  everyEntrySeen_ = true;
  if (volumeNumber_) ++*volumeNumber_;
  return ERAR_SUCCESS;
}

void Session::noteEntrySeen(const Block& block) {
  const Entry& e = block.entry;
  if (e.splitAfter)
    continuing_ = VolumeExpectation::Continued{e.name, e.unpSize, e.unpSizeKnown};
  else
    continuing_.reset();
}

Failure Session::notFirstVolume() const {
  Failure f;
  f.code = ERAR_BAD_DATA;
  f.kind = RAR_REASON_NOT_FIRST_VOLUME;
  f.volume = volumeNumber_ ? static_cast<unsigned>(*volumeNumber_ + 1) : 0;
  f.detail = firstVolumeName(volumes_.currentName(), info_.newNumbering || info_.format == ArchiveFormat::Rar5);
  f.text = f.detail.empty() ? "the entry begins in an earlier volume: start from the first volume of the set"
                            : "the entry begins in an earlier volume: start from the first volume of the set, " +
                                  std::filesystem::path(f.detail).filename().string();
  return f;
}

// The next File or End block of the walk, opening later volumes as needed.
int Session::nextBlock(Block& block) {
  for (;;) {
    if (lookahead_) {
      block = std::move(*lookahead_);
      lookahead_.reset();
    } else if (!ahead_.empty()) {
      block = std::move(ahead_.front().block);
      aheadJob_ = std::move(ahead_.front().job);
      aheadBatch_ = std::move(ahead_.front().batch);
      aheadMember_ = ahead_.front().member;
      ahead_.pop_front();
    } else {
      // Later RAR 4 volumes start with a plain main header; their decryption
      // is switched on when that header is read.
      if (info_.encryptedHeaders && info_.format == ArchiveFormat::Rar4 && !reader_->headersEncrypted() &&
          volumes_.volumeIndex() == 0) {
        const int rc = enableRar4HeaderDecryption();
        if (rc != ERAR_SUCCESS) return rc;
      }
      BufferedFile& file = volumes_.file();
      file.seek(nextOffset_);
      const int rc = reader_->next(file, block);
      if (rc == ERAR_END_ARCHIVE) {
        nextOffset_ = file.tell();
        // Old volumes have no end block: the walk goes on when the next volume is there.
        const bool newNumbering = info_.newNumbering || info_.format == ArchiveFormat::Rar5;
        // A RAR 5 volume always ends with an end block: without one it was cut short.
        if (!sawEndBlock_ && info_.format == ArchiveFormat::Rar5) noteTruncation();
        if (info_.volume && !sawEndBlock_ && volumes_.nextIsPresent(newNumbering)) {
          const int sw = switchVolume();
          if (sw != ERAR_SUCCESS) return sw;
          continue;
        }
        return ERAR_END_ARCHIVE;
      }
      if (rc != ERAR_SUCCESS) return rc;
      nextOffset_ = block.nextOffset;
    }
    if (block.dataTruncated) noteTruncation();
    switch (block.type) {
      case BlockType::EncryptionHeader: {
        const int rc = handleEncryptionHeader(block);
        if (rc != ERAR_SUCCESS) return rc;
        continue;
      }
      case BlockType::Main:
        if (volumes_.volumeIndex() == 0) {
          // With encrypted RAR 5 headers the main header is known only now.
          const bool encrypted = info_.encryptedHeaders;
          const uint64_t signatureOffset = info_.signatureOffset;
          info_ = block.main;
          info_.encryptedHeaders = info_.encryptedHeaders || encrypted;
          info_.signatureOffset = signatureOffset;
        } else if (block.main.encryptedHeaders && info_.format == ArchiveFormat::Rar4) {
          const int rc = enableRar4HeaderDecryption();
          if (rc != ERAR_SUCCESS) return rc;
        }
        if (block.volumeNumber)
          volumeNumber_ = block.volumeNumber;
        else if (volumes_.volumeIndex() == 0 && block.main.firstVolume)
          volumeNumber_ = 0;
        continue;
      case BlockType::End:
        sawEndBlock_ = true;
        if (block.volumeNumber) volumeNumber_ = block.volumeNumber;
        if (block.moreVolumes) {
          const int rc = switchVolume();
          if (rc != ERAR_SUCCESS) return rc;
          continue;
        }
        return ERAR_END_ARCHIVE;
      case BlockType::Service:
        if (block.serviceName == "CMT" && !comment_.present) readComment(block);
        continue;
      case BlockType::Other: continue;
      case BlockType::File: noteEntrySeen(block); return ERAR_SUCCESS;
    }
  }
}

bool Session::canResynchronise() const {
  const std::optional<Failure>& noted = notedFailure();
  return noted && noted->kind == RAR_REASON_DAMAGED_HEADER && !reader_->headersEncrypted();
}

Failure Session::failedAs(int code) const {
  Failure f = notedFailure().value_or(Failure{});
  f.code = code;
  return f;
}

void Session::resynchronise() {
  everyEntrySeen_ = false;
  BufferedFile& file = volumes_.file();
  const uint64_t damaged = nextOffset_;
  // Probes are expected to fail; none of that is the caller's business.
  QuietNotes quiet;
  const auto headerAt = [&](uint64_t offset) {
    Block probe;
    file.seek(offset);
    return reader_->next(file, probe) == ERAR_SUCCESS &&
           (probe.type == BlockType::File || probe.type == BlockType::Service || probe.type == BlockType::End);
  };
  // The damaged header's own size fields, when they lead to a header that holds.
  if (const auto following = reader_->followingOffset(file, damaged);
      following && *following > damaged && headerAt(*following)) {
    nextOffset_ = *following;
    return;
  }
  // Otherwise the next position where a header's checksum holds. Candidates
  // are filtered cheaply; the bytes checked in full stay within a multiple of
  // the bytes scanned, so hostile data cannot make this quadratic.
  constexpr size_t kStep = 64 * 1024;
  std::vector<uint8_t> window(kStep + BlockReader::kProbeBytes);
  uint64_t checked = 0;
  for (uint64_t base = damaged + 1; base < file.size(); base += kStep) {
    file.seek(base);
    const size_t got = file.read(window.data(), window.size());
    const size_t positions = std::min(got, kStep);
    for (size_t i = 0; i < positions; ++i) {
      uint64_t headerSize = 0;
      if (!reader_->mayStartEntry(window.data() + i, std::min(got - i, BlockReader::kProbeBytes), headerSize)) continue;
      checked += headerSize;
      if (checked > 8 * (base + i - damaged) + (uint64_t{1} << 20)) break;
      if (headerAt(base + i)) {
        nextOffset_ = base + i;
        return;
      }
    }
    if (checked > 8 * (base + positions - damaged) + (uint64_t{1} << 20)) break;
  }
  // Nothing further holds in this volume: the walk goes on with the next one, if any.
  nextOffset_ = file.size();
}

void Session::noteTruncation() {
  if (truncation_) return;
  const unsigned volume = volumes_.volumeIndex() + 1;
  Failure f;
  f.code = ERAR_BAD_ARCHIVE;
  f.kind = RAR_REASON_TRUNCATED;
  f.volume = info_.volume ? volume : 0;
  f.detail = volumes_.currentName();
  f.text = info_.volume ? "volume " + std::to_string(volume) + " ends early" : "the archive ends early";
  if (mode_ != RAR_OM_EXTRACT) notice(f.kind, f.text, f.detail);
  truncation_ = std::move(f);
}

int Session::readNextPart(const std::string& name, Entry& part) {
  int rc = switchVolume();
  if (rc != ERAR_SUCCESS) return rc;
  for (;;) {
    Block block;
    rc = nextBlock(block);
    const unsigned volume = volumes_.volumeIndex() + 1;
    if (rc == ERAR_END_ARCHIVE)
      return failVolume(ERAR_BAD_ARCHIVE, RAR_REASON_WRONG_VOLUME, volume, volumes_.currentName(),
                        "volume " + std::to_string(volume) + " does not continue the entry");
    if (rc != ERAR_SUCCESS) return rc;
    if (!block.entry.splitBefore || block.entry.name != name)
      return failVolume(ERAR_BAD_ARCHIVE, RAR_REASON_WRONG_VOLUME, volume, volumes_.currentName(),
                        "volume " + std::to_string(volume) + " does not continue the entry");
    part = block.entry;
    volumes_.file().seek(block.dataOffset);
    return ERAR_SUCCESS;
  }
}

int Session::readHeader(RARHeaderDataEx& header) {
  if (stickyError_ != ERAR_SUCCESS) {
    // A failure the walk cannot get past: one header read reports it, the next finds the end.
    if (stickyReadReported_) return ERAR_END_ARCHIVE;
    stickyReadReported_ = true;
    return sticky();
  }
  if (ended_) return ERAR_END_ARCHIVE;
  failedRead_.reset();
  if (deferredRead_) {
    failedRead_ = std::exchange(deferredRead_, std::nullopt);
    resyncPending_ = true;
    return renote(*failedRead_);
  }
  if (entryPending_) {
    entryPending_ = false;
    const int rc = skipEntry();
    if (rc != ERAR_SUCCESS) return rc;
  }
  if (resyncPending_) {
    resyncPending_ = false;
    resynchronise();
  }
  for (;;) {
    Block block;
    const int rc = nextBlock(block);
    if (rc == ERAR_END_ARCHIVE) {
      ended_ = true;
      // Extraction says at its end that the archive was cut short; listing warned already.
      if (truncation_ && mode_ == RAR_OM_EXTRACT && !truncationReported_) return renote(*truncation_);
      return rc;
    }
    if (rc != ERAR_SUCCESS) {
      if (canResynchronise()) {
        // Only this header is lost: the next read goes on from the next one that holds.
        failedRead_ = failedAs(rc);
        resyncPending_ = true;
        return rc;
      }
      makeSticky(rc);
      return rc;
    }
    current_ = std::move(block);
    if (currentJob_) {
      currentJob_->cancel();  // its entry was passed over: the worker moves on
      // A job in a solid stream must be off the session's decoder before anything else uses it.
      if (currentJob_->sharesDecoder()) currentJob_->waitFinished();
    }
    currentJob_ = std::move(aheadJob_);
    if (currentBatch_) noteWriteAheadMissed();  // the entry before was passed over
    currentBatch_ = std::move(aheadBatch_);
    currentMember_ = aheadMember_;
    entryPending_ = true;
    headerRead_ = true;
    currentVolume_ = volumes_.volumeIndex() + 1;
    // Listing warns once that the archive was opened past its start; extraction fails the entry.
    if (current_.entry.splitBefore && volumes_.volumeIndex() == 0 && mode_ != RAR_OM_EXTRACT && !notFirstNoticed_) {
      notFirstNoticed_ = true;
      const Failure f = notFirstVolume();
      notice(f.kind, f.text, f.detail);
    }
    fillRecord(header, current_.entry);
    return ERAR_SUCCESS;
  }
}

int Session::processFile(int operation, const char* destPath, const char* destName) {
  if (stickyError_ != ERAR_SUCCESS) return sticky();
  // After a failed header read, processing "it" fails the same way.
  if (!entryPending_) return failedRead_ ? renote(*failedRead_) : ERAR_UNKNOWN;
  // Whatever happens below, this entry has had its call.
  struct Done {
    bool& pending;
    ~Done() { pending = false; }
  } done{entryPending_};
  int rc = ERAR_SUCCESS;
  if (operation == RAR_SKIP) {
    rc = skipEntry();
  } else if (operation == RAR_TEST || operation == RAR_EXTRACT) {
    rc = extractEntry(operation, destPath, destName);
  } else {
    rc = skipEntry();
    if (rc == ERAR_SUCCESS) rc = ERAR_UNKNOWN;
  }
  return rc;
}

int Session::close() {
  int rc = finishFailed_ ? ERAR_ECLOSE : ERAR_SUCCESS;
  if (tree_ && tree_->finish() != ERAR_SUCCESS) rc = ERAR_ECLOSE;
  tree_.reset();
  return rc;
}

namespace {

template <size_t N>
void copyNarrow(char (&dst)[N], const std::string& src) {
  // Cut at a character boundary so the field stays valid UTF-8.
  size_t length = std::min(src.size(), N - 1);
  while (length > 0 && length < src.size() && (static_cast<uint8_t>(src[length]) & 0xC0) == 0x80) --length;
  std::memcpy(dst, src.data(), length);
  dst[length] = '\0';
}

template <size_t N>
void copyWide(rar_wchar (&dst)[N], const std::u16string& src) {
  size_t length = std::min(src.size(), N - 1);
  if (length > 0 && length < src.size() && src[length - 1] >= 0xD800 && src[length - 1] <= 0xDBFF) --length;
  std::memcpy(dst, src.data(), length * sizeof(rar_wchar));
  dst[length] = 0;
}

}  // namespace

void Session::fillRecord(RARHeaderDataEx& h, const Entry& e) {
  const std::string& arcName = volumes_.currentName();
  copyNarrow(h.ArcName, arcName);
  if (arcName != recordArcName_) {
    recordArcName_ = arcName;
    recordArcNameWide_ = text::utf8ToUtf16(arcName);
  }
  copyWide(h.ArcNameW, recordArcNameWide_);
  copyNarrow(h.FileName, e.name);
  copyWide(h.FileNameW, e.wideName);
  unsigned flags = 0;
  if (e.splitBefore) flags |= RHDF_SPLITBEFORE;
  if (e.splitAfter) flags |= RHDF_SPLITAFTER;
  if (e.encrypted) flags |= RHDF_ENCRYPTED;
  if (e.hasFileComment) flags |= RHDF_COMMENT;
  if (e.solid) flags |= RHDF_SOLID;
  flags |= e.isDirectory() ? RHDF_DIRECTORY : (std::min(e.dictionaryBits, 6u) << 5);
  h.Flags = flags;
  h.PackSize = static_cast<uint32_t>(e.packSize);
  h.PackSizeHigh = static_cast<uint32_t>(e.packSize >> 32);
  h.UnpSize = static_cast<uint32_t>(e.unpSize);
  h.UnpSizeHigh = static_cast<uint32_t>(e.unpSize >> 32);
  h.HostOS = e.hostOs;
  h.FileCRC = e.crc32.value_or(0);
  h.FileTime = e.dosTime;
  h.UnpVer = e.unpVer;
  h.Method = e.method;
  h.FileAttr = e.attributes;
  h.CmtSize = 0;
  h.CmtState = RAR_CMT_NONE;
}

}  // namespace vellumox::engine
