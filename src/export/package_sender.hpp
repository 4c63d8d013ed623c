// PackageSender: how the export hands a finished package file to mail delivery, and the mail
// settings it is built from. The sender of the build is TSMTPSender (smtp_sender.hpp).
// Created by the manager thread; SendPackage is called only by it, the other members by any
// thread.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <set>
#include <string>

#include "base/log_callback.hpp"

namespace zun::exporting {

// The mail settings of the exchange parameters (first reading), credentials already clear, and
// the machine-local TLS trust of Connection.ini.
struct SmtpSettings {
  std::string login;
  std::string password;  // never logged
  int port = 0;
  std::string sender_address;
  std::string server;
  int use_authentication = 0;  // 1: authenticate
  bool ssl = false;
  std::string export_folder;  // with a trailing '/'
  std::string ca_file;        // empty: the system's trust store
  bool verify_server = true;  // certificate and name of the server
  bool require_tls = false;   // without ssl: refuse a server that offers no STARTTLS
  std::string subject_key;    // signs the letters' subjects; never logged
};

// Called on a sending thread once the server has accepted the letter of a package (its reply
// to the end of the data). It records the send date with a database session of its own.
using SendDateRecorder = std::function<void(const std::string& package_id)>;

class PackageSender {
 public:
  virtual ~PackageSender() = default;
  // Hands `file` over for mailing to `recipient` and returns at once. True when the letter
  // was taken over (it then goes out in the background, and the sender owns the file);
  // false when nothing will be sent and the file stays where it is.
  virtual bool SendPackage(const std::string& file, const std::string& recipient, int filial_id,
                           int emitent_id, const std::string& package_name, const std::string& package_id) = 0;
  // The packages whose letters are on their way: the repeat list must not rebuild them.
  virtual std::set<std::string> PackagesInFlight() const = 0;
  // Waits until every letter handed over has been accepted or has failed; returns how many
  // failed since the previous call.
  virtual std::size_t WaitIdle() = 0;
};

std::unique_ptr<PackageSender> make_mail_sender(const SmtpSettings& settings, LogCallback on_log,
                                                SendDateRecorder record_send_date);

}  // namespace zun::exporting
