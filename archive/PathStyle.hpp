// The few path rules the component applies itself: the separator it appends
// to a destination folder and the characters that end a folder part of an
// entry name. The native style is used at run time; the Windows style keeps
// the backslash-and-colon rules testable on any platform.
#pragma once

#include <string>
#include <string_view>

namespace vellumox {

struct PathStyle {
  char separator;               // appended to a folder that lacks it
  std::string_view delimiters;  // characters after which a name's last component starts
};

inline constexpr PathStyle WindowsPathStyle{'\\', "\\:"};
inline constexpr PathStyle PosixPathStyle{'/', "/"};
#if defined(_WIN32)
inline constexpr PathStyle NativePathStyle = WindowsPathStyle;
#else
inline constexpr PathStyle NativePathStyle = PosixPathStyle;
#endif

// Folder with the style's separator at its end (added only when missing).
std::string withTrailingSeparator(std::string folder, const PathStyle& style = NativePathStyle);

// The text after the name's last delimiter (the whole name when it has none).
std::string lastNameComponent(std::string_view name, const PathStyle& style = NativePathStyle);

// A '/' separated relative path (as the engine gives it) with the style's separator.
std::string withSeparators(std::string path, const PathStyle& style = NativePathStyle);

}  // namespace vellumox
