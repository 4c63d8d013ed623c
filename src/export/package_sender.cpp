/*
 * Holds the sender that refuses every letter. SendPackage writes an error naming the file and the
 * recipient, then returns false, so the file stays where it is.
 */
#include "export/package_sender.hpp"

namespace zun::exporting {

bool MailUnavailableSender::SendPackage(const std::string& file, const std::string& recipient, int, int,
                                        const std::string&) {
  report_error(m_on_log, "Mail delivery is not available yet: " + file + " is not sent to " + recipient +
                             " and stays in the outbox");
  return false;
}

std::unique_ptr<PackageSender> make_mail_sender(const SmtpSettings&, LogCallback on_log) {
  return std::make_unique<MailUnavailableSender>(std::move(on_log));
}

}  // namespace zun::exporting
