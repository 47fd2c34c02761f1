// Printing a listing: a table for people, JSON with every field for scripts.
// Everything that comes from the archive passes through printable() in the
// table; JSON escapes control characters by itself.
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "RAR.hpp"

namespace vellumox::cli {

// "2021-04-30T17:05:12+02:00": a DOS date-time, which holds the local time of
// the machine that made the archive, read as local time here. Empty for 0.
std::string dateTimeText(TDateTime time);

// The same for seconds since 1970-01-01 UTC, in the local zone: any year.
std::string unixTimeText(int64_t seconds);

// The entry's modification time as the listing shows it.
std::string entryTimeText(const TRARFileItem& item);

// The CRC32 as 8 upper-case hexadecimal digits (the component drops leading zeros).
std::string crcText(const std::u16string& crc);

// "stored", "fastest" … "best"; the number in hexadecimal for anything else.
std::string methodName(uint32_t method);

// Attributes as "drwxr-xr-x" for entries made on Unix, as "DRHSA" letters otherwise.
std::string attributeText(uint32_t attributes, const std::u16string& hostOS);

// "file", "folder", "symlink", "junction", "hardlink", "copy": as far as the
// component tells, and a Unix symlink also from its mode.
std::string entryKind(const TRARFileItem& item);
bool isFolder(const TRARFileItem& item);

// The entry's name as the listing shows it (not yet escaped): the wide name when there is one.
std::string displayName(const TRARFileItem& item);

struct ListingFailure {
  std::string entry;  // empty when the failure belongs to no single entry
  int exitCode = 0;
  std::string message;
};

struct Listing {
  const TRARArchiveInformation& info;
  const std::vector<TRARFileItem>& items;
  bool selfExtracting = false;
  std::vector<std::string> volumes;  // of a set, in order; the archive alone otherwise
  std::vector<ListingFailure> failures;
  int exitCode = 0;
};

void printTable(std::ostream& out, const Listing& listing);
void printJson(std::ostream& out, const Listing& listing);
// The archive comment alone, line ends kept; nothing when there is none.
void printComment(std::ostream& out, const TRARArchiveInformation& info);

}  // namespace vellumox::cli
