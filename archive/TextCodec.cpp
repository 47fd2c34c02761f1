/*
 * Converts text by decoding one code point at a time and writing it in the other encoding.
 * ansiToWide relies on decodeUtf8 to refuse all but strict UTF-8 and escapes each refused byte as
 * one unit; wideToAnsi recognises these units and puts the raw bytes back. Neither function keeps
 * state or reports an error.
 */
#include "TextCodec.hpp"

#include <cstdint>

namespace vellumox {
namespace {

constexpr char32_t kEscapeBase = 0xDC00;  // lone byte b (>= 0x80) <-> U+DC00 + b
constexpr char32_t kReplacement = 0xFFFD;

// Decodes one well-formed UTF-8 sequence at Text[i]; returns its length, 0 when ill-formed.
size_t decodeUtf8(std::string_view Text, size_t i, char32_t& Code) {
  const auto byte = [&](size_t k) { return static_cast<uint8_t>(Text[k]); };
  const uint8_t lead = byte(i);
  size_t length;
  char32_t min;
  if (lead < 0x80) {
    Code = lead;
    return 1;
  } else if ((lead & 0xE0) == 0xC0) {
    length = 2, Code = lead & 0x1F, min = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3, Code = lead & 0x0F, min = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4, Code = lead & 0x07, min = 0x10000;
  } else {
    return 0;
  }
  // A sequence cut off by the end of the text is ill-formed; without this test byte(i + k) would
  // read past it.
  if (i + length > Text.size()) return 0;
  for (size_t k = 1; k < length; ++k) {
    if ((byte(i + k) & 0xC0) != 0x80) return 0;
    Code = (Code << 6) | (byte(i + k) & 0x3F);
  }
  // Overlong forms must fail, or C1 81 would decode to 0x41 and come back as the single byte 41.
  // Encoded surrogates must fail too, or ED B2 80 would give the same unit as a lone byte 80.
  if (Code < min || Code > 0x10FFFF || (Code >= 0xD800 && Code <= 0xDFFF)) return 0;
  return length;
}

void appendUtf8(std::string& Out, char32_t Code) {
  if (Code < 0x80) {
    Out += static_cast<char>(Code);
  } else if (Code < 0x800) {
    Out += static_cast<char>(0xC0 | (Code >> 6));
    Out += static_cast<char>(0x80 | (Code & 0x3F));
  } else if (Code < 0x10000) {
    Out += static_cast<char>(0xE0 | (Code >> 12));
    Out += static_cast<char>(0x80 | ((Code >> 6) & 0x3F));
    Out += static_cast<char>(0x80 | (Code & 0x3F));
  } else {
    Out += static_cast<char>(0xF0 | (Code >> 18));
    Out += static_cast<char>(0x80 | ((Code >> 12) & 0x3F));
    Out += static_cast<char>(0x80 | ((Code >> 6) & 0x3F));
    Out += static_cast<char>(0x80 | (Code & 0x3F));
  }
}

}  // namespace

std::u16string ansiToWide(std::string_view text) {
  std::u16string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    char32_t code = 0;
    const size_t length = decodeUtf8(text, i, code);
    if (length == 0) {
      // One byte is consumed per failure, so decoding resumes at the very next one. Bytes below
      // 0x80 cannot fail.
      out += static_cast<char16_t>(kEscapeBase + static_cast<uint8_t>(text[i]));
      ++i;
      continue;
    }
    if (code >= 0x10000) {
      // U+1F600 leaves 0xF600 here, which splits into D83D and DE00.
      code -= 0x10000;
      out += static_cast<char16_t>(0xD800 + (code >> 10));
      out += static_cast<char16_t>(0xDC00 + (code & 0x3FF));
    } else {
      out += static_cast<char16_t>(code);
    }
    i += length;
  }
  return out;
}

std::string wideToAnsi(std::u16string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    const char32_t unit = text[i];
    // Pairs are tested before escapes because the low half of a pair may itself lie in DC80..DCFF.
    if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
      appendUtf8(out, 0x10000 + ((unit - 0xD800) << 10) + (text[i + 1] - 0xDC00));
      ++i;
    } else if (unit >= kEscapeBase + 0x80 && unit <= kEscapeBase + 0xFF) {
      out += static_cast<char>(unit - kEscapeBase);
    } else if (unit >= 0xD800 && unit <= 0xDFFF) {
      appendUtf8(out, kReplacement);
    } else {
      appendUtf8(out, unit);
    }
  }
  return out;
}

}  // namespace vellumox
