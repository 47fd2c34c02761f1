#include "OutputFolderProposal.hpp"

#include <cstdint>
#include <optional>

#include <QFileInfo>

namespace vellumox {
namespace {

bool isDelimiter(QChar c, const PathStyle& style) {
  return c.unicode() < 0x80 && style.delimiters.find(static_cast<char>(c.unicode())) != std::string_view::npos;
}

std::optional<int> digitValue(QChar c, int base) {
  const char16_t u = c.unicode();
  int value = -1;
  if (u >= u'0' && u <= u'9')
    value = u - u'0';
  else if (base == 16 && u >= u'a' && u <= u'f')
    value = u - u'a' + 10;
  else if (base == 16 && u >= u'A' && u <= u'F')
    value = u - u'A' + 10;
  if (value < 0) return std::nullopt;
  return value;
}

// ".rar" at the end, ASCII letters compared without case.
bool endsWithRarExtension(QStringView text) {
  if (text.size() < 4) return false;
  const QStringView tail = text.right(4);
  const char16_t expected[] = u".rar";
  for (int i = 0; i < 4; ++i) {
    char16_t c = tail[i].unicode();
    if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
    if (c != expected[i]) return false;
  }
  return true;
}

// Past this many numbered names the last one is proposed; extracting then
// says why it cannot be created.
constexpr int kMaxNumberedName = 999;

}  // namespace

bool readsAsNonNegativeInt32(QStringView text) {
  qsizetype i = 0;
  while (i < text.size() && text[i] == u' ') ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == u'+' || text[i] == u'-')) {
    negative = text[i] == u'-';
    ++i;
  }
  int base = 10;
  const QStringView rest = text.mid(i);
  if (rest.startsWith(u'$') || rest.startsWith(u'x', Qt::CaseInsensitive)) {
    base = 16;
    i += 1;
  } else if (rest.startsWith(u"0x", Qt::CaseInsensitive)) {
    base = 16;
    i += 2;
  }
  if (i >= text.size()) return false;  // no digits at all

  // Hexadecimal may fill all 32 bits (and then reads as negative); decimal
  // must stay within the signed range. Either way the result must be >= 0.
  constexpr uint64_t kLimit = 0xFFFFFFFFu;
  uint64_t value = 0;
  for (; i < text.size(); ++i) {
    const std::optional<int> digit = digitValue(text[i], base);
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

QString folderPartOf(QStringView fileName, const PathStyle& style) {
  for (qsizetype i = fileName.size(); i > 0; --i)
    if (isDelimiter(fileName[i - 1], style)) return fileName.left(i).toString();
  return QString();
}

QString proposeOutputFolder(QStringView archiveName, const IsTaken& isTaken, const PathStyle& style) {
  const QChar separator = QLatin1Char(style.separator);
  QString folder = folderPartOf(archiveName, style);
  const QStringView name = archiveName.mid(folder.size());
  // A folder part ending in a drive colon gets the separator too: c:b.rar -> c:\b\.
  if (!folder.endsWith(separator)) folder += separator;
  const QString archiveItself = folder + name.toString();
  QString d = archiveItself;

  if (endsWithRarExtension(d)) d.chop(4);

  // Only the first ".part" counts, wherever it lies; a number must follow it
  // up to the end, or nothing is cut.
  const qsizetype part = d.indexOf(u".part");
  if (part >= 0 && readsAsNonNegativeInt32(QStringView(d).mid(part + 5))) d.truncate(part);

  // Nothing cut (comic.cbr, photos.exe, backup.r00): the name is the archive
  // itself, which cannot become a folder. Drop the last extension and, for a
  // self-extracting first volume (photos.part1.exe), the volume number.
  if (d == archiveItself) {
    const qsizetype dot = d.lastIndexOf(u'.');
    if (dot > folder.size()) {
      d.truncate(dot);
      const qsizetype volume = d.lastIndexOf(u".part");
      if (volume >= folder.size() && readsAsNonNegativeInt32(QStringView(d).mid(volume + 5))) d.truncate(volume);
    }
  }

  // Still the archive (no extension), or a file of that name beside it: the
  // first free numbered name.
  const QString base = d;
  for (int n = 2; n <= kMaxNumberedName && (d == archiveItself || isTaken(d)); ++n)
    d = base + QStringLiteral(" (%1)").arg(n);
  return d + separator;
}

bool isTakenByNonFolder(const QString& path) {
  const QFileInfo info(path);
  // A dangling link is not a folder either: nothing can be created there.
  return info.exists() ? !info.isDir() : info.isSymLink();
}

}  // namespace vellumox
