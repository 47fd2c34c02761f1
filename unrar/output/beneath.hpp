// Reaching folders below the root without ever following a symbolic link.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "output/staged_file.hpp"

namespace vellumox::engine::output {

struct DirRequest {
  const std::vector<std::string>* components = nullptr;  // below the root, each a plain name
  bool create = false;                                   // make missing folders (never replaces anything)
  mode_t newDirMode = 0755;                              // for the folders it makes (then masked by the umask)
  mode_t newLeafMode = 0755;                             // for the last one, when it makes it
};

// Opens the folder named by `request.components` below `root`. Every
// component must be a real folder: a symlink, a file or anything else on
// the way fails. Returns nullptr with `error` set to an errno value.
SharedDir openBeneath(int root, const DirRequest& request, int& error);

}  // namespace vellumox::engine::output
