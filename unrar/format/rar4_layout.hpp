// The RAR 1.5-4.x block layout's numbers, in one place for the parser and for
// the test writer that builds archives the parser must read. A block is: CRC16
// (low half of a CRC32), type, flags, header size (all little-endian), then
// with kLongBlock a 32-bit data size, type-specific fields, and the data.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vellumox::engine::rar4 {

inline constexpr uint8_t kSignature[7] = {0x52, 0x61, 0x72, 0x21, 0x1A, 0x07, 0x00};

// Block types.
inline constexpr uint8_t kMarkerBlock = 0x72;
inline constexpr uint8_t kMainBlock = 0x73;
inline constexpr uint8_t kFileBlock = 0x74;
inline constexpr uint8_t kOldCommentBlock = 0x75;
inline constexpr uint8_t kServiceBlock = 0x7A;  // named sub-blocks ("CMT", "RR" ...) with the file block's layout
inline constexpr uint8_t kEndBlock = 0x7B;

// Fixed sizes.
inline constexpr size_t kBaseSize = 7;           // CRC, type, flags, size
inline constexpr size_t kMainFixedSize = 13;     // base + 6 reserved bytes
inline constexpr size_t kFileFixedSize = 32;     // base + the fields up to the name
inline constexpr size_t kCommentFixedSize = 13;  // base + size, version, method, CRC16

// Flags every block may carry.
inline constexpr uint16_t kSkipIfUnknown = 0x4000;  // readers that do not know the type pass over it
inline constexpr uint16_t kLongBlock = 0x8000;      // a 32-bit data size follows the base

// Main block: archive flags.
inline constexpr uint16_t kVolume = 0x0001;
inline constexpr uint16_t kArchiveComment = 0x0002;  // RAR 1.5-2.x: a comment block inside the main header
inline constexpr uint16_t kLocked = 0x0004;
inline constexpr uint16_t kSolid = 0x0008;
inline constexpr uint16_t kNewNumbering = 0x0010;  // volumes named name.partN.rar
inline constexpr uint16_t kAuthenticity = 0x0020;
inline constexpr uint16_t kRecoveryRecord = 0x0040;
inline constexpr uint16_t kEncryptedHeaders = 0x0080;
inline constexpr uint16_t kFirstVolume = 0x0100;

// File and service blocks: file flags.
inline constexpr uint16_t kSplitBefore = 0x0001;
inline constexpr uint16_t kSplitAfter = 0x0002;
inline constexpr uint16_t kEncrypted = 0x0004;
inline constexpr uint16_t kFileComment = 0x0008;
inline constexpr uint16_t kSolidEntry = 0x0010;
inline constexpr uint16_t kLargeSizes = 0x0100;  // high 32 bits of both sizes follow the attributes
inline constexpr uint16_t kUnicodeName = 0x0200;
inline constexpr uint16_t kSalt = 0x0400;  // an 8-byte salt follows the name
inline constexpr uint16_t kVersion = 0x0800;
inline constexpr uint16_t kExtendedTime = 0x1000;
inline constexpr unsigned kDictionaryShift = 5;  // 3 bits: 64 KiB << n; 7 marks a directory
inline constexpr uint16_t kDictionaryMask = 0x00E0;
inline constexpr unsigned kDirectoryDictionary = 7;

// End block: flags.
inline constexpr uint16_t kMoreVolumes = 0x0001;
inline constexpr uint16_t kEndDataCrc = 0x0002;       // the CRC32 of the volume's data follows
inline constexpr uint16_t kEndVolumeNumber = 0x0008;  // then the volume's 0-based number, 16 bits

}  // namespace vellumox::engine::rar4
