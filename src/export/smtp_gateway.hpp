// TSmtpGateway: one short-lived thread with its own SMTP session (libcurl) that sends the
// letters of its queue, first in first out, and ends. Configured and resumed by one thread;
// its handlers run on the gateway's own thread. Destroying it cuts a transfer in progress off
// and waits for the thread.
#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>

#include "base/log_callback.hpp"
#include "export/letter.hpp"

namespace zun::exporting {

enum class SmtpAuthentication { None = 0, Plain = 1, Login = 2 };

class TSmtpGateway {
 public:
  struct Handlers {
    std::function<void(TLetter&)> OnSent;    // the server accepted the letter
    std::function<void(TLetter*)> OnError;   // null: the session failed, the gateway logged why
    std::function<void()> OnFinished;        // last call of the thread
    // The server was reached without TLS: it offers no STARTTLS (called before the letter's
    // outcome).
    std::function<void()> OnClearText;
  };

  TSmtpGateway(LogCallback on_log, Handlers handlers);
  ~TSmtpGateway();
  TSmtpGateway(const TSmtpGateway&) = delete;
  TSmtpGateway& operator=(const TSmtpGateway&) = delete;

  // Queues `letter` and gives it the gateway's OnLog.
  void AddLetter(std::unique_ptr<TLetter> letter);

  void SetHost(std::string host) { m_host = std::move(host); }
  void SetPort(std::string port) { m_port = std::move(port); }
  void SetUserName(std::string user) { m_user = std::move(user); }
  void SetPassword(std::string password) { m_password = std::move(password); }
  void SetAuthentication(SmtpAuthentication a) { m_authentication = a; }
  void SetSsl(bool ssl) { m_ssl = ssl; }
  // Certificate trust: `ca_file` empty means the system's store; `verify` false accepts any
  // certificate (for a site whose server has a self-signed one). Without SSL the session turns
  // to TLS by STARTTLS when the server offers it; `require` refuses a server that does not.
  void SetTls(std::string ca_file, bool verify, bool require = false) {
    m_ca_file = std::move(ca_file);
    m_verify = verify;
    m_require_tls = require;
  }
  void SetLogProtocol(bool on) { m_log_protocol = on; }
  // Bounds every connect and every server reply; 15 s unless set.
  void SetTimeoutSeconds(long seconds) { m_timeout_seconds = seconds; }

  // Starts the thread.
  void Resume();
  void Join();

 private:
  struct Outcome;
  void Run(std::stop_token stop);
  std::unique_ptr<TLetter> NextLetter();
  Outcome Send(void* curl, TLetter& letter, std::stop_token stop);
  void Line(const std::string& text) const;

  LogCallback m_on_log;
  Handlers m_handlers;
  std::mutex m_mutex;
  std::deque<std::unique_ptr<TLetter>> m_queue;
  std::string m_host, m_port, m_user, m_password, m_ca_file;
  SmtpAuthentication m_authentication = SmtpAuthentication::None;
  bool m_ssl = false;
  bool m_verify = true;
  bool m_require_tls = false;
  bool m_log_protocol = false;
  long m_timeout_seconds = 15;
  long m_thread_id = 0;
  std::jthread m_thread;
};

// The RFC 5322 date of `t` in local time ("Thu, 05 Mar 2026 10:15:00 +0100"), independent of
// the locale.
std::string rfc5322_date(std::time_t t);

}  // namespace zun::exporting
