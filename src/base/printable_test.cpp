#include "base/printable.hpp"

#include <gtest/gtest.h>

namespace zun {
namespace {

TEST(Printable, ControlCharactersAndLength) {
  struct Case {
    std::string text;
    std::size_t max;
    std::string expected;
  };
  const Case cases[] = {
      {"12,5", 64, "12,5"},
      {"a\r\nb\x1b[2J", 64, "a\\x0D\\x0Ab\\x1B[2J"},
      {std::string("x\0y", 3), 64, "x\\x00y"},
      {"\x7f", 64, "\\x7F"},
      {"abcdef", 4, "abcd..."},
      {"abcd", 4, "abcd"},
      // a cut inside a two-byte letter goes back to its start
      {"ab\xd0\x96z", 3, "ab..."},
      {"Жук", 64, "Жук"},
  };
  for (const Case& c : cases) EXPECT_EQ(printable(c.text, c.max), c.expected) << c.expected;
}

}  // namespace
}  // namespace zun
