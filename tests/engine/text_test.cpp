// Names from UTF-8 to the records' UTF-16: every unit where it belongs,
// whatever mix of one- to four-byte characters and damaged bytes comes.
#include <gtest/gtest.h>

#include <string>

#include "text/unicode.hpp"

namespace vellumox::engine::text {
namespace {

TEST(Utf8ToUtf16, ConvertsMixedAndDamagedNames) {
  struct Case {
    const char* what;
    std::string in;
    std::u16string out;
  };
  const Case cases[] = {
      {"empty", "", u""},
      {"ASCII", "dir/a.txt", u"dir/a.txt"},
      {"two and three bytes", "caf\xC3\xA9-\xE2\x82\xAC", u"caf\u00E9-\u20AC"},
      {"beyond the BMP: a pair", "a\xF0\x9F\x98\x80z", u"a\U0001F600z"},
      {"only a pair", "\xF0\x9F\x98\x80", u"\U0001F600"},
      {"a lone continuation byte", "a\x80z", u"a\uFFFDz"},
      {"cut short at the end", "ab\xE2\x82", u"ab\uFFFD\uFFFD"},
      {"overlong", "\xC0\xAF", u"\uFFFD\uFFFD"},
      {"an encoded surrogate", "\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(utf8ToUtf16(c.in), c.out);
  }
}

}  // namespace
}  // namespace vellumox::engine::text
