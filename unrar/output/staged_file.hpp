// A file written under a temporary name in its final folder and renamed over
// the final name only at commit. The rename replaces whatever sits there (a
// file or a symlink) without ever writing through it; a file that is never
// committed is removed, so failures leave nothing behind.
#pragma once

#include <memory>
#include <string>

#include "output/output_tree.hpp"
#include "output/unique_fd.hpp"

namespace vellumox::engine::output {

// A folder fd shared by the tree's cache and the files open in that folder.
using SharedDir = std::shared_ptr<const UniqueFd>;

// A fresh name for staging in `dir`: hidden, unlikely to meet an entry's name.
std::string temporaryName();

// Renames `from` over `to` in `dir`; on failure removes `from`. Returns 0 or an errno value.
int replaceWith(int dir, const std::string& from, const std::string& to);

class StagedFile final : public OutputFile {
 public:
  // Creates the temporary (mode 0600, exclusive, never through a symlink).
  // Returns 0 or ERAR_ECREATE.
  static int create(SharedDir dir, std::string finalName, std::unique_ptr<StagedFile>& out);

  ~StagedFile() override;
  int write(const uint8_t* data, size_t size) override;
  int commit(const EntryMetadata& metadata) override;

  // For copies made by the kernel: pending buffered data is written first.
  int fd();

 private:
  StagedFile(SharedDir dir, std::string finalName, std::string tempName, UniqueFd fd);
  int flush();
  void discard();

  SharedDir dir_;
  std::string finalName_;
  std::string tempName_;
  UniqueFd fd_;
  std::unique_ptr<uint8_t[]> buffer_;
  size_t buffered_ = 0;
  bool failed_ = false;
  bool done_ = false;
};

}  // namespace vellumox::engine::output
