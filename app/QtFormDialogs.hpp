// The program's dialogs: Qt message boxes and file dialogs, and the desktop
// services for "open".
#pragma once

#include "FormDialogs.hpp"

namespace vellumox {

class QtFormDialogs final : public FormDialogs {
 public:
  void showMessage(QWidget* Owner, const QString& Text, const QString& Caption, MessageIcon Icon) override;
  bool confirm(QWidget* Owner, const QString& Caption, const QString& Text) override;
  std::optional<QString> chooseArchive(QWidget* Owner) override;
  std::optional<QString> chooseFolder(QWidget* Owner, const QString& Prompt, const QString& StartFolder) override;
  void openExternally(const QUrl& Target) override;
  void showNotice(const QString& Caption, const QString& Text) override;
};

}  // namespace vellumox
