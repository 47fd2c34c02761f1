// The program's own dialogs: each is inspected and answered while it is shown.
#include <gtest/gtest.h>

#include <functional>

#include <QApplication>
#include <QFileDialog>
#include <QMessageBox>
#include <QPushButton>

#include "QtFormDialogs.hpp"
#include "qt_printers.hpp"
#include "when_shown.hpp"
#include "support/temp_dir.hpp"

namespace app_test {
namespace {

// Shows the real Qt dialogs and answers them from inside their own event loop. Each test first
// queues a check with whenShown, then makes the call that blocks; the check runs once the dialog
// is the active modal widget, inspects it and closes it, and only then does the call return its
// answer. The order matters: a check queued after the call would come too late to close the
// dialog. The dialogs object and the owner window are made anew for each test.
class QtDialogs : public ::testing::Test {
 protected:
  vellumox::QtFormDialogs dialogs;
  QWidget owner;
};

TEST_F(QtDialogs, MessageBoxesCarryTextCaptionIconReasonAndOneOkButton) {
  const std::pair<vellumox::MessageIcon, QMessageBox::Icon> icons[] = {
      {vellumox::MessageIcon::Error, QMessageBox::Critical},
      {vellumox::MessageIcon::Information, QMessageBox::Information}};
  for (const auto& [ours, qts] : icons) {
    // Set by the check and read after the call, so the test fails if no message box came up and
    // the expectations inside never ran.
    bool seen = false;
    // The structured binding is copied into a capture of its own, since C++17 does not let a
    // lambda capture a binding directly.
    whenShown<QMessageBox>([&, qts = qts](QMessageBox* box) {
      seen = true;
      EXPECT_EQ(box->text(), "Failed to open file.");
      EXPECT_EQ(box->informativeText(), "This is not a RAR archive.");
      EXPECT_EQ(box->windowTitle(), "Error");
      EXPECT_EQ(box->icon(), qts);
      EXPECT_EQ(box->standardButtons(), QMessageBox::Ok);
      EXPECT_EQ(box->parentWidget(), &owner);
      // Clicking the button ends the modal loop; without it showMessage would not return.
      box->button(QMessageBox::Ok)->click();
    });
    dialogs.showMessage(&owner, "Failed to open file.", "Error", ours, "This is not a RAR archive.");
    EXPECT_TRUE(seen);
  }
}

TEST_F(QtDialogs, ConfirmationIsTrueOnlyForYes) {
  // Both answers are tried, so a confirm that returned a fixed value would fail one of the rounds.
  for (bool yes : {true, false}) {
    whenShown<QMessageBox>([yes](QMessageBox* box) {
      EXPECT_EQ(box->windowTitle(), "Confirm");
      EXPECT_EQ(box->standardButtons(), QMessageBox::Yes | QMessageBox::No);
      box->button(yes ? QMessageBox::Yes : QMessageBox::No)->click();
    });
    EXPECT_EQ(dialogs.confirm(&owner, "Confirm", "overwrite?"), yes);
  }
}

TEST_F(QtDialogs, NoticeHasNoOwnerButBlocksTheProgram) {
  whenShown<QMessageBox>([](QMessageBox* box) {
    EXPECT_EQ(box->parentWidget(), nullptr);
    // Without a parent there is no window for the box to block, so it has to be modal for the
    // whole application.
    EXPECT_EQ(box->windowModality(), Qt::ApplicationModal);
    EXPECT_EQ(box->icon(), QMessageBox::NoIcon);
    EXPECT_EQ(box->windowTitle(), "error");
    box->button(QMessageBox::Ok)->click();
  });
  dialogs.showNotice("error", "please download the newest engine");
}

TEST_F(QtDialogs, ArchiveDialogOffersRarFilesAndAcceptsAnyName) {
  vellumox::testing::TempDir dir;
  whenShown<QFileDialog>([&](QFileDialog* dialog) {
    EXPECT_EQ(dialog->nameFilters(), QStringList{"RAR Files (*.rar)"});
    EXPECT_EQ(dialog->defaultSuffix(), "rar");
    EXPECT_EQ(dialog->fileMode(), QFileDialog::AnyFile);
    EXPECT_EQ(dialog->acceptMode(), QFileDialog::AcceptOpen);
    dialog->setDirectory(QString::fromStdString(dir.path().string()));
    // The name has no extension and no such file exists. The default suffix turns it into
    // not-there.rar, and the AnyFile mode lets a missing file be accepted.
    dialog->selectFile("not-there");
    // The cast is needed because accept is protected in QFileDialog but public in QDialog; the
    // call is virtual, so the file dialog's own version still runs.
    static_cast<QDialog*>(dialog)->accept();
  });
  const std::optional<QString> chosen = dialogs.chooseArchive(&owner);
  ASSERT_TRUE(chosen.has_value());
  EXPECT_EQ(*chosen, QString::fromStdString((dir.path() / "not-there.rar").string()));

  // Cancelling must give an empty optional, which a caller can tell apart from an empty name.
  whenShown<QFileDialog>([](QFileDialog* dialog) { dialog->reject(); });
  EXPECT_FALSE(dialogs.chooseArchive(&owner).has_value());
}

TEST_F(QtDialogs, FolderDialogShowsThePromptAndStartsInAnExistingFolder) {
  vellumox::testing::TempDir dir;
  const QString start = QString::fromStdString(dir.path().string());
  whenShown<QFileDialog>([&](QFileDialog* dialog) {
    EXPECT_EQ(dialog->windowTitle(), "Select a output folder");
    EXPECT_EQ(dialog->fileMode(), QFileDialog::Directory);
    EXPECT_EQ(dialog->directory().absolutePath(), start);
    // Accepted with nothing selected, so the result is the folder the dialog started in.
    static_cast<QDialog*>(dialog)->accept();
  });
  const std::optional<QString> chosen = dialogs.chooseFolder(&owner, "Select a output folder", start);
  ASSERT_TRUE(chosen.has_value());
  EXPECT_EQ(*chosen, start);

  whenShown<QFileDialog>([](QFileDialog* dialog) { dialog->reject(); });
  EXPECT_FALSE(dialogs.chooseFolder(&owner, "Select a output folder", start).has_value());
}

}  // namespace
}  // namespace app_test
