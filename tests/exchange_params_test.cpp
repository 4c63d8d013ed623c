// Reading the exchange parameters from the reference OC database: conversions, required keys,
// trailing delimiters, folder creation and the descrambled mail credentials.
#include <filesystem>
#include <gtest/gtest.h>

#include "base/hex.hpp"
#include "settings/params_storage.hpp"
#include "support/pg_fixture.hpp"

namespace zun::settings {
namespace {
namespace fs = std::filesystem;

class ExchangeParamsTest : public zun::testing::DatabaseTest {
 protected:
  zun::testing::TempDir dir;
  std::unique_ptr<db::Session> session = m_db.connect();

  void set(const std::string& key, const std::string& value) {
    m_db.admin().exec("SELECT zun_export_out_pack.set_zun_param('" + key + "', '" + value + "')");
  }
  void unset(const std::string& key) {
    m_db.admin().exec("DELETE FROM zun.zun_params WHERE param_name = '" + key + "'");
  }
  void point_folders_into_temp() {
    set("FolderExport", (dir / "export").string());
    set("FolderSharingOCIn", (dir / "sharing_in").string());
    set("CFolderOCImport", (dir / "import").string());
  }
  std::string read_error(Program program) {
    TParamsStorage p(program);
    try {
      p.ReadExchangeParams(*session);
    } catch (const Error& e) {
      session->rollback();
      return e.what();
    }
    return "";
  }
};

// Both programs read the same seeded set. The export reader fills FolderExport, and the import
// reader fills FolderSharingOCIn and CFolderOCImport. Each folder value gets a trailing '/' and
// its folder is created on disk while it is read.
TEST_F(ExchangeParamsTest, SeededSetReadsForBothPrograms) {
  point_folders_into_temp();
  TParamsStorage out(Program::Export);
  out.ReadExchangeParams(*session);
  // The version string comes from the seeded reference database, not from the test, and both
  // programs see the same value.
  EXPECT_EQ(out.DBVersion, "2.9.5.0");
  EXPECT_EQ(out.FolderExport, (dir / "export").string() + "/");
  EXPECT_TRUE(fs::is_directory(dir / "export")) << "FolderExport is created during the read";
  EXPECT_FALSE(out.PC_SRV_NAME_OC_OUT.empty());

  // A second storage for the other program reads through the same session, which shows the two
  // reads are independent.
  TParamsStorage in(Program::Import);
  in.ReadExchangeParams(*session);
  EXPECT_EQ(in.FolderSharingOCIn, (dir / "sharing_in").string() + "/");
  EXPECT_EQ(in.CFolderOCImport, (dir / "import").string() + "/");
  EXPECT_TRUE(fs::is_directory(dir / "sharing_in"));
  EXPECT_TRUE(fs::is_directory(dir / "import"));
  EXPECT_EQ(in.DBVersion, "2.9.5.0");
}

// Each case changes or removes one key on a fresh TestDatabase, so no case's change carries over
// into the next one.
TEST_F(ExchangeParamsTest, ConversionsAndRequiredKeys) {
  // The two programs report a missing or empty required key with different texts that name
  // different admin tools, and the full text is compared.
  const std::string export_missing =
      "Exchange settings are not specified. Please specify correct settings in ZUN OC Admin";
  const std::string import_missing =
      "Exchange settings are not specified. Please specify correct exchange settings in ZUN Admin";
  struct Case {
    const char* name;
    Program program;
    const char* key;
    std::optional<std::string> value;  // nullopt: the key is removed
    std::string error;                 // empty: the read succeeds
  };
  // An empty value fails for a required key but reads as 0 for a port. A non-numeric value fails
  // for both kinds. A POP3 port of 70000 gets its own port message because it lies above 65535. A
  // missing optional text key, such as SMTPServer, is not an error.
  const Case cases[] = {
      {"required key missing", Program::Export, "TYPE_PRICE_SCHEMES", std::nullopt, export_missing},
      {"required key empty", Program::Export, "Interval", "", export_missing},
      {"import required key empty", Program::Import, "PC_SRV_NAME_OC_IN", "", import_missing},
      {"non-numeric integer", Program::Export, "Interval", "abc", "'abc' is not a valid integer value"},
      {"non-numeric optional port", Program::Export, "SMTPPort", "smtp", "'smtp' is not a valid integer value"},
      {"empty optional port reads 0", Program::Export, "SMTPPort", "", ""},
      {"empty POP3 port reads 0", Program::Import, "POP3Port", "", ""},
      {"POP3 port out of range", Program::Import, "POP3Port", "70000", "'70000' is not a valid port number"},
      {"TimeList may be empty", Program::Export, "TimeList", "", ""},
      {"optional text may be missing", Program::Export, "SMTPServer", std::nullopt, ""},
      {"TimeOutCount must be numeric", Program::Export, "TimeOutCount", "x", "'x' is not a valid integer value"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case creates its own database and connection inside the loop, so the fixture's database
    // is never touched here.
    zun::testing::TestDatabase db;
    auto s = db.connect();
    auto run = [&](const std::string& sql) { db.admin().exec(sql); };
    // Each fresh database gets the folder keys pointed into the temp folder first, so the only
    // change from a good set is the case's own key.
    run("SELECT zun_export_out_pack.set_zun_param('FolderExport', '" + (dir / "e").string() + "')");
    run("SELECT zun_export_out_pack.set_zun_param('FolderSharingOCIn', '" + (dir / "s").string() + "')");
    run("SELECT zun_export_out_pack.set_zun_param('CFolderOCImport', '" + (dir / "i").string() + "')");
    if (c.value)
      run(std::string("SELECT zun_export_out_pack.set_zun_param('") + c.key + "', '" + *c.value + "')");
    else
      run(std::string("DELETE FROM zun.zun_params WHERE param_name = '") + c.key + "'");
    TParamsStorage p(c.program);
    std::string error;
    try {
      // The message from e.what() is compared in full, so the wording of each error is part of
      // what is tested.
      p.ReadExchangeParams(*s);
    } catch (const Error& e) {
      error = e.what();
    }
    EXPECT_EQ(error, c.error);
  }
}

// Only the exact text "1" reads as true. Surrounding spaces, "true", "2" and the empty value all
// read as false.
TEST_F(ExchangeParamsTest, BooleansAreTrueOnlyForTheTextOne) {
  point_folders_into_temp();
  const std::pair<const char*, bool> cases[] = {
      {"1", true}, {"0", false}, {"true", false}, {" 1", false}, {"1 ", false}, {"", false}, {"2", false}};
  for (const auto& [value, expected] : cases) {
    SCOPED_TRACE(std::string("'") + value + "'");
    set("SAVE_TO_BACKUP", value);
    TParamsStorage p(Program::Export);
    p.ReadExchangeParams(*session);
    // Commits after each read, so the next iteration's read runs in a new transaction after the
    // value has been changed again.
    session->commit();
    EXPECT_EQ(p.SAVE_TO_BACKUP, expected);
  }
}

// The delimiter is added only when it is missing. A value ending in '/' keeps a single '/', and a
// bare folder gets one. Both import folders are checked, one with each form.
TEST_F(ExchangeParamsTest, TrailingDelimiterIsAddedOnce) {
  set("FolderExport", (dir / "with_slash").string() + "/");
  set("FolderSharingOCIn", (dir / "s").string());
  set("CFolderOCImport", (dir / "i").string() + "/");
  TParamsStorage out(Program::Export);
  out.ReadExchangeParams(*session);
  EXPECT_EQ(out.FolderExport, (dir / "with_slash").string() + "/");
  TParamsStorage in(Program::Import);
  in.ReadExchangeParams(*session);
  EXPECT_EQ(in.CFolderOCImport, (dir / "i").string() + "/");
  EXPECT_EQ(in.FolderSharingOCIn, (dir / "s").string() + "/");
}

// The stored values pass through the database function zun.xor_scramble, and the reader must give
// back the plain text for both the SMTP login and the POP3 password.
TEST_F(ExchangeParamsTest, MailCredentialsAreDescrambled) {
  point_folders_into_temp();
  m_db.admin().exec("SELECT zun_export_out_pack.set_zun_param('SMTPLogin', zun.xor_scramble('oc-mailer'))");
  m_db.admin().exec("SELECT zun_export_out_pack.set_zun_param('POP3Pass', zun.xor_scramble('Secret-42'))");
  TParamsStorage out(Program::Export);
  out.ReadExchangeParams(*session);
  EXPECT_EQ(out.SMTPLogin, "oc-mailer");
  TParamsStorage in(Program::Import);
  in.ReadExchangeParams(*session);
  EXPECT_EQ(in.POP3Pass, "Secret-42");
}

// Keys are read in a fixed order, and the first failure throws without undoing what was already
// stored. SOURCE_DATA, read before Interval, keeps 2, while FolderExport, read after it, stays
// empty.
TEST_F(ExchangeParamsTest, ReadStopsAtTheFirstFailureKeepingEarlierKeys) {
  point_folders_into_temp();
  set("SOURCE_DATA", "2");
  set("Interval", "oops");
  TParamsStorage p(Program::Export);
  EXPECT_THROW(p.ReadExchangeParams(*session), Error);
  EXPECT_EQ(p.SOURCE_DATA, 2);
  EXPECT_TRUE(p.FolderExport.empty()) << "keys after the failing one are not read";
}

}  // namespace
}  // namespace zun::settings
