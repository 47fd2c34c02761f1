// A window answered by scripted dialogs, with helpers to reach its controls
// by name and a temporary folder for archives and output.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>

#include <QCoreApplication>
#include <QDir>
#include <QDropEvent>
#include <QMimeData>
#include <QScreen>
#include <QStringList>
#include <QWidget>

#include "DesignScale.hpp"
#include "qt_printers.hpp"
#include "ExtractForms.hpp"
#include "scripted_dialogs.hpp"
#include "support/temp_dir.hpp"

namespace app_test {

inline QString qpath(const std::filesystem::path& path) { return QString::fromStdString(path.string()); }

inline void writeFile(const std::filesystem::path& path, const std::string& content = "stand-in") {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path) << content;
}

class WindowTest : public ::testing::Test {
 protected:
  // The window is made by each test (or on first use), so a test can pass a command line.
  TExtractForm& makeForm(const QStringList& arguments = {}) {
    form.reset();  // one window at a time, as in the program
    form = std::make_unique<TExtractForm>(std::make_unique<ScriptedDialogs>(script), arguments);
    return *form;
  }
  TExtractForm& window() { return form ? *form : makeForm(); }

  template <typename T = QWidget>
  T* control(const char* name) {
    T* found = window().findChild<T*>(QString::fromLatin1(name));
    EXPECT_NE(found, nullptr) << name;
    return found;
  }

  // Drags urls over the window and drops them there, as the platform would:
  // the drop follows only when the window takes the drag at the cursor.
  // Returns whether it did (both on entering and on moving).
  bool drop(const QList<QUrl>& urls) {
    QMimeData data;
    data.setUrls(urls);
    const QPoint at(10, 10);
    QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&window(), &enter);
    QDragMoveEvent move(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&window(), &move);
    EXPECT_EQ(enter.isAccepted(), move.isAccepted());
    if (!enter.isAccepted() || !move.isAccepted()) return false;
    QDropEvent dropped(QPointF(at), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&window(), &dropped);
    return true;
  }

  double dpi() { return window().screen()->logicalDotsPerInchY(); }
  int scaled(int designed) { return vellumox::scaleFromDesign(designed, dpi()); }

  vellumox::testing::TempDir dir;
  State script;
  std::unique_ptr<TExtractForm> form;
};

}  // namespace app_test
