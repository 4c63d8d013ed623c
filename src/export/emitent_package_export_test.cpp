/*
 * Checks that new_package_id gives 38-character, braced, upper-case version-4 GUIDs, and that 1000
 * calls give 1000 different ids.
 */
#include "export/emitent_package_export.hpp"

#include <gtest/gtest.h>

#include <regex>
#include <set>

namespace zun::exporting {
namespace {

TEST(new_package_id, RegistryFormGuidsThatDoNotRepeat) {
  const std::regex registry_form("\\{[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}\\}");
  std::set<std::string> seen;
  for (int i = 0; i < 1000; ++i) {
    const std::string id = new_package_id();
    ASSERT_EQ(id.size(), 38u) << id;
    ASSERT_TRUE(std::regex_match(id, registry_form)) << id;
    seen.insert(id);
  }
  EXPECT_EQ(seen.size(), 1000u);
}

}  // namespace
}  // namespace zun::exporting
