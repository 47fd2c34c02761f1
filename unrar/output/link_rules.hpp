// The rules that keep stored names and link targets below the root.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace vellumox::engine::output {

// The plain components of a stored name: cut at a NUL byte; '/' and '\'
// both separate; empty, '.' and '..' components dropped; a leading drive
// ("C:"), device prefix ("\\?\") or root dropped. Empty when nothing is left.
std::vector<std::string> safeComponents(std::string_view storedName);

// Whether a symbolic link (or junction) `folderDepth` folders below the root
// may point at `target`, and the target to create ('\' turned into '/').
// Refused: empty targets, NUL bytes, absolute targets and drive letters, more
// leading '..' than the link's depth, and any '..' after a name: the kernel
// resolves "name/.." through whatever `name` is at that time (possibly a
// link itself), so only a target whose '..' all come first can be judged
// from its text alone.
[[nodiscard]] bool symlinkTargetAllowed(std::string_view target, size_t folderDepth, std::string& created);

}  // namespace vellumox::engine::output
