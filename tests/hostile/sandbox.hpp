// A destination folder with neighbours that must never change: a sibling
// canary folder holding a file, an empty sibling folder, and the parent itself.
#pragma once

#include <filesystem>
#include <string>

#include "fs_snapshot.hpp"
#include "support/temp_dir.hpp"

namespace vellumox::testing {

class Sandbox {
 public:
  Sandbox();
  const std::filesystem::path& base() const { return temp_.path(); }
  std::filesystem::path dest() const { return base() / "dest"; }
  std::filesystem::path outside() const { return base() / "outside"; }
  // Everything outside dest() as it was at construction (or the last rebase()).
  bool outsideUnchanged() const;
  FsSnapshot outsideNow() const;
  void rebase();  // after a test planted something outside on purpose

 private:
  TempDir temp_;
  FsSnapshot before_;
};

std::string readFile(const std::filesystem::path& p);
void writeFile(const std::filesystem::path& p, const std::string& content);

}  // namespace vellumox::testing
