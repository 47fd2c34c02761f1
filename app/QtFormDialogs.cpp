#include "QtFormDialogs.hpp"

#include <QDesktopServices>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>

namespace vellumox {
namespace {

QMessageBox::Icon qtIcon(MessageIcon Icon) {
  switch (Icon) {
    case MessageIcon::Error: return QMessageBox::Critical;
    case MessageIcon::Information: return QMessageBox::Information;
    case MessageIcon::None: break;
  }
  return QMessageBox::NoIcon;
}

}  // namespace

void QtFormDialogs::showMessage(QWidget* Owner, const QString& Text, const QString& Caption, MessageIcon Icon) {
  QMessageBox box(qtIcon(Icon), Caption, Text, QMessageBox::Ok, Owner);
  box.exec();
}

bool QtFormDialogs::confirm(QWidget* Owner, const QString& Caption, const QString& Text) {
  QMessageBox box(QMessageBox::Question, Caption, Text, QMessageBox::Yes | QMessageBox::No, Owner);
  box.setDefaultButton(QMessageBox::Yes);
  return box.exec() == QMessageBox::Yes;
}

std::optional<QString> QtFormDialogs::chooseArchive(QWidget* Owner) {
  QFileDialog dialog(Owner);
  dialog.setAcceptMode(QFileDialog::AcceptOpen);
  // AnyFile: the chosen name need not exist; the Extract button checks it.
  dialog.setFileMode(QFileDialog::AnyFile);
  dialog.setNameFilter(QStringLiteral("RAR Files (*.rar)"));
  dialog.setDefaultSuffix(QStringLiteral("rar"));
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return std::nullopt;
  return QDir::toNativeSeparators(dialog.selectedFiles().constFirst());
}

std::optional<QString> QtFormDialogs::chooseFolder(QWidget* Owner, const QString& Prompt, const QString& StartFolder) {
  QFileDialog dialog(Owner, Prompt);
  dialog.setFileMode(QFileDialog::Directory);
  dialog.setOption(QFileDialog::ShowDirsOnly);
  if (QFileInfo(StartFolder).isDir()) dialog.setDirectory(StartFolder);
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return std::nullopt;
  return QDir::toNativeSeparators(dialog.selectedFiles().constFirst());
}

void QtFormDialogs::openExternally(const QUrl& Target) { QDesktopServices::openUrl(Target); }

void QtFormDialogs::showNotice(const QString& Caption, const QString& Text) {
  // No owner window, but modal to the whole program: the notice appears while
  // the component is loading the engine, and a second Extract click reaching
  // the component then would re-enter it.
  QMessageBox box(QMessageBox::NoIcon, Caption, Text, QMessageBox::Ok);
  box.setWindowModality(Qt::ApplicationModal);
  box.exec();
}

}  // namespace vellumox
