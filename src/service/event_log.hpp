// The system event log (syslog under the service's identity): the start and end of the process,
// failures before the journal can be written, and journal lines that could not be written.
// Thread-safe.
#pragma once

#include <mutex>
#include <string>
#include <vector>

namespace zun::service {

class EventSink {
 public:
  virtual ~EventSink() = default;
  virtual void info(const std::string& message) noexcept = 0;
  virtual void error(const std::string& message) noexcept = 0;
};

// Errors also go to standard error when `errors_to_stderr` is set: started by hand, or where no
// syslog daemon runs, syslog alone would swallow the reason a start failed.
class SyslogEventLog final : public EventSink {
 public:
  SyslogEventLog(std::string identity, bool errors_to_stderr);
  ~SyslogEventLog() override;
  void info(const std::string& message) noexcept override;
  void error(const std::string& message) noexcept override;

 private:
  std::string m_identity;  // openlog keeps the pointer, so the text must outlive the log
  bool m_errors_to_stderr;
};

// True when standard error is connected to the systemd journal (JOURNAL_STREAM names its
// device and inode), where syslog lands anyway and a copy would only repeat each line.
bool stderr_is_journal();

// Keeps the events in memory; for tests and for callers that show them later.
class MemoryEventLog final : public EventSink {
 public:
  struct Event {
    bool is_error;
    std::string message;
  };
  void info(const std::string& message) noexcept override;
  void error(const std::string& message) noexcept override;
  std::vector<Event> events() const;

 private:
  mutable std::mutex m_mutex;
  std::vector<Event> m_events;
};

}  // namespace zun::service
