// What a decoder needs to know of an entry, taken from its header: the one
// place that turns an Entry into an UnpackJob, for entries and comments alike.
#pragma once

#include "codec/decompressor.hpp"
#include "format/entry.hpp"

namespace vellumox::engine {

inline UnpackJob unpackJobFor(const Entry& e) {
  UnpackJob job;
  job.unpackedSize = e.unpSize;
  job.unpackedSizeKnown = e.unpSizeKnown;
  job.solid = e.solid;
  job.dictionarySize = e.dictionarySize;
  job.version = e.unpVer;
  return job;
}

}  // namespace vellumox::engine
