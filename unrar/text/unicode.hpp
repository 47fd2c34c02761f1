// Name encodings met in archives: UTF-8 (RAR 5 and newer RAR 4 names),
// UTF-16 for the wide record fields, legacy 8-bit names and the compact
// Unicode form that RAR 4 stores beside an 8-bit name.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace vellumox::engine::text {

bool isValidUtf8(std::string_view s);

// Invalid sequences become U+FFFD; code points beyond the BMP become surrogate pairs.
std::u16string utf8ToUtf16(std::string_view s);
// Unpaired surrogates become U+FFFD, so the result is always valid UTF-8.
std::string utf16ToUtf8(std::u16string_view s);

// An 8-bit name as stored by an archiver that predates UTF-8 names. Valid UTF-8
// is kept; otherwise each byte is read in the archiving system's code page:
// the OEM code page 437 for names made on DOS, OS/2 and Windows, and Latin-1
// for every other host. The result is always valid UTF-8.
std::string legacyNameToUtf8(std::string_view bytes, bool dosFamilyHost);

// Decodes the compact Unicode form of a RAR 4 name: `packed` is what follows
// the NUL after the 8-bit name, `narrow` the 8-bit name itself.
std::u16string decodeRar4UnicodeName(std::string_view narrow, const uint8_t* packed, size_t packedSize);

// Copies `src` into a fixed, NUL-terminated field of the C interface, cut at a
// character boundary so the field stays valid UTF-8.
template <size_t N>
void copyUtf8Field(char (&dst)[N], std::string_view src) {
  size_t length = std::min(src.size(), N - 1);
  while (length > 0 && length < src.size() && (static_cast<uint8_t>(src[length]) & 0xC0) == 0x80) --length;
  std::memcpy(dst, src.data(), length);
  dst[length] = '\0';
}

}  // namespace vellumox::engine::text
