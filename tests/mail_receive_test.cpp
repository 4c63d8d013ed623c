// The POP3 gateway against the test mail servers: package letters leave their attachments in
// the import folder under safe names and are deleted; other, oversized and already handled
// letters stay on the server.
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "crypto/mail_subject.hpp"
#include "crypto/secrets.hpp"
#include "export_test_util.hpp"
#include "import/pop3_gateway.hpp"
#include "mail_test_util.hpp"
#include "support/pg_fixture.hpp"

namespace zun::importing {
namespace {
namespace fs = std::filesystem;
using export_testing::CollectedJournal;
using export_testing::files_under;
using mail_testing::MailServers;

std::string signed_subject() {
  return crypto::make_signed_subject("WebExport", 12, 1, DateTime::from_parts(2026, 3, 5, 10, 0, 0),
                                   crypto::Secrets{}.subject_key);
}

// A letter with one base64 attachment per (name, content) pair; names given raw.
std::string letter(const std::string& subject, const std::vector<std::pair<std::string, std::string>>& files) {
  std::string t = "From: Web <web@localhost>\r\nTo: zunmail@localhost\r\nSubject: " + subject +
                  "\r\nMIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"b1\"\r\n\r\n"
                  "--b1\r\nContent-Type: text/plain; charset=windows-1251\r\n\r\n\r\n";
  for (const auto& [name, content] : files) {
    t += "--b1\r\nContent-Type: application/octet-stream\r\nContent-Transfer-Encoding: base64\r\n"
         "Content-Disposition: attachment; filename=\"" + name + "\"\r\n\r\n";
    static const char* b = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string enc;
    std::size_t i = 0;
    for (; i + 2 < content.size(); i += 3) {
      const unsigned v = (static_cast<unsigned char>(content[i]) << 16) |
                         (static_cast<unsigned char>(content[i + 1]) << 8) | static_cast<unsigned char>(content[i + 2]);
      enc += {b[v >> 18], b[(v >> 12) & 63], b[(v >> 6) & 63], b[v & 63]};
    }
    if (i + 1 == content.size()) {
      const unsigned v = static_cast<unsigned char>(content[i]) << 16;
      enc += {b[v >> 18], b[(v >> 12) & 63], '=', '='};
    } else if (i + 2 == content.size()) {
      const unsigned v = (static_cast<unsigned char>(content[i]) << 16) | (static_cast<unsigned char>(content[i + 1]) << 8);
      enc += {b[v >> 18], b[(v >> 12) & 63], b[(v >> 6) & 63], '='};
    }
    for (std::size_t p = 0; p < enc.size(); p += 76) t += enc.substr(p, 76) + "\r\n";
  }
  return t + "--b1--\r\n";
}

class MailReceiveTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_mail = MailServers::from_environment();
    if (!m_mail) GTEST_SKIP() << "test mail servers not started (scripts/mailservers.sh)";
    m_mail->empty_mailbox();
    m_gateway.Host = m_mail->host;
    m_gateway.Port = static_cast<std::uint16_t>(m_mail->pop3s_port);
    m_gateway.UseSsl = true;
    m_gateway.CAFile = m_mail->ca_file;
    m_gateway.UserName = m_mail->user;
    m_gateway.Password = m_mail->password;
    m_gateway.SubjectKey = crypto::Secrets{}.subject_key;
    m_gateway.OnLog = m_journal.callback();
  }
  void TearDown() override {
    if (m_mail) m_mail->empty_mailbox();
  }

  std::optional<MailServers> m_mail;
  testing::TempDir m_dir{"mail-recv"};
  TPop3Gateway m_gateway{(m_dir / "import").string() + "/"};
  CollectedJournal m_journal;
};

TEST_F(MailReceiveTest, PackageLetterIsSavedUnderItsNameAndDeletedOthersStay) {
  const std::string package = "ZUNWebExport_0001201_20260305100000000.zip";
  m_mail->deliver("1.a", letter(signed_subject(), {{package, std::string("PK\x03\x04zip\0bytes", 13)}}));
  m_mail->deliver("2.a", letter("Hello", {{"other.zip", "x"}}));
  EXPECT_TRUE(m_gateway.ReceiveMail("WebExport")) << m_journal.text();
  EXPECT_EQ(files_under(m_dir / "import"), std::vector<std::string>{package}) << m_journal.text();
  EXPECT_EQ(zun::testing::read_file(m_dir / "import" / package), std::string("PK\x03\x04zip\0bytes", 13));
  EXPECT_TRUE(m_journal.has("    POP3: Letter was deleted from server. Attachment saved.")) << m_journal.text();
  EXPECT_TRUE(m_journal.has("Total received 1."));
  EXPECT_EQ(m_mail->letters().size(), 1u) << "the letter that is not a package letter stays";
}

TEST_F(MailReceiveTest, HostileAttachmentNamesEndAsSafeNamesOrAreRefused) {
  struct Case {
    std::string raw;
    std::string saved;  // empty: refused
  };
  const Case cases[] = {{"../../x.zip", "x.zip"},
                        {"/etc/passwd", "passwd"},
                        {"a\nb.zip", "ab.zip"},
                        {"..", ""},
                        {std::string(10000, 'n') + ".zip", std::string(196, 'n') + ".zip"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.raw.substr(0, 40));
    EXPECT_EQ(safe_attachment_name(c.raw), c.saved);
  }
  // Through the server, as a letter carries them.
  m_mail->deliver("1.a", letter(signed_subject(), {{"../../x.zip", "1"}, {"/etc/passwd", "2"}}));
  EXPECT_TRUE(m_gateway.ReceiveMail("WebExport")) << m_journal.text();
  EXPECT_EQ(files_under(m_dir / "import"), (std::vector<std::string>{"passwd", "x.zip"})) << m_journal.text();
  EXPECT_FALSE(fs::exists(m_dir / "x.zip"));
}

TEST_F(MailReceiveTest, OversizedHandledAndUnverifiedLettersStay) {
  m_gateway.MaxLetterBytes = 4096;
  m_mail->deliver("1.a", letter(signed_subject(), {{"big.zip", std::string(20000, 'z')}}));
  EXPECT_FALSE(m_gateway.ReceiveMail("WebExport")) << m_journal.text();
  EXPECT_EQ(m_mail->letters().size(), 1u);
  EXPECT_EQ(m_journal.count_prefix("Error: Letter # 1 is "), 1) << m_journal.text();
  EXPECT_TRUE(files_under(m_dir / "import").empty());

  // A server whose certificate does not verify is refused (the system store knows no test CA).
  m_journal.clear();
  m_gateway.CAFile.clear();
  EXPECT_FALSE(m_gateway.ReceiveMail("WebExport"));
  EXPECT_EQ(m_journal.count_prefix("Error: Error POP3: Unsuccessful connecting to server. Error: "), 1)
      << m_journal.text();
}

}  // namespace
}  // namespace zun::importing
