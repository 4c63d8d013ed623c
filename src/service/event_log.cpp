#include "service/event_log.hpp"

#include <syslog.h>

namespace zun::service {

SyslogEventLog::SyslogEventLog(std::string identity) : m_identity(std::move(identity)) {
  openlog(m_identity.c_str(), LOG_PID, LOG_DAEMON);
}

SyslogEventLog::~SyslogEventLog() { closelog(); }

void SyslogEventLog::info(const std::string& message) noexcept {
  syslog(LOG_INFO, "%s", message.c_str());
}

void SyslogEventLog::error(const std::string& message) noexcept {
  syslog(LOG_ERR, "%s", message.c_str());
}

void MemoryEventLog::info(const std::string& message) noexcept {
  try {
    std::lock_guard lock(m_mutex);
    m_events.push_back({false, message});
  } catch (...) {
  }
}

void MemoryEventLog::error(const std::string& message) noexcept {
  try {
    std::lock_guard lock(m_mutex);
    m_events.push_back({true, message});
  } catch (...) {
  }
}

std::vector<MemoryEventLog::Event> MemoryEventLog::events() const {
  std::lock_guard lock(m_mutex);
  return m_events;
}

}  // namespace zun::service
