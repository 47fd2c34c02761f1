// Runs a check on the next modal dialog once it is up; the check closes it.
#pragma once

#include <gtest/gtest.h>

#include <functional>

#include <QApplication>
#include <QTimer>

namespace app_test {

template <typename Dialog>
void whenShown(std::function<void(Dialog*)> inspect) {
  QTimer::singleShot(0, [inspect] {
    auto* dialog = qobject_cast<Dialog*>(QApplication::activeModalWidget());
    ASSERT_NE(dialog, nullptr) << "no dialog shown";
    inspect(dialog);
  });
}

}  // namespace app_test
