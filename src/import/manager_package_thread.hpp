// The two worker threads of ImportSvc. TManagerPackageThread connects, learns this OC's emitent
// and filial, and once a second lets the package manager take the packages of the import folder
// (checking the mailbox first when mail reception is on and its interval has passed).
// TSharingFolderThread runs the shared-folder
// watcher's pass once a second. Each owns its database session; both report to the one shared
// TDBLogger. Created, stopped and destroyed by the main thread.
#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <optional>
#include <stop_token>
#include <thread>

#include "db/dm_connection.hpp"
#include "import/import_metrics.hpp"
#include "import/package_manager.hpp"
#include "import/pop3_gateway.hpp"
#include "import/sharing_folder_checker.hpp"
#include "service/db_logger.hpp"
#include "settings/params_storage.hpp"

namespace zun::importing {

struct ImportThreadOptions {
  bool once = false;  // one round of work, then end (importsvc --once)
  std::chrono::milliseconds cycle{1000};
  std::chrono::milliseconds connect_retry{2000};
  // Once mode: how long the connection is tried before the run gives up (0: for ever).
  std::chrono::seconds connect_timeout{0};
};

// Waits until `connection` is connected: one "Error: " line per failed attempt, a retry after
// `retry`; throws zun::Error "Terminated" when a stop is requested meanwhile, and zun::Error
// naming the last failure once the clock has reached `give_up_at` (never when it is zero).
void EnsureConnected(db::TdmConnection& connection, std::stop_token stop, const Clock& clock,
                     std::chrono::milliseconds retry, const LogCallback& log, DateTime give_up_at = {});

// The file in the import folder where the running import manager publishes the packages that
// wait to be tried again (JSON: updated, pid, waiting[{file, attempts, last_try, next_try,
// last_error}]), for zunctl status; there is no file while nothing waits. Hidden, so that no
// package mask or folder count takes it.
constexpr const char* kWaitingStateFile = ".importsvc-waiting.json";

class TSharingFolderThread {
 public:
  TSharingFolderThread(const settings::TParamsStorage& params, LogCallback log,
                       std::shared_ptr<service::TDBLogger> db_logger, const Clock& clock, ImportThreadOptions options);
  ~TSharingFolderThread();  // requests a stop and waits
  void start();
  void request_stop() { m_thread.request_stop(); }
  void join();
  bool finished() const { return m_finished.load(); }
  bool failed() const { return m_failed.load(); }

 private:
  void run(std::stop_token stop);
  TCheckerSharingFolder m_checker;
  LogCallback m_log;
  std::shared_ptr<service::TDBLogger> m_db_logger;
  const Clock& m_clock;
  ImportThreadOptions m_options;
  db::TdmConnection m_connection;
  std::atomic<bool> m_finished{false};
  std::atomic<bool> m_failed{false};
  std::jthread m_thread;
};

class TManagerPackageThread {
 public:
  TManagerPackageThread(const settings::TParamsStorage& params, LogCallback log,
                        std::shared_ptr<service::TDBLogger> db_logger, const Clock& clock, ImportThreadOptions options);
  ~TManagerPackageThread();  // requests a stop and waits
  void start();
  void request_stop() { m_thread.request_stop(); }
  void join();
  bool finished() const { return m_finished.load(); }
  // Once mode, after finished(): the cycle ran and left no package file in the import folder.
  bool cycle_succeeded() const { return m_cycle_succeeded.load(); }
  // The thread ended without being asked to (its start was refused, or an error escaped);
  // failure() then tells why.
  bool failed() const { return m_failed.load(); }
  std::string failure() const;

 private:
  void run(std::stop_token stop);
  void set_up(std::stop_token stop);
  // This OC's emitent and filial from the database; throws zun::Error when the view has no row.
  std::pair<int, int> read_self_emitent();
  void cycle(std::stop_token stop);
  // After a cycle: one status row for each package that began to stay, and the waiting list
  // published when it changed.
  void report_waiting();
  void publish_waiting() noexcept;
  void check_mail();
  bool packages_left() const;
  // After a cycle: its duration and success, and the metrics file when a package reached an
  // outcome or a minute has passed since the file was last written.
  void finish_cycle(std::chrono::steady_clock::time_point began, std::uint64_t done_before, bool succeeded);
  void write_metrics() noexcept;

  const settings::TParamsStorage& m_params;
  LogCallback m_log;
  std::shared_ptr<service::TDBLogger> m_db_logger;
  const Clock& m_clock;
  ImportThreadOptions m_options;
  db::TdmConnection m_connection;
  std::unique_ptr<TPackageManager> m_manager;
  std::unique_ptr<TPop3Gateway> m_gateway;  // only when mail reception is on
  bool m_first_mail = true;                 // every start checks the mailbox on its first cycle
  DateTime m_last_mail;                     // end of the last completed mail check
  ImportCounters m_counters;
  service::MetricsFile m_metrics;
  std::optional<std::chrono::steady_clock::time_point> m_metrics_written;
  DateTime m_give_up_at;                    // once mode: the end of the connection's tries
  std::string m_cycle_error;                // of the last cycle that failed: one status row per spell
  std::uint64_t m_waiting_published = ~std::uint64_t(0);
  std::atomic<bool> m_finished{false};
  std::atomic<bool> m_cycle_succeeded{false};
  std::atomic<bool> m_failed{false};
  mutable std::mutex m_failure_mutex;
  std::string m_failure;
  std::jthread m_thread;
};

}  // namespace zun::importing
