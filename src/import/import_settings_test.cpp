/*
 * Checks that values from a Connection.ini file and from directly set parameters reach the
 * package-manager and watcher settings. Each table-driven case rewrites the file, reads it into a
 * fresh TParamsStorage and compares the derived values with the expected ones.
 */
#include "import/import_settings.hpp"

#include <gtest/gtest.h>

#include "crypto_test_util.hpp"
#include "support/pg_fixture.hpp"

namespace zun::importing {
namespace {

TEST(ImportSettings, UnpackLimitsComeFromTheSettingsFileOrTheBuiltInBounds) {
  zun::testing::TempDir dir{"zun-limits"};
  // A default-constructed UnzipLimits holds the built-in bounds that every not-set case expects.
  const zip::UnzipLimits built_in;
  struct Case {
    const char* what;
    std::string section;
    zip::UnzipLimits expected;
  };
  zip::UnzipLimits set;
  // 64 MB in bytes, the result of shifting UnpackMaxMB=64 by 20.
  set.max_bytes = 64ull << 20;
  set.max_ratio = 20;
  set.max_entries = 10;
  // The third case gives each key a different unusable value (text, negative, zero), and all three
  // must fall back to the built-in bound.
  const Case cases[] = {
      {"no section", "", built_in},
      {"every key", "[LIMITS]\nUnpackMaxMB=64\nUnpackMaxRatio=20\nUnpackMaxEntries=10\n", set},
      {"not numbers or not positive", "[LIMITS]\nUnpackMaxMB=lots\nUnpackMaxRatio=-5\nUnpackMaxEntries=0\n", built_in},
  };
  for (const auto& c : cases) {
    const auto path = dir / "Connection.ini";
    // The connection section is written every time so the file reads as a connection file; the
    // case's own section is appended after it.
    zun::testing::write_file(path, "[CONNECTION_OC]\nServer=db/oc\nScheme=zun\n" + c.section);
    // A new storage per case, so no value read in an earlier case carries over.
    settings::TParamsStorage params(settings::Program::Import);
    params.ReadConnectionSettings(path.string());
    const auto limits = unzip_limits(params);
    EXPECT_EQ(limits.max_bytes, c.expected.max_bytes) << c.what;
    EXPECT_EQ(limits.max_ratio, c.expected.max_ratio) << c.what;
    EXPECT_EQ(limits.max_entries, c.expected.max_entries) << c.what;
    // No key sets max_depth, so it must stay built-in in every case.
    EXPECT_EQ(limits.max_depth, c.expected.max_depth) << c.what;
  }
}

TEST(ImportSettings, TheSettleTimeComesFromTheSettingsFileOrTheDefault) {
  zun::testing::TempDir dir{"zun-settle"};
  // Negative and non-numeric settle values keep kDefaultSettle, zero stays zero, and a huge value
  // is capped at one day.
  const struct {
    const char* section;
    std::chrono::milliseconds expected;
  } cases[] = {
      {"", kDefaultSettle},
      {"[IMPORT]\nSettleSeconds=30\n", std::chrono::seconds(30)},
      {"[IMPORT]\nSettleSeconds=0\n", std::chrono::seconds(0)},
      {"[IMPORT]\nSettleSeconds=-3\n", kDefaultSettle},
      {"[IMPORT]\nSettleSeconds=soon\n", kDefaultSettle},
      {"[IMPORT]\nSettleSeconds=999999999\n", std::chrono::seconds(86400)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.section);
    const auto path = dir / "Connection.ini";
    zun::testing::write_file(path, std::string("[CONNECTION_OC]\nServer=db/oc\nScheme=zun\n") + c.section);
    settings::TParamsStorage params(settings::Program::Import);
    params.ReadConnectionSettings(path.string());
    EXPECT_EQ(sharing_folder_settings(params).settle, c.expected);
  }
}

TEST(ImportSettings, WorkersTakeTheirFoldersAndModeFromTheParameters) {
  settings::TParamsStorage params(settings::Program::Import);
  params.CFolderOCImport = "/srv/zun/in/";
  params.FolderSharingOCIn = "/srv/share/in/";
  params.EnableImportEncrypt = true;
  params.KeyDir = "/etc/zun/keys";
  params.secrets.import_zip_password = "site-own";
  // The emitent 12 and filial 3 must come back unchanged in the manager's settings.
  const auto pm = package_manager_settings(params, 12, 3);
  EXPECT_EQ(pm.folder, "/srv/zun/in/");
  EXPECT_EQ(pm.emitent, 12);
  EXPECT_EQ(pm.filial, 3);
  EXPECT_TRUE(pm.encrypted);
  EXPECT_EQ(pm.key_dir, "/etc/zun/keys");
  // The container and prefix are not taken from any parameter, so these two lines check the
  // struct's defaults.
  EXPECT_EQ(pm.container, "ZUN_OC_IMPORT");
  EXPECT_EQ(pm.zip_password, "site-own");
  EXPECT_EQ(pm.prefix, "ZUNWebExport_");
  const auto watcher = sharing_folder_settings(params);
  EXPECT_EQ(watcher.shared_folder, "/srv/share/in/");
  EXPECT_EQ(watcher.import_folder, "/srv/zun/in/");
  EXPECT_TRUE(watcher.encrypted);
}

}  // namespace
}  // namespace zun::importing
