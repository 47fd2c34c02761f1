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

  // A message with a single OK button, modal to Owner.
  virtual void showMessage(QWidget* Owner, const QString& Text, const QString& Caption, MessageIcon Icon) = 0;

  // A Yes/No question; true only for Yes.
  virtual bool confirm(QWidget* Owner, const QString& Caption, const QString& Text) = 0;

  // The archive chosen in the file-open dialog; nothing when cancelled.
  virtual std::optional<QString> chooseArchive(QWidget* Owner) = 0;

  // A folder chosen in the folder dialog, starting at StartFolder when that
  // names an existing folder; nothing when cancelled.
  virtual std::optional<QString> chooseFolder(QWidget* Owner, const QString& Prompt, const QString& StartFolder) = 0;

  // Hands a web address or a folder to the desktop; failures are not reported.
  virtual void openExternally(const QUrl& Target) = 0;

  // A notice from code without a window of its own (the component's).
  virtual void showNotice(const QString& Caption, const QString& Text) = 0;
};

}  // namespace vellumox
