// Why an operation failed, and what was refused on the way, in words for the
// message boxes' second paragraph. The specified messages stay as they are;
// this only adds the entry, the reason and what to do.
#pragma once

#include <vector>

#include <QString>

#include "RAR.hpp"

namespace vellumox {

// Empty when the component knows nothing beyond the code (an engine without
// the details extension).
QString reasonText(const TRARReason& reason);

// The entries refused or skipped by policy, one line each; empty when none.
QString noticesText(const std::vector<TRARReason>& notices);

}  // namespace vellumox
