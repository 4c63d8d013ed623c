/*
 * Tests the hex conversions and XorScramble, covering odd lengths, zero bytes, pairs that are not
 * hex and bytes above 0x7F.
 */
#include "base/hex.hpp"

#include <gtest/gtest.h>

namespace zun {
namespace {

TEST(HexToBytes, ReadsPairsAndIgnoresAnOddLastDigit) {
  struct Case {
    std::string hex;
    std::string bytes;
  };
  const Case cases[] = {
      {"0aff", "\x0A\xFF"},
      {"0AFF", "\x0A\xFF"},
      {"0AF", "\x0A"},
      {"F", ""},
      {"", ""},
      {"00ff00", std::string("\x00\xFF\x00", 3)},
  };
  for (const auto& c : cases) EXPECT_EQ(HexToBytes(c.hex), c.bytes) << c.hex;
}

TEST(HexToBytes, APairThatIsNotHexIsAConversionError) {
  // Each input has a character that is not hex inside a complete pair: a letter past F, a space, a
  // minus sign, or the x of "0x".
  for (const char* hex : {"zz", "0aZZ", "0 ", "-1", "0x12"}) {
    EXPECT_THROW(HexToBytes(hex), ConversionError) << hex;
  }
  try {
    HexToBytes("0AzZ");
    FAIL();
  } catch (const zun::Error& e) {
    // The message quotes the failing pair as written, with its case kept.
    EXPECT_NE(std::string(e.what()).find("'zZ'"), std::string::npos) << e.what();
  }
  // The odd last character is never parsed, so it cannot fail.
  EXPECT_EQ(HexToBytes("0Az"), "\x0A");
}

TEST(BytesToHex, WritesTwoUpperCaseDigitsPerByte) {
  EXPECT_EQ(BytesToHex("\x0A\xFF"), "0AFF");
  EXPECT_EQ(BytesToHex(std::string("\x00\x01", 2)), "0001");
  EXPECT_EQ(BytesToHex(""), "");
  // Bytes from 0x80 up must survive the round trip, which exercises the unsigned cast before the
  // shift in BytesToHex.
  EXPECT_EQ(HexToBytes(BytesToHex("any bytes \x80\xFE")), "any bytes \x80\xFE");
}

TEST(XorScramble, IsItsOwnInverseAndKeepsTheLength) {
  const std::string key = "ZunOcWebExchange18";
  for (const std::string& input : {std::string(), std::string("mail-user"), std::string(40, 'x'), std::string("\x80\xFF")}) {
    const auto once = XorScramble(input, key);
    EXPECT_EQ(once.size(), input.size());
    EXPECT_EQ(XorScramble(once, key), input);
  }
  // The key repeats past its 18 characters; a byte equal to the key's gives 0.
  const auto scrambled = XorScramble(std::string(19, 'Z'), key);
  // Byte 0 meets key[0], the same 'Z', and gives 0; byte 18 wraps to key[0] again because 18 % 18
  // is 0.
  EXPECT_EQ(scrambled[0], '\0');
  EXPECT_EQ(scrambled[18], '\0');
  EXPECT_EQ(scrambled[1], static_cast<char>('Z' ^ 'u'));
}

}  // namespace
}  // namespace zun
