// Writing extracted entries below a destination folder, and nowhere else.
//
// Stored names are untrusted: absolute names, drive letters, '..' components
// and links planted earlier (in this archive or a previous run) must never
// lead a write outside the root. A file whose name is free is created under
// that name (exclusively, never through a link) and removed again unless it is
// committed; one that replaces an existing file is written under a temporary
// name and moved into place only when complete and verified. A failed or
// aborted entry thus leaves nothing behind, and a failed overwrite keeps the
// old file.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "format/entry.hpp"

namespace vellumox::engine {

// Result codes are the interface's: 0, ERAR_ECREATE, ERAR_EWRITE, ERAR_ECLOSE, ERAR_BAD_DATA ...
class OutputFile {
 public:
  virtual ~OutputFile() = default;  // discards the data unless commit() succeeded
  [[nodiscard]] virtual int write(const uint8_t* data, size_t size) = 0;
  // Moves the complete file into place and applies times and permissions.
  [[nodiscard]] virtual int commit(const EntryMetadata& metadata) = 0;
};

class OutputTree {
 public:
  // `root` is the destination folder; it is created when missing.
  explicit OutputTree(std::filesystem::path root);
  ~OutputTree();
  OutputTree(const OutputTree&) = delete;
  OutputTree& operator=(const OutputTree&) = delete;

  // The safe relative form of a stored name ('/' separated, UTF-8): separators
  // normalised, absolute prefixes and drive letters dropped, '.' and '..'
  // components removed. nullopt when nothing is left.
  static std::optional<std::filesystem::path> sanitize(std::string_view storedName);

  // Opens a file for the stored name below the root, creating folders.
  // `planned`: the metadata commit() will get, when known; its permission
  // bits are then given at creation.
  [[nodiscard]] int createFile(std::string_view storedName, std::unique_ptr<OutputFile>& file,
                               const EntryMetadata* planned = nullptr);
  [[nodiscard]] int makeDirectory(std::string_view storedName, const EntryMetadata& metadata);
  // Symbolic link, hard link, junction or file copy; refuses targets that
  // would resolve outside the root (returns ERAR_ECREATE, creates nothing).
  [[nodiscard]] int makeLink(std::string_view storedName, const EntryMetadata& metadata);
  // Applies folder times once all entries are written (writing into a folder changes its time).
  [[nodiscard]] int finish();

  // A file at a path the caller chose explicitly (extraction to a named file).
  [[nodiscard]] static int createFileAt(const std::filesystem::path& path, std::unique_ptr<OutputFile>& file,
                                        const EntryMetadata* planned = nullptr);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace vellumox::engine
