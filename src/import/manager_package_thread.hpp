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
};

// Waits until `connection` is connected: one "Error: " line per failed attempt, a retry after
// `retry`; throws zun::Error "Terminated" when a stop is requested meanwhile.
void EnsureConnected(db::TdmConnection& connection, std::stop_token stop, const Clock& clock,
                     std::chrono::milliseconds retry, const LogCallback& log);

class TSharingFolderThread {
 public:
  TSharingFolderThread(const settings::TParamsStorage& params, LogCallback log,
                       std::shared_ptr<service::TDBLogger> db_logger, const Clock& clock, ImportThreadOptions options);
  ~TSharingFolderThread();  // requests a stop and waits
  void start();
  void request_stop() { m_thread.request_stop(); }
  void join();
  bool finished() const { return m_finished.load(); }

 private:
  void run(std::stop_token stop);
  TCheckerSharingFolder m_checker;
  LogCallback m_log;
  std::shared_ptr<service::TDBLogger> m_db_logger;
  const Clock& m_clock;
  ImportThreadOptions m_options;
  db::TdmConnection m_connection;
  std::atomic<bool> m_finished{false};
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

 private:
  void run(std::stop_token stop);
  void set_up(std::stop_token stop);
  void cycle(std::stop_token stop);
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
  std::atomic<bool> m_finished{false};
  std::atomic<bool> m_cycle_succeeded{false};
  std::jthread m_thread;
};

}  // namespace zun::importing
