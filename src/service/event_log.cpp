/*
 * Implements the event sinks. SyslogEventLog sends each message to syslog under its identity and
 * can copy errors to standard error. MemoryEventLog keeps messages in a mutex-guarded vector, and
 * events() returns a copy of it. stderr_is_journal compares the device and inode named in
 * JOURNAL_STREAM with those of standard error.
 */
#include "service/event_log.hpp"

#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "base/unique_fd.hpp"

namespace zun::service {

SyslogEventLog::SyslogEventLog(std::string identity, bool errors_to_stderr)
    : m_identity(std::move(identity)), m_errors_to_stderr(errors_to_stderr) {
  // LOG_PID adds the process id to every line, and LOG_DAEMON files the lines under the daemon
  // facility.
  openlog(m_identity.c_str(), LOG_PID, LOG_DAEMON);
}

SyslogEventLog::~SyslogEventLog() { closelog(); }

void SyslogEventLog::info(const std::string& message) noexcept {
  syslog(LOG_INFO, "%s", message.c_str());
}

void SyslogEventLog::error(const std::string& message) noexcept {
  syslog(LOG_ERR, "%s", message.c_str());
  // Info messages never get a standard error copy. An error gets one only when the flag was set at
  // construction, and syslog has already received it either way.
  if (!m_errors_to_stderr) return;
  try {
    // One write per line, so lines of several threads do not interleave.
    const std::string line = m_identity + ": " + message + "\n";
    (void)write_all(STDERR_FILENO, line.data(), line.size());
  } catch (...) {
  }
}

bool stderr_is_journal() {
  const char* stream = std::getenv("JOURNAL_STREAM");
  if (stream == nullptr) return false;
  unsigned long long device = 0, inode = 0;
  // Any text that is not two numbers separated by a colon, such as "journal", counts as not the
  // journal.
  if (std::sscanf(stream, "%llu:%llu", &device, &inode) != 2) return false;
  struct stat st {};
  if (::fstat(STDERR_FILENO, &st) != 0) return false;
  return static_cast<unsigned long long>(st.st_dev) == device &&
         static_cast<unsigned long long>(st.st_ino) == inode;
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
