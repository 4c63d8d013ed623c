#include "service/debug_console.hpp"

#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <deque>
#include <iostream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "base/unique_fd.hpp"

namespace zun::service {

std::string console_journal_prefix(const ServiceIdentity& identity) {
  return identity.program == settings::Program::Export ? "ZUN_OC_OUT_DEBUG" : "OC_IN_DEBUG";
}

namespace {

constexpr std::size_t kScreenLines = 2000;  // kept for the screen; the journal has them all
constexpr std::size_t kHeldLines = 1000;    // waiting for the journal to open

const char* const kFailedSettings =
    "Failed reading connection DB params from common config file. Generate new configuration file in Web Admin "
    "application in Exchange settings menu.";

// Text that reaches the terminal: control characters (an escape sequence in a file name taken
// from a package, say) are shown as '?' so that no line can drive the terminal. C1 controls
// count too in their UTF-8 form (U+0080..U+009F, "\xC2\x9B" is a CSI to a UTF-8 terminal).
std::string terminal_safe(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto u = static_cast<unsigned char>(text[i]);
    if (u < 0x20 || u == 0x7f) {
      out += '?';
    } else if (u == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
               static_cast<unsigned char>(text[i + 1]) <= 0x9F) {
      out += '?';
      ++i;
    } else {
      out += text[i];
    }
  }
  return out;
}

// The first `columns` characters of UTF-8 `text`, never cutting a character in two.
std::string fit(const std::string& text, std::size_t columns) {
  std::size_t chars = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;  // continuation byte
    if (chars == columns) return text.substr(0, i);
    ++chars;
  }
  return text;
}

// The console journal writer: every line goes to the screen; to the console journal once that
// is open. Lines written while a Start is on its way to opening the journal are held and
// written when it opens, so the start lines of the first Start are not lost. Thread-safe.
class ConsoleLog {
 public:
  explicit ConsoleLog(const Clock& clock) : m_clock(clock) {}

  void write(const std::string& message, bool always) noexcept {
    if (!always && !m_extended.load()) return;
    try {
      std::lock_guard lock(m_mutex);
      m_lines.push_back("[" + m_clock.now().hh_mm_ss_zzz() + "] " + terminal_safe(message));
      if (m_lines.size() > kScreenLines) m_lines.pop_front();
      ++m_version;
      if (m_journal) {
        m_journal->write(message, always);
      } else if (m_holding && m_held.size() < kHeldLines) {
        m_held.emplace_back(message, always);
      }
    } catch (...) {
      // A line that cannot be shown is dropped, like one the journal cannot write.
    }
  }
  LogCallback callback() {
    return [this](const std::string& message, bool always) { write(message, always); };
  }

  void set_extended(bool extended) { m_extended.store(extended); }
  bool journal_open() const {
    std::lock_guard lock(m_mutex);
    return m_journal != nullptr;
  }
  // From now until the journal opens (or release_held()), lines are kept for it.
  void hold_for_journal() {
    std::lock_guard lock(m_mutex);
    m_holding = true;
  }
  void release_held() {
    std::lock_guard lock(m_mutex);
    m_holding = false;
    m_held.clear();
  }
  // Takes the opened journal and writes the held lines into it.
  void attach(std::unique_ptr<Journal> journal) {
    std::lock_guard lock(m_mutex);
    m_journal = std::move(journal);
    for (const auto& [message, always] : m_held) m_journal->write(message, always);
    m_held.clear();
    m_holding = false;
  }
  std::string journal_path() const {
    std::lock_guard lock(m_mutex);
    return m_journal ? m_journal->current_path() : std::string();
  }

  // The last `n` lines, and a number that changes whenever a line is added.
  std::vector<std::string> last(std::size_t n, std::uint64_t& version) const {
    std::lock_guard lock(m_mutex);
    version = m_version;
    const std::size_t from = m_lines.size() > n ? m_lines.size() - n : 0;
    return {m_lines.begin() + static_cast<std::ptrdiff_t>(from), m_lines.end()};
  }

 private:
  const Clock& m_clock;
  std::atomic<bool> m_extended{false};
  mutable std::mutex m_mutex;
  std::deque<std::string> m_lines;
  std::uint64_t m_version = 0;
  std::unique_ptr<Journal> m_journal;
  bool m_holding = false;
  std::vector<std::pair<std::string, bool>> m_held;
};

// The terminal in raw mode on the alternate screen, restored when destroyed (also when an
// exception unwinds), so the operator's shell gets its terminal back as it was.
class RawTerminal {
 public:
  RawTerminal() {
    if (::tcgetattr(STDIN_FILENO, &m_saved) != 0) throw Error("Cannot read the terminal's settings");
    termios raw = m_saved;
    // No line editing, no echo, no signals from keys: s, t, q and Ctrl-C arrive as bytes.
    raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ISIG | IEXTEN);
    raw.c_iflag &= ~static_cast<tcflag_t>(IXON | ICRNL);
    raw.c_cc[VMIN] = 0;
    raw.c_cc[VTIME] = 0;
    if (::tcsetattr(STDIN_FILENO, TCSANOW, &raw) != 0) throw Error("Cannot set the terminal to raw mode");
    put("\x1b[?1049h\x1b[?25l\x1b[2J");
  }
  ~RawTerminal() {
    put("\x1b[0m\x1b[?25h\x1b[?1049l");
    ::tcsetattr(STDIN_FILENO, TCSANOW, &m_saved);
  }
  RawTerminal(const RawTerminal&) = delete;
  RawTerminal& operator=(const RawTerminal&) = delete;

  static void put(const std::string& bytes) noexcept { zun::write_all(STDOUT_FILENO, bytes.data(), bytes.size()); }
  static void size(std::size_t& rows, std::size_t& columns) {
    winsize ws{};
    if (::ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_row > 0 && ws.ws_col > 0) {
      rows = ws.ws_row;
      columns = ws.ws_col;
    } else {
      rows = 24;
      columns = 80;
    }
  }

 private:
  termios m_saved{};
};

enum class State { Idle, Starting, Running, Refused };

const char* state_name(State s) {
  switch (s) {
    case State::Idle: return "Idle";
    case State::Starting: return "Starting";
    case State::Running: return "Running";
    case State::Refused: return "Refused";
  }
  return "";
}

// The console's Start and Stop, and the worker starter that follows the start-up thread.
// Called on the main thread only.
class DebugConsole {
 public:
  DebugConsole(const ServiceIdentity& identity, const HostOptions& options, WorkerFactory factory)
      : m_identity(identity),
        m_options(options),
        m_factory(std::move(factory)),
        m_events(identity.service_name, false),  // stderr is the screen here
        m_log(*options.clock) {}
  ~DebugConsole() { stop(false); }
  DebugConsole(const DebugConsole&) = delete;
  DebugConsole& operator=(const DebugConsole&) = delete;

  State state() const { return m_state; }
  const std::string& message() const { return m_message; }
  bool message_is_error() const { return m_message_is_error; }
  bool active() const { return m_starter != nullptr || m_workers != nullptr; }
  ConsoleLog& log() { return m_log; }

  void start() {
    if (m_state == State::Starting || m_state == State::Running) {
      set_message("Start ignored: a run is active. Press t to stop it first.", false);
      return;
    }
    release_threads();  // a refused run's start-up thread has ended; it is only freed here
    set_message("", false);
    const LogCallback out = m_log.callback();
    m_log.hold_for_journal();
    try {
      m_params = std::make_unique<settings::TParamsStorage>(m_identity.program);
      if (m_identity.program == settings::Program::Export) {
        read_settings();
        open_journal(true);
        report(out, "");
        report(out, "");
        report(out, "Utility \"" + m_identity.utility_name + "\" started...");
        report(out, "Folder log = " + m_params->LogPath);
      } else {
        report(out, "");
        report(out, "");
        report(out, "Utility \"" + m_identity.utility_name + "\" started...");
        report(out, "Reading data from config file...");
        read_settings();
        report(out, "Server = " + m_params->Server);
        report(out, "OraHome = " + std::to_string(m_params->OraHome));
        report(out, "Scheme = " + m_params->Scheme);
        report(out, "UserName = " + m_params->UserName);
        report(out, "Log path = " + m_params->LogPath);
        open_journal(false);
      }
      m_starter = std::make_unique<TStarterThread>(*m_params, out, m_options.retry_delay, *m_options.clock);
      m_starter->start();
      m_state = State::Starting;
    } catch (const std::exception& e) {
      report_error(out, e.what());
      set_message(std::string("Error: ") + e.what(), true);
    }
    m_log.release_held();
  }

  // The worker starter, once the start-up thread has ended.
  void poll() {
    if (m_state != State::Starting || !m_starter || !m_starter->finished()) return;
    m_starter->join();
    const LogCallback out = m_log.callback();
    if (const std::string refusal = refusal_text(m_identity, *m_starter, *m_params); !refusal.empty()) {
      // ImportSvc puts the refusal before the user rather than into its journal.
      if (m_identity.program == settings::Program::Export) report(out, refusal);
      set_message(refusal, true);
      m_state = State::Refused;
      return;
    }
    WorkerContext ctx{m_identity, *m_params, out, *m_options.clock, false, std::chrono::seconds(0)};
    try {
      m_workers = m_factory ? m_factory(ctx) : nullptr;
      m_state = State::Running;
    } catch (const std::exception& e) {
      report_error(out, e.what());
      set_message(std::string("Error: ") + e.what(), true);
      m_state = State::Refused;
    }
  }

  // Stops what runs and writes the finished line (to the journal only if it is open; before
  // any Start nothing else is written). `finished_line` false: at the end of the program, with
  // nothing running, nothing is written.
  void stop(bool finished_line = true) {
    const LogCallback out = m_log.callback();
    try {
      if (m_starter && !m_starter->stop_requested()) {
        m_starter->request_stop();
        m_starter->join();
      }
      if (m_workers) {
        m_workers->request_stop();
        m_workers->join();
      }
      if (finished_line) report(out, m_identity.finished_line);
    } catch (const std::exception& e) {
      report_error(out, e.what());
    }
    release_threads();
    m_state = State::Idle;
  }

 private:
  void set_message(std::string text, bool error) {
    m_message = terminal_safe(text);
    m_message_is_error = error;
  }

  void read_settings() {
    bool read = false;
    read = m_params->ReadConnectionSettings(m_options.config_path);
    m_log.set_extended(m_params->ExtendedLog);
    if (!read) {
      const std::string& problem = m_params->read_problem();
      throw Error(std::string(kFailedSettings) + " (settings file " + m_options.config_path +
                  (problem.empty() ? "" : ": " + problem) + ")");
    }
  }

  // Opens the console journal on the first Start that gets this far; later runs append to it.
  // ImportSvc runs on without a journal when it cannot be opened (the screen still shows all).
  void open_journal(bool failure_is_error) {
    if (m_log.journal_open()) return;
    JournalOptions jo;
    jo.prefix = console_journal_prefix(m_identity);
    jo.log_path = m_params->LogPath;
    jo.default_folder = m_options.program_folder;
    jo.extended = m_params->ExtendedLog;
    jo.flush_each_line = false;
    auto journal = std::make_unique<Journal>(jo, *m_options.clock, nullptr);
    try {
      journal->open();
    } catch (const std::exception& e) {
      if (!failure_is_error) {
        report(m_log.callback(), std::string("Console journal not opened: ") + e.what());
        m_log.release_held();
        return;
      }
      m_events.error("Error. Init on \"" + m_identity.utility_name + "\": " + e.what());
      throw;
    }
    m_log.attach(std::move(journal));
  }

  void release_threads() {
    m_workers.reset();
    m_starter.reset();
  }

  const ServiceIdentity& m_identity;
  const HostOptions& m_options;
  WorkerFactory m_factory;
  SyslogEventLog m_events;
  ConsoleLog m_log;
  std::unique_ptr<settings::TParamsStorage> m_params;  // replaced only when no thread uses it
  std::unique_ptr<TStarterThread> m_starter;
  std::unique_ptr<WorkerSet> m_workers;
  State m_state = State::Idle;
  std::string m_message;
  bool m_message_is_error = false;
};

void draw(const ServiceIdentity& identity, DebugConsole& console, const std::string& note) {
  std::size_t rows = 24, columns = 80;
  RawTerminal::size(rows, columns);
  const bool exporter = identity.program == settings::Program::Export;
  std::string screen = "\x1b[H";
  const auto line = [&](const std::string& text, const char* style = nullptr) {
    if (style) screen += style;
    screen += fit(text, columns);
    if (style) screen += "\x1b[0m";
    screen += "\x1b[K\r\n";
  };
  line(std::string(" ") + (exporter ? "exportsvc" : "importsvc") + " debug console   Status: " +
           state_name(console.state()) + (note.empty() ? "" : "   " + note),
       "\x1b[7m");
  line(" [s] Start   [t] Stop   [q] Quit");
  const std::string path = console.log().journal_path();
  line(" Journal: " + (path.empty() ? std::string("not open") : terminal_safe(path)));
  if (console.message().empty())
    line("");
  else
    line(" " + console.message(), console.message_is_error() ? "\x1b[1;31m" : "\x1b[1m");
  line(std::string(columns, '-'));
  const std::size_t room = rows > 6 ? rows - 6 : 1;
  std::uint64_t version = 0;
  for (const auto& text : console.log().last(room, version)) line(text);
  screen += "\x1b[J";
  RawTerminal::put(screen);
}

}  // namespace

int run_debug_console(const ServiceIdentity& identity, const HostOptions& options, WorkerFactory factory) {
  if (!::isatty(STDIN_FILENO)) {
    std::cerr << "The debug console needs a terminal: standard input is not a TTY. Run the program from a "
                 "terminal (or tmux), or without /debug as a service.\n";
    return 2;
  }
  // Stop requests from outside end the console like q; every thread started from here inherits
  // the blocked mask, as in service mode.
  sigset_t quit_signals;
  sigemptyset(&quit_signals);
  sigaddset(&quit_signals, SIGTERM);
  sigaddset(&quit_signals, SIGINT);
  sigaddset(&quit_signals, SIGHUP);
  pthread_sigmask(SIG_BLOCK, &quit_signals, nullptr);

  RawTerminal terminal;
  DebugConsole console(identity, options, std::move(factory));
  std::uint64_t drawn_version = ~std::uint64_t(0);
  std::string drawn_state;
  bool quit = false;
  bool redraw = true;
  while (!quit) {
    pollfd in{STDIN_FILENO, POLLIN, 0};
    const int ready = ::poll(&in, 1, 100);
    if (ready > 0) {
      char keys[64];
      const ssize_t n = ::read(STDIN_FILENO, keys, sizeof keys);
      if (n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN)) quit = true;  // the terminal went away
      for (ssize_t i = 0; i < n && !quit; ++i) {
        switch (keys[i]) {
          case 's':
          case 'S':
            console.start();
            break;
          case 't':
          case 'T':
            // Stop waits for the workers (up to one cycle); say so before the screen freezes.
            draw(identity, console, "Stopping...");
            console.stop();
            break;
          case 'q':
          case 'Q':
          case 3:  // Ctrl-C
            quit = true;
            break;
          default:
            break;
        }
        redraw = true;
      }
    } else if (ready < 0 && errno != EINTR) {
      quit = true;
    }
    const timespec no_wait{0, 0};
    if (sigtimedwait(&quit_signals, nullptr, &no_wait) > 0) quit = true;
    console.poll();
    std::uint64_t version = 0;
    console.log().last(0, version);
    std::size_t rows = 0, columns = 0;
    RawTerminal::size(rows, columns);
    const std::string state = std::string(state_name(console.state())) + console.message() + "|" +
                              std::to_string(rows) + "x" + std::to_string(columns);
    if (redraw || version != drawn_version || state != drawn_state) {
      draw(identity, console, "");
      drawn_version = version;
      drawn_state = state;
      redraw = false;
    }
  }
  // q during a run ends it as Stop would, before the program ends.
  if (console.active()) {
    draw(identity, console, "Stopping...");
    console.stop();
  }
  return 0;
}

}  // namespace zun::service
