// The program's dialogs: Qt message boxes and file dialogs, and the desktop
// services for "open".
#pragma once

#include "FormDialogs.hpp"

namespace vellumox {

class QtFormDialogs final : public FormDialogs {
 public:
  void showMessage(QWidget* owner, const QString& text, const QString& caption, MessageIcon icon,
                   const QString& details) override;
  bool confirm(QWidget* owner, const QString& caption, const QString& text) override;
  std::optional<QString> chooseArchive(QWidget* owner) override;
  std::optional<QString> chooseFolder(QWidget* owner, const QString& prompt, const QString& startFolder) override;
  void openExternally(const QUrl& target) override;
  void showNotice(const QString& caption, const QString& text) override;
};

}  // namespace vellumox
