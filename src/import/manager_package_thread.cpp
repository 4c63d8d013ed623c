#include "import/manager_package_thread.hpp"

#include <algorithm>

#include "base/error.hpp"
#include "import/emitent_package_import.hpp"
#include "import/import_settings.hpp"
#include "import/package_files.hpp"

namespace zun::importing {

void EnsureConnected(db::TdmConnection& connection, std::stop_token stop, const Clock& clock,
                     std::chrono::milliseconds retry, const LogCallback& log) {
  while (!connection.connected()) {
    try {
      connection.Connect();
    } catch (const std::exception& e) {
      if (stop.stop_requested()) throw Error("Terminated");
      const auto& last = connection.LastError();
      report_error(log, last ? last->message : std::string("Connection error: ") + e.what());
      if (!clock.wait_for(stop, retry)) throw Error("Terminated");
    }
  }
}

// ---- TSharingFolderThread ----

TSharingFolderThread::TSharingFolderThread(const settings::TParamsStorage& params, LogCallback log,
                                           std::shared_ptr<service::TDBLogger> db_logger, const Clock& clock,
                                           ImportThreadOptions options)
    : m_checker(sharing_folder_settings(params), log, clock),
      m_log(std::move(log)),
      m_db_logger(std::move(db_logger)),
      m_clock(clock),
      m_options(options) {
  m_connection.settings = params.connect_settings();
}

TSharingFolderThread::~TSharingFolderThread() {
  request_stop();
  join();
}

void TSharingFolderThread::start() {
  m_thread = std::jthread([this](std::stop_token stop) { run(stop); });
}

void TSharingFolderThread::join() {
  if (m_thread.joinable()) m_thread.join();
}

void TSharingFolderThread::run(std::stop_token stop) {
  try {
    // Once mode: a file counts as complete only when a second look, the settle time later,
    // finds it unchanged; with nothing waiting after the first look there is no second.
    int passes = m_options.once ? 2 : -1;
    while (!stop.stop_requested() && passes != 0) {
      std::size_t left = 0;
      try {
        left = m_checker.pass();
      } catch (const std::exception& e) {
        left = 1;  // the second pass tries again
        EnsureConnected(m_connection, stop, m_clock, m_options.connect_retry, m_log);
        if (m_db_logger) m_db_logger->LogToDB("WARNING", e.what());
        report_error(m_log, e.what());
      }
      if (passes > 0 && (--passes == 0 || left == 0)) break;
      m_clock.wait_for(stop, m_options.once ? std::max(m_options.cycle, m_checker.settle()) : m_options.cycle);
    }
  } catch (const std::exception& e) {
    report_error(m_log, e.what());
    if (m_db_logger) m_db_logger->LogToDB("ERROR", e.what());
  }
  m_finished.store(true);
}

// ---- TManagerPackageThread ----

TManagerPackageThread::TManagerPackageThread(const settings::TParamsStorage& params, LogCallback log,
                                             std::shared_ptr<service::TDBLogger> db_logger, const Clock& clock,
                                             ImportThreadOptions options)
    : m_params(params),
      m_log(std::move(log)),
      m_db_logger(std::move(db_logger)),
      m_clock(clock),
      m_options(options),
      m_metrics(params.MetricsDir, "zun_importsvc") {
  m_connection.settings = params.connect_settings();
}

TManagerPackageThread::~TManagerPackageThread() {
  request_stop();
  join();
}

void TManagerPackageThread::start() {
  m_thread = std::jthread([this](std::stop_token stop) { run(stop); });
}

void TManagerPackageThread::join() {
  if (m_thread.joinable()) m_thread.join();
}

void TManagerPackageThread::set_up(std::stop_token stop) {
  EnsureConnected(m_connection, stop, m_clock, m_options.connect_retry, m_log);
  report(m_log, "Connection: ok");
  db::Session& session = m_connection.session();
  int emitent = 0;
  int filial = 0;
  {
    db::RowSet rows = session.query("select * from v_zun_emitent_params t");
    if (rows.next()) {
      emitent = static_cast<int>(rows.as_integer("id_emitent"));
      filial = static_cast<int>(rows.as_integer("id_filial"));
    }
    rows.close();
  }
  session.rollback();  // the read is over; no transaction stays open between cycles
  report(m_log, "Emitent = " + std::to_string(emitent) + " Filial = " + std::to_string(filial));
  records::inbound::RequestOptions options;
  options.export_ppr = m_params.ExportPPR;
  m_manager = std::make_unique<TPackageManager>(package_manager_settings(m_params, emitent, filial),
                                                make_package_importer(session, m_log, options, &m_counters), m_log);
  m_manager->CleanTempFolders();
  if (m_params.Pop3EnableOCIn) {
    m_gateway = std::make_unique<TPop3Gateway>(m_params.CFolderOCImport);
    m_gateway->Host = m_params.POP3Server;
    m_gateway->Port = m_params.POP3Port;
    m_gateway->UserName = m_params.POP3Login;
    m_gateway->Password = m_params.POP3Pass;
    m_gateway->UseSsl = m_params.POP3Ssl;
    m_gateway->CAFile = m_params.MailCAFile;
    m_gateway->VerifyServer = m_params.MailVerifyServer;
    if (m_params.MailMaxLetterKB > 0) m_gateway->MaxLetterBytes = std::uint64_t(m_params.MailMaxLetterKB) * 1024;
    m_gateway->SubjectKey = m_params.secrets.subject_key;
    m_gateway->OnLog = m_log;
    if (!m_params.MailVerifyServer) {
      report(m_log, "Warning: the mail server's certificate is not verified (VerifyServer=0 in [MAIL])");
    }
  }
  m_first_mail = true;
  m_last_mail = m_clock.now();
  write_metrics();  // zero counters: monitoring sees the service up before its first cycle
}

// The mailbox is checked no more often than the mail interval, measured from the end of the
// last completed check; a failed check is tried again on the next cycle.
void TManagerPackageThread::check_mail() {
  if (!m_gateway) return;
  try {
    const std::int64_t elapsed = m_clock.now().ms() - m_last_mail.ms();
    if (!m_first_mail && elapsed <= m_params.CIntervalOCInSrvc) return;
    report(m_log, "Start checking mail");
    m_gateway->ReceiveMail("WebExport");
    report(m_log, "Mail completed");
    m_last_mail = m_clock.now();
    m_first_mail = false;
  } catch (const std::exception& e) {
    report_error(m_log, e.what());
    if (m_db_logger) m_db_logger->LogToDB("WARNING", e.what());
  }
}

void TManagerPackageThread::cycle(std::stop_token stop) {
  EnsureConnected(m_connection, stop, m_clock, m_options.connect_retry, m_log);
  if (m_db_logger) m_db_logger->LogToDBThrottled("SUCCESS", "WORKING");
  const auto began = std::chrono::steady_clock::now();
  const std::uint64_t done_before = m_counters.packages_done();
  check_mail();
  try {
    m_manager->RunCycle();
  } catch (const std::exception& e) {
    report_error(m_log, e.what());
    if (m_db_logger) m_db_logger->LogToDB("WARNING", e.what());
    finish_cycle(began, done_before, false);
    throw;
  }
  finish_cycle(began, done_before, true);
}

void TManagerPackageThread::finish_cycle(std::chrono::steady_clock::time_point began, std::uint64_t done_before,
                                         bool succeeded) {
  const auto now = std::chrono::steady_clock::now();
  m_counters.last_cycle_seconds = std::chrono::duration<double>(now - began).count();
  if (succeeded) m_counters.last_success = m_clock.now();
  // A cycle runs every second: an idle one rewrites the file only once a minute, which keeps
  // the last-success time fresh enough for an alert without a disk flush every second.
  const bool changed = m_counters.packages_done() != done_before;
  if (changed || m_options.once || !m_metrics_written || now - *m_metrics_written >= std::chrono::minutes(1))
    write_metrics();
}

void TManagerPackageThread::write_metrics() noexcept {
  if (!m_metrics.enabled()) return;
  m_metrics_written = std::chrono::steady_clock::now();
  m_metrics.publish(import_metric_families(m_counters), m_log);
}

bool TManagerPackageThread::packages_left() const {
  const PackageManagerSettings s = package_manager_settings(m_params, 0, 0);
  return !list_package_files(s.folder, s.prefix, {s.encrypted ? ".dat" : ".zip"}).empty();
}

void TManagerPackageThread::run(std::stop_token stop) {
  try {
    set_up(stop);
    if (m_options.once) {
      // The first scan sees the files, the second (a moment later) takes those unchanged.
      bool ok = true;
      for (int pass = 0; pass < 2 && !stop.stop_requested(); ++pass) {
        if (pass > 0) m_clock.wait_for(stop, m_options.cycle);
        try {
          cycle(stop);
        } catch (const std::exception&) {
          ok = false;
        }
      }
      m_cycle_succeeded.store(ok && !stop.stop_requested() && !packages_left());
    } else {
      while (!stop.stop_requested()) {
        try {
          cycle(stop);
        } catch (const std::exception&) {
          // Logged by the cycle; the packages still listed wait for the next one.
        }
        m_clock.wait_for(stop, m_options.cycle);
      }
    }
  } catch (const std::exception& e) {
    report_error(m_log, e.what());
    if (m_db_logger) m_db_logger->LogToDB("ERROR", e.what());
  }
  m_finished.store(true);
}

}  // namespace zun::importing
