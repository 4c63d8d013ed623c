/*
 * Tests the Windows-1251 conversion both ways against expected code-page bytes written in hex. It
 * also checks the errors for text the code page lacks or for malformed UTF-8, and the decoding of
 * every byte value.
 */
#include "base/text_codec.hpp"

#include <gtest/gtest.h>

#include "base/hex.hpp"

namespace zun {
namespace {

TEST(TextCodec, ConvertsBothWaysLikeThePeers) {
  struct Case {
    std::string utf8;
    std::string cp1251_hex;
  };
  const Case cases[] = {
      {"Lм3rЖpx8Va", "4CEC3372C67078385661"},
      {"Пароль-2026", "CFE0F0EEEBFC2D32303236"},
      {"scott", "73636F7474"},
      {"Ёё№€", "A8B8B988"},
      {"", ""},
  };
  // Each case is checked in both directions, so the mapping must be one to one for these
  // characters.
  for (const auto& c : cases) {
    EXPECT_EQ(BytesToHex(to_cp1251(c.utf8)), c.cp1251_hex) << c.utf8;
    EXPECT_EQ(from_cp1251(HexToBytes(c.cp1251_hex)), c.utf8) << c.utf8;
  }
}

TEST(TextCodec, TextWithoutAWindows1251FormIsAClearError) {
  for (const char* text : {"naïve ø", "日本", "emoji 😀"}) {
    EXPECT_FALSE(fits_cp1251(text)) << text;
    EXPECT_THROW(to_cp1251(text), TextCodecError) << text;
  }
  try {
    to_cp1251("abcø");
    FAIL();
  } catch (const TextCodecError& e) {
    // Byte 3 is the number of bytes before ø: the three ASCII letters a, b and c.
    EXPECT_EQ(std::string(e.what()), "The character \"ø\" at byte 3 has no Windows-1251 form");
  }
  // Malformed UTF-8 also throws, both when it is cut short and when it holds bytes that start no
  // sequence.
  EXPECT_THROW(to_cp1251("bad \xC3"), TextCodecError);
  EXPECT_THROW(to_cp1251("bad \xFF\xFE"), TextCodecError);
}

TEST(TextCodec, EveryByteDecodes) {
  std::string all;
  for (int b = 0; b < 256; ++b) all.push_back(static_cast<char>(b));
  const std::string text = from_cp1251(all);
  EXPECT_NE(text.find("\xC2\x98"), std::string::npos);  // the code page's one gap
  std::string without_gap = all;
  // The round trip leaves out 0x98, the one byte that from_cp1251 maps through its own fallback
  // rather than through iconv.
  without_gap.erase(0x98, 1);
  EXPECT_EQ(to_cp1251(from_cp1251(without_gap)), without_gap);
}

}  // namespace
}  // namespace zun
