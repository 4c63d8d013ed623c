#include "records/web_text.hpp"

#include <gtest/gtest.h>

namespace zun::records {
namespace {

TEST(UnicodeToWebText, KeepsOrEscapesPerCharacterRange) {
  struct Case {
    const char* in;
    const char* out;
  };
  const Case cases[] = {
      {"", ""},
      {"Fuel & Co <1>", "Fuel & Co <1>"},
      {"\xD0\x90\xD0\x97\xD0\xA1 \xE2\x84\x96", "\xD0\x90\xD0\x97\xD0\xA1 \\u2116"},  // АЗС №
      {"Caf\xC3\xA9", "Caf\\u00E9"},                 // U+00E9 is one of the escaped 26
      {"\xC3\x80\xC3\xA0", "\xC3\x80\\u00E0"},       // U+00C0 kept, U+00E0 escaped
      {"\xC3\xA4\xC3\x9F\xC2\xBF", "\xC3\xA4\xC3\x9F\xC2\xBF"},  // U+00E4, U+00DF, U+00BF kept
      {"\xC3\xBC\xC3\xBF", "\\u00FC\xC3\xBF"},       // U+00FC escaped, U+00FF kept
      {"\xC4\x80", "\\u0100"},                       // U+0100: first escaped code point above
      {"\xCE\xA9", "\\u03A9"},                       // Greek Omega
      {"\xD3\xBF\xD4\x80", "\xD3\xBF\\u0500"},       // end of the Cyrillic block, then beyond
      {"\xE2\x82\xAC", "\\u20AC"},                   // euro sign
      {"\xF0\x9F\x98\x80", "\\uD83D\\uDE00"},        // outside the BMP: a surrogate pair
      {"a\xFF" "b", "a\\uFFFDb"},                    // not UTF-8
  };
  for (const auto& c : cases) {
    EXPECT_EQ(UnicodeToWebText(c.in), c.out) << c.in;
  }
}

}  // namespace
}  // namespace zun::records
