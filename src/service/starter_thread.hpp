// TStarterThread: the start-up thread. It connects to the OC database (retrying every 2 s until
// it succeeds or is stopped), reads the exchange parameters and decides whether this computer
// and database may run the service. The host starts it once and reads its result only after
// it has finished.
#pragma once

#include <atomic>
#include <chrono>
#include <stop_token>
#include <string>
#include <thread>

#include "base/date_time.hpp"
#include "base/log_callback.hpp"
#include "settings/params_storage.hpp"

namespace zun::service {

struct StartPermission {
  bool granted = true;
  int reason = -1;  // 1 wrong computer, 2 wrong database version
};

// The start-up check: the designated computer must equal this computer's name exactly and the
// database version must begin with the service version. A wrong computer is the only reason
// given when both are wrong.
StartPermission check_start(const std::string& designated_computer, const std::string& local_computer,
                            const std::string& db_version);

class TStarterThread {
 public:
  TStarterThread(settings::TParamsStorage& params, LogCallback on_log,
                 std::chrono::milliseconds retry_delay = std::chrono::milliseconds(2000),
                 const Clock& clock = SystemClock::instance());  // waits between attempts through it
  ~TStarterThread();  // requests a stop and waits
  TStarterThread(const TStarterThread&) = delete;
  TStarterThread& operator=(const TStarterThread&) = delete;

  // Once mode: stop trying to connect after `span` (0: never), ending with failure() set.
  void give_up_after(std::chrono::seconds span) { m_give_up_after = span; }
  void start();
  void request_stop();
  void join();
  bool stop_requested() const;
  bool finished() const { return m_finished.load(); }

  // Valid once finished().
  StartPermission permission() const { return m_permission; }
  bool params_read() const { return m_params_read; }
  // Why the thread could not do its work; empty when it could. Valid once finished().
  const std::string& failure() const { return m_failure; }

 private:
  void run(std::stop_token stop);

  settings::TParamsStorage& m_params;
  LogCallback m_on_log;
  std::chrono::milliseconds m_retry_delay;
  const Clock& m_clock;
  StartPermission m_permission;
  bool m_params_read = false;
  std::chrono::seconds m_give_up_after{0};
  std::string m_failure;
  std::atomic<bool> m_finished{false};
  std::jthread m_thread;
};

}  // namespace zun::service
