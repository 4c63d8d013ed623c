#include "base/printable.hpp"

#include <gtest/gtest.h>

namespace zun {
namespace {

TEST(Printable, ControlCharactersAreWrittenAsEscapes) {
  struct Case {
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {"ZUNWebExport_0001203_20260305120000123.zip", "ZUNWebExport_0001203_20260305120000123.zip"},
      {"Пакет.xml", "Пакет.xml"},
      {std::string("a\nb\rc\0d", 7), "a\\x0Ab\\x0Dc\\x00d"},
      {"\x1b[2Jx\x7f", "\\x1B[2Jx\\x7F"},
      {"\xC2\x9B" "31m", "\\u009B31m"},
      {"\xC2\xA0", "\xC2\xA0"},  // a no-break space is text, not a control
      {"a\\x0A", "a\\\\x0A"},    // a literal backslash cannot pass for an escape
      // Not UTF-8: a journal line must stay valid text.
      {"\xFF\xFE", "\\xFF\\xFE"},
      {"ab\xD0", "ab\\xD0"},                        // cut short
      {"\xC0\xAF", "\\xC0\\xAF"},                  // overlong "/"
      {"\xED\xA0\x80", "\\xED\\xA0\\x80"},         // a surrogate
      {"\x80z", "\\x80z"},                          // stray continuation byte
      {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},     // four bytes, well formed
      // Bidirectional formatting makes a name read backwards: "exe.gpj" shown as "jpg.exe".
      {"a\xE2\x80\xAEgpj.exe", "a\\u202Egpj.exe"},
      {"\xE2\x81\xA6x\xE2\x81\xA9", "\\u2066x\\u2069"},
      {"\xE2\x80\x94", "\xE2\x80\x94"},              // an em dash is text
  };
  for (const auto& c : cases) EXPECT_EQ(printable(c.in), c.out) << c.out;
}

TEST(Printable, LongValuesAreCut) {
  struct Case {
    std::string in;
    std::size_t max;
    std::string out;
  };
  const Case cases[] = {
      {"abcdef", 4, "abcd..."},
      {"abcd", 4, "abcd"},
      {"ab\xd0\x96z", 3, "ab..."},  // not inside the two bytes of a letter
      {"a\nbcdef", 3, "a\\x0Ab..."},
  };
  for (const auto& c : cases) EXPECT_EQ(printable(c.in, c.max), c.out) << c.out;
}

}  // namespace
}  // namespace zun
