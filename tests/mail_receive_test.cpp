// The POP3 gateway against the test mail servers: package letters leave their attachments in
// the import folder under safe names and are deleted; other, oversized and already handled
// letters stay on the server.
#include <cctype>
#include <filesystem>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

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
using mail_testing::letter;
using mail_testing::MailServers;

std::string signed_subject() {
  return crypto::make_signed_subject("WebExport", 12, 1, DateTime::from_parts(2026, 3, 5, 10, 0, 0),
                                   crypto::Secrets{}.subject_key);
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

// The subject decides alone: only the digest over the first L+44 characters counts, in either
// letter case; anything shorter or with a wrong digest is not a package letter and stays.
TEST_F(MailReceiveTest, SubjectRulesDecideWhichLettersAreTaken) {
  std::string good = signed_subject();
  std::string upper = good;
  for (std::size_t i = 53; i < good.size(); ++i) {
    good[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(good[i])));
    upper[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(upper[i])));
  }
  std::string wrong_digest = good;
  wrong_digest[60] = wrong_digest[60] == '0' ? '1' : '0';
  struct Case {
    const char* name;
    std::string subject;
    bool taken;
  };
  const Case cases[] = {
      {"lower-case digest", good, true},
      {"upper-case digest", upper, true},
      {"another marker of the same length, signed", crypto::make_signed_subject("WebImport", 12, 1,
           DateTime::from_parts(2026, 3, 5, 10, 0, 0), crypto::Secrets{}.subject_key), true},
      {"text after the digest", good + " (copy)", true},
      {"one character short", good.substr(0, good.size() - 1), false},
      {"wrong digest", wrong_digest, false},
      {"marker and digest only", "WebExport", false},
  };
  ASSERT_EQ(upper.size(), 85u);
  ASSERT_NE(upper, good) << "the digest has letters to raise";
  int stays = 0;
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    m_mail->deliver(std::to_string(i) + ".a", letter(cases[i].subject, {{"case" + std::to_string(i) + ".zip", "z"}}));
    if (!cases[i].taken) ++stays;
  }
  EXPECT_TRUE(m_gateway.ReceiveMail("WebExport")) << m_journal.text();
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].name);
    EXPECT_EQ(fs::exists(m_dir / "import" / ("case" + std::to_string(i) + ".zip")), cases[i].taken) << m_journal.text();
  }
  EXPECT_EQ(m_mail->letters().size(), static_cast<std::size_t>(stays));
}

// What happens to one package letter, by what it carries; an empty mailbox writes no count.
TEST_F(MailReceiveTest, PackageLetterFatesByAttachments) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> files;
    std::vector<std::string> saved;
    std::string verdict;
    bool stays;
  };
  const Case cases[] = {
      {"no attachment", {}, {}, "    POP3: Letter without attachment was deleted.", false},
      {"one of two cannot be written",
       {{"ok.zip", "1"}, {"blocked.zip", "2"}},
       {"ok.zip"},
       "    POP3: Saved 1 of 2 message attachments. Not saved files keeped on mail server.",
       true},
      {"a name that is no package name", {{"readme.txt", "x"}}, {"readme.txt"},
       "    POP3: Letter was deleted from server. Attachment saved.", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    m_mail->empty_mailbox();
    fs::remove_all(m_dir / "import");
    // A folder where an attachment's file should go: that attachment cannot be written.
    fs::create_directories(m_dir / "import" / "blocked.zip");
    m_journal.clear();
    TPop3Gateway gateway = m_gateway;  // a fresh run: nothing handled yet
    m_mail->deliver("1.a", letter(signed_subject(), c.files));
    EXPECT_TRUE(gateway.ReceiveMail("WebExport")) << m_journal.text();
    EXPECT_TRUE(m_journal.has(c.verdict)) << m_journal.text();
    EXPECT_EQ(m_journal.count_prefix("    Error while saving included file"), c.stays ? 1 : 0) << m_journal.text();
    EXPECT_EQ(m_mail->letters().size(), c.stays ? 1u : 0u);
    for (const auto& name : c.saved) EXPECT_TRUE(fs::is_regular_file(m_dir / "import" / name)) << name;
  }

  m_mail->empty_mailbox();
  m_journal.clear();
  EXPECT_FALSE(m_gateway.ReceiveMail("WebExport"));
  EXPECT_EQ(m_journal.count_prefix("Count of letters"), 0) << m_journal.text();
  EXPECT_EQ(m_journal.count_prefix("Total received"), 0) << m_journal.text();
}

// A handled letter whose deletion was lost is offered again: within the same run it is logged by
// its subject and left alone, so its package is not imported twice; a new run takes it.
TEST_F(MailReceiveTest, LetterOfferedAgainInTheSameRunIsLeftAlone) {
  const std::string subject = signed_subject();
  const std::string text = letter(subject, {{"p.zip", "first"}});
  m_mail->deliver("1.a", text);
  ASSERT_TRUE(m_gateway.ReceiveMail("WebExport")) << m_journal.text();
  ASSERT_TRUE(m_mail->letters().empty());
  fs::remove(m_dir / "import" / "p.zip");

  m_mail->deliver("2.a", text);
  m_journal.clear();
  EXPECT_FALSE(m_gateway.ReceiveMail("WebExport")) << m_journal.text();
  EXPECT_TRUE(m_journal.has("Subject of letter # 1 : \"" + subject + "\"")) << m_journal.text();
  EXPECT_EQ(m_journal.count_prefix("This letter contain data for import"), 0) << m_journal.text();
  EXPECT_FALSE(fs::exists(m_dir / "import" / "p.zip"));
  EXPECT_EQ(m_mail->letters().size(), 1u);

  TPop3Gateway restarted((m_dir / "import").string() + "/");
  restarted.Host = m_gateway.Host;
  restarted.Port = m_gateway.Port;
  restarted.UseSsl = true;
  restarted.CAFile = m_gateway.CAFile;
  restarted.UserName = m_gateway.UserName;
  restarted.Password = m_gateway.Password;
  restarted.SubjectKey = m_gateway.SubjectKey;
  EXPECT_TRUE(restarted.ReceiveMail("WebExport"));
  EXPECT_TRUE(fs::exists(m_dir / "import" / "p.zip"));
}

// The connection drops after a letter was handled and before the session signs off: the check
// ends and the server forgets that deletion. The next check of the same run leaves that letter
// alone (its package is in the import folder already) and takes the other.
TEST_F(MailReceiveTest, DeletionLostWithTheConnectionIsNotImportedTwice) {
  m_mail->deliver("1.a", letter(signed_subject(), {{"one.zip", "1"}}));
  m_mail->deliver("2.a", letter(signed_subject(), {{"two.zip", "2"}}));
  bool kicked = false;
  const LogCallback collect = m_journal.callback();
  m_gateway.OnLog = [&](const std::string& line, bool always) {
    collect(line, always);
    if (!kicked && line == "    POP3: Letter was deleted from server. Attachment saved.") {
      kicked = true;
      m_mail->kick_pop3_sessions();
    }
  };
  EXPECT_FALSE(m_gateway.ReceiveMail("WebExport")) << m_journal.text();
  ASSERT_TRUE(kicked);
  EXPECT_EQ(m_journal.count_prefix("Error POP3: "), 1) << m_journal.text();
  EXPECT_EQ(files_under(m_dir / "import"), std::vector<std::string>{"one.zip"}) << m_journal.text();
  EXPECT_EQ(m_mail->letters().size(), 2u) << "the deletion asked for on the dropped connection is lost";

  fs::remove(m_dir / "import" / "one.zip");  // taken by the package manager meanwhile
  m_journal.clear();
  EXPECT_TRUE(m_gateway.ReceiveMail("WebExport")) << m_journal.text();
  EXPECT_EQ(m_journal.count_prefix("This letter contain data for import"), 1) << m_journal.text();
  EXPECT_EQ(files_under(m_dir / "import"), std::vector<std::string>{"two.zip"}) << m_journal.text();
  EXPECT_EQ(m_mail->letters().size(), 1u);
}

}  // namespace
}  // namespace zun::importing
