// The RAR 5 block layout's numbers, in one place for the parser and for the
// test writer that builds archives the parser must read. A block is: CRC32,
// header size (vint), header type, header flags, [extra area size], [data
// size], type-specific fields, [extra area of typed records], [data].
#pragma once

#include <cstdint>

namespace vellumox::engine::rar5 {

inline constexpr uint8_t kSignature[8] = {0x52, 0x61, 0x72, 0x21, 0x1A, 0x07, 0x01, 0x00};

// Header types.
inline constexpr uint64_t kMainHeader = 1;
inline constexpr uint64_t kFileHeader = 2;
inline constexpr uint64_t kServiceHeader = 3;
inline constexpr uint64_t kEncryptionHeader = 4;
inline constexpr uint64_t kEndHeader = 5;

// Flags every header carries.
inline constexpr uint64_t kHasExtraArea = 0x01;
inline constexpr uint64_t kHasData = 0x02;
inline constexpr uint64_t kSplitBefore = 0x08;  // the data continues from the previous volume
inline constexpr uint64_t kSplitAfter = 0x10;   // the data continues in the next volume

// Main header: archive flags.
inline constexpr uint64_t kVolume = 0x01;
inline constexpr uint64_t kVolumeNumber = 0x02;  // a volume number follows (absent in the first volume)
inline constexpr uint64_t kSolid = 0x04;
inline constexpr uint64_t kRecoveryRecord = 0x08;
inline constexpr uint64_t kLocked = 0x10;

// File and service headers: file flags.
inline constexpr uint64_t kDirectory = 0x01;
inline constexpr uint64_t kUnixMtime = 0x02;  // a 32-bit Unix modification time follows
inline constexpr uint64_t kCrc32 = 0x04;
inline constexpr uint64_t kUnknownSize = 0x08;

// File and service headers: the compression information word.
inline constexpr uint64_t kAlgorithmMask = 0x3F;  // 0: the 5.0 algorithm, 1: the 7.0 one
inline constexpr uint64_t kSolidEntry = 0x40;
inline constexpr unsigned kMethodShift = 7;                    // 3 bits: 0 stored .. 5 best
inline constexpr unsigned kDictionaryShift = 10;               // 5 bits: log2 of the size in 128 KiB units
inline constexpr unsigned kDictionaryFractionShift = 15;       // 5 bits, 7.0 only: 1/32 steps above it
inline constexpr uint64_t kOlderAlgorithmSuffices = 0x100000;  // 7.0 entry within the 5.0 limits

// Host systems.
inline constexpr uint64_t kHostWindows = 0;
inline constexpr uint64_t kHostUnix = 1;

// Records of the extra area of file and service headers.
inline constexpr uint64_t kEncryptionRecord = 0x01;
inline constexpr uint64_t kHashRecord = 0x02;
inline constexpr uint64_t kTimeRecord = 0x03;
inline constexpr uint64_t kVersionRecord = 0x04;
inline constexpr uint64_t kRedirectionRecord = 0x05;
inline constexpr uint64_t kOwnerRecord = 0x06;
inline constexpr uint64_t kServiceDataRecord = 0x07;

// Encryption record and encryption header: flags.
inline constexpr uint64_t kPasswordCheck = 0x01;   // a 12-byte check value follows the IV
inline constexpr uint64_t kKeyedChecksums = 0x02;  // checksums are MACs keyed with the password

// Hash record: hash types.
inline constexpr uint64_t kBlake2sp = 0;

// Time record: flags.
inline constexpr uint64_t kUnixTimes = 0x01;  // 32-bit Unix seconds instead of 64-bit Windows FILETIME
inline constexpr uint64_t kHasMtime = 0x02;
inline constexpr uint64_t kHasCtime = 0x04;
inline constexpr uint64_t kHasAtime = 0x08;
inline constexpr uint64_t kUnixNanoseconds = 0x10;

// Redirection record: kinds.
inline constexpr uint64_t kUnixSymlink = 1;
inline constexpr uint64_t kWindowsSymlink = 2;
inline constexpr uint64_t kJunction = 3;
inline constexpr uint64_t kHardLink = 4;
inline constexpr uint64_t kFileCopy = 5;
inline constexpr uint64_t kRedirectionToDirectory = 0x01;  // redirection flags

// Owner record: flags.
inline constexpr uint64_t kUserName = 0x01;
inline constexpr uint64_t kGroupName = 0x02;
inline constexpr uint64_t kUserId = 0x04;
inline constexpr uint64_t kGroupId = 0x08;

// End header: flags.
inline constexpr uint64_t kMoreVolumes = 0x01;

}  // namespace vellumox::engine::rar5
