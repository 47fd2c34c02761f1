// The window is laid out in pixels at 120 pixels per inch and scaled to the
// screen's logical resolution at start, as a whole: places, sizes and font.
#pragma once

#include <cmath>

#include <QRect>

namespace vellumox {

inline constexpr double kDesignDpi = 120.0;

inline int scaleFromDesign(int designed, double logicalDpi) {
  return static_cast<int>(std::lround(designed * logicalDpi / kDesignDpi));
}

inline QRect scaleFromDesign(const QRect& designed, double logicalDpi) {
  return QRect(scaleFromDesign(designed.x(), logicalDpi), scaleFromDesign(designed.y(), logicalDpi),
               scaleFromDesign(designed.width(), logicalDpi), scaleFromDesign(designed.height(), logicalDpi));
}

}  // namespace vellumox
