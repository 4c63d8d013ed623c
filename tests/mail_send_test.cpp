// Package letters through the test mail servers: what arrives in the mailbox, the journal of a
// sent and a failed letter, the file's way to "Back" or its stay in the outbox, the server's
// certificate check, and that no credential reaches a journal or a server log.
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
using mail_testing::base64;
using mail_testing::MailServers;

// Every journal line of this suite, for the test that looks for credentials in them.
std::mutex g_all_mutex;
std::string g_all_journals;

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
  void TearDown() override {
    std::lock_guard lock(g_all_mutex);
    g_all_journals += m_journal.text();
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
    SetUp();
    m_journal.clear();
    m_recorded.clear();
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
    EXPECT_EQ(m_journal.text().find("AUTH") != std::string::npos, c.authentication == 1) << m_journal.text();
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
    SetUp();
    m_journal.clear();
    m_recorded.clear();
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

// Runs last in the suite (alphabetical order inside the file is not guaranteed, so it sends a
// letter of its own with AUTH to have something to look at).
TEST_F(MailSendTest, NoCredentialInAnyJournalOrServerLog) {
  EXPECT_EQ(send(smtps_with_login(), m_mail->address()), 0u) << m_journal.text();
  std::string everything;
  {
    std::lock_guard lock(g_all_mutex);
    everything = g_all_journals + m_journal.text();
  }
  for (const auto& log : m_mail->logs) {
    std::error_code ec;
    if (fs::is_directory(log, ec)) {
      for (const auto& e : fs::directory_iterator(log, ec)) everything += zun::testing::read_file(e.path());
    } else if (fs::exists(log, ec)) {
      everything += zun::testing::read_file(log);
    }
  }
  ASSERT_NE(everything.find("AUTH LOGIN"), std::string::npos) << "the AUTH exchange was logged, masked";
  const std::string& u = m_mail->user;
  const std::string& p = m_mail->password;
  for (const std::string& secret : {p, base64(p), base64(u), base64(std::string(1, '\0') + u + '\0' + p),
                                    base64(u + '\0' + p)}) {
    EXPECT_EQ(everything.find(secret), std::string::npos) << "found a credential form: " << secret;
  }
}

}  // namespace
}  // namespace zun::exporting
