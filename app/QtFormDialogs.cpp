/*
 * Runs the program's message boxes and file pickers as stack-built Qt dialogs, each shown with
 * exec, so a call returns only after the user has answered. The choosers return a path with native
 * separators, or nullopt when the user backs out. Opening a link is different: it goes to the
 * desktop and no result comes back.
 */
#include "QtFormDialogs.hpp"

#include <QDesktopServices>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>

namespace vellumox {
namespace {

QMessageBox::Icon qtIcon(MessageIcon icon) {
  switch (icon) {
    case MessageIcon::Error: return QMessageBox::Critical;
    case MessageIcon::Information: return QMessageBox::Information;
    // None leaves the switch, so a value without a case also ends up with no icon.
    case MessageIcon::None: break;
  }
  return QMessageBox::NoIcon;
}

}  // namespace

void QtFormDialogs::showMessage(QWidget* owner, const QString& text, const QString& caption, MessageIcon icon,
                                const QString& details) {
  QMessageBox box(qtIcon(icon), caption, text, QMessageBox::Ok, owner);
  // Empty details add no second paragraph to the box.
  box.setInformativeText(details);
  box.exec();
}

bool QtFormDialogs::confirm(QWidget* owner, const QString& caption, const QString& text) {
  QMessageBox box(QMessageBox::Question, caption, text, QMessageBox::Yes | QMessageBox::No, owner);
  // Enter therefore agrees, while Escape or closing the box counts as No.
  box.setDefaultButton(QMessageBox::Yes);
  return box.exec() == QMessageBox::Yes;
}

std::optional<QString> QtFormDialogs::chooseArchive(QWidget* owner) {
  QFileDialog dialog(owner, QStringLiteral("Open"));
  dialog.setAcceptMode(QFileDialog::AcceptOpen);
  // AnyFile: the chosen name need not exist; the Extract button checks it.
  dialog.setFileMode(QFileDialog::AnyFile);
  dialog.setNameFilter(QStringLiteral("RAR Files (*.rar)"));
  // A name typed without a suffix, such as movie, comes back as movie.rar.
  dialog.setDefaultSuffix(QStringLiteral("rar"));
  // The empty check keeps constFirst from running on an empty list.
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return std::nullopt;
  return QDir::toNativeSeparators(dialog.selectedFiles().constFirst());
}

std::optional<QString> QtFormDialogs::chooseFolder(QWidget* owner, const QString& prompt, const QString& startFolder) {
  QFileDialog dialog(owner, prompt);
  dialog.setFileMode(QFileDialog::Directory);
  dialog.setOption(QFileDialog::ShowDirsOnly);
  // A start folder that does not exist leaves the dialog at its own default place.
  if (QFileInfo(startFolder).isDir()) dialog.setDirectory(startFolder);
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return std::nullopt;
  return QDir::toNativeSeparators(dialog.selectedFiles().constFirst());
}

void QtFormDialogs::openExternally(const QUrl& target) { QDesktopServices::openUrl(target); }

void QtFormDialogs::showNotice(const QString& caption, const QString& text) {
  // No owner window, but modal to the whole program: the notice appears while
  // the component is loading the engine, and a second Extract click reaching
  // the component then would re-enter it.
  QMessageBox box(QMessageBox::NoIcon, caption, text, QMessageBox::Ok);
  box.setWindowModality(Qt::ApplicationModal);
  box.exec();
}

}  // namespace vellumox
