// The debug console of both programs, driven through tmux as an operator would: keys in,
// screen and console journal out, against the test's own database.
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "export_test_util.hpp"
#include "support/files.hpp"
#include "support/wait.hpp"

namespace zun::testing {
namespace {
namespace fs = std::filesystem;
using export_testing::files_under;
using export_testing::run;
using export_testing::set_param;
using export_testing::shell_quote;

bool have_tmux() { return run("command -v tmux").status == 0; }

std::size_t count_of(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
  return n;
}

// A private tmux server running one program in a 120x40 window; the program's exit code lands
// in a file. The server goes with the object.
class TmuxProgram {
 public:
  TmuxProgram(const fs::path& dir, const std::string& command)
      // A named server (its socket under tmux's own folder): a socket path in a deep work folder
      // could pass the length a Unix socket name may have.
      : m_server("zun-" + dir.filename().string() + "-" + std::to_string(::getpid())), m_exit_file(dir / "exit-code") {
    const std::string inner = command + "; echo $? > " + shell_quote(m_exit_file.string());
    const auto r = tmux("new-session -d -s console -x 120 -y 40 " + shell_quote(inner));
    EXPECT_EQ(r.status, 0) << r.output;
  }
  TmuxProgram(const TmuxProgram&) = delete;
  TmuxProgram& operator=(const TmuxProgram&) = delete;
  ~TmuxProgram() { tmux("kill-server"); }

  void keys(const std::string& keys) {
    const auto r = tmux("send-keys -t console -l " + shell_quote(keys));
    EXPECT_EQ(r.status, 0) << r.output;
  }
  std::string screen() { return tmux("capture-pane -p -t console").output; }
  // Sends `sig` to the program (the child of the window's shell).
  void signal_program(const char* sig) {
    const std::string shell = tmux("display-message -p -t console '#{pane_pid}'").output;
    const auto r = run("pkill -" + std::string(sig) + " -P " + std::to_string(std::stol(shell)));
    EXPECT_EQ(r.status, 0) << r.output;
  }
  bool screen_shows(const std::string& text, std::size_t times = 1) {
    return wait_until([&] { return count_of(screen(), text) >= times; });
  }
  // The exit code once the program has ended; -1 when it has not within the wait.
  int exit_code() {
    if (!wait_until([&] { return fs::exists(m_exit_file) && !read_file(m_exit_file).empty(); })) return -1;
    return std::stoi(read_file(m_exit_file));
  }

 private:
  crypto_testing::CommandResult tmux(const std::string& args) {
    return run("env -u TMUX TERM=xterm tmux -L " + shell_quote(m_server) + " " + args);
  }
  std::string m_server;
  fs::path m_exit_file;
};

struct ProgramCase {
  const char* program;
  const char* journal_prefix;
  const char* finished_line;
};

class DebugConsoleTest : public DatabaseTest, public ::testing::WithParamInterface<ProgramCase> {
 protected:
  void SetUp() override {
    if (!have_tmux()) GTEST_SKIP() << "tmux is not installed (scripts/install-deps.sh installs it)";
    // Exporter: no cycle right after the start, so a run is just the start-up and the wait.
    set_param(m_db.admin(), "FolderExport", (m_dir / "export").string() + "/");
    set_param(m_db.admin(), "FolderSharing", (m_dir / "share").string());
    set_param(m_db.admin(), "IsAutoStart", "0");
    set_param(m_db.admin(), "CFolderOCImport", (m_dir / "import").string() + "/");
    set_param(m_db.admin(), "FolderSharingOCIn", (m_dir / "share-in").string() + "/");
    fs::create_directories(m_dir / "import");
    fs::create_directories(m_dir / "share-in");
    write_settings(m_db.settings().server);
  }

  void write_settings(const std::string& server) {
    export_testing::write_connection_ini(m_dir / "Connection.ini", server, m_dir / "log");
  }

  std::string console_command() const {
    return shell_quote(std::string(ZUN_BIN_DIR) + "/" + GetParam().program) + " /debug --config " +
           shell_quote((m_dir / "Connection.ini").string());
  }

  // The console journal files (there must be at most one: one day, one file).
  std::vector<std::string> journals() const {
    std::vector<std::string> out;
    for (const auto& f : files_under(m_dir / "log"))
      if (f.rfind(GetParam().journal_prefix, 0) == 0) out.push_back(f);
    return out;
  }
  std::string journal() const {
    const auto files = journals();
    return files.empty() ? std::string() : read_file(m_dir / "log" / files.front());
  }
  bool journal_shows(const std::string& text, std::size_t times = 1) {
    return wait_until([&] { return count_of(journal(), text) >= times; });
  }

  TempDir m_dir{"debug-console"};
};

TEST_P(DebugConsoleTest, StartStopStartAppendsToTheDaysJournalAndQuitEndsTheRun) {
  TmuxProgram console(m_dir.path(), console_command());
  ASSERT_TRUE(console.screen_shows("Status: Idle")) << console.screen();
  console.keys("s");
  ASSERT_TRUE(console.screen_shows("Connection: ok")) << console.screen();
  ASSERT_TRUE(journal_shows("Connection: ok")) << journal();
  ASSERT_TRUE(console.screen_shows("Status: Running")) << console.screen();
  // The start lines come before the journal opens (ImportSvc writes its settings first): they
  // are in the journal all the same.
  EXPECT_EQ(count_of(journal(), "started..."), 1u) << journal();
  if (std::string(GetParam().program) == "importsvc") {
    EXPECT_EQ(count_of(journal(), "Reading data from config file..."), 1u);
  }

  console.keys("s");  // a run is active: ignored
  ASSERT_TRUE(console.screen_shows("Start ignored")) << console.screen();

  console.keys("t");
  ASSERT_TRUE(journal_shows(GetParam().finished_line)) << journal();
  ASSERT_TRUE(console.screen_shows("Status: Idle")) << console.screen();

  console.keys("s");
  ASSERT_TRUE(journal_shows("started...", 2)) << journal();
  ASSERT_TRUE(console.screen_shows("Status: Running")) << console.screen();
  // q during the run stops it before the program ends.
  console.keys("q");
  EXPECT_EQ(console.exit_code(), 0) << console.screen();
  const std::string text = journal();
  EXPECT_EQ(journals().size(), 1u) << "both runs of the day go into one file";
  EXPECT_EQ(count_of(text, "started..."), 2u) << text;
  EXPECT_EQ(count_of(text, GetParam().finished_line), 2u) << text;
  const std::string last_line = std::string(GetParam().finished_line) + "\n";
  EXPECT_TRUE(text.size() >= last_line.size() && text.compare(text.size() - last_line.size(), last_line.size(), last_line) == 0)
      << "the finished line is the last: " << text;
}

// A stop request from outside (systemd-run, kill, a closed terminal) ends the console like q.
TEST_P(DebugConsoleTest, TerminationSignalStopsTheRunFirst) {
  TmuxProgram console(m_dir.path(), console_command());
  console.keys("s");
  ASSERT_TRUE(console.screen_shows("Status: Running")) << console.screen();
  console.signal_program("TERM");
  EXPECT_EQ(console.exit_code(), 0) << console.screen();
  EXPECT_EQ(count_of(journal(), GetParam().finished_line), 1u) << journal();
}

TEST_P(DebugConsoleTest, StopBeforeStartWritesOnlyTheFinishedLineOnScreen) {
  TmuxProgram console(m_dir.path(), console_command());
  ASSERT_TRUE(console.screen_shows("Status: Idle")) << console.screen();
  console.keys("t");
  ASSERT_TRUE(console.screen_shows(GetParam().finished_line)) << console.screen();
  console.keys("q");
  EXPECT_EQ(console.exit_code(), 0);
  EXPECT_TRUE(journals().empty()) << "no journal was opened, so nothing is written";
}

TEST_P(DebugConsoleTest, StopWhileTheDatabaseIsUnreachableEndsTheRetries) {
  // Port 1 on loopback: refused at once, so the start-up thread retries every 2 s.
  write_settings("127.0.0.1:1/nodb");
  TmuxProgram console(m_dir.path(), console_command());
  ASSERT_TRUE(console.screen_shows("Status: Idle")) << console.screen();
  console.keys("s");
  ASSERT_TRUE(console.screen_shows("Status: Starting")) << console.screen();
  ASSERT_TRUE(journal_shows("Error: ")) << journal();
  console.keys("t");
  ASSERT_TRUE(journal_shows(GetParam().finished_line)) << journal();
  ASSERT_TRUE(console.screen_shows("Status: Idle")) << console.screen();
  console.keys("q");
  EXPECT_EQ(console.exit_code(), 0);
  const std::string text = journal();
  EXPECT_EQ(text.find("Connection: ok"), std::string::npos) << text;
  EXPECT_EQ(count_of(text, GetParam().finished_line), 1u) << text;
}

TEST_P(DebugConsoleTest, MissingSettingsFileIsShownOnScreen) {
  fs::remove(m_dir / "Connection.ini");
  TmuxProgram console(m_dir.path(), console_command());
  ASSERT_TRUE(console.screen_shows("Status: Idle")) << console.screen();
  console.keys("s");
  // Twice: in the message line and in the console's lines.
  ASSERT_TRUE(console.screen_shows("Error: Failed reading connection DB params", 2)) << console.screen();
  console.keys("q");
  EXPECT_EQ(console.exit_code(), 0);
  EXPECT_TRUE(journals().empty());
}

TEST_P(DebugConsoleTest, JournalFolderThatCannotBeMade) {
  // The journal folder would be under a file.
  write_file(m_dir / "blocker", "a file");
  export_testing::write_connection_ini(m_dir / "Connection.ini", m_db.settings().server, m_dir / "blocker" / "log");
  TmuxProgram console(m_dir.path(), console_command());
  ASSERT_TRUE(console.screen_shows("Status: Idle")) << console.screen();
  console.keys("s");
  if (std::string(GetParam().program) == "exportsvc") {
    // ExportSvc does not start without its journal; the reason is on screen.
    ASSERT_TRUE(console.screen_shows("Error: Error. Creating journal file.")) << console.screen();
    EXPECT_NE(console.screen().find("Status: Idle"), std::string::npos) << console.screen();
  } else {
    // ImportSvc runs on without one, and the screen shows what the journal would.
    ASSERT_TRUE(console.screen_shows("Console journal not opened")) << console.screen();
    ASSERT_TRUE(console.screen_shows("Status: Running")) << console.screen();
    EXPECT_NE(console.screen().find("Connection: ok"), std::string::npos) << console.screen();
  }
  console.keys("q");
  EXPECT_EQ(console.exit_code(), 0) << console.screen();
}

// Text that reaches the screen cannot drive the terminal: control characters are shown as '?',
// C1 controls in their UTF-8 form (here CSI, U+009B) too.
TEST_P(DebugConsoleTest, ControlCharactersDoNotReachTheTerminal) {
  const fs::path log = m_dir / "log\x1b]0;title\x07\x1b[2J\xc2\x9b" "2J";
  export_testing::write_connection_ini(m_dir / "Connection.ini", m_db.settings().server, log);
  TmuxProgram console(m_dir.path(), console_command());
  console.keys("s");
  ASSERT_TRUE(console.screen_shows("log?]0;title??[2J?2J")) << console.screen();
  EXPECT_TRUE(console.screen_shows("Status: Running")) << console.screen();
  console.keys("q");
  EXPECT_EQ(console.exit_code(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Programs, DebugConsoleTest,
    ::testing::Values(ProgramCase{"exportsvc", "ZUN_OC_OUT_DEBUG_", "Utility \"ZUN OC Out Srvc\" finished..."},
                      ProgramCase{"importsvc", "OC_IN_DEBUG_", "Utility \"ZUN OC in Srvc\" finished..."}),
    [](const auto& param_info) { return std::string(param_info.param.program); });

class DebugConsoleImportTest : public DatabaseTest {
 protected:
  TempDir m_dir{"debug-console"};
};

// ImportSvc puts a refused start before the user, not into its journal, and keeps running.
TEST_F(DebugConsoleImportTest, RefusalIsShownToTheUser) {
  if (!have_tmux()) GTEST_SKIP() << "tmux is not installed (scripts/install-deps.sh installs it)";
  set_param(m_db.admin(), "PC_SRV_NAME_OC_IN", "another-computer");
  export_testing::write_connection_ini(m_dir / "Connection.ini", m_db.settings().server, m_dir / "log");
  TmuxProgram console(m_dir.path(), shell_quote(std::string(ZUN_BIN_DIR) + "/importsvc") + " --debug --config " +
                                        shell_quote((m_dir / "Connection.ini").string()));
  console.keys("s");
  ASSERT_TRUE(console.screen_shows("Status: Refused")) << console.screen();
  EXPECT_NE(console.screen().find("Error! Cannot start service. Service registered on computer another-computer"),
            std::string::npos)
      << console.screen();
  console.keys("q");
  EXPECT_EQ(console.exit_code(), 0);
  std::string text;
  for (const auto& f : files_under(m_dir / "log")) text += read_file(m_dir / "log" / f);
  EXPECT_NE(text.find("Connection: ok"), std::string::npos) << text;
  EXPECT_EQ(text.find("Cannot start service"), std::string::npos) << text;
}

// Without a terminal there is no console to show: the program says so and ends with 2.
TEST(DebugConsoleNoTerminalTest, RefusesWithoutATerminal) {
  for (const char* program : {"exportsvc", "importsvc"}) {
    for (const char* flag : {"/debug", "--debug"}) {
      const auto r = run(shell_quote(std::string(ZUN_BIN_DIR) + "/" + program) + " " + flag +
                         " --config /nonexistent/Connection.ini < /dev/null");
      EXPECT_EQ(r.status, 2) << program << " " << flag << ": " << r.output;
      EXPECT_NE(r.output.find("standard input is not a TTY"), std::string::npos) << r.output;
    }
  }
}

}  // namespace
}  // namespace zun::testing
