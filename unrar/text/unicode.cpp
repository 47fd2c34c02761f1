/*
 * Converts names between UTF-8 and UTF-16 and turns older single-byte or packed names into
 * Unicode. UTF-8 input goes through one strict decoder, which both the validity test and the
 * conversion to UTF-16 use; UTF-8 output goes through one encoder. Malformed text never makes a
 * conversion fail: the damaged piece becomes U+FFFD and the walk goes on. The functions share no
 * mutable state, so they can be called in any order.
 */
#include "text/unicode.hpp"

namespace vellumox::engine::text {

namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Decodes one UTF-8 sequence at s[i]; advances i. Returns kReplacement (and
// consumes one byte) for anything malformed, overlong or a surrogate.
char32_t decodeOne(std::string_view s, size_t& i, bool& valid) {
  // The caller must ensure i < s.size(). The cast matters where char is signed: bytes from 0x80 up
  // would otherwise turn negative and pass for ASCII.
  const auto b0 = static_cast<uint8_t>(s[i]);
  valid = true;
  if (b0 < 0x80) {
    ++i;
    return b0;
  }
  size_t len = 0;
  char32_t cp = 0;
  char32_t min = 0;
  if ((b0 & 0xE0) == 0xC0) {
    len = 2, cp = b0 & 0x1F, min = 0x80;
  } else if ((b0 & 0xF0) == 0xE0) {
    len = 3, cp = b0 & 0x0F, min = 0x800;
  } else if ((b0 & 0xF8) == 0xF0) {
    len = 4, cp = b0 & 0x07, min = 0x10000;
  } else {
    valid = false;
    ++i;
    return kReplacement;
  }
  // Tested before the loop so that s[i + k] stays in range. A sequence cut off by the end of the
  // text costs one byte here, and its remaining bytes are then judged one by one.
  if (i + len > s.size()) {
    valid = false;
    ++i;
    return kReplacement;
  }
  for (size_t k = 1; k < len; ++k) {
    const auto b = static_cast<uint8_t>(s[i + k]);
    if ((b & 0xC0) != 0x80) {
      valid = false;
      // Skipping only the lead byte keeps a good character behind it: E2 41 gives U+FFFD and then
      // 'A'.
      ++i;
      return kReplacement;
    }
    // Each continuation byte adds six bits: E2 82 AC goes 0x2, 0x82, 0x20AC.
    cp = (cp << 6) | (b & 0x3F);
  }
  // `min` rejects overlong forms: C0 80 decodes to 0, below the 0x80 that two bytes must reach.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
    valid = false;
    ++i;
    return kReplacement;
  }
  i += len;
  return cp;
}

// Does not check cp; callers pass no surrogates and nothing above 0x10FFFF.
void appendUtf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// Upper half of code page 437.
constexpr char16_t kCp437High[128] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE,
    0x00EC, 0x00C4, 0x00C5, 0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9, 0x00FF, 0x00D6,
    0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192, 0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA,
    0x00BA, 0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB, 0x2591, 0x2592, 0x2593, 0x2502,
    0x2524, 0x2561, 0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510, 0x2514,
    0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F, 0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550,
    0x256C, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B, 0x256A, 0x2518, 0x250C,
    0x2588, 0x2584, 0x258C, 0x2590, 0x2580, 0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229, 0x2261, 0x00B1, 0x2265, 0x2264, 0x2320,
    0x2321, 0x00F7, 0x2248, 0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0};

}  // namespace

// Stops at the first malformed sequence; empty text counts as valid.
bool isValidUtf8(std::string_view s) {
  size_t i = 0;
  bool valid = true;
  while (i < s.size()) {
    decodeOne(s, i, valid);
    if (!valid) return false;
  }
  return true;
}

std::u16string utf8ToUtf16(std::string_view s) {
  // No character takes more units than bytes (four bytes make a pair), so
  // the units go straight into place; the string is cut to length at the end.
  std::u16string out(s.size(), u'\0');
  char16_t* const begin = out.data();
  char16_t* at = begin;
  size_t i = 0;
  bool valid = true;
  while (i < s.size()) {
    const auto byte = static_cast<uint8_t>(s[i]);
    if (byte < 0x80) {
      *at++ = byte;
      ++i;
      continue;
    }
    // `valid` is ignored on purpose: a malformed byte yields one U+FFFD, so the bound of one unit
    // per byte still holds.
    char32_t cp = decodeOne(s, i, valid);
    if (cp >= 0x10000) {
      cp -= 0x10000;
      *at++ = static_cast<char16_t>(0xD800 + (cp >> 10));
      *at++ = static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
    } else {
      *at++ = static_cast<char16_t>(cp);
    }
  }
  out.resize(static_cast<size_t>(at - begin));
  return out;
}

std::string utf16ToUtf8(std::u16string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    char32_t cp = s[i];
    if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < s.size() && s[i + 1] >= 0xDC00 && s[i + 1] <= 0xDFFF) {
      // D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. The extra ++i steps over the low
      // half.
      cp = 0x10000 + ((cp - 0xD800) << 10) + (s[i + 1] - 0xDC00);
      ++i;
    } else if (cp >= 0xD800 && cp <= 0xDFFF) {
      // A surrogate without its partner has no valid UTF-8 form.
      cp = kReplacement;
    }
    appendUtf8(out, cp);
  }
  return out;
}

std::string legacyNameToUtf8(std::string_view bytes, bool dosFamilyHost) {
  // UTF-8 is tried first, so legacy bytes that happen to form valid UTF-8 are kept unchanged.
  // Otherwise the whole name is converted byte by byte: 0x81 becomes U+00FC with `dosFamilyHost`,
  // and U+0081 without.
  if (isValidUtf8(bytes)) return std::string(bytes);
  std::string out;
  out.reserve(bytes.size() * 2);
  for (char c : bytes) {
    const auto b = static_cast<uint8_t>(c);
    if (b < 0x80)
      out += c;
    else
      appendUtf8(out, dosFamilyHost ? kCp437High[b - 0x80] : char32_t{b});
  }
  return out;
}

std::u16string decodeRar4UnicodeName(std::string_view narrow, const uint8_t* packed, size_t packedSize) {
  std::u16string out;
  if (packedSize == 0) return out;
  size_t in = 0;
  // One high byte serves the whole name; modes 1 and the corrected run in mode 3 combine it with a
  // low byte.
  const unsigned highByte = packed[in++];
  unsigned flags = 0;
  unsigned flagBits = 0;
  // The output never grows past the narrow name's length plus a little; the
  // bound also keeps damaged data from expanding without limit.
  const size_t limit = narrow.size() + 1024;
  while (in < packedSize && out.size() < limit) {
    if (flagBits == 0) {
      flags = packed[in++];
      flagBits = 8;
    }
    flagBits -= 2;
    // Each flag byte holds four 2-bit modes, highest first: 0x1B selects 0, 1, 2, 3. Input that
    // ends inside a code returns the characters decoded so far.
    switch ((flags >> flagBits) & 3) {
      case 0:
        if (in >= packedSize) return out;
        out += static_cast<char16_t>(packed[in++]);
        break;
      case 1:
        if (in >= packedSize) return out;
        out += static_cast<char16_t>(packed[in++] | (highByte << 8));
        break;
      case 2:
        if (in + 1 >= packedSize) return out;
        out += static_cast<char16_t>(packed[in] | (packed[in + 1] << 8));
        in += 2;
        break;
      default: {
        if (in >= packedSize) return out;
        const unsigned length = packed[in++];
        if (length & 0x80) {
          if (in >= packedSize) return out;
          const unsigned correction = packed[in++];
          // The output length doubles as the position in `narrow`, so a run copies the characters
          // at the same place and stops at its end. Length byte 0x83 means five characters; with
          // correction 0xF0 and high byte 0x04, 'A' (0x41) becomes 0x0431, the sum wrapping at 8
          // bits.
          for (unsigned n = (length & 0x7F) + 2; n > 0 && out.size() < narrow.size(); --n) {
            const auto c = static_cast<uint8_t>(narrow[out.size()]);
            out += static_cast<char16_t>(((c + correction) & 0xFF) | (highByte << 8));
          }
        } else {
          // Without the top bit the run is widened unchanged, with a zero high byte.
          for (unsigned n = length + 2; n > 0 && out.size() < narrow.size(); --n)
            out += static_cast<char16_t>(static_cast<uint8_t>(narrow[out.size()]));
        }
        break;
      }
    }
  }
  return out;
}

}  // namespace vellumox::engine::text
