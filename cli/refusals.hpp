// Entries the engine leaves out of the destination for safety: a link whose
// target lies outside it, a name with nothing left below it. Recognised from
// the listing, so that such an entry is named as refused whether the engine
// refuses it quietly or fails to create it.
#pragma once

#include "RAR.hpp"

namespace vellumox::cli {

bool isLink(const TRARFileItem& item);

// A symbolic link or junction whose target is absolute, a drive or device
// path, or climbs above the destination from the link's folder; a hard link
// or copy naming no entry below the destination. False when the target is
// not known (RAR 4 keeps a symbolic link's target in its data).
bool targetLeavesDestination(const TRARFileItem& item);

// A name of nothing but "/", "." and "..": no file below the destination can carry it.
bool nameLeavesNothing(const std::string& name);

// What the engine leaves out for safety, as far as the listing tells: one of
// the above, or a symbolic link whose target is not known yet.
bool refusedForSafety(const TRARFileItem& item);

}  // namespace vellumox::cli
