#include "crypto/guid.hpp"

#include <gtest/gtest.h>

namespace zun::crypto {
namespace {

TEST(Guid, FreshGuidsHaveTheRegistryForm) {
  const std::string a = NewGuid();
  const std::string b = NewGuid();
  EXPECT_TRUE(IsRegistryGuid(a)) << a;
  EXPECT_NE(a, b);
  EXPECT_EQ(a[15], '4');  // version 4
  for (const char* bad : {"", "{0E8C3B1A-5D2F-4C6B-9A7E-1F2D3C4B5A6}", "0E8C3B1A-5D2F-4C6B-9A7E-1F2D3C4B5A69}}",
                          "{0E8C3B1A-5D2F-4C6B-9A7E_1F2D3C4B5A69}", "{0E8C3B1A-5D2F-4C6B-9A7E-1F2D3C4B5A6G}"}) {
    EXPECT_FALSE(IsRegistryGuid(bad)) << bad;
  }
  EXPECT_TRUE(IsRegistryGuid("{0e8c3b1a-5d2f-4c6b-9a7e-1f2d3c4b5a69}"));
}

}  // namespace
}  // namespace zun::crypto
