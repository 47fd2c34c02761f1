// Byte streams and helpers shared by the legacy decoder tests.
#pragma once

#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "codec/decompressor.hpp"
#include "format/unpack_job.hpp"
#include "volume/packed_entries.hpp"

namespace vellumox::testing::legacy {

using engine::MemorySink;

inline uint32_t crcOf(const std::vector<uint8_t>& bytes) {
  return static_cast<uint32_t>(crc32(0, bytes.data(), static_cast<uInt>(bytes.size())));
}

// Every entry of an archive with its packed data; throws when the headers do not walk to the end.
inline std::vector<engine::PackedEntry> entriesOf(const std::filesystem::path& archive) {
  engine::PackedArchive a = engine::collectPackedEntries(archive);
  if (a.code != 0) throw std::runtime_error("cannot walk " + archive.string() + ": code " + std::to_string(a.code));
  return std::move(a.entries);
}

// The comment inside an old archive's main header, if there is one.
inline std::optional<engine::InlineComment> commentOf(const std::filesystem::path& archive) {
  return engine::collectPackedEntries(archive).comment;
}

struct Decoded {
  engine::UnpackStatus status;
  std::vector<uint8_t> bytes;
};

inline Decoded decode(engine::Decompressor& d, const std::vector<uint8_t>& packed, const engine::UnpackJob& job) {
  engine::MemorySource in(packed);
  MemorySink out;
  engine::UnpackStatus status = d.unpack(in, out, job);
  return {status, std::move(out.bytes)};
}

}  // namespace vellumox::testing::legacy
