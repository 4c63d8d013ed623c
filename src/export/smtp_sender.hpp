// TSMTPSender: the mail delivery of packages. Each package gets its own TSmtpGateway, so the
// export manager never waits on the network; an accepted letter's file moves from the outbox
// to "Back" and its send date is recorded, a failed one's stays for the repeat list.
// SendPackage is called by the manager thread; the rest is safe from any thread. Destroying
// the sender cuts letters in progress off and waits for their threads.
#pragma once

#include <atomic>
#include <condition_variable>
#include <list>
#include <mutex>

#include "export/package_sender.hpp"
#include "export/smtp_gateway.hpp"

namespace zun::exporting {

class TSMTPSender final : public PackageSender {
 public:
  // Writes a warning when certificates are not verified: the operator sees it at every start.
  TSMTPSender(SmtpSettings settings, LogCallback on_log, SendDateRecorder record_send_date);
  ~TSMTPSender() override;

  bool SendPackage(const std::string& file, const std::string& recipient, int filial_id, int emitent_id,
                   const std::string& package_name, const std::string& package_id) override;
  std::set<std::string> PackagesInFlight() const override;
  std::size_t WaitIdle() override;

  // Bounds every connect and server reply of the gateways (15 s unless set).
  void SetTimeoutSeconds(long seconds) { m_timeout_seconds = seconds; }

 private:
  void OnSent(TLetter& letter);
  void OnError(TLetter* letter);
  void OnClearText();
  void OnFinished(const std::string& package_id, std::atomic<bool>& done);
  void ReapFinished();

  const SmtpSettings m_settings;
  LogCallback m_on_log;
  SendDateRecorder m_record_send_date;
  long m_timeout_seconds = 15;

  mutable std::mutex m_mutex;
  std::condition_variable m_idle;
  std::set<std::string> m_in_flight;
  std::set<std::string> m_accepted;  // in flight and already accepted by the server
  std::size_t m_failed = 0;
  std::size_t m_running = 0;
  bool m_warned_clear = false;
  struct Running {
    std::unique_ptr<TSmtpGateway> gateway;
    std::unique_ptr<std::atomic<bool>> done;
  };
  // Gateways whose threads may still run; joined once finished, or at destruction.
  std::list<Running> m_gateways;
};

}  // namespace zun::exporting
