// Both services in their one-shot mode with the exchange by mail, against the test mail servers
// and the reference database: exportsvc mails its package as a signed letter and records the
// send date; importsvc takes a web-side letter from the mailbox, imports its package and
// deletes the letter.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "crypto/endecrypt.hpp"
#include "crypto/mail_subject.hpp"
#include "crypto/secrets.hpp"
#include "export_test_util.hpp"
#include "mail_test_util.hpp"
#include "support/requests.hpp"

namespace zun::testing {
namespace {
namespace fs = std::filesystem;
using export_testing::files_under;
using export_testing::write_connection_ini;
using export_testing::run;
using export_testing::set_param;
using export_testing::shell_quote;
using mail_testing::MailServers;

// Each byte becomes two lowercase hex digits, high nibble first: byte 167 gives 167>>4 = 10 → 'a'
// and 167&15 = 7 → '7', so "a7". An empty input gives an empty string. The export test compares
// this against the ATTACHMENT line of a letter dump.
std::string hex_of(const std::string& bytes) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) out += {digits[c >> 4], digits[c & 15]};
  return out;
}

// Each test runs against the reference database. Its parameters point the programs at folders
// under a fresh temporary directory and at the test mailbox. TearDown then checks that no
// credential leaked during the run.
class MailProgramTest : public DatabaseTest {
 protected:
  void SetUp() override {
    m_mail = MailServers::from_environment();
    // A skip ends SetUp and leaves m_mail empty, so TearDown returns early and no test body
    // dereferences it.
    if (!m_mail) GTEST_SKIP() << "test mail servers not started (scripts/mailservers.sh)";
    // Letters left by an earlier test would break the exact letter counts below.
    m_mail->empty_mailbox();
    add_request_fixture(m_db.admin());
    // The two import-side folders are stored with a trailing "/", while the export-side ones are
    // stored without one.
    set_param(m_db.admin(), "CFolderOCImport", (m_dir / "import").string() + "/");
    set_param(m_db.admin(), "FolderSharingOCIn", (m_dir / "share").string() + "/");
    set_param(m_db.admin(), "FolderExport", (m_dir / "export").string());
    set_param(m_db.admin(), "FolderSharing", (m_dir / "out").string());
    set_param(m_db.admin(), "IsAutoStart", "0");
    set_param(m_db.admin(), "EnableImportEncrypt", "0");
    // The mailbox's login, stored scrambled as the web side stores it.
    for (const char* key : {"SMTPLogin", "POP3Login"}) scrambled_param(key, m_mail->user);
    // The password is stored the same way, for both SMTP and POP3.
    for (const char* key : {"SMTPPass", "POP3Pass"}) scrambled_param(key, m_mail->password);
    // The settings file gives the database server and the log folder that journal() reads. It also
    // gives the CA file, so the programs can verify the test servers' certificates.
    write_connection_ini(m_dir / "Connection.ini", m_db.settings().server, m_dir / "log",
                         "[MAIL]\nCAFile=" + m_mail->ca_file + "\n");
    // at(0) throws if the view has no row, which fails the setup. Both ids stay text here and are
    // converted with stoi where a number is needed.
    const auto row = m_db.admin().rows("SELECT id_emitent, id_filial FROM zun.v_zun_emitent_params");
    m_emitent = row.at(0).at(0);
    m_filial = row.at(0).at(1);
  }
  // Whatever the test did, neither the programs' journals nor the servers' logs hold a credential.
  void TearDown() override {
    if (!m_mail) return;
    m_mail->empty_mailbox();
    // An empty result means no form of the user name or password was found.
    EXPECT_EQ(mail_testing::credential_in(journal() + m_mail->server_logs(), m_mail->user, {m_mail->password}), "")
        << "a form of the mailbox's credential reached a journal or a server log";
  }

  // Scrambles the value in SQL and stores it, then reads it back through the same function and
  // compares. Scrambling twice must restore the original, so a mismatch shows the text column
  // altered the scrambled bytes. Key and value are pasted into the SQL text, so neither may
  // contain a quote.
  void scrambled_param(const std::string& key, const std::string& value) {
    m_db.admin().exec("SELECT zun_export_out_pack.set_zun_param('" + key + "', zun.xor_scramble('" + value + "'))");
    ASSERT_EQ(m_db.admin().scalar("SELECT zun.xor_scramble(param_value) FROM zun.zun_params WHERE param_name = '" +
                                  key + "'").value_or("<null>"),
              value)
        << "the scrambled " << key << " must survive the text column";
  }

  // --once makes the program do a single pass and exit, so its status and output can be checked
  // right away.
  crypto_testing::CommandResult program(const char* name) {
    return run(shell_quote(std::string(ZUN_BIN_DIR) + "/" + name) + " --config " +
               shell_quote((m_dir / "Connection.ini").string()) + " --once");
  }
  // Concatenates every log file in the order files_under lists them. Both failure messages and the
  // credential check read this text.
  std::string journal() {
    std::string all;
    for (const auto& f : files_under(m_dir / "log")) all += read_file(m_dir / "log" / f);
    return all;
  }
  // SQL NULL becomes "<null>", so an expectation can tell a missing value from an empty one.
  std::string scalar(const std::string& sql) { return m_db.admin().scalar(sql).value_or("<null>"); }

  std::optional<MailServers> m_mail;
  TempDir m_dir{"mail-prog"};
  std::string m_emitent;
  std::string m_filial;
};

TEST_F(MailProgramTest, ExportsvcMailsTheSignedPackageLetterAndRecordsTheSendDate) {
  set_param(m_db.admin(), "TypeChange", "1");
  // Sends through the server's implicit-TLS port with authentication, and uses the test mailbox as
  // the recipient.
  set_param(m_db.admin(), "SMTPServer", m_mail->host);
  set_param(m_db.admin(), "SMTPPort", std::to_string(m_mail->smtps_port));
  set_param(m_db.admin(), "SMTPSsl", "1");
  set_param(m_db.admin(), "SMTPUseAuthentication", "1");
  set_param(m_db.admin(), "SMTPSender", "oc@localhost");
  set_param(m_db.admin(), "SMTPGet", m_mail->address());
  const auto result = program("exportsvc");
  ASSERT_EQ(result.status, 0) << result.output << journal();

  // The newest package by entry time is the one this run just exported.
  const std::string id = scalar("SELECT package_id FROM zun.packages ORDER BY entered_at DESC LIMIT 1");
  EXPECT_NE(scalar("SELECT send_date FROM zun.packages WHERE package_id = '" + id + "'"), "<null>") << journal();
  EXPECT_TRUE(files_under(m_dir / "out").empty()) << "mail mode leaves nothing in the sharing folder";
  const auto sent = files_under(m_dir / "export" / "Back");
  // A sent package ends up in export/Back, and exactly one is expected there.
  ASSERT_EQ(sent.size(), 1u) << journal();

  const auto letters = m_mail->await_letters(1);
  ASSERT_EQ(letters.size(), 1u) << journal();
  const std::string seen = mail_testing::read_letter(letters[0]);
  // Returns the text after "TAG\t" up to the end of that line in the letter dump. For example,
  // "SUBJECT\tOCExport…\n" yields the subject. A missing tag yields an empty string.
  const auto line = [&](const std::string& tag) {
    const auto at = seen.find(tag + "\t");
    return at == std::string::npos ? std::string() : seen.substr(at + tag.size() + 1, seen.find('\n', at) - at - tag.size() - 1);
  };
  const std::string subject = line("SUBJECT");
  EXPECT_TRUE(crypto::subject_signature_valid(subject, "OCExport", crypto::Secrets{}.subject_key)) << seen;
  // Builds "OCExport" + 4-digit emitent + 2-digit filial = 14 characters, e.g. emitent 12, filial
  // 1 → "OCExport001201", which matches substr(0, 14).
  char head[32];
  std::snprintf(head, sizeof head, "OCExport%04d%02d", std::stoi(m_emitent), std::stoi(m_filial));
  EXPECT_EQ(subject.substr(0, 14), head) << seen;
  EXPECT_EQ(line("ATTACHMENT"), sent[0] + "\t" + hex_of(read_file(m_dir / "export" / "Back" / sent[0])))
      << "the package travels byte for byte under its own name";
}

TEST_F(MailProgramTest, ImportsvcTakesAWebLetterImportsItsPackageAndDeletesTheLetter) {
  set_param(m_db.admin(), "Pop3EnableOCIn", "1");
  set_param(m_db.admin(), "POP3Server", m_mail->host);
  set_param(m_db.admin(), "POP3Port", std::to_string(m_mail->pop3s_port));
  set_param(m_db.admin(), "POP3Ssl", "1");
  // zunctl builds a package from the example JSON into the "made" folder, stamped with this
  // emitent and filial. Its config path names a file that is never written.
  const auto made = run(shell_quote(std::string(ZUN_BIN_DIR) + "/zunctl") + " --config " +
                        shell_quote((m_dir / "none.ini").string()) + " make-package " +
                        shell_quote((fs::path(ZUN_SOURCE_DIR) / "docs" / "make-package-example.json").string()) +
                        " " + shell_quote((m_dir / "made").string()) + " --emitent " + m_emitent + " --filial " +
                        m_filial);
  ASSERT_EQ(made.status, 0) << made.output;
  const auto files = files_under(m_dir / "made");
  ASSERT_EQ(files.size(), 1u);
  const std::string package = files[0];
  // The subject is signed with the WebExport marker and a fixed time, as the web side sends it.
  const std::string subject = crypto::make_signed_subject("WebExport", std::stoi(m_emitent), std::stoi(m_filial),
                                                          DateTime::from_parts(2026, 3, 5, 10, 0, 0),
                                                          crypto::Secrets{}.subject_key);
  m_mail->deliver("1.web", mail_testing::letter(subject, {{package, read_file(m_dir / "made" / package)}}));
  // An unsigned letter delivered beside the package letter must be left untouched.
  m_mail->deliver("2.other", mail_testing::letter("Hello", {{"note.txt", "hi"}}));

  const auto result = program("importsvc");
  ASSERT_EQ(result.status, 0) << result.output << journal();
  const std::string log = journal();
  EXPECT_NE(log.find("File formed: " + (m_dir / "import" / package).string()), std::string::npos) << log;
  EXPECT_EQ(log.find("Error: "), std::string::npos) << log;
  // After the import, the package is found only under import/Back, byte for byte as it was made.
  EXPECT_EQ(files_under(m_dir / "import"), std::vector<std::string>{"Back/" + package}) << log;
  EXPECT_EQ(read_file(m_dir / "import" / "Back" / package), read_file(m_dir / "made" / package));
  EXPECT_EQ(scalar("SELECT count(*) FROM zun.inbound_packages WHERE state = 1"), "1") << log;
  // Each request carried by the package appears exactly once in its table.
  EXPECT_EQ(scalar("SELECT (SELECT count(*) FROM zun.recharge_requests WHERE request_id = 101) || ',' || "
                   "(SELECT count(*) FROM zun.debit_requests WHERE request_id = 201)"),
            "1,1");
  const auto left = m_mail->letters();
  ASSERT_EQ(left.size(), 1u) << "the package letter is deleted, the other letter stays";
  EXPECT_NE(mail_testing::read_letter(left[0]).find("SUBJECT\tHello"), std::string::npos);
}

// A site that must never sign in in clear sets RequireTls=1 in [MAIL]: importsvc refuses a
// server that offers no STARTTLS, and the letter stays.
TEST_F(MailProgramTest, RequireTlsOfTheSettingsFileRefusesAServerWithoutStartTls) {
  ASSERT_FALSE(m_mail->clear_host.empty()) << "scripts/mailservers.sh gives no ZUN_MAIL_HOST_CLEAR";
  // Overwrites SetUp's settings file, adding RequireTls=1 to [MAIL].
  write_connection_ini(m_dir / "Connection.ini", m_db.settings().server, m_dir / "log",
                       "[MAIL]\nCAFile=" + m_mail->ca_file + "\nRequireTls=1\n");
  set_param(m_db.admin(), "Pop3EnableOCIn", "1");
  set_param(m_db.admin(), "POP3Server", m_mail->clear_host);
  set_param(m_db.admin(), "POP3Port", std::to_string(m_mail->pop3_port));
  // Uses the clear port without implicit TLS, so only STARTTLS could have secured the login.
  set_param(m_db.admin(), "POP3Ssl", "0");
  const std::string subject = crypto::make_signed_subject("WebExport", std::stoi(m_emitent), std::stoi(m_filial),
                                                          DateTime::from_parts(2026, 3, 5, 10, 0, 0),
                                                          crypto::Secrets{}.subject_key);
  // The attachment is not a real package. It must not reach the import folder.
  m_mail->deliver("1.web", mail_testing::letter(subject, {{"p.zip", "p"}}));
  const auto result = program("importsvc");
  // The refusal shows up in the journal, not in the exit status, which is still 0.
  ASSERT_EQ(result.status, 0) << result.output << journal();
  const std::string log = journal();
  EXPECT_NE(log.find("the server offers no STARTTLS, and RequireTls=1 of [MAIL] forbids signing in without it"),
            std::string::npos)
      << log;
  EXPECT_EQ(m_mail->letters().size(), 1u);
  EXPECT_FALSE(fs::exists(m_dir / "import" / "p.zip"));
}

}  // namespace
}  // namespace zun::testing
