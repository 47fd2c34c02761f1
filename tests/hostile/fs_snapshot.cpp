/*
 * Turns a folder tree into a map of relative path to kind, link target or content hash, so that
 * two states can be compared with ==, and separately looks for names with the staging prefix. Both
 * walks stop at the first iteration error.
 */
#include "fs_snapshot.hpp"

#include <fstream>
#include <iterator>

#include "support/corpus.hpp"

namespace vellumox::testing {

namespace fs = std::filesystem;

FsSnapshot snapshotTree(const fs::path& root, const fs::path& skip) {
  FsSnapshot snapshot;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    const fs::path& p = it->path();
    if (!skip.empty() && p == skip) {
      // continue alone would drop the skipped folder's own record but still walk into it and
      // record what it holds.
      it.disable_recursion_pending();
      continue;
    }
    const std::string rel = p.lexically_relative(root).generic_string();  // never through links
    const auto status = fs::symlink_status(p);
    if (fs::is_symlink(status)) {
      snapshot[rel] = "link:" + fs::read_symlink(p).string();
    } else if (fs::is_directory(status)) {
      snapshot[rel] = "dir";
    } else if (fs::is_regular_file(status)) {
      snapshot[rel] = "file:" + sha256OfFile(p);
    } else {
      snapshot[rel] = "other";
    }
  }
  return snapshot;
}

bool hasStagingLeftovers(const fs::path& root) {
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    if (it->path().filename().string().starts_with(".vellumox-")) return true;
  }
  return false;
}

}  // namespace vellumox::testing
