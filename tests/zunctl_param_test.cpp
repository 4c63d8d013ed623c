// zunctl param: exchange parameters maintained through the settings file's login, mail
// credentials scrambled on the way in and passwords never printed.
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>

#include "crypto/endecrypt.hpp"
#include "crypto_test_util.hpp"
#include "support/pg_fixture.hpp"

namespace {
namespace fs = std::filesystem;
using namespace zun::crypto_testing;
using zun::testing::read_file;
using zun::testing::TempDir;
using zun::testing::write_file;

// Runs zunctl param against a per-test database, using a settings file whose CONNECTION_OC login
// SetUp writes encrypted with TEnDeCrypt under the pass phrase. The user is PGUSER when set,
// otherwise postgres. The zunctl helper can pipe a value on standard input for "param set KEY -",
// and stored reads the raw value from zun.zun_params. Each test can therefore check both what
// zunctl prints and what the database holds: plain values round-trip, mail logins and passwords
// are stored as zun.xor_scramble output, passwords print masked, and an unstorable value or a
// login-less settings file exits 1.
class ZunctlParamTest : public zun::testing::DatabaseTest {
 protected:
  zun::testing::TempDir dir;
  std::string ini;

  void SetUp() override {
    zun::crypto::TEnDeCrypt c;
    c.SetPassword(zun::crypto::Secrets{}.pass_phrase);
    const char* user = std::getenv("PGUSER");
    ini = (dir / "Connection.ini").string();
    std::ofstream(ini) << "[CONNECTION_OC]\nServer=" << zun::testing::test_server_host() << ":"
                       << zun::testing::test_server_port() << "/" << m_db.name() << "\nOraHome=0\nScheme=zun\n"
                       << "UserName=" << c.EncryptString(user ? user : "postgres", true) << "\nPassword="
                       << c.EncryptString("x", true) << "\n";
  }
  CommandResult zunctl(const std::string& args, const std::string& input = "") {
    const std::string cmd = shell_quote((fs::path(ZUN_BIN_DIR) / "zunctl").string()) + " --config " + shell_quote(ini) + " " + args;
    // printf '%s\n' sends the value followed by a newline, and the value never appears on zunctl's
    // command line.
    return run(input.empty() ? cmd : "printf '%s\\n' " + shell_quote(input) + " | " + cmd);
  }
  std::string stored(const std::string& key) {
    return m_db.admin().scalar("SELECT param_value FROM zun.zun_params WHERE param_name = '" + key + "'").value_or("<none>");
  }
};

TEST_F(ZunctlParamTest, SetGetAndList) {
  EXPECT_EQ(zunctl("param set Interval 45").status, 0);
  EXPECT_EQ(stored("Interval"), "45");
  const auto get = zunctl("param get Interval");
  EXPECT_EQ(get.status, 0);
  EXPECT_EQ(get.output, "45\n");
  const auto list = zunctl("param list");
  EXPECT_EQ(list.status, 0);
  EXPECT_NE(list.output.find("Interval=45\n"), std::string::npos) << list.output;
}

TEST_F(ZunctlParamTest, MailCredentialsAreScrambledAndPasswordsMasked) {
  ASSERT_EQ(zunctl("param set smtplogin oc-mailer").status, 0);  // key names in any case
  ASSERT_EQ(zunctl("param set SMTPPass -", "Secret-42").status, 0);
  // The stored form must equal what the database's own zun.xor_scramble gives for the clear text;
  // get returns the clear login.
  EXPECT_EQ(stored("SMTPLogin"), *m_db.admin().scalar("SELECT zun.xor_scramble('oc-mailer')"));
  EXPECT_EQ(stored("SMTPPass"), *m_db.admin().scalar("SELECT zun.xor_scramble('Secret-42')"));
  EXPECT_EQ(zunctl("param get SMTPLogin").output, "oc-mailer\n");
  // A password prints as eight asterisks, never as its stored or clear form.
  EXPECT_EQ(zunctl("param get SMTPPass").output, "********\n");
  const auto list = zunctl("param list");
  EXPECT_EQ(list.output.find("Secret-42"), std::string::npos);
  EXPECT_NE(list.output.find("SMTPPass=********\n"), std::string::npos) << list.output;
}

TEST_F(ZunctlParamTest, ValueThatCannotBeStoredScrambledIsRefused) {
  // 'n' stands at the key's third position too: scrambled, it would be a zero byte.
  const auto r = zunctl("param set POP3Pass -", "xxn");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.output.find("cannot be stored"), std::string::npos) << r.output;
  EXPECT_EQ(r.output.find("xxn"), std::string::npos) << "the refusal does not repeat the value";
}

TEST_F(ZunctlParamTest, MissingLoginIsAClearError) {
  // Truncates the file so no UserName or Password is left.
  std::ofstream(ini, std::ios::trunc) << "[CONNECTION_OC]\nServer=x\n";
  const auto r = zunctl("param list");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.output.find("cannot read the database login"), std::string::npos) << r.output;
}

}  // namespace
