/*
 * Sets up the PostgreSQL side of the tests through libpq. AdminConnection runs administrator SQL
 * and turns each failure into a zun::Error that carries the server's message and the statement.
 * TestDatabase copies the template named by ZUN_TEST_TEMPLATE_DB into a database with a unique
 * name and drops it on destruction. TestRole creates and drops a login role the same way. Both
 * create and drop through a connection to the postgres database. Settings and sessions reach the
 * test database either directly at PGHOST:PGPORT or through an ODBC string, chosen by
 * ZUN_TEST_DB_BACKEND on each call.
 */
#include "pg_fixture.hpp"

#include <libpq-fe.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fmt/format.h>
#include <iostream>
#include <random>
#include <thread>

#include "base/error.hpp"

namespace zun::testing {
namespace {

// A variable that is set but empty falls back like an unset one.
std::string env_or(const char* name, const std::string& fallback) {
  const char* v = std::getenv(name);
  return v != nullptr && *v != '\0' ? std::string(v) : fallback;
}

// Doubles each embedded quote, so my"db becomes "my""db"; the name can then go into CREATE or DROP
// as an identifier.
std::string quote_identifier(std::string_view name) {
  std::string out = "\"";
  for (char c : name) {
    if (c == '"') out += '"';
    out += c;
  }
  return out + "\"";
}

// A single 32-bit draw printed as 8 zero-padded hex digits.
std::string random_suffix() {
  std::random_device rd;
  return fmt::format("{:08x}", rd());
}

// sqlstate stays empty when the server returned no result to read it from.
struct Failure {
  std::string sqlstate;
  std::string message;
};

}  // namespace

// ---- AdminConnection ----

struct AdminConnection::Impl {
  // Owned by Impl. PQfinish runs here even after a failed connect, as libpq requires.
  PGconn* conn = nullptr;
  ~Impl() { PQfinish(conn); }

  // Runs sql; returns the result or, on failure, fills `failure` and returns null.
  PGresult* run(const std::string& sql, Failure& failure) {
    // A null result, such as from a lost connection, is handled as a fatal error and takes its
    // message from the connection instead.
    PGresult* r = PQexec(conn, sql.c_str());
    const ExecStatusType s = r ? PQresultStatus(r) : PGRES_FATAL_ERROR;
    if (s == PGRES_COMMAND_OK || s == PGRES_TUPLES_OK) return r;
    const char* state = r ? PQresultErrorField(r, PG_DIAG_SQLSTATE) : nullptr;
    failure.sqlstate = state ? state : "";
    failure.message = r ? PQresultErrorMessage(r) : PQerrorMessage(conn);
    PQclear(r);
    return nullptr;
  }

  // The thrown message puts the server's text first and the failing statement on the next line.
  PGresult* run_or_throw(const std::string& sql) {
    Failure f;
    PGresult* r = run(sql, f);
    if (r == nullptr) throw zun::Error(fmt::format("Admin SQL failed: {}\n{}", f.message, sql));
    return r;
  }
};

AdminConnection::AdminConnection(const std::string& database) : m_impl(std::make_unique<Impl>()) {
  // Host, port and user are not passed, so libpq takes them from PGHOST, PGPORT and PGUSER. The
  // options entry keeps server notices below warning out of the test output.
  const char* keys[] = {"dbname", "application_name", "connect_timeout", "options", nullptr};
  const char* values[] = {database.c_str(), "zun-tests-admin", "10", "-c client_min_messages=warning",
                          nullptr};
  // expand_dbname is 0, so the database name is used literally and never parsed as a connection
  // string.
  m_impl->conn = PQconnectdbParams(keys, values, 0);
  // Throwing here still frees the connection: m_impl is already built, so its destructor runs
  // PQfinish.
  if (PQstatus(m_impl->conn) != CONNECTION_OK) {
    throw zun::Error(fmt::format(
        "Cannot connect to the test server as administrator (database {}): {} Is a cluster "
        "running and the libpq environment (PGHOST, PGPORT, PGUSER) exported?",
        database, PQerrorMessage(m_impl->conn)));
  }
}

AdminConnection::~AdminConnection() = default;

void AdminConnection::exec(const std::string& sql) { PQclear(m_impl->run_or_throw(sql)); }

// Returns nullopt when there is no row, no column, or the first value is SQL NULL.
std::optional<std::string> AdminConnection::scalar(const std::string& sql) {
  PGresult* r = m_impl->run_or_throw(sql);
  std::optional<std::string> out;
  if (PQntuples(r) > 0 && PQnfields(r) > 0 && !PQgetisnull(r, 0, 0)) out = PQgetvalue(r, 0, 0);
  PQclear(r);
  return out;
}

// NULL values come back as empty strings, since PQgetvalue gives "" for them.
std::vector<std::vector<std::string>> AdminConnection::rows(const std::string& sql) {
  PGresult* r = m_impl->run_or_throw(sql);
  std::vector<std::vector<std::string>> out;
  for (int i = 0; i < PQntuples(r); ++i) {
    auto& row = out.emplace_back();
    for (int c = 0; c < PQnfields(r); ++c) row.emplace_back(PQgetvalue(r, i, c));
  }
  PQclear(r);
  return out;
}

// ---- TestDatabase ----

TestDatabase::TestDatabase() {
  const std::string tpl = env_or("ZUN_TEST_TEMPLATE_DB", "");
  if (tpl.empty()) {
    throw zun::Error(
        "ZUN_TEST_TEMPLATE_DB is not set. Run the tests with scripts/test.sh, or start a cluster "
        "(eval \"$(scripts/pgcluster.sh start DIR)\"), load a database with db/load.sh and export "
        "ZUN_TEST_TEMPLATE_DB=<its name>.");
  }
  // The pid and random suffix make the name unique across parallel test processes, for example
  // zt_4242_0a1b2c3d.
  m_name = fmt::format("zt_{}_{}", ::getpid(), random_suffix());
  AdminConnection server("postgres");
  const std::string sql =
      fmt::format("CREATE DATABASE {} TEMPLATE {}", quote_identifier(m_name), quote_identifier(tpl));
  // The copy fails while anyone else is connected to the template; that passes quickly.
  for (int attempt = 0;; ++attempt) {
    try {
      server.exec(sql);
      break;
    } catch (const zun::Error& e) {
      const std::string message = e.what();
      // Only the template-busy error is retried, up to 101 attempts 100 ms apart, which is about
      // 10 s. Any other error, or the last busy one, is rethrown with the database and template
      // names.
      if (attempt >= 100 || message.find("is being accessed by other users") == std::string::npos) {
        throw zun::Error(fmt::format("Cannot create test database {} from template {}: {}", m_name,
                                     tpl, message));
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  // The admin connection goes into the new database, so tests can set parameters there before they
  // start anything.
  m_admin = std::make_unique<AdminConnection>(m_name);
}

TestDatabase::~TestDatabase() {
  // The fixture's own session is closed before the drop; WITH (FORCE) ends any sessions still left
  // on the database.
  m_admin.reset();
  try {
    AdminConnection server("postgres");
    server.exec(fmt::format("DROP DATABASE IF EXISTS {} WITH (FORCE)", quote_identifier(m_name)));
  } catch (const std::exception& e) {
    std::cerr << "warning: could not drop test database " << m_name << ": " << e.what() << "\n";
  }
}

// ---- TestRole ----

TestRole::TestRole()
    : m_name(fmt::format("zt_role_{}_{}", ::getpid(), random_suffix())),
      m_password("pw-" + random_suffix() + random_suffix()) {
  // The role is created from the postgres database, so it does not depend on any test database.
  AdminConnection server("postgres");
  // The password is generated here, of hex digits only, so it needs no further quoting.
  server.exec(fmt::format("CREATE ROLE {} LOGIN PASSWORD '{}'", quote_identifier(m_name), m_password));
}

// Like the database drop, a failed role drop only warns.
TestRole::~TestRole() {
  try {
    AdminConnection server("postgres");
    server.exec(fmt::format("DROP ROLE IF EXISTS {}", quote_identifier(m_name)));
  } catch (const std::exception& e) {
    std::cerr << "warning: could not drop test role " << m_name << ": " << e.what() << "\n";
  }
}

std::string test_server_host() { return env_or("PGHOST", "localhost"); }
std::string test_server_port() { return env_or("PGPORT", "5432"); }

// Any value other than odbc, including unset, selects libpq.
bool testing_through_odbc() { return env_or("ZUN_TEST_DB_BACKEND", "libpq") == "odbc"; }

std::string odbc_connection_string(const std::string& database) {
  // The driver reads in batches only with UseDeclareFetch; protocol 7.4-0 leaves a failed
  // statement's transaction aborted as the server does (the session enforces that anyway).
  return fmt::format(
      "odbc:DRIVER={{PostgreSQL Unicode}};Servername={};Port={};Protocol=7.4-0;UseDeclareFetch=1;Fetch=1000;"
      "BoolsAsChar=0;Database={}",
      test_server_host(), test_server_port(), database);
}

// The backend is read from the environment on each call, not fixed when the database is created.
db::ConnectSettings TestDatabase::settings(const std::string& scheme) const {
  return settings_via(testing_through_odbc(), scheme);
}

db::ConnectSettings TestDatabase::settings_via(bool odbc, const std::string& scheme) const {
  db::ConnectSettings s;
  // The libpq form is host:port/database, the same shape server_of builds in the service tests.
  s.server = odbc ? odbc_connection_string(m_name)
                  : fmt::format("{}:{}/{}", test_server_host(), test_server_port(), m_name);
  s.scheme = scheme;
  s.user_name = env_or("PGUSER", "postgres");
  s.ora_home = 0;
  s.application_name = "zun-tests";
  return s;
}

std::unique_ptr<db::Session> TestDatabase::connect(const std::string& scheme) const {
  return connect_via(testing_through_odbc(), scheme);
}

// The session type follows the server string, so an odbc: string yields an ODBC session and
// host:port/name a libpq one.
std::unique_ptr<db::Session> TestDatabase::connect_via(bool odbc, const std::string& scheme) const {
  const db::ConnectSettings s = settings_via(odbc, scheme);
  auto session = db::make_session(s.server);
  session->connect(s);
  return session;
}

}  // namespace zun::testing
