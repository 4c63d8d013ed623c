// The database status log: the heartbeat throttle, rows committed on the logger's own session
// (never the caller's work), and failures that must never reach the caller or leave a
// transaction open.
#include <gtest/gtest.h>

#include "service/db_logger.hpp"
#include "support/pg_fixture.hpp"

namespace zun::service {
namespace {

class DBLoggerTest : public zun::testing::DatabaseTest {
 protected:
  ManualClock clock{DateTime::from_parts(2026, 3, 5, 12, 0, 0)};
  std::vector<std::string> lines;
  LogCallback log = [this](const std::string& m, bool) { lines.push_back(m); };

  db::ConnectSettings logger_settings() {
    db::ConnectSettings s = m_db.settings();
    s.application_name = "zun-db-logger-test";
    return s;
  }
  int rows() { return std::stoi(*m_db.admin().scalar("SELECT count(*) FROM zun.service_log")); }
  // Sessions of the logger as the server sees them, by state. Only this test's database:
  // other tests of this suite run at the same time under the same application name.
  int logger_sessions(const std::string& state_like) {
    return std::stoi(*m_db.admin().scalar(
        "SELECT count(*) FROM pg_stat_activity WHERE datname = current_database() "
        "AND application_name = 'zun-db-logger-test' AND state LIKE '" +
        state_like + "'"));
  }
};

TEST_F(DBLoggerTest, HeartbeatIsThrottledToTheInterval) {
  struct Step {
    int advance_minutes;
    int rows_after;
  };
  // First call always writes; 29 minutes later nothing; 30 minutes after the last write, again.
  const Step steps[] = {{0, 1}, {29, 1}, {1, 2}, {30, 3}, {10, 3}};
  TDBLogger logger(30, "ZUNOCOut", log, logger_settings(), clock);
  for (const auto& s : steps) {
    clock.advance_ms(s.advance_minutes * 60'000LL);
    logger.LogToDBThrottled("SUCCESS", "WORKING");
    EXPECT_EQ(rows(), s.rows_after) << "after +" << s.advance_minutes << " min";
  }
  const auto row = m_db.admin().rows("SELECT service_name, status, message FROM zun.service_log LIMIT 1");
  EXPECT_EQ(row.at(0), (std::vector<std::string>{"ZUNOCOut", "SUCCESS", "WORKING"}));
  EXPECT_TRUE(lines.empty());
}

// The fault this guards against: a row written through the caller's session committed the
// caller's half-done work with it.
TEST_F(DBLoggerTest, RowsAreCommittedAloneAndLeaveTheCallersTransactionAsItWas) {
  auto caller = m_db.connect();
  caller->query("INSERT INTO zun.emitent_configs (code, value) VALUES ('PENDING', 'x')");
  TDBLogger logger(30, "ZUNOCIn", log, logger_settings(), clock);
  logger.LogToDB("ERROR", "Service is terminated");
  logger.LogToDB("WARNING", "Service is stopped");
  EXPECT_EQ(rows(), 2);  // visible to another session: committed
  EXPECT_TRUE(caller->in_transaction());
  EXPECT_EQ(m_db.admin().scalar("SELECT count(*) FROM zun.emitent_configs WHERE code = 'PENDING'"), "0");
  caller->rollback();
  EXPECT_EQ(logger_sessions("idle in transaction%"), 0);
}

TEST_F(DBLoggerTest, FailedRowIsOneErrorLineAndLeavesNoTransactionOpen) {
  m_db.admin().exec("ALTER TABLE zun.service_log ADD CONSTRAINT no_errors CHECK (status <> 'ERROR')");
  TDBLogger logger(30, "ZUNOCOut", log, logger_settings(), clock);
  EXPECT_NO_THROW(logger.LogToDB("ERROR", "boom"));
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].rfind("Error: ", 0), 0u) << lines[0];
  EXPECT_EQ(logger_sessions("idle in transaction%"), 0);
  EXPECT_EQ(logger_sessions("idle"), 1);
  logger.LogToDB("WARNING", "still works");
  EXPECT_EQ(rows(), 1);
}

TEST_F(DBLoggerTest, LostConnectionIsReportedThenOpenedAgain) {
  TDBLogger logger(30, "ZUNOCOut", log, logger_settings(), clock);
  logger.LogToDB("WARNING", "first");
  m_db.admin().exec(
      "SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE datname = current_database() "
      "AND application_name = 'zun-db-logger-test'");
  EXPECT_NO_THROW(logger.LogToDB("WARNING", "lost"));
  EXPECT_EQ(lines.size(), 1u);
  logger.LogToDB("WARNING", "back");
  EXPECT_EQ(lines.size(), 1u);
  EXPECT_EQ(m_db.admin().rows("SELECT message FROM zun.service_log ORDER BY id"),
            (std::vector<std::vector<std::string>>{{"first"}, {"back"}}));
}

TEST_F(DBLoggerTest, UnreachableDatabaseCostsOneLinePerAttemptAndTheThrottleMovesOn) {
  db::ConnectSettings missing = logger_settings();
  missing.server += "_missing";
  TDBLogger logger(30, "ZUNOCOut", log, missing, clock);
  EXPECT_NO_THROW(logger.LogToDBThrottled("SUCCESS", "WORKING"));
  EXPECT_EQ(lines.size(), 1u);
  clock.advance_ms(60'000);
  logger.LogToDBThrottled("SUCCESS", "WORKING");  // one interval has not passed: no attempt
  EXPECT_EQ(lines.size(), 1u);
  logger.LogToDB("ERROR", "x");
  EXPECT_EQ(lines.size(), 2u);
}

TEST(DBLoggerNoCallback, FailsSilently) {
  zun::testing::TestDatabase db;
  db::ConnectSettings missing = db.settings();
  missing.server += "_missing";
  TDBLogger logger(30, "ZUNOCOut", nullptr, missing);
  EXPECT_NO_THROW(logger.LogToDB("ERROR", "x"));
}

}  // namespace
}  // namespace zun::service
