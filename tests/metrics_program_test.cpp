// The metrics file of each service after one --once cycle, read with a strict reader of the
// Prometheus text format: names as Prometheus recommends them, and counters that match what the
// cycle did (the packages in the shared folder, the packages in "Back" and "Error").
#include <sys/stat.h>

#include <chrono>
#include <ctime>
#include <map>
#include <regex>
#include <string>

#include "import_site_util.hpp"
#include "support/prom_text.hpp"
#include "zip/archive.hpp"

namespace zun::testing {
namespace {
namespace fs = std::filesystem;
using export_testing::files_under;
using export_testing::run;
using export_testing::set_param;
using export_testing::shell_quote;

// The naming rules of Prometheus for what we write: a namespace prefix, base units, "_total"
// on counters and on nothing else.
void expect_recommended_names(const PromText& metrics, const std::string& prefix) {
  for (const auto& [name, family] : metrics.families()) {
    EXPECT_EQ(name.rfind(prefix, 0), 0u) << name;
    EXPECT_FALSE(family.help.empty()) << name;
    const bool total = name.size() > 6 && name.compare(name.size() - 6, 6, "_total") == 0;
    EXPECT_EQ(family.type == "counter", total) << name;
    EXPECT_EQ(name.find("milli"), std::string::npos) << name << ": base units";
  }
}

// The last-success time must be this run's: within a minute of now.
void expect_recent(double unix_seconds) {
  const double now = static_cast<double>(std::time(nullptr));
  EXPECT_GT(unix_seconds, now - 60);
  EXPECT_LT(unix_seconds, now + 60);
}

class ExportMetricsTest : public DatabaseTest {
 protected:
  void SetUp() override {
    m_db.admin().exec("SELECT zun_demo.generate(1)");
    set_param(m_db.admin(), "FolderExport", (m_dir / "export").string());
    set_param(m_db.admin(), "FolderSharing", (m_dir / "share").string());
    set_param(m_db.admin(), "IsAutoStart", "0");
    fs::create_directories(m_dir / "metrics");
    export_testing::write_connection_ini(m_dir / "Connection.ini", m_db.settings().server, m_dir / "log",
                                         "[METRICS]\nMetricsDir=" + (m_dir / "metrics").string() + "\n");
  }
  TempDir m_dir{"export-metrics"};
};

TEST_F(ExportMetricsTest, OneCycleIsCountedPackageByPackage) {
  const auto result = run(shell_quote(std::string(ZUN_BIN_DIR) + "/exportsvc") + " --config " +
                          shell_quote((m_dir / "Connection.ini").string()) + " --once");
  ASSERT_EQ(result.status, 0) << result.output;
  ASSERT_EQ(files_under(m_dir / "metrics"), std::vector<std::string>{"zun_exportsvc.prom"});
  const PromText metrics(read_file(m_dir / "metrics" / "zun_exportsvc.prom"));
  expect_recommended_names(metrics, "zun_export_");

  // What the shared folder holds is what was counted.
  const auto delivered = files_under(m_dir / "share");
  ASSERT_GE(delivered.size(), 2u) << "the new package and the demo's due ones";
  double bytes = 0;
  std::map<std::string, double> records;
  for (const auto& f : delivered) {
    bytes += static_cast<double>(fs::file_size(m_dir / "share" / f));
    const auto view = export_testing::read_package(m_dir / "share" / f, crypto::Secrets{}.export_zip_password);
    ASSERT_TRUE(view.error.empty()) << view.error;
    for (const auto& [section, n] : export_testing::summed_sections(view)) records[section] += n;
  }
  const auto count = static_cast<double>(delivered.size());
  EXPECT_EQ(metrics.value("zun_export_packages_built_total"), count);
  EXPECT_EQ(metrics.value("zun_export_packages_delivered_total"), count);
  EXPECT_EQ(metrics.value("zun_export_packages_failed_total"), 0);
  EXPECT_EQ(metrics.value("zun_export_delivered_bytes_total"), bytes);
  std::map<std::string, double> counted;
  for (const auto& [section, n] : metrics.by_label("zun_export_records_total", "section"))
    if (n > 0) counted[section] = n;
  EXPECT_EQ(counted, records);
  EXPECT_GT(metrics.value("zun_export_last_cycle_duration_seconds"), 0);
  expect_recent(metrics.value("zun_export_last_success_timestamp_seconds"));
}

TEST_F(ExportMetricsTest, UndeliverablePackagesAreCountedAsFailed) {
  // The sharing folder is a file: nothing can be copied into it.
  write_file(m_dir / "share", "not a folder");
  const auto result = run(shell_quote(std::string(ZUN_BIN_DIR) + "/exportsvc") + " --config " +
                          shell_quote((m_dir / "Connection.ini").string()) + " --once");
  EXPECT_EQ(result.status, 1) << result.output;
  const PromText metrics(read_file(m_dir / "metrics" / "zun_exportsvc.prom"));
  EXPECT_EQ(metrics.value("zun_export_packages_delivered_total"), 0);
  EXPECT_EQ(metrics.value("zun_export_delivered_bytes_total"), 0);
  EXPECT_EQ(metrics.value("zun_export_last_success_timestamp_seconds"), 0);
}

class ImportMetricsTest : public import_testing::ImportSiteTest {
 protected:
  void SetUp() override {
    ImportSiteTest::SetUp();
    fs::create_directories(m_dir / "metrics");
    export_testing::write_connection_ini(m_dir / "Connection.ini", m_db.settings().server, m_dir / "log",
                                         "[METRICS]\nMetricsDir=" + (m_dir / "metrics").string() + "\n");
  }

  static std::string recharges(int first, int n) {
    std::string records;
    for (int i = 0; i < n; ++i)
      records += (i ? "," : "") + import_testing::recharge_json(first + i, 10 * (i + 1));
    return R"([{"name": "RECHARGE_LIST", "records": [)" + records + "]}]";
  }

  // A package made by zunctl whose document `edit` changes, zipped again into the import folder.
  template <class Edit>
  std::string rewritten(const std::string& sections, const std::string& created, Edit edit) {
    const std::string name = make_package(sections, created, m_dir / "work");
    const fs::path unpacked = m_dir / ("unpacked-" + name);
    const std::string password = crypto::Secrets{}.import_zip_password;
    const auto unzipped = zip::UnzipFile((m_dir / "work" / name).string(), unpacked.string(), password);
    EXPECT_TRUE(unzipped) << unzipped.error;
    const fs::path document = unpacked / (name.substr(0, 38) + ".xml");
    write_file(document, edit(read_file(document)));
    zip::ZipFiles({document.string()}, (m_dir / "import").string(), password);
    return name;
  }
};

TEST_F(ImportMetricsTest, OneCycleCountsEachOutcomeAndTheRequestsApplied) {
  // Packages are taken latest first, and a refused one ends the cycle: it is made the oldest.
  make_package(recharges(1, 3), "2026-12-10T11:01:00.000", m_dir / "import");
  // Another format version: refused for good.
  rewritten(recharges(10, 2), "2026-12-10T11:00:00.000", [](const std::string& xml) {
    return std::regex_replace(xml, std::regex("Version=\"[^\"]*\""), "Version=\"2.9.4.0\"",
                              std::regex_constants::format_first_only);
  });
  // The second request is no number: the package rolls back.
  rewritten(recharges(20, 3), "2026-12-10T11:02:00.000", [](const std::string& xml) {
    return std::regex_replace(xml, std::regex("(<Id>)21(</Id>)", std::regex::icase), "$1not a number$2");
  });
  const auto result = run(shell_quote(std::string(ZUN_BIN_DIR) + "/importsvc") + " --config " +
                          shell_quote((m_dir / "Connection.ini").string()) + " --once");
  // The refusal fails the cycle, so the exit code is 1; where each package went is the outcome.
  ASSERT_EQ(files_under(m_dir / "import" / "Back").size(), 2u) << result.output << journal();
  ASSERT_EQ(files_under(m_dir / "import" / "Error").size(), 1u) << journal();

  ASSERT_EQ(files_under(m_dir / "metrics"), std::vector<std::string>{"zun_importsvc.prom"});
  const PromText metrics(read_file(m_dir / "metrics" / "zun_importsvc.prom"));
  expect_recommended_names(metrics, "zun_import_");
  EXPECT_EQ(metrics.value("zun_import_packages_imported_total"), 1);
  EXPECT_EQ(metrics.value("zun_import_packages_rolled_back_total"), 1);
  EXPECT_EQ(metrics.value("zun_import_packages_refused_total"), 1);
  EXPECT_EQ(metrics.value("zun_import_packages_imported_before_total"), 0);
  // Only the committed package's requests count as applied.
  EXPECT_EQ(metrics.by_label("zun_import_requests_applied_total", "section"),
            (std::map<std::string, double>{{"RECHARGE_LIST", 3}}));
  EXPECT_EQ(scalar("SELECT count(*) FROM zun.test_recharge_ledger"), "3");
  EXPECT_GT(metrics.value("zun_import_last_cycle_duration_seconds"), 0);
  expect_recent(metrics.value("zun_import_last_success_timestamp_seconds"));
}

// The example alert rules shipped with the package name only metrics the services write: both
// services run one cycle into one metrics folder, and the rules are checked against the files.
TEST_F(ImportMetricsTest, ExampleAlertRulesNameOnlyWrittenMetrics) {
  set_param(m_db.admin(), "FolderExport", (m_dir / "export").string());
  set_param(m_db.admin(), "FolderSharing", (m_dir / "sharing_out").string());
  make_package(recharges(1, 1), "2026-12-10T11:00:00.000", m_dir / "import");
  for (const char* program : {"importsvc", "exportsvc"}) {
    const auto result = run(shell_quote(std::string(ZUN_BIN_DIR) + "/" + program) + " --config " +
                            shell_quote((m_dir / "Connection.ini").string()) + " --once");
    ASSERT_EQ(result.status, 0) << program << ": " << result.output << journal();
  }
  ASSERT_EQ(files_under(m_dir / "metrics"), (std::vector<std::string>{"zun_exportsvc.prom", "zun_importsvc.prom"}));
  const std::string source = ZUN_SOURCE_DIR;
  const auto check = run("python3 " + shell_quote(source + "/packaging/examples/check-alert-rules.py") + " " +
                         shell_quote(source + "/packaging/examples/zun-exchange-alerts.yml") + " " +
                         shell_quote((m_dir / "metrics" / "zun_exportsvc.prom").string()) + " " +
                         shell_quote((m_dir / "metrics" / "zun_importsvc.prom").string()) + " 2>&1");
  EXPECT_EQ(check.status, 0) << check.output;
  // The checker itself refuses a rule over a metric no service writes.
  TempDir bad{"alert-rules"};
  write_file(bad / "rules.yml",
             "groups:\n- name: g\n  rules:\n  - alert: A\n    expr: zun_export_no_such_metric > 0\n");
  const auto refused = run("python3 " + shell_quote(source + "/packaging/examples/check-alert-rules.py") + " " +
                           shell_quote((bad / "rules.yml").string()) + " " +
                           shell_quote((m_dir / "metrics" / "zun_exportsvc.prom").string()) + " 2>&1");
  EXPECT_EQ(refused.status, 1) << refused.output;
  EXPECT_NE(refused.output.find("zun_export_no_such_metric is not written by the services"), std::string::npos)
      << refused.output;
}

TEST_F(ImportMetricsTest, WithoutTheSettingNoFileIsWritten) {
  export_testing::write_connection_ini(m_dir / "Connection.ini", m_db.settings().server, m_dir / "log");
  make_package(recharges(1, 1), "2026-12-10T11:00:00.000", m_dir / "import");
  const auto result = run(shell_quote(std::string(ZUN_BIN_DIR) + "/importsvc") + " --config " +
                          shell_quote((m_dir / "Connection.ini").string()) + " --once");
  ASSERT_EQ(result.status, 0) << result.output;
  EXPECT_TRUE(files_under(m_dir / "metrics").empty());
}

}  // namespace
}  // namespace zun::testing
