#include "ApplicationSetup.hpp"

#include <QGuiApplication>

#ifndef VELLUMOX_APP_ID
#error "VELLUMOX_APP_ID is set by the build"
#endif

namespace vellumox {

void prepareApplication() {
  QGuiApplication::setApplicationName(QStringLiteral("Vellumox"));
  // Ties the running window to its desktop entry (icon and name on Wayland).
  QGuiApplication::setDesktopFileName(QStringLiteral(VELLUMOX_APP_ID));
}

}  // namespace vellumox
