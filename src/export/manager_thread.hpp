// TManagerThread: the one worker of ExportSvc. It sets itself up from the exchange parameters,
// opens its own database session, and then, cycle after cycle, waits for the schedule or the
// interval, exports a new package and rebuilds the packages the database lists for
// repetition. Created and stopped by the host's main thread; runs on its own std::jthread.
#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <stop_token>
#include <thread>

#include "db/dm_connection.hpp"
#include "base/error.hpp"
#include "export/export_metrics.hpp"
#include "export/package_export.hpp"
#include "export/package_sender.hpp"
#include "export/schedule.hpp"
#include "base/work_folder_claim.hpp"
#include "records/mapper.hpp"
#include "service/db_logger.hpp"

namespace zun::exporting {

struct ManagerOptions {
  bool once = false;  // run one cycle at once, without waiting, then end (exportsvc --once)
  std::chrono::milliseconds connect_retry{2000};
  std::chrono::milliseconds schedule_step{5000};  // between two checks of the schedule
  std::string program_folder;  // for FolderSharing "Sharing"
};

class TManagerThread {
 public:
  // `params` is the program-wide holder as the start-up thread read it; the manager reads the
  // exchange parameters into it once more at its start. `exporters` may be null (the real ones).
  TManagerThread(settings::TParamsStorage& params, LogCallback on_log, std::shared_ptr<service::TDBLogger> db_logger,
                 std::unique_ptr<PackageExporterFactory> exporters, const Clock& clock, ManagerOptions options = {});
  ~TManagerThread();  // requests a stop and waits
  TManagerThread(const TManagerThread&) = delete;
  TManagerThread& operator=(const TManagerThread&) = delete;

  void start();
  void request_stop();
  void join();
  bool finished() const { return m_finished.load(); }
  // In once mode, after finished(): the one cycle ran without an error and delivered every
  // package it built.
  bool cycle_succeeded() const { return m_cycle_succeeded.load(); }

 private:
  void run(std::stop_token stop);
  void set_up();
  void connect(std::stop_token stop);
  void wait_for_due_time(std::stop_token stop);
  void read_own_installation();
  bool run_cycle(std::stop_token stop);
  ExportJob make_job();
  // One attempt to get a lost session back, so that the cycle's status row can be written.
  void try_reconnect() noexcept;
  // Runs one exporter and counts what it did, also when it fails.
  void run_export(TEmitentPackageExport& exporter);
  // After a cycle that got past its wait: its duration, its success, and the metrics file.
  void finish_cycle(bool succeeded);
  void write_metrics() noexcept;

  settings::TParamsStorage& m_params;
  LogCallback m_on_log;
  std::shared_ptr<service::TDBLogger> m_db_logger;
  std::unique_ptr<PackageExporterFactory> m_exporters;
  const Clock& m_clock;
  ManagerOptions m_options;

  int m_emitent_id = 0;
  int m_filial_id = 0;
  std::string m_export_folder;
  std::optional<zun::WorkFolderClaim> m_work_folder;  // held while the manager runs
  std::string m_sharing_folder;
  std::int64_t m_interval_seconds = 0;
  bool m_run_now = false;
  bool m_mail_mode = false;
  std::optional<TSchedule> m_schedule;
  std::unique_ptr<db::TdmConnection> m_connection;
  std::unique_ptr<PackageSender> m_sender;
  std::unique_ptr<records::TdmOCOutDataModule> m_data_module;

  ExportCounters m_counters;
  service::MetricsFile m_metrics{"", ""};
  std::optional<std::chrono::steady_clock::time_point> m_cycle_began;

  std::atomic<bool> m_finished{false};
  std::atomic<bool> m_cycle_succeeded{false};
  std::jthread m_thread;
};

}  // namespace zun::exporting
