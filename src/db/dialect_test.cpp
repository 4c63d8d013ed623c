// The SQL texts of each dialect. The PostgreSQL dialect's texts run against a real server in
// the session contract tests; the Oracle dialect's are checked here only, against the texts an
// Oracle server and its ODBC driver are documented to take.
#include <gtest/gtest.h>

#include "db/dialect.hpp"
#include "db/session.hpp"
#include "db/sql_text.hpp"

namespace zun::db {
namespace {

// Each case pairs the text one dialect must produce with the call that makes it, so both dialects
// are compared side by side. For example, row_call("zun_export_out_pack.Get_Trn",
// {"P_PACKAGE_ID"}) yields a SELECT with the argument named and folded to lower case for
// PostgreSQL. For Oracle it yields an ODBC call escape with one positional placeholder, with every
// name upper-cased and quoted.
TEST(DialectTest, StatementTexts) {
  const Dialect& pg = postgresql_dialect();
  const Dialect& ora = oracle_dialect();
  struct Case {
    const char* label;
    std::string postgresql;
    std::string oracle;
    // A captureless lambda converts to this function pointer, and taking the dialect as its
    // argument lets one case run against both.
    std::string (*make)(const Dialect&);
  };
  // An empty expected text marks a case that does not apply to that dialect; its lambda then
  // returns an empty string. In the Oracle schema case, the embedded double quote is doubled and
  // the whole name upper-cased, so the name stays inside one quoted identifier. In the Oracle
  // seconds case, the interval's parts are summed: 1 day 2 hours 3 seconds gives 86400 + 7200 + 3
  // = 93603.
  const Case cases[] = {
      {"row-returning procedure", "SELECT * FROM \"zun_export_out_pack\".\"get_trn\"(\"p_package_id\" => ?)",
       "{call \"ZUN_EXPORT_OUT_PACK\".\"GET_TRN\"(?)}",
       [](const Dialect& d) { return d.row_call("zun_export_out_pack.Get_Trn", {"P_PACKAGE_ID"}); }},
      {"row-returning procedure without inputs", "SELECT * FROM \"zun_export_out_pack\".\"get_currency\"()",
       "{call \"ZUN_EXPORT_OUT_PACK\".\"GET_CURRENCY\"()}",
       [](const Dialect& d) { return d.row_call("zun_export_out_pack.get_currency", {}); }},
      {"procedure", "{call \"zun_export_out_pack\".\"get_zun_param\"(?, ?)}",
       "{call \"ZUN_EXPORT_OUT_PACK\".\"GET_ZUN_PARAM\"(?, ?)}",
       [](const Dialect& d) { return d.plain_call("zun_export_out_pack.get_zun_param", 2); }},
      {"function", "{? = call \"zun_export_out_pack\".\"get_zun_oc_db_version\"()}",
       "{? = call \"ZUN_EXPORT_OUT_PACK\".\"GET_ZUN_OC_DB_VERSION\"()}",
       [](const Dialect& d) { return d.function_call("zun_export_out_pack.get_zun_oc_db_version", 0); }},
      {"schema", "SELECT set_config('search_path', quote_ident(?), false), "
                 "EXISTS (SELECT 1 FROM pg_catalog.pg_namespace WHERE nspname = ?)",
       "ALTER SESSION SET CURRENT_SCHEMA = \"ZUN_OC\"", [](const Dialect& d) { return d.set_schema("zun_oc").sql; }},
      {"schema name that tries to end the statement", "",
       "ALTER SESSION SET CURRENT_SCHEMA = \"X\"\"; DROP TABLE T; --\"",
       [](const Dialect& d) { return d.name() == "oracle" ? d.set_schema("x\"; drop table t; --").sql : std::string(); }},
      {"savepoint", "SAVEPOINT \"rec_1\"", "SAVEPOINT \"rec_1\"", [](const Dialect& d) { return d.savepoint("rec_1"); }},
      {"rollback to savepoint", "ROLLBACK TO SAVEPOINT \"rec_1\"", "ROLLBACK TO SAVEPOINT \"rec_1\"",
       [](const Dialect& d) { return d.rollback_to_savepoint("rec_1"); }},
      {"now", "CAST(clock_timestamp() AS timestamp)", "LOCALTIMESTAMP", [](const Dialect& d) { return d.now(); }},
      {"start of today", "CAST(date_trunc('day', clock_timestamp()) AS timestamp)", "CAST(TRUNC(SYSDATE) AS TIMESTAMP)",
       [](const Dialect& d) { return d.start_of_today(); }},
      {"seconds between", "extract(epoch FROM (b) - (a))",
       "(EXTRACT(DAY FROM ((b) - (a))) * 86400 + EXTRACT(HOUR FROM ((b) - (a))) * 3600 + "
       "EXTRACT(MINUTE FROM ((b) - (a))) * 60 + EXTRACT(SECOND FROM ((b) - (a))))",
       [](const Dialect& d) { return d.seconds_between("b", "a"); }},
      {"select without a table", "", " FROM DUAL", [](const Dialect& d) { return std::string(d.no_table()); }},
      {"parameter name", "p_package_id", "P_PACKAGE_ID", [](const Dialect& d) { return d.parameter_name("P_Package_Id"); }},
  };
  // SCOPED_TRACE adds the label to any failure below it, so a mismatch names its case.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(c.make(pg), c.postgresql);
    EXPECT_EQ(c.make(ora), c.oracle);
  }
  // The three flags must stay consistent with the texts above: PostgreSQL names row-call inputs in
  // its SELECT, reads outputs from the returned row and sends inputs as text, and Oracle does the
  // opposite of each.
  EXPECT_FALSE(pg.names_row_call_parameters()) << "named in the text";
  EXPECT_TRUE(ora.names_row_call_parameters());
  EXPECT_TRUE(pg.outputs_as_row()) << "read from the row call's columns";
  EXPECT_FALSE(ora.outputs_as_row()) << "bound output parameters";
  EXPECT_TRUE(pg.binds_inputs_as_text());
  EXPECT_FALSE(ora.binds_inputs_as_text()) << "dates bound as timestamps";
  // A routine name that could end the call is refused, not pasted.
  EXPECT_THROW(ora.plain_call("pkg.proc(1); drop", 0), zun::Error);
  // The empty name part between the two dots is refused by the PostgreSQL dialect's row call as
  // well.
  EXPECT_THROW(pg.row_call("pkg..proc", {}), zun::Error);
}

// Setting names match regardless of case and an unknown one gives nullptr, while dialect_for_dbms
// picks Oracle only for the server name "Oracle".
TEST(DialectTest, ChosenBySettingOrServerName) {
  EXPECT_EQ(dialect_named("oracle"), &oracle_dialect());
  EXPECT_EQ(dialect_named("PostgreSQL"), &postgresql_dialect());
  EXPECT_EQ(dialect_named("mysql"), nullptr);
  EXPECT_EQ(&dialect_for_dbms("Oracle"), &oracle_dialect());
  EXPECT_EQ(&dialect_for_dbms("PostgreSQL"), &postgresql_dialect());
  // A server setting is ODBC only when it starts with "odbc:" in either case; the bare word or an
  // "odbc:" later in the text does not count.
  EXPECT_TRUE(is_odbc_server("odbc:DSN=oc"));
  EXPECT_TRUE(is_odbc_server("ODBC:DSN=oc"));
  EXPECT_FALSE(is_odbc_server("odbc"));
  EXPECT_FALSE(is_odbc_server("host:5432/odbc:x"));
}

// libpq numbers its placeholders: a `?` in a quoted text, a name, a dollar-quoted body or a
// comment is no placeholder.
TEST(DialectTest, PlaceholdersNumberedForLibpq) {
  struct Case {
    const char* sql;
    const char* numbered;
    std::size_t count;
  };
  // Dollar quotes with an empty tag and with a named tag both hide their `?`. An unterminated
  // quote hides everything after it, so the last case counts none.
  const Case cases[] = {
      {"SELECT ?, ?", "SELECT $1, $2", 2},
      {"SELECT '?', 'it''s ?', ?", "SELECT '?', 'it''s ?', $1", 1},
      {"SELECT \"a?\" FROM t WHERE x = ?", "SELECT \"a?\" FROM t WHERE x = $1", 1},
      {"SELECT $$ ? $$, $q$ ? $q$, ?", "SELECT $$ ? $$, $q$ ? $q$, $1", 1},
      {"SELECT ? -- what?\n, ? /* ? */", "SELECT $1 -- what?\n, $2 /* ? */", 2},
      {"SELECT 'unterminated ?", "SELECT 'unterminated ?", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sql);
    // Starting at 99 shows that numbered_placeholders always overwrites the count, even with 0
    // when it finds no placeholder.
    std::size_t count = 99;
    EXPECT_EQ(detail::numbered_placeholders(c.sql, count), c.numbered);
    EXPECT_EQ(count, c.count);
  }
}

}  // namespace
}  // namespace zun::db
