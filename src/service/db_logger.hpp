// TDBLogger: status rows in the OC database (add_log_msg_to_db) with a throttled heartbeat.
// One per worker set; ImportSvc's two workers share one, so calls are serialised inside.
#pragma once

#include <mutex>
#include <string>

#include "base/date_time.hpp"
#include "base/log_callback.hpp"
#include "db/session.hpp"

namespace zun::service {

class TDBLogger {
 public:
  // `service_name` is the P_SERVICE_NAME of the rows ("ZUNOCOut", "ZUNOCIn"); `clock` must
  // outlive the logger.
  TDBLogger(int interval_minutes, std::string service_name, LogCallback on_log,
            const Clock& clock = SystemClock::instance());

  // The heartbeat: writes only when `interval` minutes have passed since the last one.
  void LogToDBThrottled(db::Session& session, const std::string& status, const std::string& message);
  // Writes one row and commits; a failure becomes one "Error: " journal line, never an exception.
  void LogToDB(db::Session& session, const std::string& status, const std::string& message);

 private:
  void write_row(db::Session& session, const std::string& status, const std::string& message);

  int m_interval_minutes;
  std::string m_service_name;
  LogCallback m_on_log;
  const Clock& m_clock;
  std::mutex m_mutex;
  DateTime m_last_write;  // the origin: the first heartbeat always goes through
};

}  // namespace zun::service
