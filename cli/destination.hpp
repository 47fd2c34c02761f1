// Where files go: the folder proposed for an archive, and free numbered names
// for files that must not replace what is there.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace vellumox::cli {

// The archive's file name without the extensions that mark an archive or a
// volume: ".rar", ".exe", ".sfx", ".cbr", ".r00", a byte-split ".001", and the
// ".partN" before them. "photos.part01.rar", "photos.exe", "photos.r00" and
// "photos" all give "photos".
std::string archiveStem(std::string_view fileName);

// The folder extract uses without -o: the stem, in the current folder (not
// beside the archive, whose folder may be read-only). When a file that is not a
// folder has that name (the archive itself, when it has no extension), the
// first free "stem-1", "stem-2" … is taken instead.
std::filesystem::path defaultOutputFolder(const std::string& archive);

// "name-1.ext", "name-2.ext" …: the first sibling of `taken` for which `inUse`
// is false ("notes-1" for a name without extension, ".profile-1" for a dot file).
std::filesystem::path numberedName(const std::filesystem::path& taken,
                                   const std::function<bool(const std::filesystem::path&)>& inUse);

// True when something (a file, folder or link, even a dangling one) has this name.
bool nameInUse(const std::filesystem::path& path);

}  // namespace vellumox::cli
