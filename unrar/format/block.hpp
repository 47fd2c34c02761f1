// Reading the block sequence of one volume, for either archive generation.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "crypto/cipher.hpp"
#include "format/entry.hpp"
#include "io/buffered_file.hpp"

namespace vellumox::engine {

enum class BlockType { Main, File, Service, End, EncryptionHeader, Other };

struct Block {
  BlockType type = BlockType::Other;
  uint64_t headerOffset = 0;
  uint64_t dataOffset = 0;  // data area of this block in the volume
  uint64_t dataSize = 0;
  uint64_t nextOffset = 0;     // where the following block starts
  bool dataTruncated = false;  // the data area runs past the end of the volume
  Entry entry;                 // File and Service blocks
  std::string serviceName;     // Service blocks: "CMT", "QO", "ACL", "STM", "RR" ...
  ArchiveInfo main;            // Main block
  bool moreVolumes = false;    // End block: another volume follows
  // 0-based number of this volume, where the format records it: in the
  // main header (RAR 5, later volumes) or in the end block (RAR 4).
  std::optional<uint64_t> volumeNumber;
  EntryCrypt headerCrypt;  // RAR 5 archive encryption header
  // RAR 1.5-2.x comment stored inside the main header.
  std::vector<uint8_t> inlineComment;
  uint32_t inlineCommentSize = 0;
  unsigned inlineCommentMethod = 0x30;
  unsigned inlineCommentVersion = 15;
  uint16_t inlineCommentCrc16 = 0;  // low half of the text's CRC32
};

// Hands out a decryptor for one encrypted header, given the 16-byte IV (RAR 5)
// or the 8-byte salt (RAR 4) stored in front of it. nullptr: no key.
using HeaderDecryptorFactory = std::function<std::unique_ptr<crypto::BlockDecryptor>(const uint8_t* ivOrSalt)>;

class BlockReader {
 public:
  virtual ~BlockReader() = default;
  // Reads the block at the file's position and leaves the position at its data
  // area. Returns 0, ERAR_END_ARCHIVE when the file ends cleanly before a block,
  // ERAR_BAD_ARCHIVE for a malformed block and ERAR_BAD_DATA for a checksum mismatch.
  [[nodiscard]] virtual int next(BufferedFile& file, Block& block) = 0;
  // Headers after this point are encrypted (RAR 4 after the main header, RAR 5
  // after the encryption header).
  void setHeaderDecryption(HeaderDecryptorFactory factory) { decryptor_ = std::move(factory); }
  bool headersEncrypted() const { return static_cast<bool>(decryptor_); }

  // Salvage after a damaged header (plain headers only).
  // Where the block after the one at `at` would start if its size fields are
  // right, though its checksum is not: nullopt when they cannot be read.
  virtual std::optional<uint64_t> followingOffset(BufferedFile& file, uint64_t at) = 0;
  // A cheap test of `size` bytes at a position: could an entry or end block start
  // there? Filters a forward scan before next() checks a candidate in full;
  // `headerSize` gets the size of the header that next() would read.
  virtual bool mayStartEntry(const uint8_t* bytes, size_t size, uint64_t& headerSize) const = 0;
  // The bytes mayStartEntry() looks at.
  static constexpr size_t kProbeBytes = 64;

 protected:
  // Reads an encrypted header: `prefixSize` bytes of IV/salt, then 16-byte
  // blocks up to `sizeOf(first 16 plain bytes)`, rounded up. The plain header
  // bytes go to `out`. Returns an interface code.
  [[nodiscard]] int readEncrypted(BufferedFile& file, size_t prefixSize,
                                  const std::function<std::optional<size_t>(const uint8_t*, size_t)>& sizeOf,
                                  std::vector<uint8_t>& out);

  HeaderDecryptorFactory decryptor_;
};

std::unique_ptr<BlockReader> makeRar4BlockReader();
std::unique_ptr<BlockReader> makeRar5BlockReader();

// Finds the archive signature at the start or behind an executable stub.
// Returns the format and leaves the file positioned after the signature.
std::optional<ArchiveFormat> findSignature(BufferedFile& file, uint64_t& signatureOffset);

}  // namespace vellumox::engine
