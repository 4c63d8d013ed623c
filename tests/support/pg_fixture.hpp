// Test helpers for real databases and folders: a private copy of the reference OC database per
// test (or suite), an administrator's connection to it (temporary folders: support/files.hpp).
// The server comes from the libpq environment (PGHOST, PGPORT, PGUSER) and the template from
// ZUN_TEST_TEMPLATE_DB, both set by scripts/test.sh. Use from the test's own thread.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "support/files.hpp"

#include "db/session.hpp"

namespace zun::testing {

// Runs SQL as the server's administrator on one database (libpq environment user).
class AdminConnection {
 public:
  explicit AdminConnection(const std::string& database);
  AdminConnection(const AdminConnection&) = delete;
  AdminConnection& operator=(const AdminConnection&) = delete;
  ~AdminConnection();

  // Runs one or more statements in autocommit mode; throws zun::Error with the server's message.
  void exec(const std::string& sql);
  // First column of the first row, nullopt for NULL or no rows; throws like exec.
  std::optional<std::string> scalar(const std::string& sql);
  // Every row, every column as text (NULL as the empty text).
  std::vector<std::vector<std::string>> rows(const std::string& sql);

 private:
  struct Impl;
  std::unique_ptr<Impl> m_impl;
};

// A fresh database created from $ZUN_TEST_TEMPLATE_DB, dropped at the end. Construction throws
// zun::Error (failing the test) when the variable is unset or the copy cannot be made.
class TestDatabase {
 public:
  TestDatabase();
  TestDatabase(const TestDatabase&) = delete;
  TestDatabase& operator=(const TestDatabase&) = delete;
  ~TestDatabase();

  const std::string& name() const { return m_name; }
  // Server as "host:port/dbname" (host may be a socket folder), or through ODBC its connection
  // string, the database's name last; the environment's user, no password, the given scheme.
  db::ConnectSettings settings(const std::string& scheme = "zun") const;
  // A connected session on this database, of the backend settings() names.
  std::unique_ptr<db::Session> connect(const std::string& scheme = "zun") const;
  // The same through the backend asked for, whatever the environment says (benchmarks that
  // measure both backends in one run).
  db::ConnectSettings settings_via(bool odbc, const std::string& scheme = "zun") const;
  std::unique_ptr<db::Session> connect_via(bool odbc, const std::string& scheme = "zun") const;
  AdminConnection& admin() { return *m_admin; }

 private:
  std::string m_name;
  std::unique_ptr<AdminConnection> m_admin;
};

// A login role with a random password, created for a test and dropped at the end (after the
// databases it was granted rights in: declare it before them). Roles are cluster-wide, so the
// name is unique.
class TestRole {
 public:
  TestRole();
  TestRole(const TestRole&) = delete;
  TestRole& operator=(const TestRole&) = delete;
  ~TestRole();

  const std::string& name() const { return m_name; }
  const std::string& password() const { return m_password; }

 private:
  std::string m_name;
  std::string m_password;
};

// Whether the sessions of the tests go through ODBC (ZUN_TEST_DB_BACKEND=odbc, the PostgreSQL
// ODBC driver against the same server) instead of libpq. The administrator's connection stays
// on libpq either way.
bool testing_through_odbc();
// The server setting that reaches `database` through the PostgreSQL ODBC driver.
std::string odbc_connection_string(const std::string& database);

// Host and port of the server under test, from the libpq environment.
std::string test_server_host();
std::string test_server_port();

// Fixture: a fresh database per test.
class DatabaseTest : public ::testing::Test {
 protected:
  TestDatabase m_db;
};

}  // namespace zun::testing
