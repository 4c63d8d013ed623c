// Package letters through the test mail servers: what arrives in the mailbox, the journal of a
// sent and a failed letter, the file's way to "Back" or its stay in the outbox, the server's
// certificate check, STARTTLS, and that no credential reaches a journal or a server log.
#include <filesystem>
#include <fstream>
#include <mutex>
#include <regex>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "base/hex.hpp"
#include "crypto/mail_subject.hpp"
#include "crypto/secrets.hpp"
#include "export/smtp_sender.hpp"
#include "export_test_util.hpp"
#include "mail_test_util.hpp"
#include "support/pg_fixture.hpp"

namespace zun::exporting {
namespace {
namespace fs = std::filesystem;
using export_testing::CollectedJournal;
using export_testing::files_under;
using mail_testing::MailServers;

std::string lower(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

class MailSendTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_mail = MailServers::from_environment();
    if (!m_mail) GTEST_SKIP() << "test mail servers not started (scripts/mailservers.sh)";
    m_mail->empty_mailbox();
    fs::create_directories(m_dir / "export" / "Outbox");
    m_package = m_dir / "export" / "Outbox" / "ZUNOCExport_0001201_20260305101500123.zip";
    std::string bytes;
    for (int i = 0; i < 70000; ++i) bytes += static_cast<char>((i * 7919) % 256);
    zun::testing::write_file(m_package, bytes);
    m_bytes = bytes;
  }
  // Whatever the test did, right or wrong password, neither its journal nor the servers' logs
  // hold a credential.
  void TearDown() override {
    if (!m_mail) return;
    m_passwords.push_back(m_mail->password);
    EXPECT_EQ(mail_testing::credential_in(m_all_journal + m_journal.text() + m_mail->server_logs(), m_mail->user,
                                          m_passwords),
              "")
        << "a form of a credential reached a journal or a server log";
  }
  // Tests of several cases clear the journal between them: what it held is kept for TearDown.
  void next_case() {
    m_all_journal += m_journal.text();
    m_journal.clear();
    m_recorded.clear();
    SetUp();
  }

  SmtpSettings smtps_with_login() const {
    SmtpSettings s;
    s.server = m_mail->host;
    s.port = m_mail->smtps_port;
    s.ssl = true;
    s.use_authentication = 1;
    s.login = m_mail->user;
    s.password = m_mail->password;
    s.sender_address = "oc@localhost";
    s.export_folder = (m_dir / "export").string() + "/";
    s.ca_file = m_mail->ca_file;
    s.subject_key = crypto::Secrets{}.subject_key;
    return s;
  }

  // Sends the package with `s` to `recipient` and waits for the outcome; the number of letters
  // that failed.
  std::size_t send(const SmtpSettings& s, const std::string& recipient) {
    m_passwords.push_back(s.password);
    TSMTPSender sender(s, m_journal.callback(), [this](const std::string& id) { m_recorded.insert(id); });
    sender.SetTimeoutSeconds(5);
    EXPECT_TRUE(sender.SendPackage(m_package.string(), recipient, 1, 12, "ZUNOCExport_0001201_20260305101500123",
                                   "{PACKAGE}"));
    return sender.WaitIdle();
  }

  std::optional<MailServers> m_mail;
  testing::TempDir m_dir{"mail-send"};
  fs::path m_package;
  std::string m_bytes;
  CollectedJournal m_journal;
  std::string m_all_journal;
  std::vector<std::string> m_passwords;
  std::set<std::string> m_recorded;
};

// Each way a site reaches its server delivers the letter, signed, with the package byte for byte.
TEST_F(MailSendTest, LetterArrivesSignedWithThePackageAndTheFileMovesToBack) {
  struct Case {
    const char* name;
    bool tls;
    int authentication;
  };
  for (const Case& c : {Case{"implicit TLS with AUTH LOGIN", true, 1}, Case{"plain SMTP, SMTPUseAuthentication 0", false, 0}}) {
    SCOPED_TRACE(c.name);
    next_case();
    SmtpSettings s = smtps_with_login();
    s.ssl = c.tls;
    s.port = c.tls ? m_mail->smtps_port : m_mail->smtp_port;
    s.use_authentication = c.authentication;
    EXPECT_EQ(send(s, m_mail->address()), 0u) << m_journal.text();
    const auto letters = m_mail->await_letters(1);
    ASSERT_EQ(letters.size(), 1u) << m_journal.text();
    const std::string seen = mail_testing::read_letter(letters[0]);
    std::smatch m;
    ASSERT_TRUE(std::regex_search(seen, m, std::regex("SUBJECT\t(OCExport001201[0-9a-f]{38}[0-9a-f]{32})\n"))) << seen;
    EXPECT_TRUE(crypto::subject_signature_valid(m[1].str(), "OCExport", crypto::Secrets{}.subject_key));
    EXPECT_NE(seen.find("ATTACHMENT\tZUNOCExport_0001201_20260305101500123.zip\t" + lower(BytesToHex(m_bytes)) + "\n"),
              std::string::npos)
        << seen.substr(0, 300);
    EXPECT_NE(seen.find("CHARSET\twindows-1251"), std::string::npos) << seen.substr(0, 300);
    EXPECT_NE(seen.find("FROM\toc@localhost"), std::string::npos);
    EXPECT_EQ(files_under(m_dir / "export"), std::vector<std::string>{"Back/" + m_package.filename().string()});
    EXPECT_EQ(m_recorded, std::set<std::string>{"{PACKAGE}"});
    // The lines of a sent letter, in order; the protocol lines sit between the first two.
    const auto lines = m_journal.lines();
    ASSERT_GE(lines.size(), 4u);
    EXPECT_EQ(lines.front(), "vSmtpGatewayThread create");
    const std::string back = (m_dir / "export" / "Back").string();
    const std::vector<std::string> tail(lines.end() - 3, lines.end());
    EXPECT_EQ(tail, (std::vector<std::string>{
                        "ZUNOCExport_0001201_20260305101500123 package has been successfully sent to the address " +
                            m_mail->address(),
                        "Mail sent to the address: " + m_mail->address(),
                        "File " + m_package.filename().string() + " moved to " + back}));
    // Gateway lines are the thread's id and the text; AUTH from the client starts the text.
    bool auth_sent = false;
    for (const auto& l : m_journal.lines())
      auth_sent = auth_sent || (l.find(' ') != std::string::npos && l.find(" AUTH ") == l.find(' '));
    EXPECT_EQ(auth_sent, c.authentication == 1) << m_journal.text();
    m_mail->empty_mailbox();
  }
}

// A letter that does not go out leaves its file in the outbox and records no send date.
TEST_F(MailSendTest, FailedLetterStaysInTheOutboxWithTheReason) {
  struct Case {
    const char* name;
    std::function<void(SmtpSettings&)> change;
    std::string recipient_user;
    std::string expected;  // a journal line starting with this
  };
  const Case cases[] = {
      {"refused recipient", [](SmtpSettings&) {}, "nobody",
       "Error: 550 no such mailbox: nobody@localhost. Not sent the package: "
       "ZUNOCExport_0001201_20260305101500123 to the address nobody@localhost"},
      {"server cannot be reached", [this](SmtpSettings& s) { s.port = m_mail->closed_port(); }, "", "ErrorCode = "},
      {"wrong password", [](SmtpSettings& s) { s.password = "wrong-" + s.password; }, "", "ErrorCode = 535"},
      {"certificate not trusted by the system store", [](SmtpSettings& s) { s.ca_file.clear(); }, "", "ErrorCode = "},
      {"TLS to a plain port", [this](SmtpSettings& s) { s.port = m_mail->smtp_port; }, "", "ErrorCode = "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    next_case();
    SmtpSettings s = smtps_with_login();
    c.change(s);
    const std::string recipient = (c.recipient_user.empty() ? m_mail->user : c.recipient_user) + "@localhost";
    EXPECT_EQ(send(s, recipient), 1u) << m_journal.text();
    EXPECT_EQ(files_under(m_dir / "export"), std::vector<std::string>{"Outbox/" + m_package.filename().string()});
    EXPECT_TRUE(m_recorded.empty());
    bool found = false;
    for (const auto& l : m_journal.lines()) {
      // Gateway lines start with the thread's id.
      const std::string text = l.substr(l.find(' ') + 1);
      found = found || l.rfind(c.expected, 0) == 0 || text.rfind(c.expected, 0) == 0;
    }
    EXPECT_TRUE(found) << m_journal.text();
    EXPECT_EQ(m_journal.count_prefix("Mail sent to the address"), 0);
    EXPECT_TRUE(m_mail->letters().empty());
  }
}

// A site whose server has a certificate it cannot verify may switch the check off; it is told.
TEST_F(MailSendTest, UnverifiedServerIsAcceptedOnlyWhenTheSettingAllowsItAndTheJournalSaysSo) {
  SmtpSettings s = smtps_with_login();
  s.ca_file.clear();
  s.verify_server = false;
  EXPECT_EQ(send(s, m_mail->address()), 0u) << m_journal.text();
  EXPECT_EQ(m_journal.count_prefix("Warning: the mail server's certificate is not verified"), 1);
  EXPECT_EQ(m_mail->await_letters(1).size(), 1u);
}

// The AUTH exchange is in the journal with the credential masked (TearDown looks for it).
TEST_F(MailSendTest, AuthExchangeIsLoggedWithTheCredentialMasked) {
  EXPECT_EQ(send(smtps_with_login(), m_mail->address()), 0u) << m_journal.text();
  EXPECT_NE(m_journal.text().find("AUTH LOGIN"), std::string::npos) << m_journal.text();
  EXPECT_EQ(m_mail->await_letters(1).size(), 1u) << "delivered before the next test looks at the mailbox";
}

// Without SSL the session turns to TLS by STARTTLS when the server offers it, and the
// certificate is checked as for implicit TLS; a server that does not offer it gets the letters
// in clear with one warning per start, unless the site requires TLS: then nothing is sent.
TEST_F(MailSendTest, StartTlsWhereTheServerOffersIt) {
  struct Case {
    const char* name;
    std::string host;
    int authentication;
    bool verify;
    bool require;
    bool sent;
    std::string failure;  // a gateway line that starts so
  };
  ASSERT_FALSE(m_mail->untrusted_host.empty()) << "scripts/mailservers.sh gives no ZUN_MAIL_HOST_UNTRUSTED";
  // AUTH is offered only under TLS: a letter sent with AUTH LOGIN went through STARTTLS.
  const Case cases[] = {
      {"offered, verified, with AUTH LOGIN", m_mail->host, 1, true, false, true, ""},
      {"offered with a certificate that does not verify", m_mail->untrusted_host, 0, true, false, false,
       "ErrorCode = "},
      {"the same with VerifyServer=0", m_mail->untrusted_host, 0, false, false, true, ""},
      {"not offered", m_mail->clear_host, 0, true, false, true, ""},
      {"not offered, RequireTls=1", m_mail->clear_host, 0, true, true, false,
       "the server offers no STARTTLS, and RequireTls=1 of [MAIL] forbids sending without it"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    next_case();
    SmtpSettings s = smtps_with_login();
    s.server = c.host;
    s.port = m_mail->smtp_port;
    s.ssl = false;
    s.use_authentication = c.authentication;
    s.verify_server = c.verify;
    s.require_tls = c.require;
    m_passwords.push_back(s.password);
    // Two letters through one sender: a warning is said once per start, not per letter.
    const fs::path second = m_dir / "export" / "Outbox" / "ZUNOCExport_0001201_20260305101500124.zip";
    zun::testing::write_file(second, "second");
    std::size_t failed = 0;
    {
      TSMTPSender sender(s, m_journal.callback(), [this](const std::string& id) { m_recorded.insert(id); });
      sender.SetTimeoutSeconds(5);
      EXPECT_TRUE(sender.SendPackage(m_package.string(), m_mail->address(), 1, 12, "first", "{FIRST}"));
      failed += sender.WaitIdle();
      EXPECT_TRUE(sender.SendPackage(second.string(), m_mail->address(), 1, 12, "second", "{SECOND}"));
      failed += sender.WaitIdle();
    }
    EXPECT_EQ(failed, c.sent ? 0u : 2u) << m_journal.text();
    EXPECT_EQ(m_mail->await_letters(c.sent ? 2 : 0).size(), c.sent ? 2u : 0u) << m_journal.text();
    EXPECT_EQ(m_recorded.size(), c.sent ? 2u : 0u);
    EXPECT_EQ(m_journal.count_prefix("Warning: the SMTP server"), c.host == m_mail->clear_host && c.sent ? 1 : 0)
        << m_journal.text();
    if (!c.failure.empty()) {
      int found = 0;
      for (const auto& l : m_journal.lines()) found += l.find(c.failure) != std::string::npos;
      EXPECT_EQ(found, 2) << m_journal.text();
    }
    if (c.require) {
      EXPECT_EQ(m_journal.text().find("MAIL FROM"), std::string::npos) << "nothing is sent in clear";
    }
    m_mail->empty_mailbox();
  }
}

}  // namespace
}  // namespace zun::exporting
