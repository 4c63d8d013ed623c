// Start-up and shutdown of the service host against the reference database: start lines, the
// start-up check, connection retries, stops at every stage, and the real programs' exit codes.
#include <chrono>
#include <cstdio>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "crypto/endecrypt.hpp"
#include "service/service_host.hpp"
#include "service/systemd_unit.hpp"
#include "export_test_util.hpp"
#include "support/pg_fixture.hpp"
#include "support/wait.hpp"
#include "base/files.hpp"

namespace zun::service {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using zun::testing::wait_until;

using zun::testing::read_file;
using zun::testing::write_file;

// Writes a Connection.ini for `server` into `dir` with journals under dir/log.
std::string write_settings(const fs::path& dir, const std::string& server) {
  // The journals go to dir/log, which journal_lines reads. The returned path is what
  // HostOptions::config_path and the programs' --config take.
  export_testing::write_connection_ini(dir / "Connection.ini", server, dir / "log");
  return (dir / "Connection.ini").string();
}

// Builds host:port/database from PGHOST and PGPORT (default localhost:5432). The start journal
// echoes it back in its Server line.
std::string server_of(const std::string& database) {
  return zun::testing::test_server_host() + ":" + zun::testing::test_server_port() + "/" + database;
}

// Lines of every journal file in the folder, time stamps removed.
std::vector<std::string> journal_lines(const fs::path& folder) {
  std::vector<std::string> lines;
  // A host that never opened a journal leaves no folder, and this gives an empty list instead of
  // an exception.
  if (!fs::exists(folder)) return lines;
  // Lines of all files are appended in the order the directory iterator yields the files.
  for (const auto& f : fs::directory_iterator(folder)) {
    std::istringstream in(read_file(f.path()));
    // The first 15 characters, the time stamp, are cut off. A line of 15 characters or fewer
    // becomes "", which is how the blank opening start line shows up in the expected lists.
    std::string line;
    while (std::getline(in, line)) lines.push_back(line.size() > 15 ? line.substr(15) : "");
  }
  return lines;
}

// Matches a whole line exactly, after its time stamp is removed.
bool has_line(const std::vector<std::string>& lines, const std::string& line) {
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// rfind with position 0 is a starts-with test. "Error: timeout" counts for the prefix "Error: ",
// but "Error! Cannot start..." does not, so the tests can count connection errors and start
// refusals separately.
int count_prefix(const std::vector<std::string>& lines, const std::string& prefix) {
  return static_cast<int>(std::count_if(lines.begin(), lines.end(),
                                        [&](const std::string& l) { return l.rfind(prefix, 0) == 0; }));
}

// m_db is the fixture's database, reached through its admin connection. dir holds settings,
// journals and folder parameters, and events collects the host's event-log messages.
class ServiceHostTest : public zun::testing::DatabaseTest {
 protected:
  zun::testing::TempDir dir;
  MemoryEventLog events;
  // Each call of the worker factory raises it. 1 means the host passed its checks and asked for
  // workers; 0 means it refused or stopped first.
  int factory_calls = 0;

  // Points the four folder parameters at subfolders of dir, so the Folder export and Folder
  // sharing start lines are predictable.
  void SetUp() override {
    m_db.admin().exec("SELECT zun_export_out_pack.set_zun_param('FolderExport', '" + (dir / "export").string() + "')");
    m_db.admin().exec("SELECT zun_export_out_pack.set_zun_param('FolderSharingOCIn', '" + (dir / "in_share").string() + "')");
    m_db.admin().exec("SELECT zun_export_out_pack.set_zun_param('FolderSharing', '" + (dir / "share").string() + "')");
    m_db.admin().exec("SELECT zun_export_out_pack.set_zun_param('CFolderOCImport', '" + (dir / "import").string() + "')");
  }

  // The factory writes "workers started" into the host's journal and returns no worker set, so the
  // tests see that it ran without running real workers. A ManualClock passed as clock lets a test
  // control the retry waits.
  std::unique_ptr<ServiceHost> make_host(const ServiceIdentity& id, const std::string& config_path,
                                         const Clock& clock = SystemClock::instance()) {
    HostOptions o;  // the default retry delay of the start-up thread
    o.config_path = config_path;
    o.program_folder = dir.path().string() + "/";
    o.clock = &clock;
    return std::make_unique<ServiceHost>(id, o, events, [this](WorkerContext& ctx) -> std::unique_ptr<WorkerSet> {
      ++factory_calls;
      report(ctx.log, "workers started");
      return nullptr;
    });
  }

  // Polls until the start-up thread reports finished, then polls once more to pick up anything
  // done between the last poll and that check. An ASSERT here returns only from this helper.
  void run_until_started(ServiceHost& host) {
    ASSERT_TRUE(host.start());
    ASSERT_TRUE(wait_until([&] {
      host.poll();
      return host.starter_finished();
    }));
    host.poll();
  }
};

TEST_F(ServiceHostTest, StartWritesEveryStartLineAndStartsTheWorkers) {
  auto host = make_host(ServiceIdentity::export_service(), write_settings(dir.path(), server_of(m_db.name())));
  // Called before start; the test expects the Init message as the first event.
  host->process_init();
  run_until_started(*host);
  host->stop();
  // stop() ran first, so the journal already ends with the finished line.
  const auto lines = journal_lines(dir / "log");
  // The whole journal in order. The blank line and 29 dashes open it, "workers started" comes from
  // the factory, Folder export is logged with a trailing slash, and Folder sharing is logged as
  // stored.
  const std::vector<std::string> expected_in_order = {
      "",
      std::string(29, '-'),
      "Utility \"ZUN OC Out Srvc\" started...",
      "Server = " + server_of(m_db.name()),
      "OraHome = 0",
      "Scheme = zun",
      std::string("UserName = ") + (std::getenv("PGUSER") ? std::getenv("PGUSER") : "postgres"),
      "Log path = " + (dir / "log").string(),
      "Connection: ok",
      "Database zun verion = 2.9.5.0",
      "Service version = 2.9.5.0",
      "Service file = " + zun::ModuleFileName(),
      "Computer name = " + settings::LocalComputerName(),
      "Folder export = " + (dir / "export").string() + "/",
      "Folder sharing = " + (dir / "share").string(),
      "workers started",
      "Utility \"ZUN OC Out Srvc\" finished...",
  };
  EXPECT_EQ(lines, expected_in_order);
  EXPECT_EQ(factory_calls, 1);
  ASSERT_FALSE(events.events().empty());
  // The Init message must come before any other event the host writes.
  EXPECT_EQ(events.events()[0].message, "Utility \"ZUN OC Out Srvc\" Init...") << "first event";
}

TEST_F(ServiceHostTest, StartUpCheckRefusals) {
  const std::string here = settings::LocalComputerName();
  std::string other_case = here;
  // Flips the case of each letter, so a name like Host1 becomes hOST1. A refusal for this value
  // shows that the computer-name check is case-sensitive.
  for (auto& c : other_case) c = static_cast<char>(std::isupper(static_cast<unsigned char>(c)) ? std::tolower(c) : std::toupper(c));
  struct Case {
    const char* name;
    std::string computer;
    std::string version;
    std::string refusal;  // empty: workers start
  };
  const Case cases[] = {
      {"version with a suffix passes", here, "2.9.5.0x", ""},
      {"computer name in another case", other_case, "2.9.5.0",
       "Error! Cannot start service. Service registered on computer " + other_case},
      {"older database", here, "2.9.4.9",
       "Error! Cannot start service. Service version \"2.9.5.0\" and DB version \"2.9.4.9\" are different"},
      {"both wrong: the computer only", "elsewhere", "2.9.4.9",
       "Error! Cannot start service. Service registered on computer elsewhere"},
  };
  // Each case gets its own folder and host, so journals and counters never mix between cases.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    zun::testing::TempDir d;
    // Both values are changed in the database before the host starts and reads them.
    m_db.admin().exec("SELECT zun_export_out_pack.set_zun_param('PC_SRV_NAME_OC_IN', '" + c.computer + "')");
    m_db.admin().exec("UPDATE zun.oc_db_version SET version = '" + c.version + "'");
    factory_calls = 0;
    HostOptions o;
    o.config_path = write_settings(d.path(), server_of(m_db.name()));
    o.program_folder = d.path().string() + "/";
    // This factory logs nothing, so a passing case leaves no "workers started" line.
    ServiceHost host(ServiceIdentity::import_service(), o, events, [this](WorkerContext&) -> std::unique_ptr<WorkerSet> {
      ++factory_calls;
      return nullptr;
    });
    run_until_started(host);
    host.stop();
    const auto lines = journal_lines(d / "log");
    EXPECT_TRUE(has_line(lines, "Reading params from DB..."));
    EXPECT_TRUE(has_line(lines, "Params from DB read done"));
    EXPECT_TRUE(has_line(lines, "Computer name = " + c.computer)) << "the parameter, not the real name";
    // A refused start logs exactly one Error! line, and a passing start logs none.
    if (c.refusal.empty()) {
      EXPECT_EQ(factory_calls, 1);
      EXPECT_EQ(count_prefix(lines, "Error!"), 0);
    } else {
      EXPECT_EQ(factory_calls, 0);
      EXPECT_TRUE(has_line(lines, c.refusal));
      EXPECT_EQ(count_prefix(lines, "Error!"), 1);
    }
    // Even a refused start ends the journal with the finished line.
    EXPECT_EQ(lines.back(), "Utility \"ZUN OC in Srvc\" finished...");
  }
}

TEST_F(ServiceHostTest, ImportRefusesWhenItsParametersCannotBeRead) {
  // Without CIntervalOCInSrvc the import logs the exchange-settings error and then refuses, with
  // exactly one start refusal.
  m_db.admin().exec("DELETE FROM zun.zun_params WHERE param_name = 'CIntervalOCInSrvc'");
  auto host = make_host(ServiceIdentity::import_service(), write_settings(dir.path(), server_of(m_db.name())));
  run_until_started(*host);
  host->stop();
  const auto lines = journal_lines(dir / "log");
  EXPECT_TRUE(has_line(lines, "Error: Exchange settings are not specified. Please specify correct exchange settings in ZUN Admin"));
  EXPECT_EQ(count_prefix(lines, "Error! Cannot start service."), 1);
  EXPECT_EQ(factory_calls, 0);
}

TEST_F(ServiceHostTest, ExportStartsItsManagerEvenWhenParametersCannotBeRead) {
  // With Interval missing, the export host still calls the factory, unlike the import above.
  m_db.admin().exec("DELETE FROM zun.zun_params WHERE param_name = 'Interval'");
  auto host = make_host(ServiceIdentity::export_service(), write_settings(dir.path(), server_of(m_db.name())));
  run_until_started(*host);
  host->stop();
  EXPECT_EQ(factory_calls, 1);  // the manager reads them again and stops itself
}

TEST_F(ServiceHostTest, DatabaseDownAtStartThenUp) {
  // The server names a database that does not exist yet, so each connection attempt fails until
  // the loop creates it.
  const std::string late_db = m_db.name() + "_late";
  zun::testing::AdminConnection postgres("postgres");
  // The retry wait ends only when the test advances this clock, which keeps the attempt count
  // exact.
  ManualClock clock;
  auto host = make_host(ServiceIdentity::export_service(), write_settings(dir.path(), server_of(late_db)), clock);
  ASSERT_TRUE(host->start());
  const auto errors = [&] { return count_prefix(journal_lines(dir / "log"), "Error: "); };
  for (int attempt = 1; attempt <= 2; ++attempt) {
    SCOPED_TRACE(attempt);
    // await_waiters(1) returns once the start-up thread waits on the clock, which happens after a
    // failed attempt has logged its Error: line.
    ASSERT_TRUE(clock.await_waiters(1)) << "waits after the failed attempt";
    EXPECT_EQ(errors(), attempt) << "one line per attempt";
    // The wait deadline must be exactly now + 2000 ms.
    EXPECT_EQ(clock.next_deadline(), clock.now().plus_ms(2000)) << "attempts are 2 s apart";
    EXPECT_FALSE(host->starter_finished());
    // Created during the second wait, so the third attempt connects; the journal ends up with two
    // Error: lines in total.
    if (attempt == 2)
      postgres.exec("CREATE DATABASE " + late_db + " TEMPLATE " + std::getenv("ZUN_TEST_TEMPLATE_DB"));
    // Advancing by 2000 ms reaches the deadline and releases the wait for the next attempt.
    clock.advance_ms(2000);
  }
  ASSERT_TRUE(wait_until([&] {
    host->poll();
    return host->starter_finished();
  }));
  host->poll();
  host->stop();
  // WITH (FORCE) drops the late database even if a session on it is still open.
  postgres.exec("DROP DATABASE IF EXISTS " + late_db + " WITH (FORCE)");
  const auto lines = journal_lines(dir / "log");
  EXPECT_TRUE(has_line(lines, "Connection: ok"));
  // Each connection error must carry the server's own message, which names the missing database.
  for (const auto& l : lines) {
    if (l.rfind("Error: ", 0) == 0) {
      EXPECT_NE(l.find(late_db), std::string::npos) << "the server's message: " << l;
    }
  }
  EXPECT_EQ(factory_calls, 1);
}

TEST_F(ServiceHostTest, StopWhileConnectingStartsNoWorker) {
  ManualClock clock;
  auto host = make_host(ServiceIdentity::export_service(),
                        write_settings(dir.path(), server_of(m_db.name() + "_never")), clock);
  ASSERT_TRUE(host->start());
  // The first attempt has failed by the time the thread waits.
  ASSERT_TRUE(clock.await_waiters(1)) << "waits after the failed attempt";
  EXPECT_EQ(count_prefix(journal_lines(dir / "log"), "Error: "), 1);
  host->stop();  // the clock never moves: only the stop can end the retry wait
  // The poll after stop picks up whatever the start-up thread left when it ended.
  host->poll();
  const auto lines = journal_lines(dir / "log");
  EXPECT_EQ(factory_calls, 0);
  EXPECT_FALSE(has_line(lines, "Connection: ok"));
  EXPECT_EQ(lines.back(), "Utility \"ZUN OC Out Srvc\" finished...");
  // The start-up thread logs this when a stop ends its retry wait.
  EXPECT_TRUE(has_line(lines, "Error: Thread terminated. Stop trying establish connection."));
}

TEST_F(ServiceHostTest, MissingSettingsFileFailsTheStartWithoutAJournal) {
  auto host = make_host(ServiceIdentity::export_service(), (dir / "nowhere/Connection.ini").string());
  host->process_init();
  // start() fails at once when the settings file cannot be read, before any journal folder exists.
  EXPECT_FALSE(host->start());
  EXPECT_FALSE(fs::exists(dir / "log"));
  const auto ev = events.events();
  // Two events: the first is the Init message from process_init, the second the error, whose
  // message starts with the config-failure text.
  ASSERT_EQ(ev.size(), 2u);
  EXPECT_TRUE(ev[1].is_error);
  EXPECT_EQ(ev[1].message.rfind("Failed reading connection DB params from common config file.", 0), 0u);
}

// The real programs: exit codes, signals and unit files.
struct Program {
  // Stays -1 until spawn forks.
  pid_t pid = -1;
  // Blocks until the child ends. A normal exit gives its code; death by a signal gives 128 plus
  // the signal number, so SIGKILL (9) gives 137.
  int wait() {
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
};

// argv[0] is the full path under ZUN_BIN_DIR.
Program spawn(const std::string& name, std::vector<std::string> args) {
  std::string path = std::string(ZUN_BIN_DIR) + "/" + name;
  args.insert(args.begin(), path);
  std::vector<char*> argv;
  // The pointers are into args, which the child keeps in its own copy of memory until execv
  // replaces the program.
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  Program p;
  p.pid = fork();
  if (p.pid == 0) {
    execv(path.c_str(), argv.data());
    // _exit keeps the child, if execv fails, from running the parent's exit handlers; 127 reports
    // the failure.
    _exit(127);
  }
  return p;
}

TEST_F(ServiceHostTest, ProgramsRunUntilSigtermAndExitCleanly) {
  // Each program's first line once its workers run.
  const std::pair<const char*, const char*> programs[] = {{"exportsvc", "Run after start = "},
                                                          {"importsvc", "Emitent = "}};
  for (const auto& [name, worker_line] : programs) {
    SCOPED_TRACE(name);
    zun::testing::TempDir d;
    Program p = spawn(name, {"--config", write_settings(d.path(), server_of(m_db.name()))});
    // Waits until the program's first worker line appears exactly once, which shows it got past
    // start-up. After that, SIGTERM must end it with code 0 and the finished line last.
    ASSERT_TRUE(wait_until([&] { return count_prefix(journal_lines(d / "log"), worker_line) == 1; }));
    kill(p.pid, SIGTERM);
    EXPECT_EQ(p.wait(), 0);
    const auto lines = journal_lines(d / "log");
    // A prefix check fits both programs' utility names.
    EXPECT_EQ(lines.back().rfind("Utility \"ZUN OC ", 0), 0u);
    EXPECT_NE(lines.back().find("finished..."), std::string::npos);
  }
}

TEST_F(ServiceHostTest, ProgramWithoutSettingsFileFails) {
  Program p = spawn("exportsvc", {"--config", (dir / "missing.ini").string()});
  // A settings file that cannot be read gives exit code 1, and no journal is created.
  EXPECT_EQ(p.wait(), 1);
  EXPECT_FALSE(fs::exists(dir / "log"));
}

TEST_F(ServiceHostTest, InstallAndUninstallWriteTheUnit) {
  // setenv in this process is inherited by the forked child. It sends the unit file into dir, not
  // the system unit folder.
  setenv("ZUN_SYSTEMD_UNIT_DIR", dir.path().c_str(), 1);
  // No packaged unit, whatever this machine has installed.
  setenv("ZUN_SYSTEMD_PACKAGE_UNIT_DIR", (dir / "no-package").c_str(), 1);
  // The unit is named srvExportSvc.service and records the --config path in quotes.
  Program install = spawn("exportsvc", {"--config", "/etc/zun/Connection.ini", "INSTALL", "SILENT"});
  EXPECT_EQ(install.wait(), 0);
  const std::string unit = read_file(dir / "srvExportSvc.service");
  EXPECT_NE(unit.find("Description=ZUN OC Out Srvc - Data export from OC to Web"), std::string::npos);
  EXPECT_NE(unit.find("--config \"/etc/zun/Connection.ini\""), std::string::npos);
  // UNINSTALL needs no --config to find and remove the unit.
  Program uninstall = spawn("exportsvc", {"UNINSTALL", "SILENT"});
  EXPECT_EQ(uninstall.wait(), 0);
  EXPECT_FALSE(fs::exists(dir / "srvExportSvc.service"));
  // Unset so that later tests do not inherit the redirection.
  unsetenv("ZUN_SYSTEMD_UNIT_DIR");
  unsetenv("ZUN_SYSTEMD_PACKAGE_UNIT_DIR");
}

// With the Debian package's unit installed, a second unit in the unit folder would override it
// and run the service as root without its sandbox: INSTALL writes none and says what to do.
TEST_F(ServiceHostTest, InstallBesideThePackagedUnitWritesNoSecondUnit) {
  fs::create_directories(dir / "etc");
  fs::create_directories(dir / "lib");
  // A file named srvImportSvc.service in the package folder stands for the packaged unit.
  write_file(dir / "lib" / "srvImportSvc.service", "[Service]\n");
  // The variables are set only for this command, through the shell, and 2>&1 gathers stderr with
  // stdout so the advice text is captured.
  const std::string command = "ZUN_SYSTEMD_UNIT_DIR=" + (dir / "etc").string() +
                              " ZUN_SYSTEMD_PACKAGE_UNIT_DIR=" + (dir / "lib").string() + " " +
                              std::string(ZUN_BIN_DIR) + "/importsvc --config /etc/zun/Connection.ini INSTALL 2>&1";
  FILE* pipe = popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string output;
  char buffer[256];
  while (fgets(buffer, sizeof buffer, pipe)) output += buffer;
  // pclose returns the child's wait status, read with the same macros as waitpid.
  const int status = pclose(pipe);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << output;
  // etc must stay empty: no unit is written there.
  EXPECT_TRUE(fs::is_empty(dir / "etc")) << "a second unit was written";
  EXPECT_NE(output.find((dir / "lib" / "srvImportSvc.service").string() + " is installed"), std::string::npos) << output;
  EXPECT_NE(output.find("systemctl enable --now srvImportSvc"), std::string::npos) << output;
}

}  // namespace
}  // namespace zun::service
