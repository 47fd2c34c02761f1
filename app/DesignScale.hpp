// The window is laid out in pixels at 120 pixels per inch and scaled to the
// screen's logical resolution at start, as a whole: places, sizes and font.
#pragma once

#include <cmath>

#include <QRect>

namespace vellumox {

inline constexpr double kDesignDpi = 120.0;

inline int scaleFromDesign(int Designed, double LogicalDpi) {
  return static_cast<int>(std::lround(Designed * LogicalDpi / kDesignDpi));
}

inline QRect scaleFromDesign(const QRect& Designed, double LogicalDpi) {
  return QRect(scaleFromDesign(Designed.x(), LogicalDpi), scaleFromDesign(Designed.y(), LogicalDpi),
               scaleFromDesign(Designed.width(), LogicalDpi), scaleFromDesign(Designed.height(), LogicalDpi));
}

}  // namespace vellumox
