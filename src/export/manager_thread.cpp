#include "export/manager_thread.hpp"

#include "export/emitent_package_export.hpp"
#include "base/files.hpp"

#include <set>

namespace zun::exporting {

TManagerThread::TManagerThread(settings::TParamsStorage& params, LogCallback on_log,
                               std::shared_ptr<service::TDBLogger> db_logger,
                               std::unique_ptr<PackageExporterFactory> exporters, const Clock& clock,
                               ManagerOptions options)
    : m_params(params),
      m_on_log(std::move(on_log)),
      m_db_logger(std::move(db_logger)),
      m_exporters(exporters ? std::move(exporters) : std::make_unique<PackageExporterFactory>()),
      m_clock(clock),
      m_options(std::move(options)) {}

TManagerThread::~TManagerThread() {
  request_stop();
  join();
}

void TManagerThread::start() {
  m_thread = std::jthread([this](std::stop_token stop) { run(stop); });
}

void TManagerThread::request_stop() { m_thread.request_stop(); }

void TManagerThread::join() {
  if (m_thread.joinable()) m_thread.join();
}


void TManagerThread::set_up() {
  m_export_folder = m_params.FolderExport;
  m_sharing_folder = m_params.FolderSharing == "Sharing" ? m_options.program_folder + "Sharing"
                                                         : m_params.FolderSharing;
  zun::create_folder_if_missing(m_sharing_folder);
  m_work_folder.emplace(m_export_folder, std::vector<std::string>{"Outbox"}, "exporter", m_on_log);
  SmtpSettings smtp;
  smtp.login = m_params.SMTPLogin;
  smtp.password = m_params.SMTPPass;
  smtp.port = m_params.SMTPPort;
  smtp.sender_address = m_params.SMTPSender;
  smtp.server = m_params.SMTPServer;
  smtp.use_authentication = m_params.SMTPUseAuthentication;
  smtp.ssl = m_params.SMTPSsl;
  smtp.export_folder = m_export_folder;
  smtp.ca_file = m_params.MailCAFile;
  smtp.verify_server = m_params.MailVerifyServer;
  smtp.require_tls = m_params.MailRequireTls;
  smtp.subject_key = m_params.secrets.subject_key;
  // The sending threads record send dates through sessions of their own.
  m_sender = make_mail_sender(smtp, m_on_log,
                              [settings = m_params.connect_settings(), log = m_on_log](const std::string& id) {
                                try {
                                  db::TdmConnection connection;
                                  connection.settings = settings;
                                  connection.Connect();
                                  record_send_date(connection.session(), id);
                                } catch (const std::exception& e) {
                                  // The package stays on the repeat list and is mailed again.
                                  report_error(log, "Packageid = " + id);
                                  report_error(log, e.what());
                                }
                              });
  m_connection = std::make_unique<db::TdmConnection>();
  m_connection->settings = m_params.connect_settings();
  if (m_params.ScheduleType != 0)
    m_schedule.emplace(m_params.TimeList, m_clock.now());
  else
    m_interval_seconds = interval_seconds(m_params.Interval, m_params.RepeatEveryTimeHMS);
  m_run_now = m_params.IsAutoStart == 1 || m_options.once;
  m_metrics = service::MetricsFile(m_params.MetricsDir, "zun_exportsvc");
}

void TManagerThread::connect(std::stop_token stop) {
  while (!m_connection->connected()) {
    try {
      m_connection->Connect();
    } catch (const std::exception& e) {
      if (stop.stop_requested()) throw EStopService();
      const auto& last = m_connection->LastError();
      report_error(m_on_log, last ? last->message : std::string("Connection error: ") + e.what());
      if (!m_clock.wait_for(stop, m_options.connect_retry)) throw EStopService();
    }
  }
}

void TManagerThread::wait_for_due_time(std::stop_token stop) {
  if (m_schedule) {
    // The next check is a time on the clock: a wall time put forward is noticed within a
    // second; one set back is waited out, and the schedule fires nothing before the time has
    // passed its last check anyway.
    while (!stop.stop_requested()) {
      const DateTime now = m_clock.now();
      if (m_schedule->IsTime(now)) return;
      m_clock.wait_until(stop, now.plus_ms(m_options.schedule_step.count()));
    }
    return;
  }
  // A pause from the end of one cycle to the start of the next, elapsed time: a change of
  // the wall time (DST) neither stretches nor shortens it.
  m_clock.wait_for(stop, std::chrono::seconds(m_interval_seconds));
}

void TManagerThread::read_own_installation() {
  db::RowSet rows = m_connection->session().query("select * from v_zun_emitent_params t");
  if (!rows.next()) throw Error("The view v_zun_emitent_params has no row: this installation's emitent is unknown");
  m_emitent_id = static_cast<int>(rows.as_integer("id_emitent"));
  m_filial_id = static_cast<int>(rows.as_integer("id_filial"));
  while (rows.next()) {
  }
}

ExportJob TManagerThread::make_job() {
  ExportJob job;
  job.session = &m_connection->session();
  job.sender = m_sender.get();
  job.settings = ExportSettings::from(m_params);
  job.emitent_id = m_emitent_id;
  job.filial_id = m_filial_id;
  job.export_folder = m_export_folder;
  job.sharing_folder = m_sharing_folder;
  job.mail_mode = m_params.TypeChange == 1;
  job.clock = &m_clock;
  job.log = m_on_log;
  return job;
}

bool TManagerThread::run_cycle(std::stop_token stop) {
  db::Session& session = m_connection->session();
  if (m_db_logger) m_db_logger->LogToDBThrottled("SUCCESS", "WORKING");
  connect(stop);
  if (!m_run_now) wait_for_due_time(stop);
  if (stop.stop_requested()) {
    if (m_db_logger) m_db_logger->LogToDB("ERROR", "Service is terminated");
    throw EStopService();
  }
  m_run_now = false;
  m_cycle_began = std::chrono::steady_clock::now();

  const ExportJob job = make_job();
  records::TdmOCOutDataModule cycle_data_module;
  bool all_delivered = true;
  {
    auto exporter = m_exporters->new_package(job, *m_data_module);
    run_export(*exporter);
    all_delivered = exporter->Delivered();
  }  // freeing the exporter deletes its data file

  // The repeat list is built whole before any repeated export runs; a failure to create one
  // of its exporters skips the repetition of this cycle.
  std::vector<std::unique_ptr<TEmitentPackageExport>> repeated;
  {
    // Taken before the query: a letter accepted after this has its send date by the time the
    // view is read, and one still on its way is not rebuilt and sent a second time.
    const std::set<std::string> in_flight = m_sender ? m_sender->PackagesInFlight() : std::set<std::string>();
    std::vector<std::string> ids;
    {
      db::RowSet rows = session.query("select * from V_ZUN_PACKAGE_LIST_REPEATED t");
      while (rows.next()) {
        std::string id = rows.as_string("package_id");
        if (in_flight.count(id) != 0) {
          report(m_on_log, "Package " + id + " is still being mailed; it is not repeated in this cycle", false);
          continue;
        }
        ids.push_back(std::move(id));
      }
    }
    session.rollback();  // the query's read transaction is over
    try {
      for (const auto& id : ids) repeated.push_back(m_exporters->repeated_package(job, cycle_data_module, id));
    } catch (...) {
      repeated.clear();
    }
  }
  for (auto& exporter : repeated) {
    run_export(*exporter);
    all_delivered = all_delivered && exporter->Delivered();
  }
  // One cycle alone (--once) ends the process: its letters must be out before it may end, and
  // a letter the server refused is a package not delivered.
  if (m_options.once && job.mail_mode && m_sender && m_sender->WaitIdle() != 0) all_delivered = false;
  return all_delivered;
}

void TManagerThread::run_export(TEmitentPackageExport& exporter) {
  try {
    exporter.Export();
  } catch (...) {
    m_counters.count(exporter);
    throw;
  }
  m_counters.count(exporter);
}

void TManagerThread::finish_cycle(bool succeeded) {
  if (!m_cycle_began) return;  // stopped while waiting: no cycle ran
  m_counters.last_cycle_seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - *m_cycle_began).count();
  m_cycle_began.reset();
  if (succeeded) m_counters.last_success = m_clock.now();
  write_metrics();
}

void TManagerThread::write_metrics() noexcept {
  if (m_metrics.enabled()) m_metrics.publish(export_metric_families(m_counters), m_on_log);
}

void TManagerThread::try_reconnect() noexcept {
  try {
    if (!m_connection->connected()) m_connection->Connect();
  } catch (...) {
  }
}

void TManagerThread::run(std::stop_token stop) {
  try {
    set_up();
    connect(stop);
  } catch (...) {
    m_finished.store(true);  // set-up errors and a stop during the first connection end quietly
    return;
  }
  report(m_on_log, "Connection: ok");
  db::Session& session = m_connection->session();
  m_data_module = std::make_unique<records::TdmOCOutDataModule>();
  try {
    read_own_installation();
    session.rollback();
    report(m_on_log, "Emitent = " + std::to_string(m_emitent_id) + " Filial = " + std::to_string(m_filial_id));
    report(m_on_log, "Schedule type = " + std::to_string(m_params.ScheduleType));
    if (m_schedule)
      report(m_on_log, "Schedule time list = " + m_params.TimeList);
    else
      report(m_on_log, "Export interval = " + std::to_string(m_interval_seconds) + " sec");
    report(m_on_log, "Run after start = " + std::to_string(m_params.IsAutoStart));
    m_params.ReadExchangeParams(session);
    session.rollback();
    switch (m_params.SOURCE_DATA) {
      case 0: report(m_on_log, "Source data = All"); break;
      case 1: report(m_on_log, "Source data = OC"); break;
      case 2: report(m_on_log, "Source data = Lnr"); break;
      default: throw Error("Not the right source type");
    }
    switch (m_params.CLIENT_TYPE_EXPORT) {
      case 0: report(m_on_log, "Client type exchange = All"); break;
      case 1: report(m_on_log, "Client type exchange = Firm"); break;
      case 2: report(m_on_log, "Client type exchange = Private person"); break;
      default: throw Error("Not the right type of client");
    }
    report(m_on_log, std::string(23, '-'));
    write_metrics();  // zero counters: monitoring sees the service up before its first cycle
  } catch (const std::exception& e) {
    try {
      if (session.connected()) session.rollback();
    } catch (...) {
    }
    if (m_db_logger) m_db_logger->LogToDB("ERROR", e.what());
    report_error(m_on_log, e.what());
    m_finished.store(true);
    return;
  }

  while (!stop.stop_requested()) {
    bool cycle_ok = false;
    try {
      const bool delivered = run_cycle(stop);
      cycle_ok = delivered;
      if (m_options.once) m_cycle_succeeded.store(delivered);
    } catch (const EStopService& e) {
      if (m_db_logger) m_db_logger->LogToDB("WARNING", e.what());
      report(m_on_log, e.what());
    } catch (const std::exception& e) {
      try {
        if (session.connected()) session.rollback();
      } catch (...) {
      }
      // A cycle that failed because the session was lost could not report it otherwise.
      try_reconnect();
      if (m_db_logger) m_db_logger->LogToDB("WARNING", e.what());
      report_error(m_on_log, e.what());
    }
    finish_cycle(cycle_ok);
    if (m_options.once) break;
  }
  m_finished.store(true);
}

}  // namespace zun::exporting
