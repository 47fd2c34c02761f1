// The dialogs' captions as the X server holds them, where a window manager
// reads them: exactly the caption, with nothing of the program's name added.
#include <gtest/gtest.h>

#include <QApplication>
#include <QFileDialog>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QTest>

#include "ApplicationSetup.hpp"
#include "QtFormDialogs.hpp"
#include "qt_printers.hpp"
#include "when_shown.hpp"

namespace app_test {
namespace {

// The _NET_WM_NAME property of a window, as xprop prints it: NAME(UTF8_STRING) = "text".
QString titleOnTheServer(QWidget* window) {
  EXPECT_TRUE(QTest::qWaitForWindowExposed(window));
  QProcess xprop;
  xprop.start(QStringLiteral("xprop"),
              {QStringLiteral("-id"), QString::number(window->winId()), QStringLiteral("_NET_WM_NAME")});
  EXPECT_TRUE(xprop.waitForFinished());
  const QString out = QString::fromUtf8(xprop.readAllStandardOutput()).trimmed();
  const qsizetype open = out.indexOf(u'"');
  if (open < 0 || !out.endsWith(u'"')) return QStringLiteral("<unreadable: %1>").arg(out);
  return out.mid(open + 1, out.size() - open - 2);
}

TEST(Captions, ReachTheWindowSystemExactlyAsGiven) {
  ASSERT_EQ(QGuiApplication::platformName(), "xcb");
  vellumox::prepareApplication();
  vellumox::QtFormDialogs dialogs;
  QWidget owner;
  owner.setWindowTitle(QStringLiteral("Vellumox"));
  owner.show();

  const auto readAndClose = [](QString& title, QMessageBox::StandardButton button) {
    return [&title, button](QMessageBox* box) {
      title = titleOnTheServer(box);
      box->button(button)->click();
    };
  };
  QString error, information, confirm, open;
  whenShown<QMessageBox>(readAndClose(error, QMessageBox::Ok));
  dialogs.showMessage(&owner, QStringLiteral("Failed to extract file."), QStringLiteral("Error"),
                      vellumox::MessageIcon::Error, QString());
  whenShown<QMessageBox>(readAndClose(information, QMessageBox::Ok));
  dialogs.showMessage(&owner, QStringLiteral("The extraction is completed."), QStringLiteral("Information"),
                      vellumox::MessageIcon::Information, QString());
  whenShown<QMessageBox>(readAndClose(confirm, QMessageBox::No));
  dialogs.confirm(&owner, QStringLiteral("Confirm"), QStringLiteral("overwrite?"));
  whenShown<QFileDialog>([&open](QFileDialog* dialog) {
    open = titleOnTheServer(dialog);
    dialog->reject();
  });
  dialogs.chooseArchive(&owner);

  EXPECT_EQ(error, "Error");
  EXPECT_EQ(information, "Information");
  EXPECT_EQ(confirm, "Confirm");
  EXPECT_EQ(open, "Open");
  EXPECT_EQ(titleOnTheServer(&owner), "Vellumox");
}

}  // namespace
}  // namespace app_test

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  // Qt's own dialogs, whatever desktop the machine has: the ones the test can reach.
  QApplication::setAttribute(Qt::AA_DontUseNativeDialogs);
  QApplication application(argc, argv);
  return RUN_ALL_TESTS();
}
