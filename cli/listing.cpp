/*
 * Renders one Listing either as a table for people or as a JSON document for programs. Both
 * printers walk the same items and share the helpers for dates, kinds, checksums, methods and
 * dictionary size, so a change in one of those shows in both outputs. The table passes names, link
 * targets and comments through the printable functions; the JSON keeps the values as they are and
 * leaves escaping to the library. Dates appear as local time with the offset from UTC.
 */
#include "listing.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>

#include <nlohmann/json.hpp>

#include "safe_text.hpp"
#include "TextCodec.hpp"

namespace vellumox::cli {
namespace {

constexpr int kUnixEpochInDateTime = 25569;  // 1970-01-01 counted from 1899-12-30
// The type bits must be masked and compared as a whole, because the types share bits: a block
// device, 0060000, contains the folder bit 0040000.
constexpr uint32_t kUnixTypeMask = 0170000;
constexpr uint32_t kUnixFolder = 0040000;
constexpr uint32_t kUnixSymlink = 0120000;
// The folder bit of DOS and Windows attributes. It has another meaning in a Unix mode, so it is
// tested only for other hosts.
constexpr uint32_t kFolderAttribute = 0x10;

bool isUnixHost(const std::u16string& hostOS) { return hostOS == u"Unix"; }

// 250 bytes packed from 1000 give " 25%". An empty file has no ratio, and the dash avoids a
// division by zero. The result can exceed 100% when packing made the data larger.
std::string ratio(uint64_t packed, uint64_t unpacked) {
  if (unpacked == 0) return "   -";
  char text[16];
  std::snprintf(text, sizeof text, "%3.0f%%", 100.0 * static_cast<double>(packed) / static_cast<double>(unpacked));
  return text;
}

std::string offsetText(long offset) {
  char text[40];
  // The sign comes from the whole offset and the digits from its absolute value: -12600 gives
  // "-03:30", and -1800 gives "-00:30", where the hours alone would lose the sign.
  std::snprintf(text, sizeof text, "%c%02ld:%02ld", offset < 0 ? '-' : '+', std::labs(offset) / 3600,
                std::labs(offset) / 60 % 60);
  return text;
}

// "+02:00" for the offset from UTC that applied at local time `local`.
std::string zoneOf(std::tm local) {
  // With -1, mktime works out whether daylight saving applied on that date; 0 would claim standard
  // time and could shift a summer date by an hour. mktime also rewrites its argument, hence the
  // parameter by value.
  local.tm_isdst = -1;
  const std::time_t instant = std::mktime(&local);
  std::tm resolved{};
  // When the time cannot be converted the offset is left out, and the caller still prints the
  // date.
  if (instant == static_cast<std::time_t>(-1) || !localtime_r(&instant, &resolved)) return "";
  return offsetText(resolved.tm_gmtoff);
}

// The largest dictionary an entry asks for: the component's own figure stops at 4 MiB.
uint64_t largestDictionary(const Listing& listing) {
  uint64_t largest = 0;
  for (const TRARFileItem& item : listing.items) largest = std::max(largest, item.DictionaryBytes);
  // Falls back to the archive's figure when no entry states a size, for instance in an empty
  // listing.
  return largest > 0 ? largest : static_cast<uint64_t>(listing.info.DictionarySize());
}

// Dictionaries are powers of two: "128 KiB", "4 MiB", "4 GiB".
std::string dictionaryText(uint64_t bytes) {
  const char* units[] = {"B", "KiB", "MiB", "GiB", "TiB"};
  int unit = 0;
  // Divides only while nothing is lost: 4194304 becomes 4096 KiB and then 4 MiB, but 1536 stays
  // "1536 B". The limit on unit keeps the index inside the array.
  while (bytes >= 1024 && bytes % 1024 == 0 && unit < 4) {
    bytes /= 1024;
    ++unit;
  }
  return std::to_string(bytes) + " " + units[unit];
}

}  // namespace

std::string dateTimeText(TDateTime time) {
  // Zero stands for no date, and NaN or infinity could not be converted to a whole day below.
  if (time == 0 || !std::isfinite(time)) return {};
  using namespace std::chrono;
  // floor, unlike truncation, keeps the remaining fraction from being negative for days before the
  // epoch of the type.
  const double dayCount = std::floor(time);
  // Round to whole seconds: DOS times have two-second steps, and the fraction
  // of a day is not exact in binary.
  long long seconds = std::llround((time - dayCount) * 86400.0);
  long long days = static_cast<long long>(dayCount);
  // Rounding can reach a full day: a fraction of 0.999999 gives 86399.91 seconds, which rounds to
  // 86400. Without the carry the hour would print as 24.
  if (seconds >= 86400) {
    seconds -= 86400;
    ++days;
  }
  // For 25570.5 the day is 1 after the Unix epoch, 1970-01-02, and the 43200 seconds make it
  // 12:00:00.
  const year_month_day date{sys_days{} + std::chrono::days{days - kUnixEpochInDateTime}};
  std::tm local{};
  local.tm_year = static_cast<int>(date.year()) - 1900;
  local.tm_mon = static_cast<int>(static_cast<unsigned>(date.month())) - 1;
  local.tm_mday = static_cast<int>(static_cast<unsigned>(date.day()));
  local.tm_hour = static_cast<int>(seconds / 3600);
  local.tm_min = static_cast<int>(seconds / 60 % 60);
  local.tm_sec = static_cast<int>(seconds % 60);
  char text[64];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d", local.tm_year + 1900, local.tm_mon + 1,
                local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
  return text + zoneOf(local);
}

// The input is an instant, so one conversion yields both the local time and its offset, with no
// guess about daylight saving as in zoneOf. Zero is a valid time here, not a missing one; an
// instant that cannot be converted gives an empty text.
std::string unixTimeText(int64_t seconds) {
  const std::time_t instant = static_cast<std::time_t>(seconds);
  std::tm local{};
  if (!localtime_r(&instant, &local)) return {};
  char text[64];
  std::snprintf(text, sizeof text, "%04lld-%02d-%02dT%02d:%02d:%02d", static_cast<long long>(local.tm_year) + 1900,
                local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
  return text + offsetText(local.tm_gmtoff);
}

std::string entryTimeText(const TRARFileItem& item) {
  // The flag decides, not the value, since a modification time of 0 is valid. The instant is
  // preferred because a local time needs its offset worked out afterwards.
  return item.HasModificationTime ? unixTimeText(item.ModificationTime) : dateTimeText(item.Time);
}

std::string crcText(const std::u16string& crc) {
  std::string text = wideToAnsi(crc);
  // Restores leading zeros: "1A2B" becomes "00001A2B". An empty value becomes eight zeros, and
  // longer text is left alone.
  if (text.size() < 8) text.insert(0, 8 - text.size(), '0');
  return text;
}

std::string methodName(uint32_t method) {
  switch (method) {
    case 0x30: return "stored";
    case 0x31: return "fastest";
    case 0x32: return "fast";
    case 0x33: return "normal";
    case 0x34: return "good";
    case 0x35: return "best";
    // An unknown method is shown by its number, so 0x36 prints as "0x36" instead of being hidden.
    default: {
      char text[16];
      std::snprintf(text, sizeof text, "0x%X", method);
      return text;
    }
  }
}

std::string attributeText(uint32_t attributes, const std::u16string& hostOS) {
  if (isUnixHost(hostOS)) {
    std::string text = "----------";
    switch (attributes & kUnixTypeMask) {
      case kUnixFolder: text[0] = 'd'; break;
      case kUnixSymlink: text[0] = 'l'; break;
      default: break;
    }
    const char letters[] = "rwxrwxrwx";
    // The mask moves from the owner's read bit down to the execute bit for others, and i + 1 skips
    // the type character. 0644 gives "-rw-r--r--" for a regular file.
    for (int i = 0; i < 9; ++i)
      if (attributes & (0400u >> i)) text[static_cast<size_t>(i + 1)] = letters[i];
    return text;
  }
  // Each attribute has a fixed position, so a read-only file with the archive bit, 0x21, shows as
  // ".R..A".
  std::string text = ".....";
  if (attributes & kFolderAttribute) text[0] = 'D';
  if (attributes & 0x01) text[1] = 'R';
  if (attributes & 0x02) text[2] = 'H';
  if (attributes & 0x04) text[3] = 'S';
  if (attributes & 0x20) text[4] = 'A';
  return text;
}

// Asks entryKind instead of testing bits itself, so the file count and the blank checksum agree
// with the Kind column.
bool isFolder(const TRARFileItem& item) { return entryKind(item) == "folder"; }

std::string entryKind(const TRARFileItem& item) {
  // A specific kind from the engine wins. ekFile is not taken as final: it leaves the switch, and
  // the attributes may still show a folder or, on Unix, a symlink.
  switch (item.Kind) {
    case ekFolder: return "folder";
    case ekSymbolicLink: return "symlink";
    case ekJunction: return "junction";
    case ekHardLink: return "hardlink";
    case ekFileCopy: return "copy";
    case ekFile: break;
  }
  if (isUnixHost(item.HostOS)) {
    if ((item.Attributes & kUnixTypeMask) == kUnixFolder) return "folder";
    if ((item.Attributes & kUnixTypeMask) == kUnixSymlink) return "symlink";
    return "file";
  }
  return item.Attributes & kFolderAttribute ? "folder" : "file";
}

std::string displayName(const TRARFileItem& item) {
  // The wide name is preferred; the narrow one serves only when the wide one is empty.
  return item.FileNameW.empty() ? item.FileName : wideToAnsi(item.FileNameW);
}

void printTable(std::ostream& out, const Listing& listing) {
  const TRARArchiveInformation& info = listing.info;
  out << "Archive: " << printable(info.FileName()) << "\n";
  std::string traits;
  // Puts ", " before every trait except the first, so callers need not know which traits are
  // present.
  auto add = [&](bool present, const char* name) {
    if (present) traits += traits.empty() ? name : std::string(", ") + name;
  };
  add(info.Solid(), "solid");
  add(info.MultiVolume(), "multi-volume");
  add(info.Encryption(), "encrypted data");
  add(info.HeaderEncrypted(), "encrypted headers");
  add(info.Recovery(), "recovery record");
  add(info.Locked(), "locked");
  add(info.Signed(), "signed");
  add(listing.selfExtracting, "self-extracting");
  add(info.ArchiveComment(), "comment");
  out << "Needs version " << info.ArchiverMajorVersion() << "." << info.ArchiverMinorVersion() << ", dictionary "
      << dictionaryText(largestDictionary(listing)) << ", host " << wideToAnsi(info.HostOS())
      << (traits.empty() ? "" : ", " + traits) << "\n";
  if (listing.volumes.size() > 1) {
    out << "Volumes:";
    for (const std::string& volume : listing.volumes) out << " " << printable(volume);
    out << "\n";
  }
  if (info.ArchiveComment() && !info.Comment().empty()) {
    out << "Comment:\n";
    printComment(out, info);
  }
  out << "\n";

  char line[200];
  std::snprintf(line, sizeof line, "%14s %14s %5s  %-25s  %-7s  %-10s  %-8s  %-7s  %s\n", "Size", "Packed", "Ratio",
                "Modified", "Kind", "Attributes", "CRC32", "Method", "Name");
  out << line;
  uint64_t size = 0, packed = 0;
  for (const TRARFileItem& item : listing.items) {
    // The widths must match the heading above. The 25 columns for the date hold exactly
    // "2024-05-01T12:30:00+02:00". Folders get a blank checksum. The name is streamed separately,
    // so a long one is not cut off by the fixed buffer.
    std::snprintf(line, sizeof line, "%14llu %14llu %5s  %-25s  %-7s  %-10s  %-8s  %-7s  ",
                  static_cast<unsigned long long>(item.UnCompressedSize),
                  static_cast<unsigned long long>(item.CompressedSize),
                  ratio(item.CompressedSize, item.UnCompressedSize).c_str(), entryTimeText(item).c_str(),
                  entryKind(item).c_str(), attributeText(item.Attributes, item.HostOS).c_str(),
                  isFolder(item) ? "" : crcText(item.CRC32).c_str(), methodName(item.Method).c_str());
    out << line << (item.Encrypted ? "*" : "") << printable(displayName(item));
    if (!item.LinkTarget.empty()) out << " -> " << printable(item.LinkTarget);
    out << "\n";
    // The last row's ratio comes from these sums, not from an average of the rows: 10 of 100 and
    // 900 of 900 bytes give 91%.
    size += item.UnCompressedSize;
    packed += item.CompressedSize;
  }
  std::snprintf(line, sizeof line, "%14llu %14llu %5s  ", static_cast<unsigned long long>(size),
                static_cast<unsigned long long>(packed), ratio(packed, size).c_str());
  // Everything that is not a folder counts as a file here, links included.
  const auto files = std::count_if(listing.items.begin(), listing.items.end(),
                                   [](const TRARFileItem& item) { return !isFolder(item); });
  out << line << counted(static_cast<uint64_t>(files), "file") << ", "
      << counted(listing.items.size(), "entry", "entries") << "\n";
  if (info.Encryption()) out << "(* encrypted)\n";
}

void printJson(std::ostream& out, const Listing& listing) {
  using nlohmann::ordered_json;
  const TRARArchiveInformation& info = listing.info;
  // ordered_json keeps the keys in the order written; the plain json type would sort them.
  ordered_json archive = {
      {"Opened", info.Opened()},
      {"FileName", info.FileName()},
      {"ArchiverMajorVersion", info.ArchiverMajorVersion()},
      {"ArchiverMinorVersion", info.ArchiverMinorVersion()},
      {"DictionarySize", largestDictionary(listing)},
      {"Encryption", info.Encryption()},
      {"Solid", info.Solid()},
      {"HostOS", wideToAnsi(info.HostOS())},
      {"TotalFiles", info.TotalFiles()},
      {"CompressedSize", info.CompressedSize()},
      {"UnCompressedSize", info.UnCompressedSize()},
      {"HeaderEncrypted", info.HeaderEncrypted()},
      {"MultiVolume", info.MultiVolume()},
      {"ArchiveComment", info.ArchiveComment()},
      {"FileComment", info.FileComment()},
      {"Comment", info.Comment()},
      {"Signed", info.Signed()},
      {"Locked", info.Locked()},
      {"Recovery", info.Recovery()},
      {"SFX", listing.selfExtracting},
      {"Volumes", listing.volumes},
  };
  // Made an array explicitly so that an archive without entries gives [] and not null. The
  // failures below are treated the same way.
  ordered_json entries = ordered_json::array();
  for (const TRARFileItem& item : listing.items) {
    ordered_json entry = {
        {"FileName", item.FileName},
        {"FileNameW", wideToAnsi(item.FileNameW)},
        {"Kind", entryKind(item)},
        {"CompressedSize", item.CompressedSize},
        {"UnCompressedSize", item.UnCompressedSize},
        {"HostOS", wideToAnsi(item.HostOS)},
        {"CRC32", crcText(item.CRC32)},
        {"Attributes", item.Attributes},
        {"Comment", item.Comment},
        {"Time", item.Time},
        {"TimeText", entryTimeText(item)},
        {"Method", item.Method},
        {"MethodName", methodName(item.Method)},
        {"UnpackVersion", item.UnpackVersion},
        {"Encrypted", item.Encrypted},
        {"DictionarySize", item.DictionaryBytes},
    };
    // Optional keys are left out when there is no value, so a reader can tell a missing time from
    // a time of 0.
    if (item.HasModificationTime) entry["ModificationTime"] = item.ModificationTime;
    if (!item.LinkTarget.empty()) entry["LinkTarget"] = item.LinkTarget;
    if (!item.Blake2sp.empty()) entry["BLAKE2sp"] = item.Blake2sp;
    if (item.Volume > 0) entry["Volume"] = item.Volume;
    if (item.Format > 0) entry["Format"] = item.Format;
    entries.push_back(std::move(entry));
  }
  ordered_json failures = ordered_json::array();
  for (const ListingFailure& failure : listing.failures) {
    ordered_json record = {{"exitCode", failure.exitCode}, {"message", failure.message}};
    if (!failure.entry.empty()) record["entry"] = failure.entry;
    failures.push_back(std::move(record));
  }
  // The three parts are moved into the document and must not be used after this.
  const ordered_json document = {{"archive", std::move(archive)},
                                 {"entries", std::move(entries)},
                                 {"failures", std::move(failures)},
                                 {"exitCode", listing.exitCode}};
  // Names that are not UTF-8 must not stop the listing: such bytes become U+FFFD.
  out << document.dump(2, ' ', false, ordered_json::error_handler_t::replace) << "\n";
}

void printComment(std::ostream& out, const TRARArchiveInformation& info) {
  // Makes the function usable without a check by the caller: with no comment it prints nothing,
  // not even an empty line.
  if (!info.ArchiveComment() || info.Comment().empty()) return;
  const std::string text = printableLines(info.Comment());
  out << text;
  // Adds a line end only when the comment lacks one, so that following output starts on its own
  // line.
  if (text.back() != '\n') out << "\n";
}

}  // namespace vellumox::cli
