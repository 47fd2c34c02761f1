// A file being written for an entry, invisible under its final name until it
// is complete. It is created unnamed (O_TMPFILE) and linked in at commit;
// where the file system cannot do that, it is written under a temporary name
// in the same folder and renamed at commit. A killed process thus never
// leaves a truncated file that looks whole, and a failed entry leaves
// nothing. At commit, an existing file or symlink of the final name is
// replaced (never written through); a folder or special file there is in
// the way.
#pragma once

#include <sys/types.h>

#include <memory>
#include <optional>
#include <string>

#include "output/output_tree.hpp"
#include "output/unique_fd.hpp"

namespace vellumox::engine::output {

// A fresh name for staging in `dir`: hidden, unlikely to meet an entry's name.
std::string temporaryName();

// Renames `from` over `to` in `dir`; on failure removes `from`. Returns 0 or an errno value.
[[nodiscard]] int replaceWith(int dir, const std::string& from, const std::string& to);

// Whether new files may be created unnamed (tests switch it off to exercise
// the temporary-name way that file systems without O_TMPFILE take).
void allowUnnamedFiles(bool allowed);

class StagedFile final : public OutputFile {
 public:
  // Opens the file for `finalName` in `dir`; a folder there is refused.
  // `mode`: the permission bits the entry will have, given at creation so
  // that commit needs no chmod; unknown, the file starts as 0600.
  // Returns 0 or ERAR_ECREATE with `problem` set.
  [[nodiscard]] static int create(SharedDir dir, std::string finalName, std::optional<mode_t> mode,
                                  std::unique_ptr<StagedFile>& out, OutputProblem& problem);

  // The file for `finalName` in `dir`, written into `unnamed`: an unnamed
  // file made ahead (in a folder on the same mount) with permission bits
  // `mode`, which the kernel masked with the umask. `complete`: it holds the
  // entry's bytes and times already (writtenAhead()), and commit only names it.
  static std::unique_ptr<StagedFile> fromUnnamed(SharedDir dir, std::string finalName, UniqueFd unnamed, mode_t mode,
                                                 bool complete = false);
  // An entry's bytes in an unnamed file in `dir` with the entry's mode and
  // times, before the entry's turn; invalid on any failure (its turn then
  // writes the bytes as usual and meets the failure itself).
  static UniqueFd writtenAhead(int dir, const EntryMetadata& metadata, const uint8_t* data, size_t size);
  // Whether create() makes unnamed files (else files made ahead would be
  // named otherwise than the rest).
  static bool unnamedFilesUsable();

  ~StagedFile() override;
  [[nodiscard]] int write(const uint8_t* data, size_t size) override;
  [[nodiscard]] int commit(const EntryMetadata& metadata) override;
  const OutputProblem& problem() const override { return problem_; }

  // For copies made by the kernel: pending buffered data is written first.
  int fd();

 private:
  StagedFile(SharedDir dir, std::string finalName, std::string temporary, UniqueFd fd, mode_t createdMode);
  [[nodiscard]] int flush();
  void discard();
  [[nodiscard]] int fail(int code, OutputProblem problem);
  // Gives the unnamed file its final name; 0 or an errno value.
  [[nodiscard]] int linkUnnamed();
  // Renames the temporary over the final name once nothing is in the way; 0 or an errno value.
  [[nodiscard]] int renameTemporary();

  SharedDir dir_;
  std::string finalName_;
  std::string temporary_;  // empty for an unnamed file
  UniqueFd fd_;
  mode_t createdMode_;  // the bits it was created with
  std::unique_ptr<uint8_t[]> buffer_;
  size_t buffered_ = 0;
  bool failed_ = false;
  bool done_ = false;
  bool complete_ = false;  // bytes and times are in already
  OutputProblem problem_;
};

}  // namespace vellumox::engine::output
