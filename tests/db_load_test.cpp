// The reference OC database loader (db/load.sh) and the foundation objects it creates: exchange
// parameters, version, installation view, service log, credential scrambler and login rights.
#include <unistd.h>

#include <cstdlib>
#include <fmt/format.h>
#include <fstream>
#include <set>
#include <sstream>

#include "db/session.hpp"
#include "support/pg_fixture.hpp"

namespace zun {
namespace {

using db::DataType;
using db::DatabaseError;
using db::ParamDirection;
using db::StoredProc;
using testing::AdminConnection;
using testing::TempDir;
using testing::TestDatabase;
using testing::TestRole;

std::string source_dir() {
  return ZUN_SOURCE_DIR;
}

// Wraps the text in single quotes and turns each embedded quote into '\'' (close, escaped quote,
// reopen), so it's becomes 'it'\''s' and the shell passes it as one word.
std::string shell_quote(const std::string& s) {
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

struct LoadResult {
  int status;
  std::string output;
};

// Runs the loader with PGDATABASE set for that one command and sends stdout and stderr into a log
// file in a fresh temporary folder. The file is then read back, so a failed run still returns its
// output.
LoadResult run_load(const std::string& database, const std::string& args) {
  TempDir dir("load");
  const std::string log = (dir / "load.log").string();
  // The database name, the script path and the log path are quoted, but args is inserted as it is,
  // so a caller can pass several options in one string, such as "--demo-dir /srv/zun --app-role
  // x".
  const std::string cmd = fmt::format("PGDATABASE={} {} {} >{} 2>&1", shell_quote(database),
                                      shell_quote(source_dir() + "/db/load.sh"), args, shell_quote(log));
  const int rc = std::system(cmd.c_str());
  std::ifstream in(log);
  std::stringstream text;
  text << in.rdbuf();
  return {WIFEXITED(rc) ? WEXITSTATUS(rc) : -1, text.str()};
}

// "<missing>" stands in when the query gives no value, so a missing row differs from an empty
// string. The key is put into the SQL as it is, so only fixed keys without quotes can be passed.
std::string param(AdminConnection& admin, const std::string& key) {
  return admin.scalar(fmt::format("SELECT param_value FROM zun.zun_params WHERE param_name = '{}'", key))
      .value_or("<missing>");
}

// The buffer starts zeroed and gethostname gets one byte less than its size, so the last byte
// stays NUL even when the name is cut short.
std::string this_computer() {
  char name[256] = {};
  ::gethostname(name, sizeof name - 1);
  return name;
}

// Every key the two services read, with whether they require a value.
struct Key {
  const char* name;
  bool required;
};
// The seeded zun_params rows must match this list exactly: one row per entry and nothing else. The
// reload test compares the row count with the number of entries.
const Key kServiceKeys[] = {
    {"SOURCE_DATA", true}, {"CLIENT_TYPE_EXPORT", true}, {"TYPE_PRICE_SCHEMES", true},
    {"FolderSharing", true}, {"Interval", true}, {"FolderExport", true}, {"TypeChange", true},
    {"TimeOutCount", true}, {"RepeatEveryTimeHMS", true}, {"ScheduleType", true},
    {"IsAutoStart", true}, {"TimeList", false}, {"SMTPUseAuthentication", true},
    {"SMTPPort", false}, {"SMTPServer", false}, {"SMTPLogin", false}, {"SMTPPass", false},
    {"SMTPSender", false}, {"SMTPGet", false}, {"SAVE_TO_BACKUP", false},
    {"EnableExportEncrypt", false}, {"SMTPSsl", false}, {"ExportPublicKey", false},
    {"PC_SRV_NAME_OC_OUT", true}, {"ExportPPR", false}, {"CIntervalOCInSrvc", true},
    {"FolderSharingOCIn", true}, {"CFolderOCImport", true}, {"Pop3EnableOCIn", true},
    {"POP3Port", false}, {"POP3Server", false}, {"POP3Login", false}, {"POP3Pass", false},
    {"EnableImportEncrypt", false}, {"POP3Ssl", false}, {"PC_SRV_NAME_OC_IN", true},
};

// Byte i is XORed with key[i % key.size()], so the key repeats for longer values. A 42-byte value
// uses the 18-byte key two and a third times. XORing twice with the same key gives the value back.
std::string xor_bytes(const std::string& value, const std::string& key) {
  std::string out = value;
  for (std::size_t i = 0; i < out.size(); ++i) out[i] = static_cast<char>(out[i] ^ key[i % key.size()]);
  return out;
}

TEST(ReferenceDatabaseTest, SeededParametersCoverEveryServiceKey) {
  TestDatabase db;
  auto& admin = db.admin();
  std::set<std::string> keys;
  // The keys are collected into a set. Each listed key must occur once and is then erased, so
  // anything left at the end is a row no service reads.
  for (const auto& row : admin.rows("SELECT param_name FROM zun.zun_params")) keys.insert(row[0]);
  for (const auto& k : kServiceKeys) {
    SCOPED_TRACE(k.name);
    EXPECT_EQ(keys.count(k.name), 1u);
    if (k.required) {
      EXPECT_NE(param(admin, k.name), "");
    }
    keys.erase(k.name);
  }
  // The streamed message is built only when the expectation fails, so *keys.begin() is reached
  // only when the set is not empty.
  EXPECT_TRUE(keys.empty()) << "unexpected key " << *keys.begin();

  // Integer keys must convert, including the optional ports (an empty port fails the read).
  for (const char* k : {"SOURCE_DATA", "CLIENT_TYPE_EXPORT", "Interval", "TypeChange", "TimeOutCount",
                        "RepeatEveryTimeHMS", "ScheduleType", "IsAutoStart", "SMTPUseAuthentication",
                        "SMTPPort", "CIntervalOCInSrvc", "POP3Port"}) {
    SCOPED_TRACE(k);
    // as_integer throws on text that is not a number, including an empty value.
    EXPECT_NO_THROW(db::Value(param(admin, k)).as_integer());
  }
  // Without --computer-name, both service host names are seeded with this machine's host name.
  EXPECT_EQ(param(admin, "PC_SRV_NAME_OC_OUT"), this_computer());
  EXPECT_EQ(param(admin, "PC_SRV_NAME_OC_IN"), this_computer());

  // The mail credentials are stored scrambled; the services descramble the text's bytes.
  auto session = db.connect();
  StoredProc get_param("zun_export_out_pack.get_zun_param");
  get_param.declare("P_PARAM", DataType::Text, ParamDirection::Input, 20)
      .declare("P_VALUE", DataType::Text, ParamDirection::Output, 255);
  get_param.set_session(*session);
  const std::pair<const char*, const char*> credentials[] = {
      {"SMTPLogin", "oc-demo"}, {"SMTPPass", "demo-smtp"}, {"POP3Login", "oc-demo"}, {"POP3Pass", "demo-pop3"}};
  for (const auto& [key, plain] : credentials) {
    SCOPED_TRACE(key);
    get_param.clear_values();
    get_param.set("P_PARAM", key);
    get_param.execute();
    const std::string stored = get_param.value("P_VALUE").as_string();
    // The stored text must differ from the plain value, and XOR with the services' key must give
    // the plain value back.
    EXPECT_NE(stored, plain);
    EXPECT_EQ(xor_bytes(stored, "ZunOcWebExchange18"), plain);
  }

  db::RowSet installation = session->query("select * from v_zun_emitent_params t");
  ASSERT_TRUE(installation.next());
  // The installation view is seeded with emitent 12 and filial 3. The fresh load test checks the
  // same emitent through the service login.
  EXPECT_EQ(installation.as_integer("id_emitent"), 12);
  EXPECT_EQ(installation.as_integer("id_filial"), 3);
}

TEST(ReferenceDatabaseTest, XorScramble) {
  TestDatabase db;
  auto& admin = db.admin();
  const std::string key = "ZunOcWebExchange18";
  struct Case {
    std::string value;
    std::string sql_key;  // empty: the default key
  };
  // The cases cover an empty value, a value shorter than the key, a value longer than the key (so
  // the key wraps), and an explicit second key.
  const Case cases[] = {
      {"", ""},
      {"oc-demo", ""},
      {"forty secret longer chars the password box", ""},
      {"secret", "other key"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    const std::string call = c.sql_key.empty()
                                 ? fmt::format("zun.xor_scramble('{}')", c.value)
                                 : fmt::format("zun.xor_scramble('{}', '{}')", c.value, c.sql_key);
    const std::string scrambled = admin.scalar("SELECT " + call).value();
    EXPECT_EQ(scrambled, xor_bytes(c.value, c.sql_key.empty() ? key : c.sql_key));
    // Scrambling the scrambled text with the same key must restore the original, checked through
    // the SQL function on both sides.
    const std::string back = c.sql_key.empty() ? fmt::format("zun.xor_scramble({})", call)
                                               : fmt::format("zun.xor_scramble({}, '{}')", call, c.sql_key);
    EXPECT_EQ(admin.scalar("SELECT " + back), c.value);
  }
  // Texts the database cannot hold once scrambled are refused, without echoing the value.
  for (const char* refused : {"Zun", "xxxOc", "Жук"}) {
    SCOPED_TRACE(refused);
    try {
      admin.scalar(fmt::format("SELECT zun.xor_scramble('{}')", refused));
      ADD_FAILURE() << "accepted";
    } catch (const zun::Error& e) {
      EXPECT_NE(std::string(e.what()).find("cannot be stored scrambled"), std::string::npos) << e.what();
    }
  }
}

TEST(ReferenceDatabaseTest, ReloadKeepsOperatorChangesAndRestoresMissingRows) {
  TestDatabase db;  // a copy of a loaded database: this is the second run
  auto& admin = db.admin();
  // Operator changes are made before the second load: a changed value, a deleted row, a new
  // version, a new emitent and one log row.
  admin.exec(
      "SELECT zun_export_out_pack.set_zun_param('Interval', '15');"
      "DELETE FROM zun.zun_params WHERE param_name = 'TimeList';"
      "UPDATE zun.oc_db_version SET version = '2.9.6.0';"
      "UPDATE zun.emitent_params SET id_emitent = 99;"
      "SELECT zun_export_out_pack.add_log_msg_to_db('ZUNOCIn', 'SUCCESS', 'WORKING');");
  // A different --demo-dir checks that rows which already exist keep their values rather than
  // taking the new defaults.
  const LoadResult r = run_load(db.name(), "--demo-dir /srv/other");
  ASSERT_EQ(r.status, 0) << r.output;
  EXPECT_EQ(param(admin, "Interval"), "15");
  // The deleted row comes back with its seeded default.
  EXPECT_EQ(param(admin, "TimeList"), "08:00;20:00");
  EXPECT_EQ(param(admin, "FolderExport"), "/tmp/zun-demo/export");  // kept: already there
  EXPECT_EQ(admin.scalar("SELECT zun_export_out_pack.get_zun_oc_db_version()"), "2.9.6.0");
  EXPECT_EQ(admin.scalar("SELECT id_emitent FROM zun.v_zun_emitent_params"), "99");
  // One row means the reload neither clears the service log nor adds a row of its own.
  EXPECT_EQ(admin.scalar("SELECT count(*) FROM zun.service_log"), "1");
  // Equal to the number of listed keys: the reload adds no duplicate rows.
  EXPECT_EQ(admin.scalar("SELECT count(*) FROM zun.zun_params"), std::to_string(std::size(kServiceKeys)));
}

TEST(ReferenceDatabaseTest, FreshLoadWithOptionsAndLoginRights) {
  // Locals are destroyed in reverse order, so the role is dropped only after the database that
  // grants it rights is gone.
  TestRole role;  // outlives the database that grants it rights
  TestDatabase db;
  auto& admin = db.admin();
  // Dropping both schemas makes the loads below run as on an empty database.
  admin.exec("DROP SCHEMA zun, zun_export_out_pack CASCADE");

  db::ConnectSettings as_role = db.settings();
  // The service login connects over loopback to this test's own database, with the role's name and
  // password.
  as_role.server = fmt::format("127.0.0.1:{}/{}", testing::test_server_port(), db.name());
  as_role.user_name = role.name();
  as_role.password = role.password();
  StoredProc get_param("zun_export_out_pack.get_zun_param");
  get_param.declare("P_PARAM", DataType::Text).declare("P_VALUE", DataType::Text, ParamDirection::Output);

  // An unknown --app-role must fail the load, and the output must name the role.
  const LoadResult missing_role = run_load(db.name(), "--app-role no_such_role_zun");
  EXPECT_NE(missing_role.status, 0);
  EXPECT_NE(missing_role.output.find("no_such_role_zun"), std::string::npos) << missing_role.output;
  // One transaction: the failed load left nothing behind.
  EXPECT_EQ(admin.scalar("SELECT count(*) FROM pg_namespace WHERE nspname = 'zun'"), "0");

  // With the options given, the folder parameters derive from --demo-dir and both host names from
  // --computer-name.
  const LoadResult loaded = run_load(
      db.name(), fmt::format("--demo-dir /srv/zun --computer-name node-7 --app-role {}", role.name()));
  ASSERT_EQ(loaded.status, 0) << loaded.output;
  EXPECT_EQ(param(admin, "FolderSharing"), "/srv/zun/sharing_out");
  EXPECT_EQ(param(admin, "CFolderOCImport"), "/srv/zun/import");
  EXPECT_EQ(param(admin, "PC_SRV_NAME_OC_OUT"), "node-7");
  EXPECT_EQ(param(admin, "PC_SRV_NAME_OC_IN"), "node-7");

  // The services' login reads parameters, writes status rows and reads the installation.
  auto session = db::make_postgres_session();
  session->connect(as_role);
  get_param.set_session(*session);
  get_param.set("P_PARAM", "Interval");
  get_param.execute();
  EXPECT_EQ(get_param.value("P_VALUE").as_string(), "60");
  StoredProc log("zun_export_out_pack.add_log_msg_to_db");
  log.declare("P_SERVICE_NAME", DataType::Text).declare("P_STATUS", DataType::Text).declare("P_MESSAGE", DataType::Text);
  log.set_session(*session);
  log.set("P_SERVICE_NAME", "ZUNOCOut");
  log.set("P_STATUS", "ERROR");
  log.set("P_MESSAGE", "Service is terminated");
  log.execute();
  // The log row is committed so that the admin connection can see it below.
  session->commit();
  db::RowSet installation = session->query("select * from v_zun_emitent_params t");
  ASSERT_TRUE(installation.next());
  EXPECT_EQ(installation.as_integer("id_emitent"), 12);
  // The row set is closed before the rollback that ends the read-only transaction.
  installation.close();
  session->rollback();
  EXPECT_EQ(admin.scalar("SELECT status || ' ' || message FROM zun.service_log"), "ERROR Service is terminated");

  // Objects that later files create in these schemas get the same rights.
  admin.exec("CREATE TABLE zun.later_table (x int); INSERT INTO zun.later_table VALUES (1)");
  // The table is created after the load, yet the role can read it. Its unqualified name must
  // resolve to the zun schema for this session.
  EXPECT_EQ(session->query("SELECT x FROM later_table").next(), true);
  session->rollback();

  // Without the grant the same login gets nowhere.
  admin.exec(fmt::format("REVOKE USAGE ON SCHEMA zun_export_out_pack FROM \"{}\"", role.name()));
  try {
    // The same procedure object, still bound to the role's session, is run again after the revoke.
    get_param.execute();
    ADD_FAILURE() << "read without rights";
  } catch (const DatabaseError& e) {
    // 42501 is PostgreSQL's SQLSTATE for insufficient privilege.
    EXPECT_EQ(e.code(), "42501");
  }
}

}  // namespace
}  // namespace zun
