// The database status log: the heartbeat throttle and failures that must never reach the caller.
#include <gtest/gtest.h>

#include "service/db_logger.hpp"
#include "support/pg_fixture.hpp"

namespace zun::service {
namespace {

class DBLoggerTest : public zun::testing::DatabaseTest {
 protected:
  std::unique_ptr<db::Session> session = m_db.connect();
  ManualClock clock{DateTime::from_parts(2026, 3, 5, 12, 0, 0)};
  std::vector<std::string> lines;
  LogCallback log = [this](const std::string& m, bool) { lines.push_back(m); };

  int rows() { return std::stoi(*m_db.admin().scalar("SELECT count(*) FROM zun.service_log")); }
};

TEST_F(DBLoggerTest, HeartbeatIsThrottledToTheInterval) {
  struct Step {
    int advance_minutes;
    int rows_after;
  };
  // First call always writes; 29 minutes later nothing; 30 minutes after the last write, again.
  const Step steps[] = {{0, 1}, {29, 1}, {1, 2}, {30, 3}, {10, 3}};
  TDBLogger logger(30, "ZUNOCOut", log, clock);
  for (const auto& s : steps) {
    clock.advance_ms(s.advance_minutes * 60'000LL);
    logger.LogToDBThrottled(*session, "SUCCESS", "WORKING");
    EXPECT_EQ(rows(), s.rows_after) << "after +" << s.advance_minutes << " min";
  }
  const auto row = m_db.admin().rows("SELECT service_name, status, message FROM zun.service_log LIMIT 1");
  EXPECT_EQ(row.at(0), (std::vector<std::string>{"ZUNOCOut", "SUCCESS", "WORKING"}));
  EXPECT_TRUE(lines.empty());
}

TEST_F(DBLoggerTest, UnthrottledWritesAreCommittedAtOnce) {
  TDBLogger logger(30, "ZUNOCIn", log, clock);
  logger.LogToDB(*session, "ERROR", "Service is terminated");
  logger.LogToDB(*session, "WARNING", "Service is stopped");
  EXPECT_EQ(rows(), 2);  // visible to another session: committed
}

TEST_F(DBLoggerTest, FailureBecomesOneErrorLineAndTheSessionStaysUsable) {
  m_db.admin().exec("ALTER TABLE zun.service_log ADD CONSTRAINT no_errors CHECK (status <> 'ERROR')");
  TDBLogger logger(30, "ZUNOCOut", log, clock);
  EXPECT_NO_THROW(logger.LogToDB(*session, "ERROR", "boom"));
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].rfind("Error: ", 0), 0u) << lines[0];
  logger.LogToDB(*session, "WARNING", "still works");
  EXPECT_EQ(rows(), 1);
}

TEST_F(DBLoggerTest, LostSessionIsReportedNotThrown) {
  TDBLogger logger(30, "ZUNOCOut", log, clock);
  session->disconnect();
  EXPECT_NO_THROW(logger.LogToDBThrottled(*session, "SUCCESS", "WORKING"));
  EXPECT_EQ(lines.size(), 1u);
  // The throttle moved on anyway: the next heartbeat comes one interval later.
  auto fresh = m_db.connect();
  clock.advance_ms(60'000);
  logger.LogToDBThrottled(*fresh, "SUCCESS", "WORKING");
  EXPECT_EQ(rows(), 0);
}

TEST(DBLoggerNoCallback, FailsSilently) {
  zun::testing::TestDatabase db;
  auto session = db.connect();
  session->disconnect();
  TDBLogger logger(30, "ZUNOCOut", nullptr);
  EXPECT_NO_THROW(logger.LogToDB(*session, "ERROR", "x"));
}

}  // namespace
}  // namespace zun::service
