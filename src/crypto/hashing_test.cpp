/*
 * Checks MD5 against published digests and against a code-page reference value. Checks that
 * RandomText draws from exactly the switched-on sets and keeps the requested length.
 */
#include "crypto/hashing.hpp"

#include <gtest/gtest.h>

#include <set>

#include "base/text_codec.hpp"

namespace zun::crypto {
namespace {

TEST(MD5, MatchesThePublishedDigests) {
  EXPECT_EQ(DigestToHex(MD5Digest("")), "d41d8cd98f00b204e9800998ecf8427e");
  EXPECT_EQ(DigestToHex(MD5Digest("abc")), "900150983cd24fb0d6963f7d28e17f72");
  // This equals the digest of "abc" because MD5Hex hashes the text directly followed by the key,
  // with no separator.
  EXPECT_EQ(MD5Hex("ab", "c"), "900150983cd24fb0d6963f7d28e17f72");
}

TEST(MD5Hex, HashesTheWindows1251BytesOfTextAndKey) {
  // Reference value computed from the code-page bytes by an independent MD5.
  EXPECT_EQ(MD5Hex("Пароль", "ключ"), "cac780faf3e5a4bc68dbff49206b99bc");
  // A character with no Windows-1251 form makes MD5Hex throw; nothing is hashed.
  EXPECT_THROW(MD5Hex("ø", "key"), TextCodecError);
}

TEST(RandomText, DrawsOnlyFromTheSwitchedOnSets) {
  const std::string lower = "abcdefghijklmnopqrstuvwxyz";
  const std::string upper = "ABCDEFGHIJKLMNOPQRSTUVWXYZ";
  const std::string digits = "1234567890";
  const std::string special = "!@#$%^&*()_+=-|\\/?.,<>{}[]:;";
  struct Case {
    bool upper, digits, special;
    std::string allowed;
  };
  const Case cases[] = {
      {false, false, false, lower},
      {false, false, true, lower + special},
      {true, false, false, lower + upper},
      {true, true, true, lower + upper + digits + special},
  };
  for (const auto& c : cases) {
    const std::string text = RandomText(2000, c.upper, c.digits, c.special);
    ASSERT_EQ(text.size(), 2000u);
    std::set<char> seen(text.begin(), text.end());
    for (const char ch : seen) EXPECT_NE(c.allowed.find(ch), std::string::npos) << "unexpected " << ch;
    // Every switched-on set shows up in 2000 draws.
    auto any_of = [&](const std::string& set) {
      for (const char ch : set) {
        if (seen.count(ch)) return true;
      }
      return false;
    };
    // Each switched-on set has chance at least one quarter per character, so a set missing from
    // 2000 draws is practically impossible: at worst the chance is (3/4) to the power 2000.
    EXPECT_TRUE(any_of(lower));
    EXPECT_EQ(any_of(upper), c.upper);
    EXPECT_EQ(any_of(digits), c.digits);
    EXPECT_EQ(any_of(special), c.special);
  }
  EXPECT_EQ(RandomText(0, true, true, true), "");
  // Two independent 16-character draws over all four sets are expected to differ.
  EXPECT_NE(RandomText(16, true, true, true), RandomText(16, true, true, true));
}

}  // namespace
}  // namespace zun::crypto
