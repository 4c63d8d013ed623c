/*
 * Checks check_start against a table of computer names and version strings. Each row names its
 * inputs through SCOPED_TRACE, so a failed expectation shows which row broke.
 */
#include "service/starter_thread.hpp"

#include <gtest/gtest.h>

namespace zun::service {
namespace {

TEST(CheckStart, Table) {
  struct Case {
    const char* designated;
    const char* local;
    const char* version;
    bool granted;
    int reason;
  };
  const Case cases[] = {
      {"ocsrv", "ocsrv", "2.9.5.0", true, -1},
      {"ocsrv", "ocsrv", "2.9.5.0x", true, -1},   // only the first 7 characters count
      {"ocsrv", "ocsrv", "2.9.5.01.7", true, -1},
      {"OCSRV", "ocsrv", "2.9.5.0", false, 1},    // case matters
      {"ocsrv", "ocsrv", "2.9.4.9", false, 2},
      {"ocsrv", "ocsrv", "2.9.5", false, 2},
      {"ocsrv", "ocsrv", "", false, 2},
      {"other", "ocsrv", "2.9.4.9", false, 1},    // both wrong: the computer only
      {"", "ocsrv", "2.9.5.0", false, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.designated) + "/" + c.local + "/" + c.version);
    const StartPermission p = check_start(c.designated, c.local, c.version);
    EXPECT_EQ(p.granted, c.granted);
    EXPECT_EQ(p.reason, c.reason);
  }
}

}  // namespace
}  // namespace zun::service
