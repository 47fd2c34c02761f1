// A record of everything below a folder (names, kinds, sizes, link targets,
// content hashes), to prove extraction changed nothing outside its destination.
#pragma once

#include <filesystem>
#include <map>
#include <string>

namespace vellumox::testing {

// Relative path -> description. Symlinks are recorded, never followed.
using FsSnapshot = std::map<std::string, std::string>;

FsSnapshot snapshotTree(const std::filesystem::path& root, const std::filesystem::path& skip = {});

// Regular-file names below `root` that look like staging leftovers.
bool hasStagingLeftovers(const std::filesystem::path& root);

}  // namespace vellumox::testing
