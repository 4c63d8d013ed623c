#include "service/db_logger.hpp"

namespace zun::service {

TDBLogger::TDBLogger(int interval_minutes, std::string service_name, LogCallback on_log,
                     const Clock& clock)
    : m_interval_minutes(interval_minutes),
      m_service_name(std::move(service_name)),
      m_on_log(std::move(on_log)),
      m_clock(clock) {}

void TDBLogger::LogToDBThrottled(db::Session& session, const std::string& status,
                                 const std::string& message) {
  std::lock_guard lock(m_mutex);
  const DateTime now = m_clock.now();
  const std::int64_t elapsed_ms = now.ms() - m_last_write.ms();
  if (static_cast<std::int64_t>(m_interval_minutes) * 60'000 > elapsed_ms) return;
  m_last_write = now;
  write_row(session, status, message);
}

void TDBLogger::LogToDB(db::Session& session, const std::string& status,
                        const std::string& message) {
  std::lock_guard lock(m_mutex);
  write_row(session, status, message);
}

void TDBLogger::write_row(db::Session& session, const std::string& status,
                          const std::string& message) {
  // The savepoint keeps a failed row from aborting whatever else is open on the session
  // (PostgreSQL refuses every later statement of an aborted transaction); work of the
  // caller is neither rolled back nor retried.
  static const char* kSavepoint = "zun_log_to_db";
  bool savepoint_set = false;
  try {
    db::StoredProc proc("zun_export_out_pack.add_log_msg_to_db");
    proc.declare("P_SERVICE_NAME", db::DataType::Text)
        .declare("P_STATUS", db::DataType::Text)
        .declare("P_MESSAGE", db::DataType::Text);
    proc.set_session(session);
    proc.clear_values();
    proc.set("P_SERVICE_NAME", m_service_name);
    proc.set("P_STATUS", status);
    proc.set("P_MESSAGE", message);
    session.savepoint(kSavepoint);
    savepoint_set = true;
    proc.execute();
    session.commit();
  } catch (const std::exception& e) {
    if (savepoint_set && session.connected()) {
      try {
        session.rollback_to_savepoint(kSavepoint);
      } catch (...) {
      }
    }
    report_error(m_on_log, e.what());
  }
}

}  // namespace zun::service
