// Everything the window asks of the person at the machine or of the desktop:
// message boxes, the confirmation, the file and folder dialogs and the
// desktop's "open". The program uses Qt's dialogs; tests script the answers.
#pragma once

#include <optional>

#include <QString>
#include <QUrl>

class QWidget;

namespace vellumox {

enum class MessageIcon { None, Error, Information };

class FormDialogs {
 public:
  virtual ~FormDialogs() = default;

  // A message with a single OK button, modal to owner. details, when not
  // empty, is shown under the message: why, and what to do.
  virtual void showMessage(QWidget* owner, const QString& text, const QString& caption, MessageIcon icon,
                           const QString& details) = 0;

  // A Yes/No question; true only for Yes.
  virtual bool confirm(QWidget* owner, const QString& caption, const QString& text) = 0;

  // The archive chosen in the file-open dialog; nothing when cancelled.
  virtual std::optional<QString> chooseArchive(QWidget* owner) = 0;

  // A folder chosen in the folder dialog, starting at startFolder when that
  // names an existing folder; nothing when cancelled.
  virtual std::optional<QString> chooseFolder(QWidget* owner, const QString& prompt, const QString& startFolder) = 0;

  // Hands a web address or a folder to the desktop; failures are not reported.
  virtual void openExternally(const QUrl& target) = 0;

  // A notice from code without a window of its own (the component's).
  virtual void showNotice(const QString& caption, const QString& text) = 0;
};

}  // namespace vellumox
