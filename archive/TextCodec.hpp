// Conversions between the narrow ("ANSI") encoding of the engine boundary,
// UTF-8 here, and the UTF-16 of the window's texts and wide entry names.
//
// Byte strings survive a round trip through UTF-16 whole: a byte that is not
// part of valid UTF-8 becomes the lone surrogate U+DC80..U+DCFF and turns back
// into the same byte, so file names that are not UTF-8 still name the same file.
#pragma once

#include <string>
#include <string_view>

namespace vellumox {

std::u16string ansiToWide(std::string_view text);

// Lone surrogates other than the escaped bytes above have no UTF-8 form and
// become U+FFFD.
std::string wideToAnsi(std::u16string_view text);

}  // namespace vellumox
