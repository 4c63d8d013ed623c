/*
 * Writes status rows through the add_log_msg_to_db stored procedure. LogToDB writes on every call,
 * and LogToDBThrottled only once the set interval has passed since its last write. Both take the
 * mutex, so rows from several threads go one at a time through the one connection.
 */
#include "service/db_logger.hpp"

namespace zun::service {

TDBLogger::TDBLogger(int interval_minutes, std::string service_name, LogCallback on_log,
                     db::ConnectSettings settings, const Clock& clock)
    : m_interval_minutes(interval_minutes),
      m_service_name(std::move(service_name)),
      m_on_log(std::move(on_log)),
      m_clock(clock) {
  m_connection.settings = std::move(settings);
}

void TDBLogger::LogToDBThrottled(const std::string& status, const std::string& message) {
  std::lock_guard lock(m_mutex);
  const DateTime now = m_clock.now();
  const std::int64_t elapsed_ms = now.ms() - m_last_write.ms();
  // The interval is widened to 64 bits before multiplying; with 5 minutes, a call writes only once
  // 300000 ms have passed since the last throttled write.
  if (static_cast<std::int64_t>(m_interval_minutes) * 60'000 > elapsed_ms) return;
  // Only throttled writes move this mark, so LogToDB rows do not delay the heartbeat.
  m_last_write = now;
  write_row(status, message);
}

void TDBLogger::LogToDB(const std::string& status, const std::string& message) {
  std::lock_guard lock(m_mutex);
  write_row(status, message);
}

// Runs on each call under the caller's lock: connect, call the procedure in its own transaction,
// commit. Any exception is turned into a report through m_on_log.
void TDBLogger::write_row(const std::string& status, const std::string& message) {
  try {
    // One attempt per row: a database that is down costs one journal line, not a wait.
    m_connection.Connect();
    db::Session& session = m_connection.session();
    db::Transaction transaction(session);
    db::StoredProc proc("zun_export_out_pack.add_log_msg_to_db");
    proc.declare("P_SERVICE_NAME", db::DataType::Text)
        .declare("P_STATUS", db::DataType::Text)
        .declare("P_MESSAGE", db::DataType::Text);
    proc.set_session(session);
    proc.clear_values();
    proc.set("P_SERVICE_NAME", m_service_name);
    proc.set("P_STATUS", status);
    proc.set("P_MESSAGE", message);
    proc.execute();
    transaction.commit();
  } catch (const std::exception& e) {
    report_error(m_on_log, e.what());
  }
}

}  // namespace zun::service
