// A file being written for an entry. When nothing sits at the final name it
// is created there directly (exclusive, never through a symlink) and removed
// again if it is never committed. When something is there (a file or a
// symlink) the data goes to a temporary name in the same folder, renamed over
// the final name only at commit: the rename replaces what is there without
// ever writing through it, and a failed overwrite keeps the old file. Either
// way a failed entry leaves nothing behind.
#pragma once

#include <sys/types.h>

#include <memory>
#include <optional>
#include <string>

#include "output/output_tree.hpp"
#include "output/unique_fd.hpp"

namespace vellumox::engine::output {

// A folder fd shared by the tree's cache and the files open in that folder.
using SharedDir = std::shared_ptr<const UniqueFd>;

// A fresh name for staging in `dir`: hidden, unlikely to meet an entry's name.
std::string temporaryName();

// Renames `from` over `to` in `dir`; on failure removes `from`. Returns 0 or an errno value.
[[nodiscard]] int replaceWith(int dir, const std::string& from, const std::string& to);

class StagedFile final : public OutputFile {
 public:
  // Opens the file for `finalName` in `dir`; a folder there is refused.
  // `mode`: the permission bits the entry will have, given at creation so
  // that commit needs no chmod; unknown, the file starts as 0600.
  // Returns 0 or ERAR_ECREATE.
  [[nodiscard]] static int create(SharedDir dir, std::string finalName, std::optional<mode_t> mode,
                                  std::unique_ptr<StagedFile>& out);

  ~StagedFile() override;
  int write(const uint8_t* data, size_t size) override;
  int commit(const EntryMetadata& metadata) override;

  // For copies made by the kernel: pending buffered data is written first.
  int fd();

 private:
  StagedFile(SharedDir dir, std::string finalName, std::string writtenName, UniqueFd fd, mode_t createdMode);
  [[nodiscard]] int flush();
  void discard();

  SharedDir dir_;
  std::string finalName_;
  std::string writtenName_;  // the final name itself, or the temporary renamed over it
  UniqueFd fd_;
  mode_t createdMode_;  // the bits it was created with
  std::unique_ptr<uint8_t[]> buffer_;
  size_t buffered_ = 0;
  bool failed_ = false;
  bool done_ = false;
};

}  // namespace vellumox::engine::output
