// The reference corpus: real archives made by others, with a manifest of what
// they hold. Tests iterate its cases as tables, filtered by what they cover.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace vellumox::testing {

struct CorpusEntry {
  std::string path;  // '/' separators, no trailing slash
  std::string type;  // file, dir, symlink, hardlink, filecopy, junction, other
  uint64_t size = 0;
  std::optional<std::string> sha256;  // of the content that must land on disk
  std::optional<uint32_t> crc32;
  std::optional<std::string> linkTarget;
  bool encrypted = false;
  std::optional<std::string> password;  // where entries differ
};

struct CorpusCase {
  std::string id;
  std::string format;  // rar4 or rar5
  std::string layout;  // single, multi-volume, byte-split
  std::string expectedOutcome;
  std::optional<std::string> password;
  std::filesystem::path openWith;              // first volume or first piece
  std::vector<std::filesystem::path> volumes;  // in order
  std::vector<CorpusEntry> entries;
  nlohmann::json raw;  // the whole record, for features and notes

  bool feature(const std::string& name) const;  // a true boolean feature
};

std::filesystem::path sharedDir();
std::filesystem::path corpusDir();
std::filesystem::path benchDir();

// Every case of the manifest, volumes checked against their sha256 (a damaged
// copy fails the test loudly).
const std::vector<CorpusCase>& corpusCases();
const CorpusCase& corpusCase(const std::string& id);

// For byte-split cases: the pieces joined into one file under `dir`; otherwise openWith.
std::filesystem::path archivePathFor(const CorpusCase& c, const std::filesystem::path& dir);

std::string sha256OfFile(const std::filesystem::path& file);
std::string sha256OfBytes(const void* data, size_t size);

// Entries the engine knowingly cannot decrypt (the 2.0 cipher, which it does
// not implement): they may fail with the unknown-format code; every other
// entry must decode. Named by case id and entry path.
bool cipherKnowinglyMissing(const CorpusCase& c, const CorpusEntry& e);

// A readable test-name suffix for parameterised tests.
std::string testNameFor(const std::string& id);

}  // namespace vellumox::testing
