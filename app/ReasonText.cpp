/*
 * Turns the reason for a failure into the sentence shown to the user. reasonText picks the wording
 * by Kind; wording that concerns one entry passes through aboutEntry, which puts the entry's name
 * in front, and systemText prefers the text stored in the reason to a general phrase. noticesText
 * runs the same conversion over a list and joins the results.
 */
#include "ReasonText.hpp"

#include <QStringList>

#include "vellumox/rar_details.h"

namespace vellumox {
namespace {

// Past this many refused entries the list is cut, with a count of the rest.
constexpr size_t kMaxNoticeLines = 8;

// fromStdString reads the bytes as UTF-8, so the reason's strings have to be in that encoding.
QString quoted(const std::string& text) { return u'"' + QString::fromStdString(text) + u'"'; }

// The last component of a path, for volumes named by their full path.
QString fileNameOf(const std::string& path) {
  const QString text = QString::fromStdString(path);
  // Without a slash lastIndexOf gives -1, and mid(0) then keeps the whole text.
  return text.mid(text.lastIndexOf(u'/') + 1);
}

// "<entry>: <what>.", or just the sentence when the failure is not an entry's.
QString aboutEntry(const TRARReason& reason, QString what) {
  if (!what.endsWith(u'.')) what += u'.';
  // With no entry to put in front, the phrase has to start the sentence itself: "the password is
  // wrong." becomes "The password is wrong."
  if (reason.Entry.empty()) return what.left(1).toUpper() + what.mid(1);
  return quoted(reason.Entry) + QStringLiteral(": ") + what;
}

QString systemText(const TRARReason& reason, const QString& fallback) {
  return reason.Text.empty() ? fallback : QString::fromStdString(reason.Text);
}

}  // namespace

QString reasonText(const TRARReason& reason) {
  switch (reason.Kind) {
    case RAR_REASON_NOT_RAR: return QStringLiteral("This is not a RAR archive.");
    case RAR_REASON_TRUNCATED:
      // Volumes 0 and 1 get the wording for the whole archive; only a later volume is named by
      // number.
      return (reason.Volume > 1 ? QStringLiteral("Volume %1 ends early").arg(reason.Volume)
                                : QStringLiteral("The archive ends early")) +
             QStringLiteral(": it is incomplete. Download or copy it again.");
    case RAR_REASON_DAMAGED_HEADER:
      return QStringLiteral("The archive's headers are damaged; its entries cannot be read.");
    case RAR_REASON_VOLUME_MISSING:
      // The number goes in before the name, because each arg fills the lowest marker left: a
      // percent sign inside a file name is then never taken for a marker.
      return QStringLiteral("Volume %1 (%2) is missing. Put all volumes in the same folder.")
          .arg(reason.Volume)
          .arg(fileNameOf(reason.Detail));
    case RAR_REASON_WRONG_VOLUME:
      return QStringLiteral("%1 is not part of this set of volumes.").arg(quoted(reason.Detail));
    case RAR_REASON_NOT_FIRST_VOLUME:
      return QStringLiteral("This is not the first volume of the set; open %1 instead.")
          .arg(quoted(fileNameOf(reason.Detail).toStdString()));
    case RAR_REASON_CHECKSUM:
      return aboutEntry(reason, QStringLiteral("the extracted data does not match its checksum; the archive is "
                                               "damaged, and the file was not kept."));
    case RAR_REASON_BAD_DATA:
      return aboutEntry(reason, QStringLiteral("the packed data is damaged and cannot be decoded."));
    case RAR_REASON_WRONG_PASSWORD: return aboutEntry(reason, QStringLiteral("the password is wrong."));
    case RAR_REASON_PASSWORD_NEEDED:
      return aboutEntry(reason, QStringLiteral("a password is needed: check \"Password\" and type it."));
    case RAR_REASON_UNSUPPORTED:
      return aboutEntry(reason, systemText(reason, QStringLiteral("this kind of archive is not supported.")));
    case RAR_REASON_NO_MEMORY:
      return aboutEntry(reason, systemText(reason, QStringLiteral("there is not enough memory.")));
    case RAR_REASON_DISK_FULL:
    case RAR_REASON_PERMISSION:
    case RAR_REASON_NAME_TOO_LONG:
    case RAR_REASON_READ_ONLY:
    case RAR_REASON_WRITE_FAILED:
    case RAR_REASON_IN_THE_WAY: return aboutEntry(reason, systemText(reason, QStringLiteral("it cannot be written.")));
    case RAR_REASON_LINK_OUTSIDE:
      return aboutEntry(
          reason,
          QStringLiteral("link not created: it points outside the output folder (to %1).").arg(quoted(reason.Detail)));
    case RAR_REASON_UNSAFE_NAME:
      return aboutEntry(reason, QStringLiteral("not extracted: its name leads outside the output folder."));
    case RAR_REASON_ENGINE_MISSING:
      return QStringLiteral("The RAR engine %1 cannot be loaded; reinstall Vellumox.")
          .arg(quoted(fileNameOf(reason.Detail).toStdString()));
    case RAR_REASON_STOPPED: return QStringLiteral("Stopped before the end; the files already extracted are kept.");
    // Kinds without wording here, RAR_REASON_OPEN_FAILED among them, go on to the text the reason
    // carries.
    default: break;
  }
  // "cannot open the archive: Permission denied" with no entry comes out as "Cannot open the
  // archive: Permission denied."
  return reason.Text.empty() ? QString() : aboutEntry(reason, QString::fromStdString(reason.Text));
}

// Ten notices give eight lines and "... and 2 more."; exactly eight give no count line.
QString noticesText(const std::vector<TRARReason>& notices) {
  QStringList lines;
  for (size_t i = 0; i < notices.size() && i < kMaxNoticeLines; ++i) lines << reasonText(notices[i]);
  if (notices.size() > kMaxNoticeLines)
    lines << QStringLiteral("... and %1 more.").arg(notices.size() - kMaxNoticeLines);
  return lines.join(u'\n');
}

}  // namespace vellumox
