// The session contract against a real server, a fresh copy of the reference database per test.
// The same table of cases runs through libpq and, with ZUN_TEST_DB_BACKEND=odbc (CTest's second
// pass), through the ODBC backend and the PostgreSQL ODBC driver; the few differences between
// the backends (server forms, when a queued call's failure shows) are spelled out per case.
#include <sys/resource.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fmt/format.h>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "db/session.hpp"
#include "support/pg_fixture.hpp"

namespace zun::db {
namespace {

using zun::testing::DatabaseTest;
using zun::testing::TempDir;
using zun::testing::TestRole;
using zun::testing::testing_through_odbc;

std::string loopback_server(const std::string& port, const std::string& db) {
  return fmt::format("127.0.0.1:{}/{}", port, db);
}

// A port on loopback with nothing listening: bind to get a free one, then let it go.
std::string closed_port() {
  // Runs python3 through the shell, so python3 must be on the PATH. The script binds port 0,
  // prints the port the system chose, and exits. Exiting closes the socket, which leaves a port
  // number that nothing listens on.
  FILE* p = ::popen(
      "python3 -c 'import socket; s=socket.socket(); s.bind((\"127.0.0.1\", 0)); "
      "print(s.getsockname()[1])'",
      "r");
  // The buffer is zero-filled, and fgets reads at most 31 characters, including the newline that
  // print adds.
  char buf[32] = {};
  const bool ok = p != nullptr && std::fgets(buf, sizeof buf, p) != nullptr;
  if (p != nullptr) ::pclose(p);
  // strlen - 1 drops the trailing newline. If popen fails or nothing is read, the port falls back
  // to "1".
  return ok ? std::string(buf, std::strlen(buf) - 1) : "1";
}

// Runs a query that must give exactly one row and reads its first column as an integer. The
// EXPECTs record failures but do not stop the test, so a value is returned either way.
std::int64_t count(Session& s, const std::string& sql) {
  RowSet rows = s.query(sql);
  EXPECT_TRUE(rows.next());
  const std::int64_t n = rows.value(rows.columns().at(0)).as_integer();
  EXPECT_FALSE(rows.next());
  return n;
}

// Same shape as count, but it passes bound parameters and reads the first column as text.
std::string scalar_text(Session& s, const std::string& sql, const std::vector<Value>& params = {}) {
  RowSet rows = s.query(sql, params);
  EXPECT_TRUE(rows.next());
  std::string v = rows.value(rows.columns().at(0)).as_string();
  EXPECT_FALSE(rows.next());
  return v;
}

// ru_maxrss is the peak resident set size, in kilobytes on Linux. It only ever grows, so a
// difference between two readings measures new peaks, not current use.
long peak_rss_kb() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

// ---- connecting ----

class ConnectTest : public ::testing::Test {
 protected:
  // Members are destroyed in reverse order, so declaring the role first makes the database go
  // before it.
  TestRole m_role;  // outlives the database that grants it rights
  zun::testing::TestDatabase m_db;
};

// Each backend's table lists the server string forms it must accept. Cases marked password connect
// over TCP as the test role rather than with the default settings' user. Every case must end up in
// the test database with current_schema() equal to zun.
TEST_F(ConnectTest, ServerForms) {
  const TestRole& role = m_role;
  // The role needs USAGE on zun for the current_schema() check to find that schema for it.
  m_db.admin().exec(fmt::format("GRANT USAGE ON SCHEMA zun TO {}", role.name()));
  TempDir dir;
  {
    // The file is written in its own block so the stream is flushed and closed before libpq reads
    // it through PGSERVICEFILE.
    std::ofstream services(dir / "pg_service.conf");
    services << "[zun_oc]\nhost=" << zun::testing::test_server_host()
             << "\nport=" << zun::testing::test_server_port() << "\ndbname=" << m_db.name() << "\n";
  }
  ::setenv("PGSERVICEFILE", (dir / "pg_service.conf").c_str(), 1);

  const std::string port = zun::testing::test_server_port();
  // password selects connecting as m_role with its password; otherwise the default settings'
  // credentials stay.
  struct Case {
    const char* label;
    std::string server;
    bool password;
  };
  {
    // Also written in a block so it is complete on disk before ODBCINI points the driver manager
    // at it. Both files are written whichever backend runs.
    std::ofstream odbc_ini(dir / "odbc.ini");
    odbc_ini << "[zun_oc]\nDriver=PostgreSQL Unicode\nServername=" << zun::testing::test_server_host()
             << "\nPort=" << zun::testing::test_server_port() << "\nDatabase=" << m_db.name()
             << "\nProtocol=7.4-0\nUseDeclareFetch=1\n";
  }
  ::setenv("ODBCINI", (dir / "odbc.ini").c_str(), 1);
  // The zun_oc section in each file is what the service-name and data-source-name cases refer to.
  const std::vector<Case> cases =
      testing_through_odbc()
          ? std::vector<Case>{
                {"driver, socket folder", m_db.settings().server, false},
                {"driver, host and port over TCP with a password",
                 "ODBC:DRIVER={PostgreSQL Unicode};Servername=127.0.0.1;Port=" + port + ";Database=" + m_db.name() + ";",
                 true},
                {"data source name", "odbc:DSN=zun_oc", false},
            }
          : std::vector<Case>{
                {"socket folder/db", m_db.settings().server, false},
                {"host:port/db over TCP", loopback_server(port, m_db.name()), true},
                {"[ipv4]:port/db", fmt::format("[127.0.0.1]:{}/{}", port, m_db.name()), true},
                {"URI", fmt::format("postgresql://127.0.0.1:{}/{}", port, m_db.name()), true},
                {"service name", "zun_oc", false},
            };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // Each case starts from fresh default settings, so credentials set by an earlier case do not
    // carry over.
    ConnectSettings settings = m_db.settings();
    settings.server = c.server;
    if (c.password) {
      settings.user_name = role.name();
      settings.password = role.password();
    }
    // The session is made from the case's server string alone, before any credentials are applied.
    auto s = make_session(settings.server);
    ASSERT_NO_THROW(s->connect(settings));
    EXPECT_TRUE(s->connected());
    EXPECT_FALSE(s->in_transaction()) << "the schema is set for the session, not for a transaction";
    EXPECT_EQ(scalar_text(*s, "SELECT current_database()"), m_db.name());
    EXPECT_EQ(scalar_text(*s, "SELECT current_schema()"), "zun");
    EXPECT_EQ(s->dialect().name(), "postgresql");
    // The application_name check runs only through libpq.
    if (!testing_through_odbc()) {
      EXPECT_EQ(scalar_text(*s, "SELECT current_setting('application_name')"), "zun-tests");
    }
  }
  ::unsetenv("PGSERVICEFILE");
  ::unsetenv("ODBCINI");
}

// Each failing connect must throw a DatabaseError with the case's SQLSTATE and a non-empty message
// that does not contain the password. The session must stay closed, the error must be kept in
// last_error, and a later query must throw.
TEST_F(ConnectTest, FailuresSetLastErrorAndLeaveTheSessionClosed) {
  const TestRole& role = m_role;
  const std::string port = zun::testing::test_server_port();
  struct Case {
    const char* label;
    std::string server, user, password, scheme;
    std::string code;
  };
  // Builds a driver connection string with no user or password in it, so those come only from the
  // settings.
  const auto odbc = [&](const std::string& port_of, const std::string& database) {
    return "odbc:DRIVER={PostgreSQL Unicode};Servername=127.0.0.1;Port=" + port_of + ";Database=" + database;
  };
  // The password case embeds "};Database=postgres;PWD={". It is expected to fail with the same
  // code as a plain wrong password, so the value must reach the server as one password and never
  // add options. The unknown-schema case connects fine and fails later, when the schema is set,
  // with 3F000.
  const std::vector<Case> cases =
      testing_through_odbc()
          ? std::vector<Case>{
                {"bad password", odbc(port, m_db.name()), role.name(), "wrong-password", "zun", "08001"},
                {"nothing listening", odbc(closed_port(), m_db.name()), role.name(), role.password(), "zun", "08001"},
                {"unknown database", odbc(port, m_db.name() + "_missing"), role.name(), role.password(), "zun", "08001"},
                {"unknown schema", m_db.settings().server, "", "", "no_such_schema", "3F000"},
                {"unknown data source", "odbc:DSN=no_such_source", "", "", "zun", "IM002"},
                {"a password that tries to add options", odbc(port, m_db.name()), role.name(),
                 role.password() + "};Database=postgres;PWD={" + role.password(), "zun", "08001"},
                {"no connection string", "odbc:", "", "", "zun", "08001"},
            }
          : std::vector<Case>{
                {"bad password", loopback_server(port, m_db.name()), role.name(), "wrong-password", "zun", "08001"},
                {"nothing listening", loopback_server(closed_port(), m_db.name()), role.name(), role.password(), "zun", "08001"},
                {"unknown database", loopback_server(port, m_db.name() + "_missing"), role.name(), role.password(), "zun", "08001"},
                {"unknown schema", m_db.settings().server, "", "", "no_such_schema", "3F000"},
                {"unknown service", "no_such_service", "", "", "zun", "08001"},
            };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // The settings come from m_db for the case's schema, so only the unknown-schema case asks for
    // a schema that does not exist.
    ConnectSettings settings = m_db.settings(c.scheme);
    settings.server = c.server;
    // An empty user keeps the default user, but the password is always overwritten, even with an
    // empty one.
    if (!c.user.empty()) settings.user_name = c.user;
    settings.password = c.password;
    auto s = make_session(settings.server);
    // Only DatabaseError is caught. Any other exception type escapes and fails the test.
    try {
      s->connect(settings);
      ADD_FAILURE() << "connected";
    } catch (const DatabaseError& e) {
      EXPECT_EQ(e.code(), c.code);
      EXPECT_FALSE(std::string(e.what()).empty());
      // Skipped for an empty password, since find("") would match at position 0.
      if (!c.password.empty()) {
        EXPECT_EQ(std::string(e.what()).find(c.password), std::string::npos);
      }
    }
    // These checks run whether or not the exception had the expected code.
    EXPECT_FALSE(s->connected());
    ASSERT_TRUE(s->last_error().has_value());
    EXPECT_EQ(s->last_error()->code, c.code);
    EXPECT_THROW(s->query("SELECT 1"), DatabaseError);
  }
}

// Connecting a session that is already open must keep its backend and its state. last_error still
// holds 42P01 (undefined table) from before, whereas a real reconnect clears it.
TEST_F(ConnectTest, ConnectOnAnOpenSessionDoesNothing) {
  auto s = m_db.connect();
  const std::string pid = scalar_text(*s, "SELECT pg_backend_pid()::text");
  EXPECT_THROW(s->query("SELECT * FROM no_such_table"), DatabaseError);
  // The failed query left an aborted transaction; rolling back clears it so the later query can
  // run.
  s->rollback();
  s->connect(m_db.settings());
  ASSERT_TRUE(s->last_error().has_value());
  EXPECT_EQ(s->last_error()->code, "42P01");
  // The same backend pid proves no new server connection was made.
  EXPECT_EQ(scalar_text(*s, "SELECT pg_backend_pid()::text"), pid);
}

TEST_F(ConnectTest, SchemeIsQuotedNotPasted) {
  // A schema name that would break out of a pasted SET statement.
  const std::string nasty = "odd\"; DROP TABLE zun.zun_params; --";
  // Inside an SQL quoted identifier a double quote is written twice, so this creates a schema
  // named exactly nasty.
  m_db.admin().exec("CREATE SCHEMA \"odd\"\"; DROP TABLE zun.zun_params; --\"");
  m_db.admin().exec("CREATE TABLE \"odd\"\"; DROP TABLE zun.zun_params; --\".marker (x int)");
  auto s = m_db.connect(nasty);
  // marker is found without a schema prefix only if the session's search path really is the odd
  // schema.
  EXPECT_EQ(count(*s, "SELECT count(*) FROM marker"), 0);
  // zun_params still has rows, so the DROP text inside the name never ran as a statement.
  EXPECT_GT(count(*s, "SELECT count(*) FROM zun.zun_params"), 0);
}

// ---- transactions ----

class TransactionTest : public DatabaseTest {
 protected:
  // The primary key lets tests detect a transaction still holding key 1, and lets duplicate
  // inserts fail.
  void SetUp() override { m_db.admin().exec("CREATE TABLE zun.t (n int PRIMARY KEY)"); }
  // Counted through the admin connection, which sees only committed rows. scalar gives an
  // optional, which is dereferenced here.
  std::int64_t committed_rows() { return std::stoll(*m_db.admin().scalar("SELECT count(*) FROM zun.t")); }
};

TEST_F(TransactionTest, WorkIsInvisibleUntilCommitted) {
  auto s = m_db.connect();
  EXPECT_FALSE(s->in_transaction());
  // The first statement opens a transaction on its own; there is no explicit begin.
  s->query("INSERT INTO t VALUES (1)");
  EXPECT_TRUE(s->in_transaction());
  EXPECT_EQ(committed_rows(), 0);
  // A second session stands in for any other reader, which must not see the uncommitted row
  // either.
  auto other = m_db.connect();
  EXPECT_EQ(count(*other, "SELECT count(*) FROM t"), 0);
  s->commit();
  EXPECT_FALSE(s->in_transaction());
  EXPECT_EQ(committed_rows(), 1);
  s->commit();  // nothing open: no-op
  s->rollback();
}

// Each case opens work holding key 1, ends it one way, then checks that the key is free.
TEST_F(TransactionTest, OpenWorkIsRolledBackOnEveryWayOut) {
  struct Case {
    const char* label;
    // A function pointer is enough here, because the lambdas capture nothing and convert to one.
    void (*end)(std::unique_ptr<Session>&);
  };
  const Case cases[] = {
      {"rollback", [](std::unique_ptr<Session>& s) { s->rollback(); }},
      {"disconnect", [](std::unique_ptr<Session>& s) { s->disconnect(); }},
      {"destruction", [](std::unique_ptr<Session>& s) { s.reset(); }},
      {"scoped transaction",
       [](std::unique_ptr<Session>& s) {
         // A Transaction refuses to start over open work (see the next test), so the case first
         // rolls back. It then opens a scope that is left without a commit.
         s->rollback();
         Transaction tx(*s);
         s->query("INSERT INTO t VALUES (1)");
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    auto s = m_db.connect();
    s->query("INSERT INTO t VALUES (1)");
    c.end(s);
    // An open transaction would hold key 1 and make this insert wait out the lock timeout.
    EXPECT_NO_THROW(m_db.admin().exec(
        "SET lock_timeout = '3s'; INSERT INTO zun.t VALUES (1); DELETE FROM zun.t; RESET lock_timeout"));
  }
  // After all the failure cases, a scope that commits must keep its row (key 2), the only one in
  // the table.
  auto s = m_db.connect();
  {
    Transaction tx(*s);
    s->query("INSERT INTO t VALUES (2)");
    tx.commit();
  }
  EXPECT_EQ(committed_rows(), 1);
}

// A scope commits only what it began, and never reports success for work that is gone.
TEST_F(TransactionTest, ScopesDoNotNestNorCommitOthersWork) {
  auto s = m_db.connect();
  s->query("INSERT INTO t VALUES (1)");
  // The Transaction is a temporary, built and destroyed within the check.
  EXPECT_THROW(Transaction{*s}, zun::Error) << "work begun by someone else is open";
  s->rollback();
  {
    Transaction tx(*s);
    EXPECT_THROW(Transaction{*s}, zun::Error) << "nested";
    s->query("INSERT INTO t VALUES (2)");
    // The session's own commit is refused while a scope is open, and the scope's transaction stays
    // open.
    EXPECT_THROW(s->commit(), zun::Error) << "only the scope commits";
    EXPECT_TRUE(s->in_transaction());
    tx.commit();
    EXPECT_THROW(tx.commit(), zun::Error);
  }
  // Only key 2 was committed, through the scope.
  EXPECT_EQ(committed_rows(), 1);

  // Each case disturbs the scope's transaction from outside. Commit must then throw, leave no
  // transaction open and keep nothing new, so the count stays 1.
  struct Case {
    const char* label;
    void (*interfere)(Session&, const ConnectSettings&);
  };
  const Case cases[] = {
      {"rolled back by other code", [](Session& session, const ConnectSettings&) { session.rollback(); }},
      {"rolled back, then more work",
       [](Session& session, const ConnectSettings&) {
         session.rollback();
         session.query("INSERT INTO t VALUES (4)");
       }},
      {"reconnected",
       [](Session& session, const ConnectSettings& settings) {
         session.disconnect();
         // The settings passed in are m_db.settings(), so the reconnect reaches the same database.
         session.connect(settings);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    Transaction tx(*s);
    s->query("INSERT INTO t VALUES (3)");
    c.interfere(*s, m_db.settings());
    EXPECT_THROW(tx.commit(), zun::Error);
    EXPECT_FALSE(s->in_transaction());
    EXPECT_EQ(committed_rows(), 1);
  }
}

TEST_F(TransactionTest, Savepoints) {
  auto s = m_db.connect();
  // Names are used with the same mixed spelling for the later rollback_to_savepoint calls.
  s->savepoint("Sp_1");  // begins the transaction
  EXPECT_TRUE(s->in_transaction());
  s->query("INSERT INTO t VALUES (1)");
  s->savepoint("Sp_2");
  s->query("INSERT INTO t VALUES (2)");
  // Undoes key 2 and keeps Sp_2, so Sp_2 can be rolled back to again below.
  s->rollback_to_savepoint("Sp_2");
  // A failed statement aborts the transaction until a rollback to a savepoint before it.
  EXPECT_THROW(s->query("INSERT INTO t VALUES ('x')"), DatabaseError);
  EXPECT_THROW(s->query("INSERT INTO t VALUES (3)"), DatabaseError);
  s->rollback_to_savepoint("Sp_2");
  s->query("INSERT INTO t VALUES (4)");
  s->commit();
  // Keys 2 and 3 are gone, so only 1 and 4 remain.
  EXPECT_EQ(m_db.admin().rows("SELECT n FROM zun.t ORDER BY n"),
            (std::vector<std::vector<std::string>>{{"1"}, {"4"}}));
  EXPECT_THROW(s->rollback_to_savepoint("Sp_1"), DatabaseError);  // gone with the commit
}

TEST_F(TransactionTest, CommitOfAnAbortedTransactionThrowsAndKeepsNothing) {
  struct Case {
    const char* label;
    std::string server;
  };
  std::vector<Case> cases = {{"as configured", m_db.settings().server}};
  if (testing_through_odbc()) {
    // In its default protocol the PostgreSQL driver rolls a failed statement back to a savepoint
    // of its own and would commit the work before it: the session must refuse all the same.
    std::string server = m_db.settings().server;
    // 14 is the length of "Protocol=7.4-0". The default server string must contain it; otherwise
    // find gives npos and replace throws std::out_of_range.
    server.replace(server.find("Protocol=7.4-0"), 14, "Protocol=7.4-2");
    cases.push_back({"driver that undoes only the failed statement", server});
  }
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // Each case starts from an empty table, since the previous case committed key 2.
    m_db.admin().exec("DELETE FROM zun.t");
    ConnectSettings settings = m_db.settings();
    settings.server = c.server;
    auto s = make_session(settings.server);
    s->connect(settings);
    s->query("INSERT INTO t VALUES (1)");
    // The division by zero aborts the transaction that the insert of key 1 opened.
    EXPECT_THROW(s->query("SELECT 1/0"), DatabaseError);
    try {
      s->query("INSERT INTO t VALUES (3)");
      ADD_FAILURE() << "a statement ran in an aborted transaction";
    } catch (const DatabaseError& e) {
      // 25P02 is PostgreSQL's code for a statement run inside a failed transaction.
      EXPECT_EQ(e.code(), "25P02");
    }
    try {
      s->commit();
      ADD_FAILURE() << "commit reported success";
    } catch (const DatabaseError& e) {
      // Commit reports the aborted state and still names the original cause. It is not a lost
      // connection.
      EXPECT_EQ(e.code(), "25P02");
      EXPECT_NE(std::string(e.what()).find("division by zero"), std::string::npos) << e.what();
      EXPECT_FALSE(e.connection_lost());
    }
    EXPECT_FALSE(s->in_transaction());
    EXPECT_EQ(committed_rows(), 0);
    // After the refused commit, the session opens a new transaction and commits normally.
    s->query("INSERT INTO t VALUES (2)");  // the session goes on
    s->commit();
    EXPECT_EQ(committed_rows(), 1);
  }
}

// ---- queued calls ----

class QueuedCallTest : public TransactionTest {
 protected:
  // Builds on the base table. put only inserts; put_counted inserts and returns the row count
  // through an OUT parameter.
  void SetUp() override {
    TransactionTest::SetUp();
    m_db.admin().exec(
        "CREATE FUNCTION zun.put(p_n int) RETURNS void LANGUAGE sql AS 'INSERT INTO zun.t VALUES (p_n)';"
        "CREATE FUNCTION zun.put_counted(p_n int, OUT p_count bigint) LANGUAGE sql AS "
        "'INSERT INTO zun.t VALUES (p_n); SELECT count(*) FROM zun.t'");
  }
  // Declares P_N in upper case for the function's p_n. A call with no outputs like this one is
  // queued while a CallQueue is open and runs at once otherwise.
  static void put(Session& s, int n) {
    StoredProc proc("zun.put");
    proc.declare("P_N", DataType::Integer);
    proc.set_session(s);
    proc.set("P_N", n);
    proc.execute();
  }
};

TEST_F(QueuedCallTest, QueuedCallsApplyInOrderAndAreSeenByTheNextStatementAndCommitted) {
  auto s = m_db.connect();
  {
    Transaction transaction(*s);
    CallQueue queue(*s);
    for (int n = 1; n <= 300; ++n) put(*s, n);  // more than one batch
    // A query sees all 300 rows, so it must apply the queued calls before running.
    EXPECT_EQ(count(*s, "SELECT count(*) FROM t"), 300);
    for (int n = 301; n <= 310; ++n) put(*s, n);
    StoredProc counted("zun.put_counted");  // has an output: runs at once, after the queue
    counted.declare("P_N", DataType::Integer).declare("P_COUNT", DataType::Integer, ParamDirection::Output);
    counted.set_session(*s);
    counted.set("P_N", 311);
    counted.execute();
    // 311 means the ten calls queued just before had all run before this call, plus its own row.
    EXPECT_EQ(counted.value("P_COUNT").as_integer(), 311);
    for (int n = 312; n <= 320; ++n) put(*s, n);
    // Nothing reaches other connections before the commit.
    EXPECT_EQ(committed_rows(), 0);
    transaction.commit();
  }
  EXPECT_EQ(committed_rows(), 320);
  EXPECT_FALSE(s->in_transaction());
  EXPECT_EQ(count(*s, "SELECT count(*) FROM t"), 320);  // the session is out of the pipeline
}

// Two calls insert key 1, so the second one fails. Each case ends the queue a different way. The
// error must name that call's label and carry 23505 (unique violation), whichever action delivered
// it.
TEST_F(QueuedCallTest, AFailedQueuedCallIsReportedWithItsLabelByWhateverFlushesIt) {
  struct Case {
    const char* label;
    void (*flush)(Session&, CallQueue&);
  };
  const Case cases[] = {
      {"flush", [](Session&, CallQueue& q) { q.flush(); }},
      {"query", [](Session& s, CallQueue&) { s.query("SELECT 1"); }},
      {"call with an output",
       [](Session& s, CallQueue&) {
         StoredProc counted("zun.put_counted");
         counted.declare("P_N", DataType::Integer).declare("P_COUNT", DataType::Integer, ParamDirection::Output);
         counted.set_session(s);
         counted.set("P_N", 999);
         counted.execute();
       }},
      {"savepoint", [](Session& s, CallQueue&) { s.savepoint("later"); }},
      {"rollback to a savepoint", [](Session& s, CallQueue&) { s.rollback_to_savepoint("before"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    auto s = m_db.connect();
    Transaction transaction(*s);
    // The savepoint comes before the queue, so the rollback-to-savepoint case has a target on the
    // server.
    s->savepoint("before");
    CallQueue queue(*s);
    try {
      // Through ODBC the calls run at once: the duplicate fails at its own call.
      queue.label("record 1");
      put(*s, 1);
      queue.label("record 2");
      put(*s, 1);  // duplicate key
      queue.label("record 3");
      put(*s, 3);
      c.flush(*s, queue);
      ADD_FAILURE() << "the failed call was not reported";
    } catch (const DatabaseError& e) {
      EXPECT_EQ(e.call_label(), "record 2");
      EXPECT_EQ(e.code(), "23505");
      EXPECT_FALSE(e.connection_lost());
    }
    ASSERT_TRUE(s->last_error().has_value());
    EXPECT_EQ(s->last_error()->code, "23505");
    // Commit throws because the failed call aborted the transaction.
    EXPECT_THROW(transaction.commit(), zun::Error);  // the transaction is aborted: nothing is kept
    EXPECT_EQ(committed_rows(), 0);
    // The query runs after the failed commit, so it reads in a new transaction.
    EXPECT_EQ(count(*s, "SELECT count(*) FROM t"), 0);  // and the session goes on
  }
}

// Commit itself flushes the queue, so a failure still pending there must stop the commit and carry
// the failing call's label.
TEST_F(QueuedCallTest, CommitReportsAFailedQueuedCallAndKeepsNothing) {
  auto s = m_db.connect();
  {
    Transaction transaction(*s);
    CallQueue queue(*s);
    try {
      queue.label("first");
      put(*s, 5);
      queue.label("second");
      put(*s, 5);
      transaction.commit();
      ADD_FAILURE() << "a failed queued call was committed";
    } catch (const DatabaseError& e) {
      EXPECT_EQ(e.call_label(), "second");
    }
  }
  EXPECT_FALSE(s->in_transaction());
  EXPECT_EQ(committed_rows(), 0);
  // The queue was destroyed with its scope, so this call runs at once and lands in a new
  // transaction.
  put(*s, 6);  // no queue: at once
  s->commit();
  EXPECT_EQ(committed_rows(), 1);
}

// Leaving the scope without a commit must drop every queued call, including one that would fail. A
// second queue on the same session is refused.
TEST_F(QueuedCallTest, RollbackDiscardsQueuedCallsAndQueuesDoNotNest) {
  auto s = m_db.connect();
  {
    Transaction transaction(*s);
    CallQueue queue(*s);
    EXPECT_THROW(CallQueue{*s}, zun::Error);
    for (int n = 1; n <= 10; ++n) put(*s, n);
    if (testing_through_odbc()) {
      EXPECT_THROW(put(*s, 1), DatabaseError);  // run at once, so it fails at once
    } else {
      // The queue is destroyed before the Transaction, as members are destroyed in reverse order
      // of declaration. The Transaction's rollback then finds nothing committed.
      put(*s, 1);  // would fail, but is discarded with the rest
    }
  }
  EXPECT_FALSE(s->in_transaction());
  EXPECT_EQ(committed_rows(), 0);
  EXPECT_EQ(count(*s, "SELECT count(*) FROM t"), 0);
  // No transaction is open here, so this rollback has nothing to undo.
  s->rollback();
}

TEST_F(QueuedCallTest, ALostConnectionWithCallsQueuedIsReportedAsLost) {
  auto s = m_db.connect();
  // The pid query opens a transaction, and a Transaction refuses to start over open work, so the
  // rollback comes first.
  const std::string pid = scalar_text(*s, "SELECT pg_backend_pid()::text");
  s->rollback();
  Transaction transaction(*s);
  CallQueue queue(*s);
  put(*s, 1);
  // Terminating the backend from the admin connection drops this session's connection on the
  // server side.
  m_db.admin().scalar("SELECT pg_terminate_backend(" + pid + ")");
  try {
    put(*s, 2);  // may already notice the lost connection
    queue.flush();
    ADD_FAILURE() << "no error on a terminated connection";
  } catch (const DatabaseError& e) {
    EXPECT_TRUE(e.connection_lost()) << e.code() << " " << e.what();
  }
  // Once the loss is noticed the session counts as closed, and the scope can no longer commit.
  EXPECT_FALSE(s->connected());
  EXPECT_THROW(transaction.commit(), zun::Error);
  EXPECT_EQ(committed_rows(), 0);
}

// A call whose answer is only checked: queued like one without outputs, its answer checked when
// it comes; a refusal fails the flush (or the commit) with the call's label, and nothing is kept.
TEST_F(QueuedCallTest, CheckedAnswersArriveInOrderAndARefusalFailsLikeAFailedCall) {
  // execute_checked hands P_COUNT to the callback once the answer arrives. A negative n makes the
  // callback throw, which is how a refusal is simulated.
  const auto put_checked = [](Session& s, int n, std::vector<std::int64_t>& seen) {
    StoredProc counted("zun.put_counted");
    counted.declare("P_N", DataType::Integer).declare("P_COUNT", DataType::Integer, ParamDirection::Output);
    counted.set_session(s);
    counted.set("P_N", n);
    counted.execute_checked("P_COUNT", [&seen, n](const Value& count) {
      seen.push_back(count.as_integer());
      if (n < 0) throw zun::Error("refused " + std::to_string(n));
    });
  };
  {
    auto s = m_db.connect();
    std::vector<std::int64_t> seen;
    Transaction transaction(*s);
    CallQueue queue(*s);
    // Each count includes its own row, and the calls apply in order. Call i+1 therefore sees i+1
    // rows, which is what the loop below checks.
    for (int n = 1; n <= 300; ++n) put_checked(*s, n, seen);  // more than one batch
    queue.flush();
    ASSERT_EQ(seen.size(), 300u);
    for (std::size_t i = 0; i < seen.size(); ++i) EXPECT_EQ(seen[i], static_cast<std::int64_t>(i + 1));
    transaction.commit();
    EXPECT_EQ(committed_rows(), 300);
  }
  // Clears the 300 committed rows so each refusal case starts empty.
  m_db.admin().exec("TRUNCATE zun.t");
  struct Case {
    const char* label;
    bool queued;
    bool by_commit;
  };
  for (const Case c : {Case{"queued, found by a flush", true, false}, Case{"queued, found by the commit", true, true},
                       Case{"outside a queue, at once", false, false}}) {
    SCOPED_TRACE(c.label);
    auto s = m_db.connect();
    std::vector<std::int64_t> seen;
    try {
      // The Transaction lives inside the try. If the refusal escapes, unwinding destroys it and
      // its work is not committed.
      Transaction transaction(*s);
      std::optional<CallQueue> queue;
      if (c.queued) queue.emplace(*s);
      if (queue) queue->label("record 1");
      put_checked(*s, 1, seen);
      if (queue) queue->label("record 2");
      put_checked(*s, -2, seen);
      if (queue) queue->label("record 3");
      put_checked(*s, 3, seen);
      // Only the by-commit case commits. The other queued case flushes, and the unqueued case
      // should already have thrown at key -2.
      if (c.by_commit) transaction.commit();
      if (queue) queue->flush();
      ADD_FAILURE() << "the refusal was not reported";
    } catch (const DatabaseError& e) {
      // The callback's zun::Error reaches the caller as a DatabaseError with the callback's
      // message and an empty server code.
      EXPECT_STREQ(e.what(), "refused -2");
      EXPECT_EQ(e.code(), "");
      EXPECT_FALSE(e.connection_lost());
      // Through ODBC a queued call runs at once: the refusal comes at once, with the label too.
      EXPECT_EQ(e.call_label(), c.queued ? "record 2" : "");
    }
    // The refused call still inserted -2 and saw a count of 2. Only the first two entries are
    // compared, so whether the third call's answer was seen is left open.
    EXPECT_EQ((std::vector<std::int64_t>(seen.begin(), seen.begin() + 2)), (std::vector<std::int64_t>{1, 2}));
    EXPECT_FALSE(s->in_transaction());
    EXPECT_EQ(committed_rows(), 0);
  }
}

// A text called again and again runs as a statement prepared once per transaction; one replaced
// between two transactions (with another result) is planned afresh, not run through an old plan.
TEST_F(QueuedCallTest, AProcedureReplacedBetweenTransactionsIsCalledAsItIsNow) {
  auto s = m_db.connect();
  // Returns P_COUNT as text, so the same check works before and after the function changes its OUT
  // type.
  const auto call_counted = [&s](int n) {
    StoredProc counted("zun.put_counted");
    counted.declare("P_N", DataType::Integer).declare("P_COUNT", DataType::Integer, ParamDirection::Output);
    counted.set_session(*s);
    counted.set("P_N", n);
    counted.execute();
    return counted.value("P_COUNT").as_string();
  };
  {
    Transaction transaction(*s);
    for (int n = 1; n <= 5; ++n) EXPECT_EQ(call_counted(n), std::to_string(n));
    transaction.commit();
  }
  // The new function returns text with "!" appended and an extra OUT column. An old plan would
  // yield a bigint in a different result shape.
  m_db.admin().exec(
      "DROP FUNCTION zun.put_counted(int);"
      "CREATE FUNCTION zun.put_counted(p_n int, OUT p_count text, OUT p_note text) LANGUAGE sql AS "
      "'INSERT INTO zun.t VALUES (p_n); SELECT count(*)::text || ''!'', ''new''::text FROM zun.t'");
  {
    Transaction transaction(*s);
    for (int n = 6; n <= 8; ++n) EXPECT_EQ(call_counted(n), std::to_string(n) + "!");
    transaction.commit();
  }
  // Rows 1 to 8 were all committed across the two transactions.
  EXPECT_EQ(committed_rows(), 8);
}

// ---- procedures ----

class ProcedureTest : public DatabaseTest {};

TEST_F(ProcedureTest, OutputParameterAndFunctionResult) {
  auto s = m_db.connect();
  // This procedure comes from the reference database, as do the other zun_export_out_pack
  // procedures used without a CREATE.
  StoredProc get_param("zun_export_out_pack.get_zun_param");
  get_param.declare("P_PARAM", DataType::Text, ParamDirection::Input, 20)
      .declare("P_VALUE", DataType::Text, ParamDirection::Output, 255);
  get_param.set_session(*s);
  struct Case {
    const char* key;
    const char* value;
  };
  const Case cases[] = {{"Interval", "60"}, {"SMTPUseAuthentication", "1"}, {"NoSuchKey", ""}, {"interval", ""}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    // clear_values runs before each call, so a value left by one case never reaches the next.
    get_param.clear_values();
    get_param.set("P_PARAM", c.key);
    get_param.execute();
    EXPECT_FALSE(get_param.value("P_VALUE").is_null());
    EXPECT_EQ(get_param.value("P_VALUE").as_string(), c.value);
  }

  StoredProc version("zun_export_out_pack.GET_ZUN_OC_DB_VERSION");  // names fold to lower case
  // Result direction takes the function's return value rather than an OUT parameter.
  version.declare("RESULT", DataType::Text, ParamDirection::Result);
  version.set_session(*s);
  version.execute();
  EXPECT_EQ(version.value("RESULT").as_string(), "2.9.5.0");
  m_db.admin().exec("UPDATE zun.oc_db_version SET version = '2.9.6.1'");
  s->commit();  // see the change in a new snapshot
  version.clear_values();
  version.execute();
  EXPECT_EQ(version.value("RESULT").as_string(), "2.9.6.1");
}

TEST_F(ProcedureTest, InputsIncludingNullAndVoidProcedures) {
  auto s = m_db.connect();
  StoredProc set_param("zun_export_out_pack.set_zun_param");
  set_param.declare("P_PARAM", DataType::Text).declare("P_VALUE", DataType::Text);
  set_param.set_session(*s);
  set_param.set("P_PARAM", "TimeList");
  set_param.set("P_VALUE", "07:30;19:30");
  set_param.execute();
  set_param.clear_values();
  set_param.set("P_PARAM", "ExportPublicKey");  // P_VALUE stays NULL
  set_param.execute();

  StoredProc log("zun_export_out_pack.add_log_msg_to_db");
  log.declare("P_SERVICE_NAME", DataType::Text).declare("P_STATUS", DataType::Text).declare("P_MESSAGE", DataType::Text);
  log.set_session(*s);
  log.set("P_SERVICE_NAME", "ZUNOCOut");
  log.set("P_STATUS", "SUCCESS");
  log.set("P_MESSAGE", "WORKING");
  log.execute();
  s->commit();

  auto& admin = m_db.admin();
  EXPECT_EQ(admin.scalar("SELECT param_value FROM zun.zun_params WHERE param_name = 'TimeList'"), "07:30;19:30");
  // nullopt shows that the unset P_VALUE was stored as SQL NULL.
  EXPECT_EQ(admin.scalar("SELECT param_value FROM zun.zun_params WHERE param_name = 'ExportPublicKey'"), std::nullopt);
  // The boolean column comes back in PostgreSQL's text form, "t".
  EXPECT_EQ(admin.rows("SELECT service_name, status, message, logged_at > now() - interval '1 hour' FROM zun.service_log"),
            (std::vector<std::vector<std::string>>{{"ZUNOCOut", "SUCCESS", "WORKING", "t"}}));
}

TEST_F(ProcedureTest, TypedParametersRoundTrip) {
  auto s = m_db.connect();
  m_db.admin().exec(
      "CREATE FUNCTION zun_export_out_pack.echo(p_i bigint, p_f float8, p_n numeric, p_d timestamp, "
      "p_t text, OUT p_i_out bigint, OUT p_f_out float8, OUT p_n_out numeric, OUT p_d_out timestamp, "
      "INOUT p_t_io text) LANGUAGE sql AS $$ SELECT p_i, p_f, p_n, p_d, p_t || p_t_io $$");
  // P_N is declared as Float even though its SQL type is numeric, so numeric must map to and from
  // a double.
  StoredProc echo("zun_export_out_pack.echo");
  echo.declare("P_I", DataType::Integer).declare("P_F", DataType::Float).declare("P_N", DataType::Float)
      .declare("P_D", DataType::DateTime).declare("P_T", DataType::Text)
      .declare("P_I_OUT", DataType::Integer, ParamDirection::Output)
      .declare("P_F_OUT", DataType::Float, ParamDirection::Output)
      .declare("P_N_OUT", DataType::Float, ParamDirection::Output)
      .declare("P_D_OUT", DataType::DateTime, ParamDirection::Output)
      .declare("P_T_IO", DataType::Text, ParamDirection::InputOutput);
  echo.set_session(*s);
  const DateTime when = DateTime::from_parts(2026, 3, 5, 14, 5, 9, 42);
  // 9007199254740993 is 2^53 + 1, which a double cannot hold. The round trip shows the integer is
  // never passed through floating point.
  echo.set("P_I", Value(std::int64_t{9'007'199'254'740'993}));
  echo.set("P_F", Value(0.1));
  echo.set("P_N", Value(123456789.123456789));
  echo.set("P_D", Value(when));
  // Cyrillic text, both kinds of quotes and a semicolon must arrive unchanged, as a parameter
  // rather than pasted SQL.
  echo.set("P_T", Value("Ж \"quoted\" 'text';"));
  echo.set("P_T_IO", Value("!"));
  echo.execute();
  EXPECT_EQ(echo.value("P_I_OUT").as_integer(), 9'007'199'254'740'993);
  EXPECT_EQ(echo.value("P_F_OUT").as_float(), 0.1);
  EXPECT_EQ(echo.value("P_N_OUT").as_float(), 123456789.123456789);
  EXPECT_EQ(echo.value("P_D_OUT").as_date_time(), when);
  EXPECT_EQ(echo.value("P_T_IO").as_string(), "Ж \"quoted\" 'text';!");
  EXPECT_EQ(echo.value("P_I").as_integer(), 9'007'199'254'740'993);  // inputs keep their values

  // PostgreSQL text cannot hold a NUL byte. The call must throw and must still leave the session
  // connected.
  echo.set("P_T", Value(std::string("a\0b", 3)));
  EXPECT_THROW(echo.execute(), zun::Error);
  EXPECT_TRUE(s->connected());
}

TEST_F(ProcedureTest, ProcedureErrorsCarryTheServerMessage) {
  auto s = m_db.connect();
  // RAISE with ERRCODE sets the SQLSTATE the error carries; the message is the formatted text
  // alone.
  m_db.admin().exec(
      "CREATE FUNCTION zun_export_out_pack.fail(p_text text) RETURNS void LANGUAGE plpgsql AS "
      "$$ BEGIN RAISE EXCEPTION 'Refused: %', p_text USING ERRCODE = 'P0001'; END $$");
  StoredProc fail("zun_export_out_pack.fail");
  fail.declare("P_TEXT", DataType::Text);
  fail.set_session(*s);
  fail.set("P_TEXT", "card 42");
  try {
    fail.execute();
    ADD_FAILURE() << "no error";
  } catch (const DatabaseError& e) {
    EXPECT_EQ(e.code(), "P0001");
    // what() is the server's message exactly, with no prefix added.
    EXPECT_STREQ(e.what(), "Refused: card 42");
    EXPECT_FALSE(e.connection_lost());
  }
  EXPECT_EQ(s->last_error()->message, "Refused: card 42");
  EXPECT_TRUE(s->connected());
  // The failed call left an aborted transaction; rolling back lets the next call run.
  s->rollback();

  // A procedure with no declared parameters is still called; calling one that does not exist gives
  // 42883 (undefined function).
  StoredProc missing("zun_export_out_pack.no_such_procedure");
  missing.set_session(*s);
  EXPECT_THROW(missing.execute(), DatabaseError);
  EXPECT_EQ(s->last_error()->code, "42883");
}

// ---- row sets ----

class PgRowSetTest : public DatabaseTest {};

TEST_F(PgRowSetTest, ColumnKindsAndNulls) {
  auto s = m_db.connect();
  struct Case {
    const char* expr;
    Value expected;
  };
  const DateTime when = DateTime::from_parts(2026, 3, 5, 14, 5, 9, 43);
  // Each expression is selected as column v and compared with the Value it must read as. Integers
  // that fit in int64 read as integers, even as numeric. 99999999999999999999 is above the int64
  // maximum (about 9.22e18), so it reads as the double 1e20. Booleans read as 1 and 0. The
  // timestamp fraction .0427 s is 42.7 ms and is expected as 43. The +03 timestamptz read at UTC
  // becomes 11:05. char(3) keeps its padding, and time reads as text.
  const Case cases[] = {
      {"NULL::int", Value()},
      {"NULL::text", Value()},
      {"NULL::timestamp", Value()},
      {"NULL::numeric", Value()},
      {"42::int2", Value(42)},
      {"(-2147483648)::int4", Value(std::int64_t{-2147483648})},
      {"9007199254740993::int8", Value(std::int64_t{9'007'199'254'740'993})},
      {"9007199254740993::numeric", Value(std::int64_t{9'007'199'254'740'993})},
      {"12.50::numeric(10,2)", Value(12.5)},
      {"99999999999999999999::numeric", Value(1e20)},
      // Decimals read as the nearest double, whatever their length.
      {"-0.0001::numeric", Value(-0.0001)},
      {"0.30000000000000004::numeric", Value(0.30000000000000004)},
      {"123456789012.345::numeric", Value(123456789012.345)},
      {"1234567890123.4567::numeric", Value(1234567890123.4567)},
      {"-99999.99990::numeric", Value(-99999.9999)},
      {"0.000000000000000000001::numeric", Value(1e-21)},
      {"1.5::float4", Value(1.5)},
      {"0.1::float8", Value(0.1)},
      {"'NaN'::float8", Value("NaN").as_float()},
      {"true", Value(1)},
      {"false", Value(0)},
      {"'2026-03-05 14:05:09.0427'::timestamp", Value(when)},
      {"'2026-03-05'::date", Value(DateTime::from_parts(2026, 3, 5))},
      {"'2026-03-05 14:05:09.0427+03'::timestamptz AT TIME ZONE 'UTC'", Value(DateTime::from_parts(2026, 3, 5, 11, 5, 9, 43))},
      {"'text'::varchar(10)", Value("text")},
      {"'x'::char(3)", Value("x  ")},
      {"''::text", Value("")},
      // Longer than a batch keeps per value: read on its own, whole.
      {"repeat('Жёлтый ', 1500)", Value([] {
         // Builds the same 1500 repetitions that the SQL repeat produces.
         std::string t;
         for (int i = 0; i < 1500; ++i) t += "Жёлтый ";
         return t;
       }())},
      {"'14:05'::time", Value("14:05:00")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expr);
    RowSet rows = s->query(fmt::format("SELECT {} AS v", c.expr));
    ASSERT_TRUE(rows.next());
    const Value& v = rows.value("v");
    // NaN never compares equal, so this case checks isnan instead.
    if (c.expected.as_string() == "NaN") {
      EXPECT_TRUE(std::isnan(v.as_float()));
    } else {
      EXPECT_EQ(v, c.expected) << v.as_string();
    }
    if (v.is_null()) {
      // A null reads as zero, an empty string or a zero DateTime through the typed accessors.
      // Asking for "V" checks that names match without regard to case.
      EXPECT_TRUE(rows.is_null("V"));
      EXPECT_EQ(rows.as_integer("v"), 0);
      EXPECT_EQ(rows.as_float("v"), 0.0);
      EXPECT_EQ(rows.as_string("v"), "");
      EXPECT_TRUE(rows.as_date_time("v").is_zero());
    }
    EXPECT_FALSE(rows.next());
  }
  // Infinity has no DateTime form. libpq makes next throw, and the ODBC backend sees the date the
  // driver substitutes.
  RowSet rows = s->query("SELECT 'infinity'::timestamp AS v");
  if (testing_through_odbc()) {
    // The ODBC driver turns infinity into a date of its own choosing before we see it.
    ASSERT_TRUE(rows.next());
    EXPECT_EQ(rows.as_date_time("v"), DateTime::from_parts(9999, 12, 31, 23, 59, 59));
  } else {
    EXPECT_THROW(rows.next(), zun::Error);
  }
}

TEST_F(PgRowSetTest, ColumnsByNameWithoutRegardToCase) {
  auto s = m_db.connect();
  RowSet rows = s->query(
      "SELECT 1 AS \"Id_Emitent\", 2 AS id_filial, 3 AS \"ID_FILIAL\", 4 AS \"Name\" "
      "UNION ALL SELECT 5, 6, 7, 8");
  // columns() keeps each name as the server returned it: quoted names keep their case, and
  // unquoted ones fold to lower case.
  EXPECT_EQ(rows.columns(), (std::vector<std::string>{"Id_Emitent", "id_filial", "ID_FILIAL", "Name"}));
  EXPECT_THROW(rows.value("id_emitent"), zun::Error);  // no current row yet
  for (std::int64_t base : {1, 5}) {
    ASSERT_TRUE(rows.next());
    // Asked in order, out of order and repeated: the hint must never pick the wrong column.
    EXPECT_EQ(rows.as_integer("ID_EMITENT"), base);
    EXPECT_EQ(rows.as_integer("Id_Filial"), base + 1);  // the first of equal names
    EXPECT_EQ(rows.as_integer("name"), base + 3);
    EXPECT_EQ(rows.as_integer("id_filial"), base + 1);
    EXPECT_EQ(rows.as_integer("id_emitent"), base);
  }
  EXPECT_TRUE(rows.has_column("NAME"));
  // has_column needs the whole name; a prefix does not match.
  EXPECT_FALSE(rows.has_column("nam"));
  EXPECT_THROW(rows.value("missing"), zun::Error);
  // next keeps returning false once the rows are exhausted.
  EXPECT_FALSE(rows.next());
  EXPECT_FALSE(rows.next());

  // Reads a view from the reference database, whose unquoted column names fold to lower case,
  // asking for them in upper case.
  RowSet emitent = s->query("select * from v_zun_emitent_params t");
  ASSERT_TRUE(emitent.next());
  EXPECT_EQ(emitent.as_integer("ID_EMITENT"), 12);
  EXPECT_EQ(emitent.as_integer("ID_FILIAL"), 3);
}

// The set-returning procedures are read through a Cursor output parameter named P_DATASET. The
// failing one divides g by (g - g), that is by zero, for every row after p_good.
class StreamTest : public DatabaseTest {
 protected:
  void SetUp() override {
    // A set-returning procedure as the export procedures are, and one that fails part-way.
    m_db.admin().exec(
        "CREATE FUNCTION zun_export_out_pack.get_big_list(p_count int) "
        "RETURNS TABLE (id bigint, name text, amount numeric, changed timestamp) LANGUAGE sql AS "
        "$$ SELECT g, 'client ' || g || repeat('x', 100), g * 1.25, "
        "timestamp '2026-01-01' + g * interval '1 second' FROM generate_series(1, p_count) g $$;"
        // STABLE lets the server inline it, so rows leave before the failure (volatile
        // functions, like PL/pgSQL ones, run to completion before the first row).
        "CREATE FUNCTION zun_export_out_pack.get_failing_list(p_good int) "
        "RETURNS TABLE (id int) LANGUAGE sql STABLE AS "
        "$$ SELECT CASE WHEN g <= p_good THEN g ELSE g / (g - g) END "
        "FROM generate_series(1, p_good + 100000) g $$;"
        "CREATE TABLE zun.t (n int);");
  }
  // Returns the procedure unbound, so each test sets the session and P_COUNT itself.
  StoredProc big_list() {
    StoredProc p("zun_export_out_pack.get_big_list");
    p.declare("P_COUNT", DataType::Integer).declare("P_DATASET", DataType::Cursor, ParamDirection::Output);
    return p;
  }
};

TEST_F(StreamTest, MillionRowsStreamInLittleMemory) {
  auto s = m_db.connect();
  StoredProc proc = big_list();
  proc.set_session(*s);
  proc.set("P_COUNT", 1'000'000);
  // Taken just before execute, so the growth counts only what streaming the rows adds.
  const long before_kb = peak_rss_kb();
  proc.execute();
  RowSet& rows = proc.rows();
  std::int64_t n = 0;
  std::int64_t id_sum = 0;
  while (rows.next()) {
    ++n;
    id_sum += rows.as_integer("ID");
    if (n == 1) {
      // Row 1 has amount 1 × 1.25 and a timestamp one second after midnight.
      EXPECT_EQ(rows.as_float("amount"), 1.25);
      EXPECT_EQ(rows.as_date_time("changed"), DateTime::from_parts(2026, 1, 1, 0, 0, 1));
    }
  }
  const long grown_kb = peak_rss_kb() - before_kb;
  EXPECT_EQ(n, 1'000'000);
  // 1 + 2 + ... + 1,000,000 = 1,000,000 × 1,000,001 / 2 = 500,000,500,000.
  EXPECT_EQ(id_sum, 500'000'500'000);
  // Holding the result would take well over 150 MB; streaming needs a few.
  EXPECT_LT(grown_kb, 32 * 1024) << "peak resident memory grew by " << grown_kb << " kB";
  // RecordProperty writes the growth into the test's XML report.
  RecordProperty("peak_rss_growth_kb", std::to_string(grown_kb));
  s->commit();
}

// Rows arrive in batches: every row comes once and in order whatever the count is against the
// batch size, including counts just around it, and no cursor outlives its rows.
TEST_F(StreamTest, EveryRowOnceInOrderAroundBatchEdges) {
  auto s = m_db.connect();
  StoredProc proc = big_list();
  proc.set_session(*s);
  // pg_cursors lists this session's open cursors. Unnamed ones and the counting query's own cursor
  // are excluded, so only cursors left behind by the row set are counted.
  const auto open_cursors = [&] { return count(*s, "SELECT count(*) FROM pg_cursors WHERE name <> '' AND statement NOT LIKE '%pg_cursors%'"); };
  for (const int wanted : {0, 1, 2, 999, 1000, 1001, 1999, 2000, 2001, 4321}) {
    SCOPED_TRACE(wanted);
    proc.set("P_COUNT", wanted);
    proc.execute();
    RowSet& rows = proc.rows();
    std::int64_t n = 0;
    bool in_order = true;
    while (rows.next()) {
      ++n;
      // Ids must come back as 1, 2, 3 and so on, with no row skipped or repeated.
      in_order = in_order && rows.as_integer("id") == n;
      if (n == wanted) {
        // The last row's name is checked against the SQL expression 'client ' || g || repeat('x',
        // 100).
        EXPECT_EQ(rows.as_string("name"), "client " + std::to_string(n) + std::string(100, 'x'));
      }
    }
    EXPECT_EQ(n, wanted);
    EXPECT_TRUE(in_order);
    EXPECT_FALSE(rows.next());
    EXPECT_EQ(open_cursors(), 0);
  }
  // Closed early, in the first batch or later ones: the cursor goes, the transaction stays.
  for (const int read : {1, 1000, 1500}) {
    SCOPED_TRACE(read);
    // Executing again replaces the previous row set, so each case starts from row 1 of 5000.
    proc.set("P_COUNT", 5000);
    proc.execute();
    for (int i = 0; i < read; ++i) ASSERT_TRUE(proc.rows().next());
    proc.rows().close();
    EXPECT_EQ(open_cursors(), 0);
  }
  // Earlier closes must leave the transaction usable: this insert and its commit succeed.
  s->query("INSERT INTO t VALUES (1)");
  s->commit();
  EXPECT_EQ(m_db.admin().scalar("SELECT count(*) FROM zun.t"), "1");
}

TEST_F(StreamTest, ErrorPartWayThrowsFromNextAndTheSessionRecovers) {
  auto s = m_db.connect();
  StoredProc proc("zun_export_out_pack.get_failing_list");
  proc.declare("P_GOOD", DataType::Integer).declare("P_DATASET", DataType::Cursor, ParamDirection::Output);
  proc.set_session(*s);
  // 5000 rows are good, and the first bad row raises division by zero (22012) while streaming.
  proc.set("P_GOOD", 5000);
  proc.execute();
  RowSet& rows = proc.rows();
  std::int64_t n = 0;
  try {
    while (rows.next()) ++n;
    ADD_FAILURE() << "the stream ended without the error";
  } catch (const DatabaseError& e) {
    EXPECT_EQ(e.code(), "22012");
    EXPECT_FALSE(e.connection_lost());
  }
  // STABLE lets some rows arrive before the error, but never more than the 5000 good ones.
  EXPECT_GT(n, 0);
  EXPECT_LE(n, 5000);
  EXPECT_THROW(rows.next(), zun::Error);  // no silent end after a failure
  EXPECT_THROW(s->query("SELECT 1"), DatabaseError);  // aborted transaction
  // Only a rollback clears the aborted transaction, after which a query runs again.
  s->rollback();
  EXPECT_EQ(count(*s, "SELECT 7"), 7);
}

TEST_F(StreamTest, OneRowSetAtATime) {
  auto s = m_db.connect();
  s->query("INSERT INTO t VALUES (1)");
  StoredProc proc = big_list();
  proc.set_session(*s);
  proc.set("P_COUNT", 100'000);
  proc.execute();
  ASSERT_TRUE(proc.rows().next());
  // While a row set is open, queries, commits and savepoints on the session are refused with
  // zun::Error.
  EXPECT_THROW(s->query("SELECT 1"), zun::Error);
  EXPECT_THROW(s->commit(), zun::Error);
  EXPECT_THROW(s->savepoint("x"), zun::Error);
  // Closing early drains the rest and keeps the transaction and its work.
  proc.rows().close();
  EXPECT_FALSE(proc.rows().next());
  s->query("INSERT INTO t VALUES (2)");
  s->commit();
  // Both inserts, before and after the row set, were committed.
  EXPECT_EQ(m_db.admin().scalar("SELECT count(*) FROM zun.t"), "2");

  // Executing again replaces the previous row set.
  proc.execute();
  ASSERT_TRUE(proc.rows().next());
  // The second execute replaces the open row set, so reading restarts at id 1.
  proc.execute();
  ASSERT_TRUE(proc.rows().next());
  EXPECT_EQ(proc.rows().as_integer("id"), 1);

  // A rollback discards the open rows; the row set then says so instead of ending quietly.
  s->rollback();
  EXPECT_THROW(proc.rows().next(), zun::Error);
  // After the rollback the session works normally.
  EXPECT_EQ(count(*s, "SELECT 3"), 3);

  // A row set that outlives its session is harmless.
  proc.execute();
  ASSERT_TRUE(proc.rows().next());
  // Destroying the session leaves the row set in place; its next call must throw rather than touch
  // the dead session.
  s.reset();
  EXPECT_THROW(proc.rows().next(), zun::Error);
}

// ---- lost connection ----

class LostConnectionTest : public DatabaseTest {};

TEST_F(LostConnectionTest, TerminatedBackendIsNoticedAndReconnectWorks) {
  auto settings = m_db.settings();
  auto s = make_session(settings.server);
  s->connect(settings);
  // Round 1 runs a query first, so the loss is met inside an open transaction. The rollback at the
  // end of each round closes the transaction.
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round == 0 ? "idle" : "inside a transaction");
    if (round == 1) s->query("SELECT 1");
    const std::string pid = scalar_text(*s, "SELECT pg_backend_pid()::text");
    m_db.admin().scalar("SELECT pg_terminate_backend(" + pid + ")");
    try {
      s->query("SELECT 1");
      ADD_FAILURE() << "no error on a terminated connection";
    } catch (const DatabaseError& e) {
      EXPECT_TRUE(e.connection_lost()) << e.code() << " " << e.what();
    }
    EXPECT_FALSE(s->connected());
    EXPECT_FALSE(s->in_transaction());
    ASSERT_TRUE(s->last_error().has_value());
    // The code is 57P01 (the backend was terminated) or any class 08 connection code. rfind("08",
    // 0) == 0 tests for that prefix.
    EXPECT_TRUE(s->last_error()->code == "57P01" || s->last_error()->code.rfind("08", 0) == 0)
        << s->last_error()->code;
    EXPECT_THROW(s->commit(), DatabaseError);  // lost work is never reported as committed
    // Rolling back a lost session does not throw, so cleanup code can always call it.
    EXPECT_NO_THROW(s->rollback());
    s->connect(settings);
    EXPECT_TRUE(s->connected());
    // A successful reconnect clears the error kept from the lost connection.
    EXPECT_FALSE(s->last_error().has_value());
    EXPECT_EQ(count(*s, "SELECT 1"), 1);
    s->rollback();
  }
}

TEST_F(LostConnectionTest, TerminatedWhileStreaming) {
  // At 1000 characters per row, the 2000 rows before the pause come to roughly 2 MB. Row 2000
  // sleeps 60 seconds, so the stream is still open when the backend is terminated.
  m_db.admin().exec(
      // Sends about 2 MB of rows, then stalls until it is terminated.
      "CREATE FUNCTION zun_export_out_pack.get_slow_list() RETURNS TABLE (id int, pad text) "
      "LANGUAGE sql STABLE AS $$ SELECT g, repeat('x', 1000) FROM generate_series(1, 100000) g "
      "WHERE pg_sleep(CASE WHEN g = 2000 THEN 60 ELSE 0 END) IS NOT NULL $$");
  auto s = m_db.connect();
  const std::string pid = scalar_text(*s, "SELECT pg_backend_pid()::text");
  StoredProc proc("zun_export_out_pack.get_slow_list");
  proc.declare("P_DATASET", DataType::Cursor, ParamDirection::Output);
  proc.set_session(*s);
  proc.execute();
  // The backend is killed right after execute, while rows may still be buffered. Reading must end
  // with a lost-connection error, not a quiet end of rows.
  m_db.admin().scalar("SELECT pg_terminate_backend(" + pid + ")");
  try {
    while (proc.rows().next()) {
    }
    ADD_FAILURE() << "the stream ended without the error";
  } catch (const DatabaseError& e) {
    EXPECT_TRUE(e.connection_lost()) << e.code() << " " << e.what();
  }
  EXPECT_FALSE(s->connected());
  // The same session object reconnects and serves queries again.
  s->connect(m_db.settings());
  EXPECT_EQ(count(*s, "SELECT 2"), 2);
}

}  // namespace
}  // namespace zun::db
