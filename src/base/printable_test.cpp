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
      {"\xFF\xFE", "\xFF\xFE"},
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
