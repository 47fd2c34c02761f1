/*
 * Derives output names and keeps them clear of what is on disk. An archive path is cut to its
 * stem, which becomes the output folder; when a non-folder holds that name, numberedName counts
 * upwards until the caller's test accepts a candidate. Nothing is created here, so a returned name
 * is not reserved.
 */
#include "destination.hpp"

#include <algorithm>
#include <cctype>

namespace vellumox::cli {
namespace fs = std::filesystem;
namespace {

std::string lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

bool allDigits(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isdigit(c); });
}

// Removes the last extension when `matches` accepts it (without its dot); true when removed.
template <typename Match>
bool stripExtension(std::string& name, Match matches) {
  const size_t dot = name.rfind('.');
  // A leading dot belongs to the name: ".rar" stays whole instead of becoming empty.
  if (dot == std::string::npos || dot == 0) return false;
  if (!matches(lower(std::string_view(name).substr(dot + 1)))) return false;
  name.resize(dot);
  return true;
}

}  // namespace

std::string archiveStem(std::string_view fileName) {
  std::string name(fileName);
  // Extensions go from the outside in: "x.part1.rar.001" loses ".001", then ".rar", then ".part1".
  // The three-digit minimum leaves "backup.20" alone.
  stripExtension(name, [](const std::string& ext) { return ext.size() >= 3 && allDigits(ext); });  // x.rar.001
  const bool archiveExtension = stripExtension(name, [](const std::string& ext) {
    return ext == "rar" || ext == "exe" || ext == "sfx" || ext == "cbr" ||
           (ext.size() >= 3 && ext[0] == 'r' && allDigits(std::string_view(ext).substr(1)));
  });
  // "book.part2.rar" becomes "book", but "book.part2" has no archive extension and stays as it is.
  if (archiveExtension)
    stripExtension(name, [](const std::string& ext) {
      return ext.size() > 4 && ext.rfind("part", 0) == 0 && allDigits(std::string_view(ext).substr(4));
    });
  return name;
}

bool nameInUse(const fs::path& path) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(path, ec));
}

fs::path defaultOutputFolder(const std::string& archive) {
  std::string stem = archiveStem(fs::path(archive).filename().string());
  if (stem.empty() || stem == "." || stem == "..") stem = "archive";
  const fs::path folder(stem);
  std::error_code ec;
  // An existing folder is reused, and is_directory follows links, so a link to a folder counts as
  // one.
  if (!nameInUse(folder) || fs::is_directory(folder, ec)) return folder;
  return numberedName(folder, [](const fs::path& candidate) {
    std::error_code e;
    return nameInUse(candidate) && !fs::is_directory(candidate, e);
  });
}

fs::path numberedName(const fs::path& taken, const std::function<bool(const fs::path&)>& inUse) {
  const std::string name = taken.filename().string();
  const size_t dot = name.rfind('.');
  const bool hasExtension = dot != std::string::npos && dot != 0;
  const std::string stem = hasExtension ? name.substr(0, dot) : name;
  const std::string extension = hasExtension ? name.substr(dot) : std::string();
  for (unsigned long n = 1;; ++n) {
    // Only the last extension moves behind the number: "a.tar.gz" gives "a.tar-1.gz".
    const fs::path candidate = taken.parent_path() / (stem + "-" + std::to_string(n) + extension);
    if (!inUse(candidate)) return candidate;
  }
}

}  // namespace vellumox::cli
