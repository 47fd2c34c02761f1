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

inline QString qpath(const std::filesystem::path& Path) { return QString::fromStdString(Path.string()); }

inline void writeFile(const std::filesystem::path& Path, const std::string& Content = "stand-in") {
  std::filesystem::create_directories(Path.parent_path());
  std::ofstream(Path) << Content;
}

class WindowTest : public ::testing::Test {
 protected:
  // The window is made by each test (or on first use), so a test can pass a command line.
  TExtractForm& makeForm(const QStringList& Arguments = {}) {
    form.reset();  // one window at a time, as in the program
    form = std::make_unique<TExtractForm>(std::make_unique<ScriptedDialogs>(script), Arguments);
    return *form;
  }
  TExtractForm& window() { return form ? *form : makeForm(); }

  template <typename T = QWidget>
  T* control(const char* Name) {
    T* found = window().findChild<T*>(QString::fromLatin1(Name));
    EXPECT_NE(found, nullptr) << Name;
    return found;
  }

  // Delivers a drag of Urls over the window and its drop, as the platform would.
  void drop(const QList<QUrl>& Urls) {
    QMimeData data;
    data.setUrls(Urls);
    const QPoint at(10, 10);
    QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&window(), &enter);
    EXPECT_TRUE(enter.isAccepted());
    QDropEvent dropped(QPointF(at), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&window(), &dropped);
  }

  double dpi() { return window().screen()->logicalDotsPerInchY(); }
  int scaled(int Designed) { return vellumox::scaleFromDesign(Designed, dpi()); }

  vellumox::testing::TempDir dir;
  State script;
  std::unique_ptr<TExtractForm> form;
};

}  // namespace app_test
