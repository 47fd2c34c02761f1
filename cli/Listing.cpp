/*
 * Turns an archive's details and its list of entries into text on a stream, either as a
 * fixed-width table or as one JSON document. Both printers take the same two inputs and share the
 * formatting of dates and methods, so a change to either shows in both outputs. The table adds
 * ratios, attribute letters and totals summed over the rows, while the JSON keeps the raw numbers
 * and puts readable text beside the date and the method. Nothing is remembered between calls.
 */
#include "Listing.hpp"

#include <chrono>
#include <cmath>
#include <cstdio>

#include <nlohmann/json.hpp>

#include "Progress.hpp"
#include "TextCodec.hpp"

namespace vellumox::cli {
namespace {

constexpr int kUnixEpochInDateTime = 25569;  // 1970-01-01 counted from 1899-12-30

bool IsUnixHost(const std::u16string& HostOS) { return HostOS == u"Unix"; }

// Gives the packed size as a percentage of the unpacked one: 250 of 1000 becomes " 25%", and an
// entry that grew goes above 100%. Zero unpacked bytes give a dash, which avoids a division by
// zero.
std::string Ratio(uint64_t Packed, uint64_t Unpacked) {
  if (Unpacked == 0) return "   -";
  char text[16];
  std::snprintf(text, sizeof text, "%3.0f%%", 100.0 * static_cast<double>(Packed) / static_cast<double>(Unpacked));
  return text;
}

}  // namespace

// Splits the value into whole days and a fraction of a day. Day 44316 with a fraction of
// 61512/86400 is 44316 - 25569 = 18747 days after 1970-01-01, so 2021-04-30, and 61512 seconds
// read as 17:05:12.
std::string DateTimeText(TDateTime Time) {
  // Infinities and NaN stop here as well, because the integer conversions below have no usable
  // result for them.
  if (Time == 0 || !std::isfinite(Time)) return {};
  using namespace std::chrono;
  const double dayCount = std::floor(Time);
  // Round to whole seconds: DOS times have two-second steps, and the fraction
  // of a day is not exact in binary.
  long long seconds = std::llround((Time - dayCount) * 86400.0);
  long long days = static_cast<long long>(dayCount);
  // Rounding can reach a full day: a fraction of 0.999999 is about 86399.9 seconds and becomes
  // 86400. Without the carry the clock would read 24:00:00 instead of 00:00:00 on the next day.
  if (seconds >= 86400) {
    seconds -= 86400;
    ++days;
  }
  const year_month_day date{sys_days{} + std::chrono::days{days - kUnixEpochInDateTime}};
  char text[64];
  std::snprintf(text, sizeof text, "%04d-%02u-%02u %02lld:%02lld:%02lld", static_cast<int>(date.year()),
                static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()), seconds / 3600,
                seconds / 60 % 60, seconds % 60);
  return text;
}

std::string MethodName(uint32_t Method) {
  switch (Method) {
    case 0x30: return "stored";
    case 0x31: return "fastest";
    case 0x32: return "fast";
    case 0x33: return "normal";
    case 0x34: return "good";
    case 0x35: return "best";
    default: {
      char text[16];
      std::snprintf(text, sizeof text, "0x%X", Method);
      return text;
    }
  }
}

std::string AttributeText(uint32_t Attributes, const std::u16string& HostOS) {
  if (IsUnixHost(HostOS)) {
    std::string text = "----------";
    // The octal mask isolates the file type from the permission bits. Types other than folder and
    // symbolic link keep the dash.
    switch (Attributes & 0170000) {
      case 0040000: text[0] = 'd'; break;
      case 0120000: text[0] = 'l'; break;
      default: break;
    }
    const char letters[] = "rwxrwxrwx";
    // Walks the nine permission bits from 0400 down to 0001. Letter i lands at position i + 1
    // because position 0 holds the type, so mode 040755 gives "drwxr-xr-x".
    for (int i = 0; i < 9; ++i)
      if (Attributes & (0400u >> i)) text[static_cast<size_t>(i + 1)] = letters[i];
    return text;
  }
  // Each letter has a fixed place that does not follow the bit order, and a dot marks an unset
  // bit: 0x21 gives ".R..A".
  std::string text = ".....";
  if (Attributes & 0x10) text[0] = 'D';
  if (Attributes & 0x01) text[1] = 'R';
  if (Attributes & 0x02) text[2] = 'H';
  if (Attributes & 0x04) text[3] = 'S';
  if (Attributes & 0x20) text[4] = 'A';
  return text;
}

std::string DisplayName(const TRARFileItem& Item) {
  return Item.FileNameW.empty() ? Item.FileName : WideToAnsi(Item.FileNameW);
}

void PrintTable(std::ostream& Out, const TRARArchiveInformation& Info, const std::vector<TRARFileItem>& Items) {
  Out << "Archive: " << Info.FileName() << "\n";
  std::string traits;
  // The separator goes in front of every trait but the first, so the finished text has no stray
  // comma at either end.
  auto add = [&](bool Present, const char* Name) {
    if (Present) traits += traits.empty() ? Name : std::string(", ") + Name;
  };
  add(Info.Solid(), "solid");
  add(Info.MultiVolume(), "multi-volume");
  add(Info.Encryption(), "encrypted data");
  add(Info.HeaderEncrypted(), "encrypted headers");
  add(Info.Recovery(), "recovery record");
  add(Info.Locked(), "locked");
  add(Info.Signed(), "signed");
  add(Info.SFX(), "self-extracting");
  add(Info.ArchiveComment(), "comment");
  Out << "Needs version " << Info.ArchiverMajorVersion() << "." << Info.ArchiverMinorVersion() << ", dictionary "
      << HumanSize(static_cast<uint64_t>(Info.DictionarySize())) << ", host " << WideToAnsi(Info.HostOS())
      << (traits.empty() ? "" : ", " + traits) << "\n";
  if (Info.ArchiveComment() && !Info.Comment().empty()) Out << "Comment:\n" << Info.Comment() << "\n";
  Out << "\n";

  // The heading and the rows are formatted with the same column widths, so change both formats
  // together to keep them aligned.
  char line[160];
  std::snprintf(line, sizeof line, "%14s %14s %5s  %-19s  %-10s  %-8s  %-7s  %s\n", "Size", "Packed", "Ratio",
                "Modified", "Attributes", "CRC32", "Method", "Name");
  Out << line;
  uint64_t size = 0, packed = 0;
  for (const TRARFileItem& item : Items) {
    // The row stops before the name, which is streamed on its own so that a long one is not cut
    // off by the buffer. The temporary strings behind the c_str() calls live until the whole
    // statement ends.
    std::snprintf(line, sizeof line, "%14llu %14llu %5s  %-19s  %-10s  %-8s  %-7s  ",
                  static_cast<unsigned long long>(item.UnCompressedSize),
                  static_cast<unsigned long long>(item.CompressedSize),
                  Ratio(item.CompressedSize, item.UnCompressedSize).c_str(), DateTimeText(item.Time).c_str(),
                  AttributeText(item.Attributes, item.HostOS).c_str(), WideToAnsi(item.CRC32).c_str(),
                  MethodName(item.Method).c_str());
    Out << line << (item.Encrypted ? "*" : "") << DisplayName(item) << "\n";
    size += item.UnCompressedSize;
    packed += item.CompressedSize;
  }
  // The last ratio is taken from the summed sizes, not averaged over the rows, so large entries
  // weigh more.
  std::snprintf(line, sizeof line, "%14llu %14llu %5s  %d files, %zu entries\n", static_cast<unsigned long long>(size),
                static_cast<unsigned long long>(packed), Ratio(packed, size).c_str(), Info.TotalFiles(), Items.size());
  Out << line;
  if (Info.Encryption()) Out << "(* encrypted)\n";
}

void PrintJson(std::ostream& Out, const TRARArchiveInformation& Info, const std::vector<TRARFileItem>& Items) {
  using nlohmann::ordered_json;
  // ordered_json keeps the keys in the order written here, where the plain json type would sort
  // them.
  ordered_json archive = {
      {"Opened", Info.Opened()},
      {"FileName", Info.FileName()},
      {"ArchiverMajorVersion", Info.ArchiverMajorVersion()},
      {"ArchiverMinorVersion", Info.ArchiverMinorVersion()},
      {"DictionarySize", Info.DictionarySize()},
      {"Encryption", Info.Encryption()},
      {"Solid", Info.Solid()},
      {"HostOS", WideToAnsi(Info.HostOS())},
      {"TotalFiles", Info.TotalFiles()},
      {"CompressedSize", Info.CompressedSize()},
      {"UnCompressedSize", Info.UnCompressedSize()},
      {"HeaderEncrypted", Info.HeaderEncrypted()},
      {"MultiVolume", Info.MultiVolume()},
      {"ArchiveComment", Info.ArchiveComment()},
      {"FileComment", Info.FileComment()},
      {"Comment", Info.Comment()},
      {"Signed", Info.Signed()},
      {"Locked", Info.Locked()},
      {"Recovery", Info.Recovery()},
      {"SFX", Info.SFX()},
  };
  // Starting from an explicit array makes an archive without entries print [] instead of null.
  ordered_json entries = ordered_json::array();
  for (const TRARFileItem& item : Items) {
    entries.push_back({
        {"FileName", item.FileName},
        {"FileNameW", WideToAnsi(item.FileNameW)},
        {"CompressedSize", item.CompressedSize},
        {"UnCompressedSize", item.UnCompressedSize},
        {"HostOS", WideToAnsi(item.HostOS)},
        {"CRC32", WideToAnsi(item.CRC32)},
        {"Attributes", item.Attributes},
        {"Comment", item.Comment},
        {"Time", item.Time},
        {"TimeText", DateTimeText(item.Time)},
        {"Method", item.Method},
        {"MethodName", MethodName(item.Method)},
        {"UnpackVersion", item.UnpackVersion},
        {"Encrypted", item.Encrypted},
    });
  }
  const ordered_json document = {{"archive", std::move(archive)}, {"entries", std::move(entries)}};
  // Names that are not UTF-8 must not stop the listing: such bytes become U+FFFD.
  Out << document.dump(2, ' ', false, ordered_json::error_handler_t::replace) << "\n";
}

}  // namespace vellumox::cli
