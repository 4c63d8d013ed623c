// The export manager against the reference database: start lines, the timing modes, stops at
// every stage with their status rows, invalid settings, a lost session and a database that
// goes away between cycles, the repeat list, and the one-cycle mode.
#include <fmt/format.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "crypto/secrets.hpp"
#include "export/emitent_package_export.hpp"
#include "export/manager_thread.hpp"
#include "export_test_util.hpp"
#include "support/wait.hpp"

namespace zun::exporting {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using export_testing::CollectedJournal;
using export_testing::files_under;
using export_testing::set_param;
using testing::wait_until;

// Creates repeated exporters as usual, but fails for one package id.
class FailingRepeatFactory final : public PackageExporterFactory {
 public:
  // Any id other than m_failing_id goes to the base factory, so the other repeated packages are
  // created as usual.
  explicit FailingRepeatFactory(std::string failing_id) : m_failing_id(std::move(failing_id)) {}
  // Only the creator of repeated-package exporters is overridden, so new packages still come from
  // the base class.
  std::unique_ptr<TEmitentPackageExport> repeated_package(const ExportJob& job, records::TdmOCOutDataModule& dm,
                                                          const std::string& id) override {
    // RepeatListIsExportedInViewOrderOrNotAtAll expects this throw to cancel every repetition of
    // the cycle without an error line.
    if (id == m_failing_id) throw zun::Error("cannot create this exporter");
    return PackageExporterFactory::repeated_package(job, dm, id);
  }

 private:
  std::string m_failing_id;
};

// Manager tests on the fixture's database. SetUp points both folders into m_dir and turns auto
// start off, so a started manager waits before its first cycle.
class ExportManagerTest : public testing::DatabaseTest {
 protected:
  void SetUp() override {
    set_param(m_db.admin(), "FolderExport", (m_dir / "export").string());
    set_param(m_db.admin(), "FolderSharing", share().string());
    set_param(m_db.admin(), "IsAutoStart", "0");
  }

  fs::path share() const { return m_dir / "share"; }

  // The program-wide parameters as the start-up thread leaves them: connection settings and
  // the first reading of the exchange parameters.
  void read_first(settings::TParamsStorage& params) {
    const auto s = m_db.settings();
    params.Server = s.server;
    params.Scheme = s.scheme;
    params.UserName = s.user_name;
    params.OraHome = 0;
    params.KeyDir = (m_dir / "keys").string();
    auto session = m_db.connect();
    // The session lives only for this read and closes when the function returns, so the manager
    // must open its own connection.
    params.ReadExchangeParams(*session);
  }

  // Re-reads m_params on every call, so parameters set since the last call take effect. The 50 ms
  // retry and 10 ms schedule step keep the waits short. program_folder, ending in '/', is what a
  // relative FolderSharing such as "Sharing" resolves against.
  std::unique_ptr<TManagerThread> make_manager(const Clock& clock = SystemClock::instance(),
                                               std::unique_ptr<PackageExporterFactory> factory = nullptr,
                                               bool once = false) {
    read_first(m_params);
    ManagerOptions o;
    o.once = once;
    o.connect_retry = 50ms;
    o.schedule_step = 10ms;
    o.program_folder = m_dir.path().string() + "/";
    // The logger gets the same clock as the manager, so its timing follows a manual clock. It
    // writes the rows that status_rows reads back.
    auto logger = std::make_shared<service::TDBLogger>(30, "ZUNOCOut", m_journal.callback(),
                                                       m_params.connect_settings(), clock);
    return std::make_unique<TManagerThread>(m_params, m_journal.callback(), logger, std::move(factory), clock, o);
  }

  // Status rows as "STATUS message".
  std::vector<std::string> status_rows() {
    // Rows are ordered by id, so the list shows the status rows in the order they were written.
    std::vector<std::string> rows;
    for (const auto& r : m_db.admin().rows("SELECT status, message FROM zun.service_log ORDER BY id"))
      rows.push_back(r[0] + " " + r[1]);
    return rows;
  }

  // Each delivered package is one file in the sharing folder, so this count is the number of
  // deliveries.
  std::size_t packages_in_share() const { return files_under(share()).size(); }

  testing::TempDir m_dir{"export-mgr"};
  CollectedJournal m_journal;
  settings::TParamsStorage m_params{settings::Program::Export};
};

// For each timing mode, the manager's first wait must end at its start plus wait_ms. Unit 1 with 5
// gives 300 000 ms and unit 2 with 1 gives 3 600 000 ms. Schedule mode only waits the 10 ms
// schedule step before it looks at the list again.
TEST_F(ExportManagerTest, StartLinesThenAStopDuringTheWaitLeavesTwoStatusRows) {
  struct Case {
    const char* name;
    std::vector<std::pair<const char*, const char*>> params;
    std::string timing_line;
    std::int64_t wait_ms;  // from the start of the wait to its deadline
  };
  const Case cases[] = {
      {"interval in minutes", {{"ScheduleType", "0"}, {"RepeatEveryTimeHMS", "1"}, {"Interval", "5"}},
       "Export interval = 300 sec", 300'000},
      {"interval in hours", {{"ScheduleType", "0"}, {"RepeatEveryTimeHMS", "2"}, {"Interval", "1"}},
       "Export interval = 3600 sec", 3'600'000},
      {"schedule: the next check", {{"ScheduleType", "1"}, {"TimeList", "08:00;20:00"}},
       "Schedule time list = 08:00;20:00", 10},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The journal and the service log are shared across the cases, so both are cleared before each
    // one.
    m_journal.clear();
    m_db.admin().exec("DELETE FROM zun.service_log");
    for (const auto& [k, v] : c.params) set_param(m_db.admin(), k, v);
    // The schedule's times are never due at 03:00 within the test.
    ManualClock clock(DateTime::from_parts(2026, 3, 5, 3, 0, 0));
    auto manager = make_manager(clock);
    manager->start();
    // The line of 23 dashes is the last start line, so the manager has finished logging its
    // settings once it appears.
    ASSERT_TRUE(wait_until([&] { return m_journal.has(std::string(23, '-')); })) << m_journal.text();
    // A single row at this point is the heartbeat, written before the manager waits.
    ASSERT_TRUE(wait_until([&] { return status_rows().size() == 1; }));  // the heartbeat
    // Blocks until one thread waits on the manual clock, so next_deadline is read only after the
    // manager has set its wait.
    ASSERT_TRUE(clock.await_waiters(1)) << "waits for its time";
    EXPECT_EQ(clock.next_deadline(), clock.now().plus_ms(c.wait_ms));
    EXPECT_FALSE(manager->finished());
    manager->request_stop();
    // The clock never moves: only the stop can end the wait.
    ASSERT_TRUE(wait_until([&] { return manager->finished(); })) << "the stop ends the wait";
    manager->join();
    // The schedule-type line is derived from the timing line: a "Schedule time list" line means
    // type 1, and an interval line means type 0.
    const std::vector<std::string> start_lines = {
        "Connection: ok",
        "Emitent = 12 Filial = 3",
        std::string("Schedule type = ") + (c.timing_line.rfind("Schedule", 0) == 0 ? "1" : "0"),
        c.timing_line,
        "Run after start = 0",
        "Source data = All",
        "Client type exchange = All",
        std::string(23, '-'),
        "Service is stopped",
    };
    EXPECT_EQ(m_journal.lines(), start_lines);
    // After the heartbeat, a stop during the wait adds an ERROR row and a WARNING row, in that
    // order.
    EXPECT_EQ(status_rows(), (std::vector<std::string>{"SUCCESS WORKING", "ERROR Service is terminated",
                                                       "WARNING Service is stopped"}));
    // No cycle ran, because auto start is off and the clock never reached a deadline.
    EXPECT_EQ(packages_in_share(), 0u);
  }
}

// With auto start on, the first cycle runs at once. Unit 2 with interval 1 waits an hour between
// cycles. Unit 3 does not pause at all, so at least three packages arrive on a clock that never
// moves.
TEST_F(ExportManagerTest, AutoStartRunsTheFirstCycleAtOnceAndLaterCyclesWait) {
  struct Case {
    const char* name;
    const char* unit;
    const char* interval;
    std::size_t at_least;  // packages before the stop
    bool waits_after_first;  // else the clock never moves
  };
  const Case cases[] = {
      {"an hour between cycles", "2", "1", 1, true},
      {"a unit of 3: no pause at all", "3", "60", 3, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    m_journal.clear();
    fs::remove_all(share());
    set_param(m_db.admin(), "IsAutoStart", "1");
    set_param(m_db.admin(), "RepeatEveryTimeHMS", c.unit);
    set_param(m_db.admin(), "Interval", c.interval);
    // A manual clock that nobody advances in the unit-3 case, which proves those cycles do not
    // wait on it.
    ManualClock clock;
    auto manager = make_manager(clock);
    manager->start();
    ASSERT_TRUE(wait_until([&] { return packages_in_share() >= c.at_least; })) << m_journal.text();
    if (c.waits_after_first) {
      // In each of two rounds, the wait after a cycle ends one hour from clock.now(). Advancing
      // exactly that much lets one more package out, so the count matches the number of cycles.
      for (std::size_t cycles = 1; cycles <= 2; ++cycles) {
        SCOPED_TRACE(cycles);
        ASSERT_TRUE(clock.await_waiters(1)) << "waits after the cycle";
        EXPECT_EQ(packages_in_share(), cycles) << "one package per cycle";
        EXPECT_EQ(clock.next_deadline(), clock.now().plus_ms(3'600'000)) << "an hour from the end of the cycle";
        clock.advance_ms(3'600'000);
        ASSERT_TRUE(wait_until([&] { return packages_in_share() > cycles; })) << m_journal.text();
      }
    }
    manager->request_stop();
    manager->join();
    EXPECT_TRUE(m_journal.has("Run after start = 1"));
    // Running several cycles back to back must log no error line.
    EXPECT_EQ(m_journal.count_prefix("Error: "), 0) << m_journal.text();
  }
}

// These settings are checked again on each cycle. A bad SOURCE_DATA, a bad CLIENT_TYPE_EXPORT or a
// removed Interval ends the manager on its own. The error becomes the last journal line and the
// only status row.
TEST_F(ExportManagerTest, InvalidSettingsEndTheManagerWithAnErrorRow) {
  struct Case {
    const char* name;
    std::string sql;  // run after the first reading
    std::string error;
  };
  const Case cases[] = {
      {"source data", "SELECT zun_export_out_pack.set_zun_param('SOURCE_DATA', '3')", "Not the right source type"},
      {"client type", "SELECT zun_export_out_pack.set_zun_param('CLIENT_TYPE_EXPORT', '-1')",
       "Not the right type of client"},
      {"a parameter missing at the second reading", "DELETE FROM zun.zun_params WHERE param_name = 'Interval'",
       "Exchange settings are not specified. Please specify correct settings in ZUN OC Admin"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TestDatabase db;  // each case spoils its database
    m_journal.clear();
    set_param(db.admin(), "FolderExport", (m_dir / "export").string());
    set_param(db.admin(), "FolderSharing", share().string());
    settings::TParamsStorage params(settings::Program::Export);
    const auto s = db.settings();
    params.Server = s.server;
    params.Scheme = s.scheme;
    params.UserName = s.user_name;
    // The first read happens before the spoiling SQL and succeeds. The change is seen only when
    // the manager reads the parameters again.
    params.ReadExchangeParams(*db.connect());
    db.admin().exec(c.sql);
    auto logger = std::make_shared<service::TDBLogger>(30, "ZUNOCOut", m_journal.callback(), params.connect_settings());
    // No factory, the system clock and default options: the same manager as in production.
    TManagerThread manager(params, m_journal.callback(), logger, nullptr, SystemClock::instance());
    manager.start();
    ASSERT_TRUE(wait_until([&] { return manager.finished(); })) << "ends without a stop request";
    EXPECT_EQ(m_journal.lines().back(), "Error: " + c.error);
    // The dash line never appears, so the error ends the manager before its start lines are
    // complete.
    EXPECT_FALSE(m_journal.has(std::string(23, '-')));
    std::vector<std::string> rows;
    for (const auto& r : db.admin().rows("SELECT status, message FROM zun.service_log ORDER BY id"))
      rows.push_back(r[0] + " " + r[1]);
    // Exactly one row and no heartbeat: the manager stopped before its first wait.
    EXPECT_EQ(rows, std::vector<std::string>{"ERROR " + c.error});
  }
}

// With a server name that cannot be reached, the first connection fails and logs the server's
// message. The manager then waits connect_retry, 5 s, on the manual clock, and a stop ends that
// wait.
TEST_F(ExportManagerTest, StopDuringTheFirstConnectionEndsWithoutALine) {
  read_first(m_params);
  m_params.Server = m_db.settings().server + "_missing";
  ManagerOptions o;
  o.connect_retry = 5s;
  ManualClock clock;
  auto logger = std::make_shared<service::TDBLogger>(30, "ZUNOCOut", m_journal.callback(),
                                                       m_params.connect_settings(), clock);
  TManagerThread manager(m_params, m_journal.callback(), logger, nullptr, clock, o);
  manager.start();
  ASSERT_TRUE(wait_until([&] { return m_journal.count_prefix("Error: ") == 1; }));
  EXPECT_NE(m_journal.lines()[0].find("_missing"), std::string::npos) << "the server's message";
  ASSERT_TRUE(clock.await_waiters(1)) << "waits before the next attempt";
  EXPECT_EQ(clock.next_deadline(), clock.now().plus_ms(5000));
  manager.request_stop();
  // The clock never moves: only the stop can end the retry wait.
  ASSERT_TRUE(wait_until([&] { return manager.finished(); })) << "the stop ends the retry wait";
  manager.join();
  // Only the connection error was logged: no start lines and no "Service is stopped".
  EXPECT_EQ(m_journal.lines().size(), 1u) << m_journal.text();
  // The manager never connected, so no status row was written.
  EXPECT_TRUE(status_rows().empty());
}

// The replaced function ends its own session on its first call only, because nextval on the new
// sequence returns 1 just once. Later cycles get the single row it returns.
TEST_F(ExportManagerTest, LostSessionEndsTheCycleWithAWarningAndTheNextCycleDelivers) {
  // The first call of get_service_list kills its own session; later calls work.
  m_db.admin().exec(R"(
    CREATE SEQUENCE zun.kill_once;
    CREATE OR REPLACE FUNCTION zun_export_out_pack.get_service_list()
    RETURNS TABLE (srv_id integer, srv_name text, srv_mes text, srv_active integer, srv_is_currency integer)
    LANGUAGE plpgsql VOLATILE AS $$
    BEGIN
      IF nextval('zun.kill_once') = 1 THEN PERFORM pg_terminate_backend(pg_backend_pid()); END IF;
      RETURN QUERY SELECT 1, 'S'::text, 'l'::text, 1, 0;
    END $$)");
  set_param(m_db.admin(), "IsAutoStart", "1");
  // Auto start with unit 0 and interval 1 on the system clock, so the next cycle follows without
  // the test moving a clock.
  set_param(m_db.admin(), "RepeatEveryTimeHMS", "0");
  set_param(m_db.admin(), "Interval", "1");
  auto manager = make_manager();
  manager->start();
  ASSERT_TRUE(wait_until([&] { return packages_in_share() >= 1; })) << m_journal.text();
  manager->request_stop();
  manager->join();
  // A lost session shows in the journal as "connect err".
  EXPECT_TRUE(m_journal.has("Error: connect err")) << m_journal.text();
  const auto rows = status_rows();
  ASSERT_GE(rows.size(), 2u);
  EXPECT_EQ(rows[0], "SUCCESS WORKING");
  // The warning for the broken cycle comes second, after the heartbeat, because it could only be
  // written once a new session was open.
  EXPECT_EQ(rows[1], "WARNING connect err") << "written once the session was back";
  // The package of the failed cycle was registered, never delivered, and went out again.
  EXPECT_EQ(m_db.admin().scalar("SELECT count(*) FROM zun.packages WHERE send_date IS NULL"), "0");
  EXPECT_TRUE(m_journal.count_prefix("Repeated Export PackageID =  ") >= 1);
}

TEST_F(ExportManagerTest, DatabaseGoneBetweenCyclesIsRetriedUntilItIsBack) {
  set_param(m_db.admin(), "IsAutoStart", "1");
  set_param(m_db.admin(), "RepeatEveryTimeHMS", "0");
  set_param(m_db.admin(), "Interval", "1");
  auto manager = make_manager();
  manager->start();
  ASSERT_TRUE(wait_until([&] { return packages_in_share() == 1; })) << m_journal.text();
  const std::string name = m_db.name();
  testing::AdminConnection postgres("postgres");
  // From the maintenance database, new connections to the test database are refused. Then every
  // other backend of it is terminated, the manager's included, so its next cycle cannot connect.
  postgres.exec("ALTER DATABASE " + name + " ALLOW_CONNECTIONS false");
  m_db.admin().exec(
      "SELECT pg_terminate_backend(pid) FROM pg_stat_activity "
      "WHERE datname = current_database() AND pid <> pg_backend_pid()");
  // Counts only the error lines that carry the server's refusal text, one per connection attempt.
  const auto refused = [&] {
    int n = 0;
    for (const auto& l : m_journal.lines())
      if (l.rfind("Error: ", 0) == 0 && l.find("not currently accepting connections") != std::string::npos) ++n;
    return n;
  };
  // The server's reason, once per attempt, until the database is back.
  ASSERT_TRUE(wait_until([&] { return refused() >= 3; })) << m_journal.text();
  postgres.exec("ALTER DATABASE " + name + " ALLOW_CONNECTIONS true");
  // Once connections are allowed again, the manager reconnects by itself and delivers a second
  // package.
  ASSERT_TRUE(wait_until([&] { return packages_in_share() >= 2; })) << m_journal.text();
  manager->request_stop();
  manager->join();
  EXPECT_EQ(m_db.admin().scalar("SELECT count(*) FROM zun.packages WHERE send_date IS NULL"), "0")
      << "nothing lost: the package of the broken cycle was sent again";
}

// With a schedule of "08:00", nothing goes out at 07:59. Setting the clock to one second past
// 08:00 sends one package. At noon the manager waits again without a second package, because 08:00
// has already fired that day.
TEST_F(ExportManagerTest, ScheduleModeRunsWhenATimeIsDue) {
  set_param(m_db.admin(), "ScheduleType", "1");
  set_param(m_db.admin(), "TimeList", "08:00");
  ManualClock clock(DateTime::from_parts(2026, 3, 5, 7, 59, 0));
  auto manager = make_manager(clock);
  manager->start();
  ASSERT_TRUE(wait_until([&] { return m_journal.has(std::string(23, '-')); }));
  // Each time the manager waits again, it has looked at the schedule with the clock's time.
  ASSERT_TRUE(clock.await_waiters(1));
  EXPECT_EQ(packages_in_share(), 0u) << "not due at 07:59";
  clock.set(DateTime::from_parts(2026, 3, 5, 8, 0, 1));
  ASSERT_TRUE(wait_until([&] { return packages_in_share() == 1; })) << m_journal.text();
  clock.set(DateTime::from_parts(2026, 3, 5, 12, 0, 0));
  ASSERT_TRUE(clock.await_waiters(1));
  EXPECT_EQ(packages_in_share(), 1u) << "08:00 fired once today";
  // The package name carries the clock's time when the cycle ran, down to the millisecond.
  EXPECT_EQ(files_under(share())[0], "ZUNOCExport_0001203_20260305080001000.zip");
  manager->request_stop();
  manager->join();
}

TEST_F(ExportManagerTest, RepeatListIsExportedInViewOrderOrNotAtAll) {
  m_db.admin().exec("SELECT zun_demo.generate(1)");  // a history with packages to repeat
  // Reads the package ids on the repeat list, in the view's row order.
  const auto due = [&] {
    std::vector<std::string> ids;
    for (const auto& r : m_db.admin().rows("SELECT package_id FROM zun.v_zun_package_list_repeated"))
      ids.push_back(r[0]);
    return ids;
  };
  const std::vector<std::string> ids = due();
  ASSERT_GE(ids.size(), 3u);
  struct Case {
    const char* name;
    std::string failing_id;
    std::vector<std::string> repeated;
  };
  const Case cases[] = {
      {"every exporter created", "", ids},
      {"one exporter cannot be created: no repetition this cycle", ids[1], {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    m_journal.clear();
    fs::remove_all(share());
    // The same packages due again: never delivered.
    for (const auto& id : ids)
      m_db.admin().exec("UPDATE zun.packages SET send_date = NULL WHERE package_id = '" + id + "'");
    // The repeat list must hold exactly the same packages before the manager runs, so the expected
    // order is known.
    ASSERT_EQ(due(), ids);
    // Once mode with the case's factory runs a single cycle, so the manager finishes without a
    // stop request.
    auto manager = make_manager(SystemClock::instance(), std::make_unique<FailingRepeatFactory>(c.failing_id), true);
    manager->start();
    ASSERT_TRUE(wait_until([&] { return manager->finished(); }));
    // One new package per cycle plus one file for each repeated package.
    EXPECT_EQ(packages_in_share(), 1 + c.repeated.size());
    std::vector<std::string> repeated;
    for (const auto& l : m_journal.lines())
      if (l.rfind("Repeated Export PackageID =  ", 0) == 0) repeated.push_back(l.substr(29, 38));
    EXPECT_EQ(repeated, c.repeated) << "in the order of the view";
    // A repeat exporter that cannot be created cancels the repetitions silently, with no error
    // line.
    EXPECT_EQ(m_journal.count_prefix("Error: "), 0) << "nothing is logged: " << m_journal.text();
  }
}

// Once mode runs one cycle, ends on its own without "Service is stopped", and cycle_succeeded
// reports whether that cycle's package was delivered.
TEST_F(ExportManagerTest, OnceModeRunsOneCycleWithoutWaitingAndTellsTheOutcome) {
  struct Case {
    const char* name;
    std::string folder_sharing;
    fs::path expected_share;
    bool sharing_is_a_file;
    bool succeeded;
  };
  const Case cases[] = {
      {"delivered", share().string(), share(), false, true},
      {"\"Sharing\" is the folder beside the program", "Sharing", m_dir / "Sharing", false, true},
      {"not delivered", share().string(), share(), true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    m_journal.clear();
    fs::remove_all(share());
    // A plain file where the sharing folder should be makes the delivery fail.
    if (c.sharing_is_a_file) zun::testing::write_file(share(), "a file");
    set_param(m_db.admin(), "FolderSharing", c.folder_sharing);
    set_param(m_db.admin(), "IsAutoStart", "0");  // once mode does not wait anyway
    set_param(m_db.admin(), "RepeatEveryTimeHMS", "2");
    auto manager = make_manager(SystemClock::instance(), nullptr, true);
    manager->start();
    // The ten-second limit would be exceeded if once mode waited the one-hour interval set below.
    ASSERT_TRUE(wait_until([&] { return manager->finished(); }, 10s)) << "ends by itself";
    EXPECT_EQ(manager->cycle_succeeded(), c.succeeded) << m_journal.text();
    if (!c.sharing_is_a_file) {
      EXPECT_EQ(files_under(c.expected_share).size(), 1u);
    }
    EXPECT_EQ(m_journal.count_prefix("Service is stopped"), 0);
  }
}

}  // namespace
}  // namespace zun::exporting
