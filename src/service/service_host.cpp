/*
 * Runs a service program. run_service parses the command line and then either prints help, hands
 * over to the debug console, installs or removes the systemd unit, or runs a ServiceHost in the
 * foreground. ServiceHost reads the connection settings, opens the journal, writes the start
 * banner and launches TStarterThread. The main loop calls poll(); once the starter has finished,
 * poll() joins it and asks the factory for workers, unless refusal_text gives a reason to refuse.
 * stop() ends the starter first and then the workers, and records their outcome and failure text,
 * which run_service reads after the loop.
 */
#include "service/service_host.hpp"

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <systemd/sd-daemon.h>

#include "service/debug_console.hpp"
#include "service/systemd_unit.hpp"
#include "base/files.hpp"
#include "base/text.hpp"
#include "db/session.hpp"

namespace zun::service {

ServiceHost::ServiceHost(ServiceIdentity identity, HostOptions options, EventSink& events,
                         WorkerFactory factory)
    : m_identity(std::move(identity)),
      m_options(std::move(options)),
      m_events(events),
      m_factory(std::move(factory)),
      m_params(m_identity.program) {}

// Destroying the host also stops the threads; stop() does nothing on any call after the first.
ServiceHost::~ServiceHost() { stop(); }

LogCallback ServiceHost::log() {
  // Until start() has created the journal, the callback returned is empty.
  if (!m_journal) return {};
  return m_journal->callback();
}

void ServiceHost::process_init() {
  m_events.info("Utility \"" + m_identity.utility_name + "\" Init...");
}

void ServiceHost::process_end() {
  m_events.info("Utility \"" + m_identity.utility_name + "\" UnInit...");
}

bool ServiceHost::start() {
  try {
    bool read = false;
    // The event names the file and the key, so the operator knows which line to fix.
    const auto where = [this] {
      // When read_problem is empty, only the path of the settings file is named.
      const std::string& problem = m_params.read_problem();
      return " (settings file " + m_options.config_path + (problem.empty() ? "" : ": " + problem) + ")";
    };
    try {
      read = m_params.ReadConnectionSettings(m_options.config_path);
    } catch (const std::exception& e) {
      // An undecryptable credential ends the start like a missing file, with its own reason.
      m_events.error(e.what() + where());
      // Rethrown so that the outer handler returns false. The journal does not exist yet, so log()
      // gives an empty callback there.
      throw;
    }
    if (!read) {
      const std::string msg =
          "Failed reading connection DB params from common config file. Generate new "
          "configuration file in Web Admin application in Exchange settings menu.";
      m_events.error(msg + where());
      throw Error(msg);
    }
    JournalOptions jo;
    jo.prefix = m_identity.display_name;
    jo.log_path = m_params.LogPath;
    jo.default_folder = m_options.program_folder;
    jo.extended = m_params.ExtendedLog;
    jo.flush_each_line = true;
    // The journal reports its own write failures to m_events, the same sink that receives the
    // errors above.
    m_journal = std::make_unique<Journal>(jo, *m_options.clock, &m_events);
    try {
      m_journal->open();
    } catch (const std::exception& e) {
      m_events.error("Error. Init on \"" + m_identity.utility_name + "\": " + e.what());
      throw;
    }
    const LogCallback out = log();
    report(out, "");
    // The banner starts with an empty line and then a row of dashes; for example, a dash_count of
    // 40 gives 40 dashes.
    report(out, std::string(static_cast<std::size_t>(m_identity.dash_count), '-'));
    report(out, "Utility \"" + m_identity.utility_name + "\" started...");
    report(out, "Server = " + db::shown_server(m_params.Server));
    report(out, "OraHome = " + std::to_string(m_params.OraHome));
    report(out, "Scheme = " + m_params.Scheme);
    report(out, "UserName = " + m_params.UserName);
    report(out, "Log path = " + m_params.LogPath);
    m_starter = std::make_unique<TStarterThread>(m_params, out, m_options.retry_delay, *m_options.clock);
    // Only in --once mode does the starter get a limit for reaching the database; without --once,
    // no limit is set here.
    if (m_options.once) m_starter->give_up_after(m_options.connect_timeout);
    m_starter->start();
    return true;
  } catch (const std::exception& e) {
    // Every failure ends in false. The error was already sent to the event log at the place where
    // it was caught inside.
    report_error(log(), e.what());
    return false;
  }
}

// This is false until start() has created the starter.
bool ServiceHost::starter_finished() const { return m_starter && m_starter->finished(); }

void ServiceHost::poll() {
  // poll() acts at most once. After the workers are handled, or once stop() has cancelled their
  // start, every later poll returns at once.
  if (m_workers_handled || m_worker_start_cancelled || !starter_finished()) return;
  // The starter is joined before start_workers reads its permission and results.
  m_starter->join();
  m_workers_handled = true;
  start_workers();
}

std::string refusal_text(const ServiceIdentity& identity, const TStarterThread& starter,
                         const settings::TParamsStorage& params) {
  const StartPermission permission = starter.permission();
  if (!permission.granted) {
    // A reason of 1 names the computer the service is registered on. Any other refusal reason is
    // reported as a version mismatch.
    if (permission.reason == 1)
      return "Error! Cannot start service. Service registered on computer " + params.designated_computer();
    return std::string("Error! Cannot start service. Service version \"") + kServiceVersion + "\" and DB version \"" +
           params.DBVersion + "\" are different";
  }
  // Without its parameters ImportSvc would work in the current folder with empty settings;
  // ExportSvc's manager reads them again and stops itself.
  if (identity.program == settings::Program::Import && !starter.params_read())
    return "Error! Cannot start service. Exchange parameters could not be read from the database";
  // An empty text means the workers may start.
  return {};
}

void ServiceHost::start_workers() {
  const LogCallback out = log();
  if (const std::string refusal = refusal_text(m_identity, *m_starter, m_params); !refusal.empty()) {
    report(out, refusal);
    // After a refusal, m_workers stays null and only the refusal line reaches the journal.
    return;
  }
  WorkerContext ctx{m_identity, m_params, out, *m_options.clock, m_options.once,
                    m_options.once ? m_options.connect_timeout : std::chrono::seconds(0)};
  try {
    // Without a factory the host has no workers. A factory that throws is reported to the journal
    // and also leaves none.
    m_workers = m_factory ? m_factory(ctx) : nullptr;
  } catch (const std::exception& e) {
    report_error(out, e.what());
  }
}

std::string ServiceHost::failure() const {
  // A failure recorded by stop() comes before anything the live workers or the starter report.
  if (!m_failure.empty()) return m_failure;
  if (m_workers) return m_workers->failure();
  if (m_starter && m_starter->finished()) return m_starter->failure();
  return {};
}

void ServiceHost::stop() {
  if (m_stopped) return;
  m_stopped = true;
  const LogCallback out = log();
  try {
    if (m_starter && !m_starter->stop_requested()) {
      // If the workers were not handled yet, this flag keeps a later poll() from starting them
      // after the stop.
      m_worker_start_cancelled = !m_workers_handled;
      m_starter->request_stop();
      m_starter->join();
    }
    if (m_workers) {
      m_workers->request_stop();
      m_workers->join();
      // Success needs the workers to have finished, to report success and not to report failure;
      // workers stopped before finishing count as unsuccessful.
      m_workers_succeeded = m_workers->finished() && m_workers->succeeded() && !m_workers->failed();
      m_failure = m_workers->failure();
    }
    // The starter's failure is used only when the workers left no failure text, for example when
    // the start was refused.
    if (m_failure.empty() && m_starter && m_starter->finished()) m_failure = m_starter->failure();
    // The finished line is written only when start() got as far as creating the journal.
    if (m_journal) report(out, m_identity.finished_line);
  } catch (const std::exception& e) {
    report_error(out, e.what());
  }
  // The objects are reset outside the try, so they are released even when stopping threw.
  m_workers.reset();
  m_starter.reset();
}

namespace {

void print_help(const ServiceIdentity& id) {
  const bool exporter = id.program == settings::Program::Export;
  std::cout << id.title << "\n\n"
            << "Usage: " << (exporter ? "exportsvc" : "importsvc")
            << " [--config FILE] [--once [--connect-timeout SECONDS] | --debug] [INSTALL|UNINSTALL] [SILENT]\n\n"
            << "Without a command the service runs in the foreground until SIGTERM or SIGINT,\n"
            << "as systemd expects. Journal and status go to the journal folder of the settings.\n\n"
            << "  --config FILE  settings file (default: Connection.ini beside the program)\n";
  if (exporter) {
    std::cout << "  --once         run the start-up checks and one export cycle at once (no wait),\n"
              << "                 then stop: exit code 0 when every package of the cycle was\n"
              << "                 delivered, 1 when the start was refused or the cycle failed\n";
  } else {
    std::cout << "  --once         run the start-up checks, one pass over the sharing folder and one\n"
              << "                 import cycle (the mail check too, when enabled), then stop: exit\n"
              << "                 code 0 when every package found ended in \"Back\" or \"Error\",\n"
              << "                 1 when the start was refused, a cycle failed or packages are left\n";
  }
  std::cout << "  --connect-timeout SECONDS\n"
            << "                 with --once: give up when the database cannot be reached for this\n"
            << "                 long (default 60), with the reason on standard error and exit code 1\n"
            << "  INSTALL        write the systemd unit " << id.service_name << ".service and reload systemd;\n"
            << "                 where the package's unit is installed, write nothing and say how to enable it\n"
            << "  UNINSTALL      remove that unit and reload systemd\n"
            << "  SILENT         with INSTALL/UNINSTALL: print no confirmation\n"
            << "  --debug, /debug  the debug console in this terminal: s starts a run as the\n"
            << "                 service would, t stops it, q quits; the console journal is\n"
            << "                 " << console_journal_prefix(id) << "_dd.mm.yyyy.log in the journal folder\n"
            << "  --help         this text\n";
}

bool same_word(const std::string& arg, const char* word) {
  // Leading slashes and dashes are stripped before a case-insensitive compare, so "/install",
  // "--Install" and "INSTALL" all match.
  std::string a = arg;
  while (!a.empty() && (a.front() == '/' || a.front() == '-')) a.erase(0, 1);
  return iequals(a, word);
}

}  // namespace

int run_service(const ServiceIdentity& identity, int argc, char** argv, WorkerFactory factory) {
  HostOptions options;
  options.program_folder = zun::module_folder();
  options.config_path = settings::default_connection_ini_path();
  bool install = false, uninstall = false, silent = false, debug = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      print_help(identity);
      return 0;
    } else if (arg == "--config" && i + 1 < argc) {
      options.config_path = argv[++i];
    } else if (arg == "--once") {
      options.once = true;
    } else if (arg == "--connect-timeout") {
      char* end = nullptr;
      // A missing value makes seconds -1. The end pointer rejects empty or partly numeric text;
      // for example, "30s" leaves end on the 's'.
      const long seconds = i + 1 < argc ? std::strtol(argv[i + 1], &end, 10) : -1;
      if (i + 1 >= argc || end == argv[i + 1] || *end != '\0' || seconds < 1 || seconds > 86400) {
        std::cerr << "--connect-timeout needs a number of seconds from 1 to 86400 (see --help)\n";
        return 2;
      }
      options.connect_timeout = std::chrono::seconds(seconds);
      // Skips the value that was just consumed.
      ++i;
    } else if (arg == "/debug" || arg == "--debug") {
      debug = true;
    } else if (same_word(arg, "debug")) {
      // Only the exact switch selects the console; any other spelling runs the service.
    } else if (same_word(arg, "INSTALL")) {
      install = true;
    } else if (same_word(arg, "UNINSTALL")) {
      uninstall = true;
    } else if (same_word(arg, "SILENT")) {
      silent = true;
    } else {
      std::cerr << "Unknown argument: " << arg << " (see --help)\n";
      return 2;
    }
  }
  if (debug) {
    // --config may be combined with the console, but INSTALL, UNINSTALL and --once may not.
    if (install || uninstall || options.once) {
      std::cerr << "The debug console cannot be combined with INSTALL, UNINSTALL or --once (see --help)\n";
      return 2;
    }
    return run_debug_console(identity, options, std::move(factory));
  }
  if (install || uninstall) {
    try {
      // When both INSTALL and UNINSTALL are given, INSTALL is done.
      const std::string message = install ? install_unit(identity, options.config_path)
                                          : uninstall_unit(identity);
      if (!silent) std::cout << message << "\n";
      return 0;
    } catch (const std::exception& e) {
      std::cerr << e.what() << "\n";
      return 1;
    }
  }

  // Signals are taken synchronously on the main thread; every thread started from here on
  // inherits the blocked mask, so none of them is interrupted by a stop request.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGTERM);
  sigaddset(&stop_signals, SIGINT);
  // The previous mask is not kept; nothing below restores it.
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

  // Under systemd with stderr in the journal, syslog already puts each error there.
  SyslogEventLog events(identity.service_name, !stderr_is_journal());
  // events is declared before host, so it outlives the host and the journal that points to it.
  ServiceHost host(identity, options, events, std::move(factory));
  host.process_init();
  // A failed start is already in the event log. The process ends with 1 without ever telling
  // systemd it is ready.
  if (!host.start()) {
    host.process_end();
    return 1;
  }
  // READY=1 is sent once the starter thread is launched, not once the database is reached.
  sd_notify(0, "READY=1");
  const timespec step{0, 100'000'000};
  bool failed = false;
  for (;;) {
    // The wait lasts at most 100 ms and returns -1 on a timeout, so the loop polls about ten times
    // a second.
    const int sig = sigtimedwait(&stop_signals, nullptr, &step);
    if (sig == SIGTERM || sig == SIGINT) break;
    host.poll();
    // In --once mode the loop also ends once the host reports that no workers were started or that
    // the workers have finished.
    if (options.once && (host.no_workers_started() || host.workers_finished())) break;
    // A worker that ended on its own leaves a service that does nothing: end it, so that
    // systemd starts it again (Restart=on-failure).
    if (!options.once && host.workers_failed()) {
      failed = true;
      break;
    }
  }
  sd_notify(0, "STOPPING=1");
  // Joining the threads here is what makes workers_succeeded and failure safe to read next.
  host.stop();  // waits for work in progress, so the outcome below is final
  const bool succeeded = host.workers_succeeded();
  const std::string failure = host.failure();
  host.process_end();
  if (!options.once) {
    if (failed) std::cerr << identity.service_name << ": a worker ended: " << failure << "\n";
    // Without --once, the exit code is 1 only when a worker ended on its own; a stop signal gives
    // 0.
    return failed ? 1 : 0;
  }
  // The failure text is printed only for a run that did not succeed.
  if (!succeeded && !failure.empty()) std::cerr << failure << "\n";
  // The journal holds the details; the console of whoever ran the one cycle gets the outcome.
  const std::string journal = host.params().LogPath.empty() ? options.program_folder : host.params().LogPath;
  if (identity.program == settings::Program::Export) {
    std::cerr << (succeeded ? "exportsvc --once: every package of the cycle was delivered\n"
                            : "exportsvc --once: the cycle did not deliver its packages; see the journal in " +
                                  journal + "\n");
  } else {
    std::cerr << (succeeded ? "importsvc --once: every package found ended in \"Back\" or \"Error\"\n"
                            : "importsvc --once: packages are left in the import folder or the cycle failed; see "
                              "the journal in " + journal + "\n");
  }
  // Exit code 0 needs workers that finished successfully. A refused start or a failed cycle gives
  // 1.
  return succeeded ? 0 : 1;
}

}  // namespace zun::service
