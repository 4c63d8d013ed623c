// The exportsvc program in its one-cycle mode: exit codes and the package it leaves, against
// the reference database with the demo data.
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "crypto/endecrypt.hpp"
#include "crypto/secrets.hpp"
#include "export/emitent_package_export.hpp"
#include "export_test_util.hpp"

namespace zun::exporting {
namespace {
namespace fs = std::filesystem;
using export_testing::encrypt_credential;
using export_testing::files_under;
using export_testing::write_connection_ini;
using export_testing::read_package;
using export_testing::run;
using export_testing::set_param;
using export_testing::shell_quote;

class ExportProgramTest : public testing::DatabaseTest {
 protected:
  void SetUp() override {
    m_db.admin().exec("SELECT zun_demo.generate(1)");
    set_param(m_db.admin(), "FolderExport", (m_dir / "export").string());
    set_param(m_db.admin(), "FolderSharing", (m_dir / "share").string());
    set_param(m_db.admin(), "IsAutoStart", "0");  // --once does not wait for the interval
    write_connection_ini(m_dir / "Connection.ini", m_db.settings().server, m_dir / "log");
  }

  crypto_testing::CommandResult exportsvc(const std::string& args) {
    return run(shell_quote(std::string(ZUN_BIN_DIR) + "/exportsvc") + " " + args);
  }
  std::string once() { return "--config " + shell_quote((m_dir / "Connection.ini").string()) + " --once"; }

  testing::TempDir m_dir{"export-prog"};
};

TEST_F(ExportProgramTest, OnceProducesAPackageWithEverySectionThatHasData) {
  const auto due = std::stoul(m_db.admin().scalar("SELECT count(*) FROM zun.v_zun_package_list_repeated").value());
  ASSERT_GE(due, 3u) << "the demo history";
  const auto result = exportsvc(once());
  EXPECT_EQ(result.status, 0) << result.output;
  EXPECT_NE(result.output.find("every package of the cycle was delivered"), std::string::npos) << result.output;
  // The new package and those of the demo history that are due again.
  const auto files = files_under(m_dir / "share");
  ASSERT_EQ(files.size(), 1 + due);
  const std::string password = crypto::Secrets{}.export_zip_password;
  // The package registered last is the cycle's new one.
  const std::string new_id =
      m_db.admin().scalar("SELECT package_id FROM zun.packages ORDER BY entered_at DESC LIMIT 1").value();
  int new_packages = 0;
  for (const auto& f : files) {
    const auto view = read_package(m_dir / "share" / f, password);
    ASSERT_TRUE(view.error.empty()) << view.error;
    if (view.package_id != new_id) {
      // A repeated package: only sections of the repeated-package order.
      std::set<std::string> allowed;
      for (const auto type : section_order(true, false, 0)) allowed.insert(records::TTypeRequestEnum::SectionName(type));
      for (const auto& name : view.section_names()) EXPECT_EQ(allowed.count(name), 1u) << name;
      continue;
    }
    ++new_packages;
    // With all data sources and client types, every section of the new-package order whose
    // records are built is there, in that order, and not empty.
    auto session = m_db.connect();
    records::TdmOCOutDataModule data_module;
    std::vector<std::string> expected;
    for (const auto type : section_order(false, false, 0)) {
      if (records::TMapperFactory::CreateMapper(type, *session, data_module))
        expected.push_back(records::TTypeRequestEnum::SectionName(type));
    }
    EXPECT_EQ(view.section_names(), expected);
    const auto inspected =
        export_testing::zunctl_inspect("inspect " + shell_quote((m_dir / "share" / f).string()));
    EXPECT_EQ(inspected.sections, export_testing::summed_sections(view)) << inspected.output;
    for (const auto& [name, records] : view.sections) EXPECT_GT(records, 0) << name;
  }
  EXPECT_EQ(new_packages, 1);
  EXPECT_EQ(m_db.admin().scalar("SELECT count(*) FROM zun.v_zun_package_list_repeated"), "0");
}

TEST_F(ExportProgramTest, OnceFailsWhenTheStartIsRefusedOrNothingIsDelivered) {
  struct Case {
    const char* name;
    const char* key;
    std::string value;
  };
  const Case cases[] = {
      {"another computer", "PC_SRV_NAME_OC_OUT", "elsewhere"},
      {"sharing folder cannot be written", "FolderSharing", (m_dir / "Connection.ini").string()},
      {"invalid source data", "SOURCE_DATA", "7"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string before =
        m_db.admin()
            .scalar(std::string("SELECT param_value FROM zun.zun_params WHERE param_name = '") + c.key + "'")
            .value_or("");
    set_param(m_db.admin(), c.key, c.value);
    const auto result = exportsvc(once());
    EXPECT_EQ(result.status, 1) << result.output;
    EXPECT_NE(result.output.find("see the journal in " + (m_dir / "log").string()), std::string::npos) << result.output;
    set_param(m_db.admin(), c.key, before);
  }
}

TEST_F(ExportProgramTest, OnceIsInTheHelp) {
  const auto help = exportsvc("--help");
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.output.find("--once"), std::string::npos);
}

// Started by hand with a bad settings file, the program fails before its journal exists: the
// reason must reach the person at the terminal, not only syslog (which may not even run).
TEST(ExportProgramSettings, ABadSettingsFileFailsWithItsReasonOnStandardError) {
  testing::TempDir dir{"export-settings"};
  const std::string ini = (dir / "Connection.ini").string();
  const std::string user = "UserName=" + encrypt_credential("zun") + "\n";
  const std::string password = "Password=" + encrypt_credential("secret") + "\n";
  const std::string head = "[CONNECTION_OC]\nServer=127.0.0.1:1/none\nOraHome=0\nScheme=zun\n";
  const std::string log = "[LOG]\nLogOutPath=" + (dir / "log").string() + "\n";
  struct Case {
    const char* name;
    std::string text;  // of the settings file; empty: no file at all
    std::vector<std::string> expected;  // on standard error
  };
  const Case cases[] = {
      {"missing key", head + password + log,
       {"Failed reading connection DB params from common config file.",
        "key UserName of [CONNECTION_OC] is missing or empty", ini}},
      {"bad hex credential", head + user + "Password=zz\n" + log,
       {"'zz' is not a valid hexadecimal number", "key Password of [CONNECTION_OC]", ini}},
      // The log folder would have to be made inside a regular file, which fails even for root.
      {"log folder cannot be created", head + user + password + "[LOG]\nLogOutPath=" + ini + "/log\n",
       {"Error. Init on \"ZUN OC Out Srvc\"", "Unable to create directory " + ini + "/log"}},
      {"no settings file", "", {"Failed reading connection DB params", ini + ": no such file"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(ini);
    if (!c.text.empty()) std::ofstream(ini) << c.text;
    // Standard error only: standard output goes to /dev/null.
    const auto result = run("{ " + shell_quote(std::string(ZUN_BIN_DIR) + "/exportsvc") + " --config " +
                            shell_quote(ini) + " --once 2>&1 >/dev/null; }");
    EXPECT_EQ(result.status, 1) << result.output;
    for (const auto& text : c.expected) EXPECT_NE(result.output.find(text), std::string::npos) << text << "\n" << result.output;
    EXPECT_FALSE(fs::exists(dir / "log")) << "no journal before the settings are good";
  }
}

}  // namespace
}  // namespace zun::exporting
