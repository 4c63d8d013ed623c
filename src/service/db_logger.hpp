// TDBLogger: status rows in the OC database (add_log_msg_to_db) with a throttled heartbeat.
// One per worker set; ImportSvc's two workers share one, so calls are serialised inside. It
// writes through a database session of its own, opened on first use and again after a loss, so
// a row is committed alone: it never commits, rolls back or leaves open work of its callers.
#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "base/date_time.hpp"
#include "base/log_callback.hpp"
#include "db/dm_connection.hpp"

namespace zun::service {

class TDBLogger {
 public:
  // `service_name` is the P_SERVICE_NAME of the rows ("ZUNOCOut", "ZUNOCIn"); `settings` is the
  // login of the program's sessions; `clock` must outlive the logger.
  TDBLogger(int interval_minutes, std::string service_name, LogCallback on_log, db::ConnectSettings settings,
            const Clock& clock = SystemClock::instance());

  // The heartbeat: writes only when `interval` minutes have passed since the last one.
  void LogToDBThrottled(const std::string& status, const std::string& message);
  // Writes one row and commits it; a failure becomes one "Error: " journal line, never an
  // exception.
  void LogToDB(const std::string& status, const std::string& message);

 private:
  void write_row(const std::string& status, const std::string& message);

  int m_interval_minutes;
  std::string m_service_name;
  LogCallback m_on_log;
  const Clock& m_clock;
  std::mutex m_mutex;
  db::TdmConnection m_connection;
  DateTime m_last_write;  // the origin: the first heartbeat always goes through
};

}  // namespace zun::service
