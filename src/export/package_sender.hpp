// PackageSender: how the export hands a finished package file to mail delivery, and the mail
// settings it is built from. Until mail delivery exists, the sender in use tells the journal
// so and takes nothing over. Created by the manager thread and used only by it.
#pragma once

#include <memory>
#include <string>

#include "base/log_callback.hpp"

namespace zun::exporting {

// The mail settings of the exchange parameters (first reading), credentials already clear.
struct SmtpSettings {
  std::string login;
  std::string password;  // never logged
  int port = 0;
  std::string sender_address;
  std::string server;
  int use_authentication = 0;  // 1: authenticate
  bool ssl = false;
  std::string export_folder;  // with a trailing '/'
};

class PackageSender {
 public:
  virtual ~PackageSender() = default;
  // Hands `file` over for mailing to `recipient` and returns at once. True when the letter
  // was taken over (it then goes out in the background, and the sender owns the file);
  // false when nothing will be sent and the file stays where it is.
  virtual bool SendPackage(const std::string& file, const std::string& recipient, int filial_id,
                           int emitent_id, const std::string& package_name) = 0;
};

// The sender of this build: mail delivery is not available yet, so every package stays in
// the outbox and is reported as not handed over.
class MailUnavailableSender final : public PackageSender {
 public:
  explicit MailUnavailableSender(LogCallback on_log) : m_on_log(std::move(on_log)) {}
  bool SendPackage(const std::string& file, const std::string& recipient, int filial_id, int emitent_id,
                   const std::string& package_name) override;

 private:
  LogCallback m_on_log;
};

std::unique_ptr<PackageSender> make_mail_sender(const SmtpSettings& settings, LogCallback on_log);

}  // namespace zun::exporting
