/*
 * Walks the blocks of a volume set and gathers each file entry's header and still packed bytes
 * into a PackedArchive. run() seeks to next_, the offset of the following header, before each
 * header is read, so collect() may leave the file wherever its data ended. switchVolume() puts
 * another file under the same loop and points next_ at its first block. A failure ends the walk at
 * once, and the entries gathered until then stay in the result.
 */
#include "volume/packed_entries.hpp"

#include <memory>
#include <string>

#include "format/block.hpp"
#include "vellumox/rar_interface.h"
#include "volume/volume_set.hpp"

namespace vellumox::engine {

namespace {

// Volumes are taken as they lie; a missing one ends the walk.
class NoQuestions final : public VolumePrompt {
 public:
  // Refusing makes openNext() return its error on the first question instead of asking again.
  bool askForVolume(std::string&) override { return false; }
  // False would make openNext() stop with ERAR_EOPEN before it adopts the new file.
  bool notifyVolume(const std::string&) override { return true; }
};

// Serves a single run(). It writes through a reference, so the archive must outlive it.
class Collector {
 public:
  explicit Collector(PackedArchive& out) : out_(out) {}

  [[nodiscard]] int run(const std::filesystem::path& firstVolume) {
    if (const int rc = volumes_.openFirst(firstVolume.string()); rc != ERAR_SUCCESS) return rc;
    out_.info.format = volumes_.format();
    out_.info.signatureOffset = volumes_.signatureOffset();
    // One reader serves the whole set: openNext() refuses a volume whose signature is of another
    // format.
    reader_ = volumes_.format() == ArchiveFormat::Rar4 ? makeRar4BlockReader() : makeRar5BlockReader();
    next_ = volumes_.file().tell();
    for (;;) {
      BufferedFile& file = volumes_.file();
      file.seek(next_);
      Block block;
      const int rc = reader_->next(file, block);
      if (rc == ERAR_END_ARCHIVE) {
        // Old volumes have no end block: the set goes on when the next volume is there.
        if (out_.info.volume && !sawEnd_ && volumes_.nextIsPresent(newNumbering())) {
          if (const int sw = switchVolume(); sw != ERAR_SUCCESS) return sw;
          continue;
        }
        return ERAR_SUCCESS;
      }
      if (rc != ERAR_SUCCESS) return rc;
      next_ = block.nextOffset;
      switch (block.type) {
        case BlockType::Main:
          // Later volumes have main headers too; adopting those would replace what the first one
          // said about the set.
          if (volumes_.volumeIndex() == 0) adoptMain(block);
          // Tested after adoptMain(), so info is already filled in when the walk stops here.
          if (block.main.encryptedHeaders) return ERAR_UNKNOWN_FORMAT;
          break;
        case BlockType::EncryptionHeader: return ERAR_UNKNOWN_FORMAT;
        case BlockType::File:
          if (const int data = collect(block); data != ERAR_SUCCESS) return data;
          break;
        case BlockType::End:
          sawEnd_ = true;
          // An end block that names no further volume settles it, even if a file with the next
          // name exists.
          if (!block.moreVolumes) return ERAR_SUCCESS;
          if (const int sw = switchVolume(); sw != ERAR_SUCCESS) return sw;
          break;
        // Nothing to read: next_ already points at the header after this block.
        case BlockType::Service:
        case BlockType::Other: break;
      }
    }
  }

 private:
  // RAR 5 sets count as newly numbered whatever the main header's flag says.
  bool newNumbering() const { return out_.info.newNumbering || out_.info.format == ArchiveFormat::Rar5; }

  void adoptMain(const Block& block) {
    // Both values come from the signature, not from the main header, and the assignment of the
    // whole struct below would overwrite them.
    const ArchiveFormat format = out_.info.format;
    const uint64_t signatureOffset = out_.info.signatureOffset;
    out_.info = block.main;
    out_.info.format = format;
    out_.info.signatureOffset = signatureOffset;
    if (!block.inlineComment.empty()) {
      InlineComment c;
      c.packed = block.inlineComment;
      c.unpackedSize = block.inlineCommentSize;
      c.version = block.inlineCommentVersion;
      c.method = block.inlineCommentMethod;
      c.crc16 = block.inlineCommentCrc16;
      out_.comment = std::move(c);
    }
  }

  [[nodiscard]] int switchVolume() {
    NoQuestions prompt;
    VolumeExpectation expected;
    expected.format = out_.info.format;
    // With this off and number left at 0, the membership check compares neither the first entry
    // nor the volume number. It still refuses a file of the other format, an archive that is no
    // volume and a first volume.
    expected.checkFirstEntry = false;
    if (const int rc = volumes_.openNext(prompt, newNumbering(), expected); rc != ERAR_SUCCESS) return rc;
    next_ = volumes_.file().tell();
    sawEnd_ = false;
    return ERAR_SUCCESS;
  }

  // The block's data, appended to the entry it continues or as a new entry.
  [[nodiscard]] int collect(const Block& block) {
    BufferedFile& file = volumes_.file();
    if (block.dataSize > file.size() - block.dataOffset) return ERAR_BAD_ARCHIVE;  // cut short
    // All conditions must hold before bytes are joined. A part whose beginning was not collected,
    // as when the walk starts at a middle volume, becomes an entry of its own.
    const bool continues = block.entry.splitBefore && !out_.entries.empty() && out_.entries.back().entry.splitAfter &&
                           out_.entries.back().entry.name == block.entry.name;
    if (!continues) out_.entries.push_back({block.entry, {}});
    PackedEntry& target = out_.entries.back();
    std::vector<uint8_t>& packed = target.packed;
    // The new part goes behind the bytes already held: with 1000 there and a part of 400, the
    // vector grows to 1400 and the read starts at 1000.
    const size_t at = packed.size();
    packed.resize(at + static_cast<size_t>(block.dataSize));
    file.seek(block.dataOffset);
    if (file.read(packed.data() + at, static_cast<size_t>(block.dataSize)) != block.dataSize) return ERAR_EREAD;
    if (continues) {
      // The last part carries the checksums of the whole entry.
      Entry& e = target.entry;
      e.crc32 = block.entry.crc32;
      e.blake2 = block.entry.blake2;
      e.unpSize = block.entry.unpSize;
      // Keeps the entry open for a third part, or closes it so that a later entry of the same name
      // is not joined to it.
      e.splitAfter = block.entry.splitAfter;
    }
    // The total over the parts joined so far, not the size in this part's header.
    target.entry.packSize = packed.size();
    return ERAR_SUCCESS;
  }

  PackedArchive& out_;
  VolumeSet volumes_;
  std::unique_ptr<BlockReader> reader_;
  uint64_t next_ = 0;
  bool sawEnd_ = false;
};

}  // namespace

PackedArchive collectPackedEntries(const std::filesystem::path& firstVolume) {
  PackedArchive archive;
  archive.code = Collector(archive).run(firstVolume);
  return archive;
}

}  // namespace vellumox::engine
