#include "OutputFolderProposal.hpp"

#include <cstdint>
#include <optional>

namespace vellumox {
namespace {

bool isDelimiter(QChar C, const PathStyle& Style) {
  return C.unicode() < 0x80 && Style.Delimiters.find(static_cast<char>(C.unicode())) != std::string_view::npos;
}

std::optional<int> digitValue(QChar C, int Base) {
  const char16_t u = C.unicode();
  int value = -1;
  if (u >= u'0' && u <= u'9')
    value = u - u'0';
  else if (Base == 16 && u >= u'a' && u <= u'f')
    value = u - u'a' + 10;
  else if (Base == 16 && u >= u'A' && u <= u'F')
    value = u - u'A' + 10;
  if (value < 0) return std::nullopt;
  return value;
}

// ".rar" at the end, ASCII letters compared without case.
bool endsWithRarExtension(QStringView Text) {
  if (Text.size() < 4) return false;
  const QStringView tail = Text.right(4);
  const char16_t expected[] = u".rar";
  for (int i = 0; i < 4; ++i) {
    char16_t c = tail[i].unicode();
    if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
    if (c != expected[i]) return false;
  }
  return true;
}

}  // namespace

bool readsAsNonNegativeInt32(QStringView Text) {
  qsizetype i = 0;
  while (i < Text.size() && Text[i] == u' ') ++i;
  bool negative = false;
  if (i < Text.size() && (Text[i] == u'+' || Text[i] == u'-')) {
    negative = Text[i] == u'-';
    ++i;
  }
  int base = 10;
  const QStringView rest = Text.mid(i);
  if (rest.startsWith(u'$') || rest.startsWith(u'x', Qt::CaseInsensitive)) {
    base = 16;
    i += 1;
  } else if (rest.startsWith(u"0x", Qt::CaseInsensitive)) {
    base = 16;
    i += 2;
  }
  if (i >= Text.size()) return false;  // no digits at all

  // Hexadecimal may fill all 32 bits (and then reads as negative); decimal
  // must stay within the signed range. Either way the result must be >= 0.
  constexpr uint64_t kLimit = 0xFFFFFFFFu;
  uint64_t value = 0;
  for (; i < Text.size(); ++i) {
    const std::optional<int> digit = digitValue(Text[i], base);
    if (!digit) return false;
    value = value * base + *digit;
    if (value > kLimit) return false;
  }
  if (base == 10) return value == 0 || (!negative && value <= 0x7FFFFFFFu);
  // Hexadecimal: two's complement of 32 bits, the sign negating with wrap-around.
  uint32_t bits = static_cast<uint32_t>(value);
  if (negative) bits = 0u - bits;
  return static_cast<int32_t>(bits) >= 0;
}

QString folderPartOf(QStringView FileName, const PathStyle& Style) {
  for (qsizetype i = FileName.size(); i > 0; --i)
    if (isDelimiter(FileName[i - 1], Style)) return FileName.left(i).toString();
  return QString();
}

QString proposeOutputFolder(QStringView ArchiveName, const PathStyle& Style) {
  const QChar separator = QLatin1Char(Style.Separator);
  QString folder = folderPartOf(ArchiveName, Style);
  const QStringView name = ArchiveName.mid(folder.size());
  // A folder part ending in a drive colon gets the separator too: C:b.rar -> C:\b\.
  if (!folder.endsWith(separator)) folder += separator;
  QString d = folder;
  d.append(name);

  if (endsWithRarExtension(d)) d.chop(4);

  // Only the first ".part" counts, wherever it lies; a number must follow it
  // up to the end, or nothing is cut.
  const qsizetype part = d.indexOf(u".part");
  if (part >= 0 && readsAsNonNegativeInt32(QStringView(d).mid(part + 5))) d.truncate(part);

  return d + separator;
}

}  // namespace vellumox
