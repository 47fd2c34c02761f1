/*
 * Escapes text in one pass over its bytes. ASCII is handled byte by byte; anything higher must
 * decode as a full UTF-8 sequence, which is then copied whole or escaped byte by byte. The public
 * functions differ only in whether line ends and tabs survive, and in the quotes added.
 */
#include "safe_text.hpp"

#include <cstdint>
#include <cstdio>

namespace vellumox::cli {
namespace {

// Always three digits, so a digit that follows in the text cannot be read as part of the escape:
// byte 0x1B gives "\033".
void appendOctal(std::string& out, unsigned char byte) {
  char text[8];
  std::snprintf(text, sizeof text, "\\%03o", byte);
  out += text;
}

// The length of the UTF-8 sequence at text[i] and its code point; 0 when the
// bytes there are not one (stray continuation, overlong form, surrogate, cut short).
size_t decodeUtf8(std::string_view text, size_t i, uint32_t& codePoint) {
  const auto byte = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char lead = byte(i);
  size_t length;
  // The smallest code point that needs this length; a lower result means an overlong form.
  uint32_t minimum;
  if (lead < 0x80) {
    codePoint = lead;
    return 1;
  } else if ((lead & 0xE0) == 0xC0) {
    length = 2, minimum = 0x80, codePoint = lead & 0x1Fu;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3, minimum = 0x800, codePoint = lead & 0x0Fu;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4, minimum = 0x10000, codePoint = lead & 0x07u;
  } else {
    return 0;
  }
  // Checked before the continuation bytes are read, so a sequence cut short at the end of the text
  // never reads past it.
  if (i + length > text.size()) return 0;
  for (size_t k = 1; k < length; ++k) {
    if ((byte(i + k) & 0xC0) != 0x80) return 0;
    // Each continuation byte adds six bits: C3 A9 gives 0x03, then 0x03 << 6 | 0x29 = 0xE9.
    codePoint = codePoint << 6 | (byte(i + k) & 0x3Fu);
  }
  // C0 AF, for example, decodes to 0x2F, below the minimum of 0x80, and is rejected.
  if (codePoint < minimum || codePoint > 0x10FFFF || (codePoint >= 0xD800 && codePoint <= 0xDFFF)) return 0;
  return length;
}

// C1 controls, and the marks and overrides that reorder text on the screen
// (a name could otherwise show "exe.txt" for "txt.exe").
bool isHiddenControl(uint32_t c) {
  return (c >= 0x80 && c <= 0x9F) || (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069) || c == 0x200E ||
         c == 0x200F || c == 0x061C || c == 0x2028 || c == 0x2029;
}

std::string escape(std::string_view text, bool keepLines) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      ++i;
      if (keepLines && (c == '\n' || c == '\t')) {
        out += static_cast<char>(c);
        continue;
      }
      // i already points past the "\r". Dropping it leaves the "\n" for the next round; a "\r" on
      // its own falls through and is escaped.
      if (keepLines && c == '\r' && i < text.size() && text[i] == '\n') continue;  // DOS line ends
      switch (c) {
        // Doubled so that a backslash in the text cannot be mistaken for an escape made here.
        case '\\': out += "\\\\"; continue;
        case '\a': out += "\\a"; continue;
        case '\b': out += "\\b"; continue;
        case '\f': out += "\\f"; continue;
        case '\n': out += "\\n"; continue;
        case '\r': out += "\\r"; continue;
        case '\t': out += "\\t"; continue;
        case '\v': out += "\\v"; continue;
        default: break;
      }
      if (c < 0x20 || c == 0x7F)
        appendOctal(out, c);
      else
        out += static_cast<char>(c);
      continue;
    }
    uint32_t codePoint = 0;
    const size_t length = decodeUtf8(text, i, codePoint);
    if (length == 0) {
      // Only the one bad byte is consumed, so decoding picks up again at the very next byte and
      // valid text after it survives.
      appendOctal(out, c);
      ++i;
      continue;
    }
    if (isHiddenControl(codePoint)) {
      // U+202E, stored as E2 80 AE, comes out as "\342\200\256".
      for (size_t k = 0; k < length; ++k) appendOctal(out, static_cast<unsigned char>(text[i + k]));
    } else {
      out.append(text.substr(i, length));
    }
    i += length;
  }
  return out;
}

}  // namespace

std::string printable(std::string_view text) { return escape(text, false); }

std::string quote(std::string_view text) { return "\"" + printable(text) + "\""; }

std::string printableLines(std::string_view text) { return escape(text, true); }

// Zero takes the plural: "0 files".
std::string counted(uint64_t count, std::string_view singular, std::string_view plural) {
  std::string text = std::to_string(count) + " ";
  if (count == 1)
    text += singular;
  else if (plural.empty())
    text.append(singular).append("s");
  else
    text += plural;
  return text;
}

}  // namespace vellumox::cli
