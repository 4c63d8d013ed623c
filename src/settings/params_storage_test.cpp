/*
 * Tests ReadConnectionSettings against settings files written to a temporary folder. The cases
 * cover required keys, the read_problem text, credential decryption failures, IniFile's line rules
 * as seen through the settings file, and the [SECURITY] defaults, along with parse_int32 and
 * str_to_int. Most files are built with ini_with, which always supplies Server and Scheme. Each
 * test checks the returned flag, the fields stored, or both. The credential constants must decrypt
 * with the built-in pass phrase, since no file here sets its own.
 */
#include "settings/params_storage.hpp"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>

#include "crypto/endecrypt.hpp"
#include "settings/ini_file.hpp"
#include "support/pg_fixture.hpp"

namespace zun::settings {
namespace {
namespace fs = std::filesystem;

// Credentials written by a Windows peer (base provider family) for "scott" / "tiger".
constexpr const char* kScott = "38B6B7EB81A53031";
constexpr const char* kTiger = "D7F23638A7F8AD12";

struct SettingsCase {
  const char* name;
  std::string ini;
  bool expect_read;
  // Left empty, it states that read_problem must be empty, as it is after every successful read.
  std::string problem = {};  // read_problem() after the read: what an operator must fix
};

// Server and Scheme are always present; connection_extra adds OraHome and the credentials case by
// case, and log lands under the [LOG] header, which closes the connection section.
std::string ini_with(const std::string& connection_extra, const std::string& log = "") {
  return "[CONNECTION_OC]\nServer=db.example:5432/oc\nScheme=zun\n" + connection_extra + "\n[LOG]\n" + log;
}

class SettingsFileTest : public ::testing::Test {
 protected:
  zun::testing::TempDir dir;
  // Every call writes the same Connection.ini over the previous content, so one test can read
  // several files in turn from one path.
  std::string write(const std::string& text) {
    const auto p = dir.path() / "Connection.ini";
    std::ofstream(p, std::ios::binary) << text;
    return p.string();
  }
};

TEST_F(SettingsFileTest, CompleteFileIsReadAndCredentialsDecrypted) {
  TParamsStorage p(Program::Export);
  ASSERT_TRUE(p.ReadConnectionSettings(write(
      ini_with(std::string("OraHome=0\nUserName=") + kScott + "\nPassword=" + kTiger,
               "LogOutPath=/var/log/zun\nLogInPath=/var/log/zun-in\nExtendedLog=1"))));
  EXPECT_EQ(p.Server, "db.example:5432/oc");
  EXPECT_EQ(p.OraHome, 0);
  EXPECT_EQ(p.Scheme, "zun");
  EXPECT_EQ(p.UserName, "scott");
  EXPECT_EQ(p.Password, "tiger");
  EXPECT_EQ(p.LogPath, "/var/log/zun");
  EXPECT_TRUE(p.ExtendedLog);

  TParamsStorage in(Program::Import);
  ASSERT_TRUE(in.ReadConnectionSettings(dir.path() / "Connection.ini"));
  EXPECT_EQ(in.LogPath, "/var/log/zun-in");
}

TEST_F(SettingsFileTest, RulesOfTheFile) {
  const std::string creds = std::string("UserName=") + kScott + "\nPassword=" + kTiger;
  const std::string bad_ora_home = "key OraHome of [CONNECTION_OC] is missing or not a number other than -1";
  // Each row gets a fresh TParamsStorage, so no field or problem text carries over. In "first
  // occurrence wins", the later UserName=zz would fail decryption if it were used, so a true
  // result proves the first value was taken.
  const SettingsCase cases[] = {
      {"complete", ini_with("OraHome=1\n" + creds), true},
      {"OraHome missing reads -1", ini_with(creds), false, bad_ora_home},
      {"OraHome abc reads -1", ini_with("OraHome=abc\n" + creds), false, bad_ora_home},
      {"OraHome -1", ini_with("OraHome=-1\n" + creds), false, bad_ora_home},
      {"OraHome with blanks", ini_with("OraHome = 7 \n" + creds), true},
      {"server missing", "[CONNECTION_OC]\nScheme=zun\nOraHome=0\n" + creds, false,
       "key Server of [CONNECTION_OC] is missing or empty"},
      {"scheme empty", "[CONNECTION_OC]\nServer=x\nScheme=\nOraHome=0\n" + creds, false,
       "key Scheme of [CONNECTION_OC] is missing or empty"},
      {"password missing", ini_with(std::string("OraHome=0\nUserName=") + kScott), false,
       "key Password of [CONNECTION_OC] is missing or empty"},
      {"credentials and OraHome missing", ini_with(""), false,
       "keys UserName, Password of [CONNECTION_OC] are missing or empty; " + bad_ora_home},
      {"names in other case", "[connection_oc]\nSERVER=x\nscheme=zun\noRAhOME=0\nusername=" +
                                  std::string(kScott) + "\nPASSWORD=" + kTiger, true},
      {"first occurrence wins", ini_with("OraHome=0\n" + creds + "\nUserName=zz"), true},
      {"other section ignored", "[OTHER]\nServer=x\n" + ini_with("OraHome=0\n" + creds), true},
      {"byte order mark", "\xEF\xBB\xBF" + ini_with("OraHome=0\n" + creds), true},
      {"dialect oracle", ini_with("OraHome=0\nDialect=oracle\n" + creds), true},
      {"dialect in other case", ini_with("OraHome=0\nDialect=PostgreSQL\n" + creds), true},
      {"unknown dialect", ini_with("OraHome=0\nDialect=mssql\n" + creds), false,
       "key Dialect of [CONNECTION_OC] is neither postgresql nor oracle"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TParamsStorage p(Program::Export);
    // The flag and read_problem are checked together, so a right result with a wrong message still
    // fails.
    EXPECT_EQ(p.ReadConnectionSettings(write(c.ini)), c.expect_read);
    EXPECT_EQ(p.read_problem(), c.problem);
  }
}

TEST_F(SettingsFileTest, MissingFileOrFileElsewhereIsNotRead) {
  TParamsStorage p(Program::Export);
  EXPECT_FALSE(p.ReadConnectionSettings((dir.path() / "Connection.ini").string()));
  EXPECT_EQ(p.read_problem(), "no such file");
  fs::create_directories(dir.path() / "other");
  std::ofstream(dir.path() / "other/Connection.ini") << ini_with("OraHome=0");
  // Only the exact path given is read; a Connection.ini in a subfolder is not found.
  EXPECT_FALSE(p.ReadConnectionSettings((dir.path() / "Connection.ini").string()));
}

TEST_F(SettingsFileTest, LogSettingsAreStoredEvenWhenTheReadFails) {
  TParamsStorage p(Program::Export);
  // Without a connection section the read fails on the missing keys, yet the log values were
  // already stored; ExtendedLog=2 reads as true because any non-zero integer counts.
  EXPECT_FALSE(p.ReadConnectionSettings(write("[LOG]\nLogOutPath=/srv/log\nExtendedLog=2\n")));
  EXPECT_EQ(p.LogPath, "/srv/log");
  EXPECT_TRUE(p.ExtendedLog);
}

TEST_F(SettingsFileTest, ExtendedLogIsAnInteger) {
  // "-1" is true because it is non-zero; "yes", an empty value and an absent key are all false.
  const std::pair<const char*, bool> cases[] = {
      {"ExtendedLog=2", true}, {"ExtendedLog=1", true}, {"ExtendedLog=0", false},
      {"ExtendedLog=yes", false}, {"ExtendedLog=", false}, {"", false}, {"ExtendedLog=-1", true}};
  for (const auto& [line, expected] : cases) {
    SCOPED_TRACE(line);
    TParamsStorage p(Program::Export);
    // The result is ignored: with only a [LOG] section the read fails, but ExtendedLog is already
    // set.
    p.ReadConnectionSettings(write(std::string("[LOG]\n") + line + "\n"));
    EXPECT_EQ(p.ExtendedLog, expected);
  }
}

TEST_F(SettingsFileTest, CredentialFailures) {
  struct Case {
    const char* name;
    std::string user;
    std::string password;
    std::string error_prefix;
  };
  const Case cases[] = {
      // An odd last digit is ignored: the bytes left are still a whole block.
      {"odd length, whole blocks", std::string(kScott) + "F", kTiger, ""},
      {"odd length, broken block", "38B6B7EB81A5303", kTiger,
       "Error in decrypting user name: Error CryptDecrypt: NTE_BAD_DATA"},
      {"not a whole block", "38B6B7EB81A530", kTiger,
       "Error in decrypting user name: Error CryptDecrypt: NTE_BAD_DATA"},
      {"other pass phrase", "0011223344556677", kTiger,
       "Error in decrypting user name: Error CryptDecrypt: NTE_BAD_DATA"},
      {"password broken", kScott, "D7F23638A7F8AD",
       "Error in decrypting password: Error CryptDecrypt: NTE_BAD_DATA"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TParamsStorage p(Program::Export);
    const std::string path = write(ini_with("OraHome=0\nUserName=" + c.user + "\nPassword=" + c.password));
    // An empty error_prefix marks a row that must still decrypt to the expected user name.
    if (c.error_prefix.empty()) {
      EXPECT_TRUE(p.ReadConnectionSettings(path));
      EXPECT_EQ(p.UserName, "scott");
      continue;
    }
    try {
      p.ReadConnectionSettings(path);
      ADD_FAILURE() << "no error";
    } catch (const Error& e) {
      EXPECT_EQ(std::string(e.what()), c.error_prefix);
    }
  }
}

TEST_F(SettingsFileTest, NonHexPasswordIsAConversionErrorNotADecryptionError) {
  TParamsStorage p(Program::Export);
  // "zz" passes the required-key check because it is not empty, so the failure comes from
  // converting the text rather than from DecryptText; read_problem still names the key, since it
  // is set before decryption.
  const std::string path = write(ini_with(std::string("OraHome=0\nUserName=") + kScott + "\nPassword=zz"));
  try {
    p.ReadConnectionSettings(path);
    FAIL() << "no error";
  } catch (const Error& e) {
    EXPECT_EQ(std::string(e.what()).find("Error in decrypting"), std::string::npos) << e.what();
  }
  EXPECT_EQ(p.read_problem(), "key Password of [CONNECTION_OC]");
}

TEST_F(SettingsFileTest, LongServerAndLongPasswordCredentialAreReadWhole) {
  const std::string server = "postgresql://" + std::string(279, 'h') + ":5432/oc";
  ASSERT_EQ(server.size(), 300u);
  const std::string password(150, 'p');
  crypto::TEnDeCrypt crypt;
  crypt.SetPassword(crypto::Secrets{}.pass_phrase);
  // Encrypts with the built-in pass phrase, the same one ReadConnectionSettings uses when the file
  // has no [SECURITY] section.
  const std::string password_hex = crypt.EncryptString(password, true);
  // 304 hex digits make 152 bytes of ciphertext for the 150-character password.
  ASSERT_EQ(password_hex.size(), 304u) << crypt.ErrorText();
  TParamsStorage p(Program::Export);
  ASSERT_TRUE(p.ReadConnectionSettings(write("[CONNECTION_OC]\nServer=" + server +
                                             "\nScheme=zun\nOraHome=0\nUserName=" + kScott +
                                             "\nPassword=" + password_hex + "\n")))
      << p.read_problem();
  EXPECT_EQ(p.Server, server);
  EXPECT_EQ(p.Password, password);
}

TEST_F(SettingsFileTest, LongLinesAndCommentsInjectNoKey) {
  const std::string creds = std::string("OraHome=0\nUserName=") + kScott + "\nPassword=" + kTiger + "\n";
  const std::pair<const char*, std::string> cases[] = {
      {"padded value", "[CONNECTION_OC]\nServer=" + std::string(192, 'x') + "Scheme=INJECTED\nScheme=zun\n" + creds},
      {"long comment", "[CONNECTION_OC]\nServer=db\n;" + std::string(300, 'c') + "Scheme=FROM_COMMENT\nScheme=zun\n" + creds},
      {"indented key", "[CONNECTION_OC]\nServer=db\n   Scheme = zun\n" + creds},
  };
  for (const auto& [name, text] : cases) {
    SCOPED_TRACE(name);
    TParamsStorage p(Program::Export);
    ASSERT_TRUE(p.ReadConnectionSettings(write(text))) << p.read_problem();
    EXPECT_EQ(p.Scheme, "zun");
  }
}

TEST_F(SettingsFileTest, QuotedValuesLoseTheirQuotes) {
  TParamsStorage p(Program::Export);
  ASSERT_TRUE(p.ReadConnectionSettings(write(std::string("[CONNECTION_OC]\nServer=\"db:5432/oc\"\nScheme='zun'\n") +
                                             "OraHome=\"0\"\nUserName=" + kScott + "\nPassword=" + kTiger + "\n")));
  EXPECT_EQ(p.Server, "db:5432/oc");
  EXPECT_EQ(p.Scheme, "zun");
  EXPECT_EQ(p.OraHome, 0);
}

TEST_F(SettingsFileTest, NulByteIsAClearErrorNotAShortFile) {
  TParamsStorage p(Program::Export);
  // The NUL follows a complete file and precedes a [SECURITY] header, so a reader that stopped at
  // it would see valid settings; the read must throw instead.
  const std::string path = write(ini_with(std::string("OraHome=0\nUserName=") + kScott + "\nPassword=" + kTiger) +
                                 std::string("\0", 1) + "[SECURITY]\n");
  try {
    p.ReadConnectionSettings(path);
    FAIL() << "no error";
  } catch (const Error& e) {
    EXPECT_NE(std::string(e.what()).find("holds a NUL byte"), std::string::npos) << e.what();
  }
}

TEST_F(SettingsFileTest, SecretsDefaultToTheBuiltInValuesAndCanBeOverridden) {
  TParamsStorage p(Program::Export);
  // This read returns false for lack of credentials, but the secrets and KeyDir are stored before
  // that check.
  p.ReadConnectionSettings(write(ini_with("OraHome=0")));
  EXPECT_EQ(p.secrets.export_zip_password, crypto::Secrets{}.export_zip_password);
  EXPECT_EQ(p.KeyDir, crypto::kDefaultKeyDir);
  // Only ExportZipPassword and KeyDir are set; the import password keeps its built-in value,
  // because each key falls back on its own.
  p.ReadConnectionSettings(write(ini_with("OraHome=0") + "\n[SECURITY]\nExportZipPassword=site-own\nKeyDir=/k\n"));
  EXPECT_EQ(p.secrets.export_zip_password, "site-own");
  EXPECT_EQ(p.secrets.import_zip_password, crypto::Secrets{}.import_zip_password);
  EXPECT_EQ(p.KeyDir, "/k");
}

TEST(ParseInt32, Table) {
  // 2147483647 and 2147483648 sit on either side of the 32-bit bound; "+-1" and a lone "-" test
  // the sign handling.
  const std::pair<const char*, std::optional<int>> cases[] = {
      {"0", 0},          {"42", 42},        {"-7", -7},         {"+5", 5},
      {" 12 ", 12},      {"", std::nullopt}, {"abc", std::nullopt}, {"1.5", std::nullopt},
      {"12a", std::nullopt}, {"2147483647", 2147483647}, {"2147483648", std::nullopt},
      {"+-1", std::nullopt}, {"-", std::nullopt}};
  for (const auto& [text, expected] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(parse_int32(text), expected);
  }
}

TEST(str_to_int, NamesTheValueInItsError) {
  try {
    str_to_int("abc");
    FAIL();
  } catch (const Error& e) {
    EXPECT_STREQ(e.what(), "'abc' is not a valid integer value");
  }
}

}  // namespace
}  // namespace zun::settings
