/*
 * Checks NewGuid's output against IsRegistryGuid and against a stricter regular expression that
 * also pins the version and variant digits. Also checks that IsRegistryGuid rejects near misses
 * and accepts lower-case hex.
 */
#include "crypto/guid.hpp"

#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <string>

namespace zun::crypto {
namespace {

TEST(Guid, FreshGuidsHaveTheRegistryForm) {
  const std::string a = NewGuid();
  const std::string b = NewGuid();
  EXPECT_TRUE(IsRegistryGuid(a)) << a;
  EXPECT_NE(a, b);
  EXPECT_EQ(a[15], '4');  // version 4
  // Rejected in turn: empty text, a last group one digit short (37 characters), a missing opening
  // brace with an extra closing one, an underscore where a dash belongs, and a non-hex digit.
  for (const char* bad : {"", "{0E8C3B1A-5D2F-4C6B-9A7E-1F2D3C4B5A6}", "0E8C3B1A-5D2F-4C6B-9A7E-1F2D3C4B5A69}}",
                          "{0E8C3B1A-5D2F-4C6B-9A7E_1F2D3C4B5A69}", "{0E8C3B1A-5D2F-4C6B-9A7E-1F2D3C4B5A6G}"}) {
    EXPECT_FALSE(IsRegistryGuid(bad)) << bad;
  }
  EXPECT_TRUE(IsRegistryGuid("{0e8c3b1a-5d2f-4c6b-9a7e-1f2d3c4b5a69}"));
}

// Package ids: the version and variant bits of a random GUID, upper-case digits, no repeats.
TEST(Guid, PackageIdsAreRandomGuidsThatDoNotRepeat) {
  const std::regex registry_form("\\{[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}\\}");
  std::set<std::string> seen;
  for (int i = 0; i < 1000; ++i) {
    const std::string id = NewGuid();
    ASSERT_TRUE(std::regex_match(id, registry_form)) << id;
    seen.insert(id);
  }
  // All 1000 ids landing in the set shows that no two draws were equal.
  EXPECT_EQ(seen.size(), 1000u);
}

}  // namespace
}  // namespace zun::crypto
