// zunctl status against the reference database: healthy, something overdue or waiting, and no
// database, by exit code and by its JSON read back with a JSON parser.
#include <filesystem>
#include <functional>
#include <string>

#include <nlohmann/json.hpp>

#include "export_test_util.hpp"
#include "support/files.hpp"

namespace zun::testing {
namespace {
namespace fs = std::filesystem;
using export_testing::run;
using export_testing::set_param;
using export_testing::shell_quote;
using nlohmann::json;

// Runs zunctl status against a per-test database that SetUp prepares: fresh status rows for both
// services, export and import folders under a temp dir, three outbound packages with one
// confirmation, and one inbound package received now. The tests then age files or status rows and
// read the exit code (0 healthy, 1 a problem, 2 no database) and the --json report through
// nlohmann::json. status_row is public so the case lambdas of the unhealthy test can call it
// through the fixture. parsed turns unparsable output into a test failure and an empty object.
class ZunctlStatusTest : public DatabaseTest {
 protected:
  void SetUp() override {
    // The folder parameters end in a slash. Outbox and Error are created inside them so their
    // counts start at zero.
    set_param(m_db.admin(), "FolderExport", (m_dir / "export").string() + "/");
    set_param(m_db.admin(), "CFolderOCImport", (m_dir / "import").string() + "/");
    set_param(m_db.admin(), "ScheduleType", "0");
    set_param(m_db.admin(), "Interval", "5");
    set_param(m_db.admin(), "RepeatEveryTimeHMS", "1");  // minutes: below the 30-minute heartbeat
    fs::create_directories(m_dir / "export" / "Outbox");
    fs::create_directories(m_dir / "import" / "Error");
    export_testing::write_connection_ini(m_dir / "Connection.ini", m_db.settings().server, m_dir / "log");
    // Both services reported a moment ago.
    status_row("ZUNOCOut", "0 minutes");
    status_row("ZUNOCIn", "0 minutes");
    // Outbound: one delivered and confirmed, one delivered and not confirmed, one registered
    // last and not delivered yet.
    m_db.admin().exec(R"(
      INSERT INTO zun.packages (package_id, datetime_create, send_date, entered_at) VALUES
        ('{P1}', '2026-12-01 10:00', '2026-12-01 10:01', '2026-12-01 10:00'),
        ('{P2}', '2026-12-02 10:00', '2026-12-02 10:01', '2026-12-02 10:00'),
        ('{P3}', '2026-12-03 10:00', NULL, '2026-12-03 10:00');
      INSERT INTO zun.package_confirmations (package_id, datetime_receipt, state) VALUES ('{P1}', '2026-12-01 11:00', 1);
      INSERT INTO zun.inbound_packages (package_id, datetime_create, state) VALUES ('{W1}', localtimestamp, 1);
    )");
  }

 public:
  // The service's only status row, written `age` ago.
  void status_row(const std::string& service, const std::string& age) {
    // Deleting first makes the inserted row the service's only row, so its age alone decides
    // whether the service is overdue. age is spliced into an SQL interval, for example "3 hours".
    m_db.admin().exec("DELETE FROM zun.service_log WHERE service_name = '" + service + "'");
    m_db.admin().exec("INSERT INTO zun.service_log (logged_at, service_name, status, message) VALUES "
                      "(clock_timestamp()::timestamp - interval '" + age + "', '" + service + "', 'SUCCESS', 'WORKING')");
  }

 protected:
  static void age_file(const fs::path& file, std::chrono::minutes age) {
    write_file(file, "package");
    // Backdating the modification time makes status see the file as having waited for age.
    fs::last_write_time(file, fs::file_time_type::clock::now() - age);
  }

  // The default asks for JSON; an empty args string gives the text report.
  crypto_testing::CommandResult status(const std::string& args = "--json") {
    return run(shell_quote(std::string(ZUN_BIN_DIR) + "/zunctl") + " --config " +
               shell_quote((m_dir / "Connection.ini").string()) + " status " + args);
  }

  // On output that is not JSON this records a failure and returns an empty object. Later at()
  // calls then throw, while value() calls fall back to their defaults.
  static json parsed(const crypto_testing::CommandResult& r) {
    try {
      return json::parse(r.output);
    } catch (const std::exception& e) {
      ADD_FAILURE() << e.what() << "\n" << r.output;
      return json::object();
    }
  }

  TempDir m_dir{"zunctl-status"};
};

TEST_F(ZunctlStatusTest, HealthyExchangeExitsZeroWithTheWholeReport) {
  age_file(m_dir / "import" / "ZUNWebExport_fresh.zip", std::chrono::minutes(1));
  age_file(m_dir / "import" / "Error" / "ZUNWebExport_old.zip", std::chrono::minutes(600));
  const auto r = status();
  ASSERT_EQ(r.status, 0) << r.output;
  const json j = parsed(r);
  EXPECT_TRUE(j.at("healthy").get<bool>());
  EXPECT_TRUE(j.at("problems").empty());
  EXPECT_TRUE(j.at("database").at("reachable").get<bool>());
  ASSERT_EQ(j.at("services").size(), 2u);
  for (const auto& s : j.at("services")) {
    EXPECT_FALSE(s.at("overdue").get<bool>()) << s;
    EXPECT_EQ(s.at("last_status").at("status"), "SUCCESS");
    // 1800 seconds is the 30-minute heartbeat named in SetUp, which applies here because the
    // export interval setting lies below it.
    EXPECT_EQ(s.at("interval_seconds"), 1800) << s;
  }
  const auto& out = j.at("outbound");
  // P3 was registered last and has no send date, so it is both the last package and the only one
  // not delivered. P2 is the only package sent without a confirmation, so oldest_sent is its send
  // time.
  EXPECT_EQ(out.at("last_package").at("package_id"), "{P3}");
  EXPECT_TRUE(out.at("last_package").at("delivered").is_null());
  EXPECT_EQ(out.at("not_delivered").at("count"), 1);
  EXPECT_EQ(out.at("not_delivered").at("oldest_created"), "2026-12-03T10:00:00");
  EXPECT_EQ(out.at("not_confirmed").at("count"), 1);
  EXPECT_EQ(out.at("not_confirmed").at("oldest_sent"), "2026-12-02T10:01:00");
  EXPECT_EQ(j.at("inbound").at("received_today"), 1);
  EXPECT_EQ(j.at("inbound").at("last_imported").at("package_id"), "{W1}");
  // A file in "Error" is parked, not waiting: shown, but the exchange is healthy.
  EXPECT_EQ(j.at("folders").at("import").at("files"), 1);
  EXPECT_EQ(j.at("folders").at("error").at("files"), 1);
  // 600 minutes less 5 seconds of slack for the time between age_file and the status run.
  EXPECT_GT(j.at("folders").at("error").at("oldest_age_seconds").get<double>(), 600 * 60 - 5);
  EXPECT_EQ(j.at("folders").at("outbox").at("files"), 0);

  const auto text = status("");
  EXPECT_EQ(text.status, 0) << text.output;
  EXPECT_NE(text.output.find("Health: OK"), std::string::npos) << text.output;
}

struct UnhealthyCase {
  const char* name;
  // arrange receives the fixture so it can call status_row, and the temp dir path so it can place
  // files.
  std::function<void(ZunctlStatusTest&, const fs::path&)> arrange;
  const char* problem;
};

TEST_F(ZunctlStatusTest, OverdueHeartbeatOrWaitingFileExitsOne) {
  const UnhealthyCase cases[] = {
      {"import heartbeat 3 h old", [](ZunctlStatusTest& t, const fs::path&) { t.status_row("ZUNOCIn", "3 hours"); },
       "importsvc: last status row is older"},
      {"file in the import folder for 2 h",
       [](ZunctlStatusTest&, const fs::path& dir) {
         age_file(dir / "import" / "ZUNWebExport_1.zip", std::chrono::minutes(120));
       },
       "import folder: a file has waited"},
      {"file in the outbox for 2 h",
       [](ZunctlStatusTest&, const fs::path& dir) {
         age_file(dir / "export" / "Outbox" / "ZUNOCExport_1.zip", std::chrono::minutes(120));
       },
       "outbox: a file has waited"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Back to healthy first: fresh rows, empty folders.
    status_row("ZUNOCOut", "0 minutes");
    status_row("ZUNOCIn", "0 minutes");
    for (const char* folder : {"import", "export/Outbox"}) {
      fs::remove_all(m_dir / folder);
      fs::create_directories(m_dir / folder);
    }
    c.arrange(*this, m_dir.path());
    const auto r = status();
    EXPECT_EQ(r.status, 1) << r.output;
    const json j = parsed(r);
    EXPECT_FALSE(j.value("healthy", true));
    const std::string problems = j.value("problems", json::array()).dump();
    EXPECT_NE(problems.find(c.problem), std::string::npos) << problems;
    EXPECT_EQ(j.value("problems", json::array()).size(), 1u) << problems;
  }
  // The threshold is the operator's: with a longer one the 2-hour-old file is fine.
  EXPECT_EQ(status("--json --max-wait-minutes 180").status, 0);
}

TEST_F(ZunctlStatusTest, ExportHeartbeatFollowsALongExportInterval) {
  // An export every 3 hours writes its status row every 3 hours: 4 hours is not overdue, 7 is.
  set_param(m_db.admin(), "Interval", "3");
  // With Interval 3 and this setting, the expected interval is 3 * 3600 seconds. A 4-hour-old row
  // passes and a 7-hour-old row is overdue.
  set_param(m_db.admin(), "RepeatEveryTimeHMS", "2");
  status_row("ZUNOCOut", "4 hours");
  auto r = status();
  EXPECT_EQ(r.status, 0) << r.output;
  EXPECT_EQ(parsed(r).at("services").at(0).at("interval_seconds"), 3 * 3600);
  status_row("ZUNOCOut", "7 hours");
  r = status();
  EXPECT_EQ(r.status, 1) << r.output;
  EXPECT_TRUE(parsed(r).at("services").at(0).at("overdue").get<bool>());
}

TEST_F(ZunctlStatusTest, UnreachableDatabaseExitsTwo) {
  // Port 1 on loopback refuses at once.
  export_testing::write_connection_ini(m_dir / "Connection.ini", "127.0.0.1:1/nodb", m_dir / "log");
  const auto r = status();
  // An unreachable database gets exit code 2, distinct from the 1 used for exchange problems. The
  // JSON report still says why.
  EXPECT_EQ(r.status, 2) << r.output;
  const json j = parsed(r);
  EXPECT_FALSE(j.at("healthy").get<bool>());
  EXPECT_FALSE(j.at("database").at("reachable").get<bool>());
  EXPECT_FALSE(j.at("database").at("error").get<std::string>().empty());
  const auto text = status("");
  EXPECT_EQ(text.status, 2) << text.output;
  EXPECT_NE(text.output.find("cannot be reached"), std::string::npos) << text.output;
  // No settings file at all: no database either.
  fs::remove(m_dir / "Connection.ini");
  // With no settings file, status also exits 2.
  EXPECT_EQ(status().status, 2);
}

}  // namespace
}  // namespace zun::testing
