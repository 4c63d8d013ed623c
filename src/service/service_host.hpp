// The service host shared by both programs: process events, the start handler (settings file,
// journal, start lines, start-up thread), the worker starter that runs on the main thread once
// the start-up thread has ended, and the stop handler. The program's main hands it a factory
// for its workers, so the host knows neither service library.
// All members are called from the main thread.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "base/date_time.hpp"
#include "settings/params_storage.hpp"
#include "service/event_log.hpp"
#include "service/journal.hpp"
#include "service/service_identity.hpp"
#include "service/starter_thread.hpp"

namespace zun::service {

// The running workers of a program, as one unit the host can stop.
class WorkerSet {
 public:
  virtual ~WorkerSet() = default;
  virtual void request_stop() = 0;  // ask every worker to end at its next check point
  virtual void join() = 0;          // wait until every worker has ended (in the program's order)
  virtual bool finished() const = 0;  // every worker has ended on its own
  // Once mode, after finished(): the workers' one run did its job.
  virtual bool succeeded() const { return true; }
  // A worker ended without a stop request: the program must end (non-zero) so that its
  // service manager starts it again. failure() says why, when known.
  virtual bool failed() const { return false; }
  virtual std::string failure() const { return {}; }
};

struct WorkerContext {
  const ServiceIdentity& identity;
  settings::TParamsStorage& params;
  LogCallback log;
  const Clock& clock;
  bool once = false;  // run one round of work without waiting, then end (--once)
  std::chrono::seconds connect_timeout{0};  // once mode: give up connecting after this (0: never)
};

// Creates and starts the workers; may return null when there is nothing to run.
using WorkerFactory = std::function<std::unique_ptr<WorkerSet>(WorkerContext&)>;

struct HostOptions {
  std::string config_path;                    // Connection.ini
  std::string program_folder;                 // default journal folder (with trailing '/')
  const Clock* clock = &SystemClock::instance();
  std::chrono::milliseconds retry_delay{2000};
  bool once = false;  // passed on to the workers (WorkerContext::once)
  std::chrono::seconds connect_timeout{60};  // once mode only: --connect-timeout
};

class ServiceHost {
 public:
  ServiceHost(ServiceIdentity identity, HostOptions options, EventSink& events, WorkerFactory factory);
  ~ServiceHost();
  ServiceHost(const ServiceHost&) = delete;
  ServiceHost& operator=(const ServiceHost&) = delete;

  void process_init();
  void process_end();
  // The start handler: false when the start failed (the reason is in the event log).
  bool start();
  // Main-thread step: once the start-up thread has ended, runs the worker starter (once).
  void poll();
  // The stop handler; safe to call more than once.
  void stop();

  bool starter_finished() const;
  bool workers_started() const { return m_workers != nullptr; }
  bool workers_finished() const { return m_workers && m_workers->finished(); }
  bool workers_failed() const { return m_workers && m_workers->failed(); }
  // Why the run could not do its work (the start-up thread gave up, a worker failed); empty
  // when nothing is known.
  std::string failure() const;
  // After stop(): the workers had ended and reported success (once mode).
  bool workers_succeeded() const { return m_workers_succeeded; }
  // The worker starter has run and started nothing (start refused, or nothing to run).
  bool no_workers_started() const { return m_workers_handled && !m_workers; }
  settings::TParamsStorage& params() { return m_params; }
  Journal* journal() { return m_journal.get(); }
  LogCallback log();

 private:
  void start_workers();

  ServiceIdentity m_identity;
  HostOptions m_options;
  EventSink& m_events;
  WorkerFactory m_factory;
  settings::TParamsStorage m_params;
  std::unique_ptr<Journal> m_journal;
  std::unique_ptr<TStarterThread> m_starter;
  bool m_worker_start_cancelled = false;
  bool m_workers_handled = false;
  std::unique_ptr<WorkerSet> m_workers;
  bool m_workers_succeeded = false;
  std::string m_failure;
  bool m_stopped = false;
};

// The refusal of the worker starter when the start-up thread did not grant the start, or the
// parameters of ImportSvc could not be read; empty when the workers may start.
std::string refusal_text(const ServiceIdentity& identity, const TStarterThread& starter,
                         const settings::TParamsStorage& params);

// Program entry of a service: parses the command line (--help, --config FILE, INSTALL,
// UNINSTALL, SILENT, --once, /debug or --debug for the console), runs the service in the foreground until
// SIGTERM or SIGINT and returns the exit code. With --once the service runs its start-up
// checks and one round of work, then stops: exit code 0 when that round did its job.
int run_service(const ServiceIdentity& identity, int argc, char** argv, WorkerFactory factory);

}  // namespace zun::service
