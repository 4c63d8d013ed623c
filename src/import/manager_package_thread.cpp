#include "import/manager_package_thread.hpp"

#include <unistd.h>

#include <algorithm>

#include "base/atomic_file.hpp"
#include "base/files.hpp"
#include "base/error.hpp"
#include "base/printable.hpp"
#include "import/emitent_package_import.hpp"
#include "import/import_settings.hpp"
#include "import/package_files.hpp"

namespace zun::importing {

void EnsureConnected(db::TdmConnection& connection, std::stop_token stop, const Clock& clock,
                     std::chrono::milliseconds retry, const LogCallback& log, DateTime give_up_at) {
  while (!connection.connected()) {
    try {
      connection.Connect();
    } catch (const std::exception& e) {
      if (stop.stop_requested()) throw Error("Terminated");
      const auto& last = connection.LastError();
      const std::string reason = last ? last->message : std::string("Connection error: ") + e.what();
      report_error(log, reason);
      if (!give_up_at.is_zero() && clock.now() >= give_up_at) {
        throw Error("Gave up connecting to the database: " + printable(reason, 1000));
      }
      if (!clock.wait_for(stop, retry)) throw Error("Terminated");
    }
  }
}

namespace {

// JSON string text of `text`, which printable() has made free of control characters.
std::string json_string(const std::string& text) {
  std::string out = "\"";
  for (const char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

}  // namespace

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
    const DateTime give_up_at = m_options.once && m_options.connect_timeout.count() > 0
                                    ? m_clock.now().plus_ms(std::chrono::milliseconds(m_options.connect_timeout).count())
                                    : DateTime();
    while (!stop.stop_requested() && passes != 0) {
      std::size_t left = 0;
      try {
        left = m_checker.pass();
      } catch (const std::exception& e) {
        left = 1;  // the second pass tries again
        EnsureConnected(m_connection, stop, m_clock, m_options.connect_retry, m_log, give_up_at);
        if (m_db_logger) m_db_logger->LogToDB("WARNING", e.what());
        report_error(m_log, e.what());
      }
      if (passes > 0 && (--passes == 0 || left == 0)) break;
      m_clock.wait_for(stop, m_options.once ? std::max(m_options.cycle, m_checker.settle()) : m_options.cycle);
    }
  } catch (const std::exception& e) {
    report_error(m_log, e.what());
    if (m_db_logger) m_db_logger->LogToDB("ERROR", e.what());
    if (!stop.stop_requested()) {
      report(m_log, "The shared-folder watcher has ended: the service stops so that it can be started again");
      m_failed.store(true);
    }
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

std::pair<int, int> TManagerPackageThread::read_self_emitent() {
  db::Session& session = m_connection.session();
  std::optional<std::pair<int, int>> found;
  {
    db::RowSet rows = session.query("select * from v_zun_emitent_params t");
    if (rows.next()) {
      found.emplace(static_cast<int>(rows.as_integer("id_emitent")), static_cast<int>(rows.as_integer("id_filial")));
    }
    rows.close();
  }
  session.rollback();  // the read is over; no transaction stays open between cycles
  // Without them every package would be taken for another issuer's and filed away unread.
  if (!found) {
    throw Error("Error! Cannot start service. The view v_zun_emitent_params has no row: this OC's emitent and "
                "filial are unknown");
  }
  return *found;
}

void TManagerPackageThread::set_up(std::stop_token stop) {
  int emitent = 0;
  int filial = 0;
  // The work after the connection fails like the connection can (a connection dropped again,
  // a view or a right missing for a while): it is tried again the same way.
  for (;;) {
    EnsureConnected(m_connection, stop, m_clock, m_options.connect_retry, m_log, m_give_up_at);
    report(m_log, "Connection: ok");
    try {
      std::tie(emitent, filial) = read_self_emitent();
      break;
    } catch (const db::DatabaseError& e) {
      if (stop.stop_requested()) throw Error("Terminated");
      report_error(m_log, e.what());
      try {
        m_connection.session().rollback();
      } catch (const std::exception&) {
      }
      if (!m_give_up_at.is_zero() && m_clock.now() >= m_give_up_at) throw;
      if (!m_clock.wait_for(stop, m_options.connect_retry)) throw Error("Terminated");
    }
  }
  db::Session& session = m_connection.session();
  report(m_log, "Emitent = " + std::to_string(emitent) + " Filial = " + std::to_string(filial));
  records::inbound::RequestOptions options;
  options.export_ppr = m_params.ExportPPR;
  PackageManagerSettings settings = package_manager_settings(m_params, emitent, filial);
  settings.first_pause = m_options.cycle;
  settings.try_once = m_options.once;
  m_manager = std::make_unique<TPackageManager>(settings, make_package_importer(session, m_log, options, &m_counters),
                                                m_log, m_clock);
  m_manager->CleanTempFolders();
  if (m_params.Pop3EnableOCIn) {
    m_gateway = std::make_unique<TPop3Gateway>(m_params.CFolderOCImport, pop3_settings(m_params), m_log);
  }
  m_first_mail = true;
  m_last_mail = m_clock.now();
  write_metrics();  // zero counters: monitoring sees the service up before its first cycle
  publish_waiting();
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
  EnsureConnected(m_connection, stop, m_clock, m_options.connect_retry, m_log, m_give_up_at);
  if (m_db_logger) m_db_logger->LogToDBThrottled("SUCCESS", "WORKING");
  const auto began = std::chrono::steady_clock::now();
  const std::uint64_t done_before = m_counters.packages_done();
  check_mail();
  try {
    m_manager->RunCycle();
  } catch (const std::exception& e) {
    report_error(m_log, e.what());
    // The same failure every second is one spell: one status row for it.
    if (m_db_logger && m_cycle_error != e.what()) m_db_logger->LogToDB("WARNING", e.what());
    m_cycle_error = e.what();
    report_waiting();
    finish_cycle(began, done_before, false);
    throw;
  }
  m_cycle_error.clear();
  report_waiting();
  finish_cycle(began, done_before, true);
}

void TManagerPackageThread::report_waiting() {
  for (const std::string& spell : m_manager->take_new_spells()) {
    if (m_db_logger) m_db_logger->LogToDB("WARNING", spell);
  }
  if (m_manager->waiting_version() != m_waiting_published) publish_waiting();
}

void TManagerPackageThread::publish_waiting() noexcept {
  if (!m_manager) return;
  try {
    const std::string path = include_trailing_path_delimiter(m_params.CFolderOCImport) + kWaitingStateFile;
    // No file: nothing waits (a list left by a stopped run goes at the next start).
    if (m_manager->Waiting().empty()) {
      ::unlink(path.c_str());
      m_waiting_published = m_manager->waiting_version();
      return;
    }
    std::string text = "{\"updated\": " + json_string(m_clock.now().iso()) + ", \"pid\": " + std::to_string(::getpid()) +
                       ", \"waiting\": [";
    bool first = true;
    for (const auto& [stem, w] : m_manager->Waiting()) {
      text += first ? "\n  " : ",\n  ";
      first = false;
      text += "{\"file\": " + json_string(printable(w.file_name, 200)) + ", \"attempts\": " + std::to_string(w.attempts) +
              ", \"last_try\": " + json_string(w.last_try.iso()) + ", \"next_try\": " +
              (m_options.once ? std::string("null") : json_string(w.next_try.iso())) +
              ", \"last_error\": " + json_string(printable(w.last_error, 500)) + "}";
    }
    text += "]}\n";
    AtomicFile file(path, 0644);
    file.write(text);
    file.commit(Replace::Yes);
    m_waiting_published = m_manager->waiting_version();
  } catch (const std::exception& e) {
    // Shown by zunctl only: the import goes on without it, and says so once per change.
    if (m_waiting_published != m_manager->waiting_version()) report_error(m_log, e.what());
    m_waiting_published = m_manager->waiting_version();
  }
}

std::string TManagerPackageThread::failure() const {
  std::lock_guard lock(m_failure_mutex);
  return m_failure;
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
  if (m_options.once && m_options.connect_timeout.count() > 0) {
    m_give_up_at = m_clock.now().plus_ms(std::chrono::milliseconds(m_options.connect_timeout).count());
  }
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
      m_cycle_succeeded.store(ok && !stop.stop_requested() && m_manager->Waiting().empty() && !packages_left());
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
    if (!stop.stop_requested()) {
      {
        std::lock_guard lock(m_failure_mutex);
        m_failure = e.what();
      }
      // Nothing would be imported any more: the process ends, and its service manager starts
      // it again.
      report(m_log, "The import manager has ended: the service stops so that it can be started again");
      m_failed.store(true);
    }
  }
  m_finished.store(true);
}

}  // namespace zun::importing
