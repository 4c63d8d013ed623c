/*
 * Delivers packages by mail: SendPackage builds a letter with the package file attached, hands it
 * to a new TSmtpGateway, and records the package as in flight. The gateway's handlers call back on
 * its thread. OnSent moves the files to "Back" and records the send date. OnFinished clears the
 * in-flight entry, counts a failure if nothing was accepted, and wakes WaitIdle. Finished gateways
 * are destroyed, and so joined, outside the mutex.
 */
#include "export/smtp_sender.hpp"

#include <cerrno>
#include <cstdio>
#include <filesystem>

#include "base/date_time.hpp"
#include "base/files.hpp"
#include "crypto/mail_subject.hpp"

namespace zun::exporting {
namespace fs = std::filesystem;

namespace {
// The marker passed first to make_signed_subject.
constexpr const char* kMarker = "OCExport";
}

std::unique_ptr<PackageSender> make_mail_sender(const SmtpSettings& settings, LogCallback on_log,
                                                SendDateRecorder record_send_date) {
  return std::make_unique<TSMTPSender>(settings, std::move(on_log), std::move(record_send_date));
}

TSMTPSender::TSMTPSender(SmtpSettings settings, LogCallback on_log, SendDateRecorder record_send_date)
    : m_settings(std::move(settings)),
      m_on_log(std::move(on_log)),
      m_record_send_date(std::move(record_send_date)) {
  // This warns once per sender.
  if (!m_settings.verify_server)
    report(m_on_log,
           "Warning: the mail server's certificate is not verified (VerifyServer=0 in [MAIL] of the settings "
           "file); anyone on the way can read and change the letters");
}

// Each gateway's destructor joins its thread, and that thread's OnFinished takes m_mutex. Because
// of that, the gateways are moved out under the lock and destroyed only after it is released;
// joining under the lock could deadlock.
TSMTPSender::~TSMTPSender() {
  std::list<Running> gateways;
  {
    std::lock_guard lock(m_mutex);
    gateways.swap(m_gateways);
  }
  gateways.clear();  // each gateway stops its transfer and joins its thread
}

// The finished gateways are moved to a local list under the lock and destroyed when the function
// returns. Their threads have already set done, so the joins are short.
void TSMTPSender::ReapFinished() {
  std::list<Running> finished;
  {
    std::lock_guard lock(m_mutex);
    for (auto it = m_gateways.begin(); it != m_gateways.end();) {
      auto next = std::next(it);
      // splice moves the list node without copying or destroying the gateway.
      if (it->done->load()) finished.splice(finished.end(), m_gateways, it);
      it = next;
    }
  }
  // Joined outside the lock: a thread may still be on its way out of OnFinished.
}

bool TSMTPSender::SendPackage(const std::string& file, const std::string& recipient, int filial_id,
                              int emitent_id, const std::string& package_name, const std::string& package_id) {
  // Reaping first keeps m_gateways from growing by one entry for every package sent.
  ReapFinished();
  {
    std::lock_guard lock(m_mutex);
    // The repeat list does not rebuild a package in flight; this guards every other caller.
    if (m_in_flight.count(package_id) != 0) {
      report(m_on_log, "Package " + package_id + " is still being mailed; " + file + " is not sent again now");
      return false;
    }
  }

  auto letter = std::make_unique<TLetterPackage>();
  letter->OnLog = m_on_log;
  letter->PackageName = package_name;
  letter->PackageId = package_id;
  letter->Recipient = recipient;
  letter->SenderAddress = m_settings.sender_address;
  letter->SenderName = m_settings.sender_address;
  // The subject carries the marker, the issuer and branch ids, the current time and the settings'
  // subject key.
  letter->Subject = crypto::make_signed_subject(kMarker, emitent_id, filial_id, SystemClock::instance().now(), m_settings.subject_key);
  letter->Body = {""};
  letter->AddAttachment(file);
  // If AddAttachment accepted no file, nothing is started and the package is not marked in flight.
  if (letter->Attachments.empty()) return false;

  TSmtpGateway::Handlers handlers;
  handlers.OnSent = [this](TLetter& l) { OnSent(l); };
  handlers.OnError = [this](TLetter* l) { OnError(l); };
  handlers.OnClearText = [this] { OnClearText(); };
  // The flag lives on the heap, so the pointer captured by OnFinished stays valid while the
  // Running entry is moved into the list.
  auto done = std::make_unique<std::atomic<bool>>(false);
  handlers.OnFinished = [this, package_id, flag = done.get()] { OnFinished(package_id, *flag); };
  auto gateway = std::make_unique<TSmtpGateway>(m_on_log, std::move(handlers));
  gateway->SetHost(m_settings.server);
  gateway->SetPort(std::to_string(m_settings.port));
  gateway->SetUserName(m_settings.login);
  gateway->SetPassword(m_settings.password);
  // Only use_authentication 1 selects AUTH LOGIN; any other value sends no credentials.
  gateway->SetAuthentication(m_settings.use_authentication == 1 ? SmtpAuthentication::Login
                                                                : SmtpAuthentication::None);
  gateway->SetSsl(m_settings.ssl);
  gateway->SetTls(m_settings.ca_file, m_settings.verify_server, m_settings.require_tls);
  gateway->SetLogProtocol(true);
  gateway->SetTimeoutSeconds(m_timeout_seconds);
  report(m_on_log, "vSmtpGatewayThread create");
  gateway->AddLetter(std::move(letter));

  // The lock is held until Resume returns, so the new thread's OnFinished cannot run before
  // m_in_flight and m_running count this package.
  std::lock_guard lock(m_mutex);
  m_in_flight.insert(package_id);
  ++m_running;
  m_gateways.push_back(Running{std::move(gateway), std::move(done)});
  m_gateways.back().gateway->Resume();
  return true;
}

void TSMTPSender::OnSent(TLetter& letter) {
  report(m_on_log, "Mail sent to the address: " + letter.Recipient);
  const std::string back = m_settings.export_folder + "Back";
  for (const auto& path : letter.Attachments) {
    std::error_code ec;
    fs::create_directories(back, ec);
    const std::string name = fs::path(path).filename().string();
    const std::string target = back + "/" + name;
    // rename is tried first. On failure, errno is saved before copy_file and unlink can overwrite
    // it.
    if (::rename(path.c_str(), target.c_str()) == 0) {
      report(m_on_log, "File " + name + " moved to " + back, false);
      continue;
    }
    const int rename_error = errno;
    // Back on another file system: copy, then remove the outbox file.
    fs::copy_file(path, target, fs::copy_options::overwrite_existing, ec);
    if (!ec && ::unlink(path.c_str()) == 0) {
      report(m_on_log, "File " + name + " moved to " + back, false);
    } else {
      // The number reported is copy_file's error if the copy failed, and otherwise the error saved
      // from rename.
      report_error(m_on_log, "Moving " + path + " file error #" + std::to_string(ec ? ec.value() : rename_error));
    }
  }
  // Only package letters record a send date and enter m_accepted, which OnFinished checks.
  if (auto* package = dynamic_cast<TLetterPackage*>(&letter)) {
    if (m_record_send_date) m_record_send_date(package->PackageId);
    std::lock_guard lock(m_mutex);
    m_accepted.insert(package->PackageId);
  }
}

// Once per sender, that is once per start of the export: every letter would say the same.
void TSMTPSender::OnClearText() {
  {
    std::lock_guard lock(m_mutex);
    if (m_warned_clear) return;
    m_warned_clear = true;
  }
  report(m_on_log, "Warning: the SMTP server " + m_settings.server + ":" + std::to_string(m_settings.port) +
                       " offers no STARTTLS: the letters" +
                       (m_settings.use_authentication == 1 ? std::string(" and the password") : std::string()) +
                       " travel in clear (SMTPSsl=1, or RequireTls=1 of [MAIL] to refuse such a server)");
}

void TSMTPSender::OnError(TLetter* letter) {
  // Null means the session failed, and the gateway has already logged why.
  if (letter != nullptr) report_error(m_on_log, letter->ErrorText);
}

void TSMTPSender::OnFinished(const std::string& package_id, std::atomic<bool>& done) {
  std::lock_guard lock(m_mutex);
  // A letter that was not accepted has no send date, so the repeat list brings the package
  // again once it is no longer in flight.
  if (m_accepted.erase(package_id) == 0) ++m_failed;
  m_in_flight.erase(package_id);
  --m_running;
  // done is set under the same mutex ReapFinished reads it with, after the package has left
  // m_in_flight.
  done.store(true);
  m_idle.notify_all();
}

std::set<std::string> TSMTPSender::PackagesInFlight() const {
  std::lock_guard lock(m_mutex);
  return m_in_flight;
}

// This returns the failures counted since the previous call and resets the count, so each wait
// reports only its own batch.
std::size_t TSMTPSender::WaitIdle() {
  std::unique_lock lock(m_mutex);
  m_idle.wait(lock, [this] { return m_running == 0; });
  const std::size_t failed = m_failed;
  m_failed = 0;
  return failed;
}

}  // namespace zun::exporting
