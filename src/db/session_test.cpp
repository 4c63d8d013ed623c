#include "db/session.hpp"
#include "db/dialect.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace zun::db {
namespace {

const DateTime kMarch5 = DateTime::from_parts(2026, 3, 5, 14, 5, 9, 42);

// Reads that a case cannot give (nullopt) are covered by UnreadableConversionsThrow.
TEST(ValueTest, ReadsOfEachKind) {
  struct Case {
    const char* label;
    Value value;
    std::optional<std::int64_t> integer;
    std::optional<double> real;
    std::string text;
    std::optional<DateTime> when;
  };
  const DateTime midnight = DateTime::from_parts(2026, 3, 5);
  const Case cases[] = {
      {"null", Value(), 0, 0.0, "", DateTime()},
      {"integer", Value(std::int64_t{-42}), -42, -42.0, "-42", DateTime::from_days(-42)},
      {"float half rounds to even", Value(2.5), 2, 2.5, "2.5", DateTime::from_days(2.5)},
      {"float rounds", Value(-3.7), -4, -3.7, "-3.7", DateTime::from_days(-3.7)},
      {"float shortest text", Value(0.1), 0, 0.1, "0.1", DateTime::from_days(0.1)},
      {"integral float", Value(12.0), 12, 12.0, "12", DateTime::from_days(12)},
      {"numeric text", Value("+17"), 17, 17.0, "+17", std::nullopt},
      {"date-time text", Value("2026-03-05 14:05:09.042"), std::nullopt, std::nullopt, "2026-03-05 14:05:09.042", kMarch5},
      {"date-time", Value(kMarch5), std::nullopt, kMarch5.days(), "2026-03-05 14:05:09.042", kMarch5},
      {"whole-second date-time", Value(midnight), std::nullopt, midnight.days(), "2026-03-05 00:00:00", midnight},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    if (c.integer) {
      EXPECT_EQ(c.value.as_integer(), *c.integer);
    }
    if (c.when) {
      EXPECT_EQ(c.value.as_date_time(), *c.when);
    }
    if (c.real) {
      EXPECT_DOUBLE_EQ(c.value.as_float(), *c.real);
    }
    EXPECT_EQ(c.value.as_string(), c.text);
  }
}

TEST(ValueTest, SpecialFloatsHaveFixedTexts) {
  EXPECT_EQ(Value(std::numeric_limits<double>::quiet_NaN()).as_string(), "NaN");
  EXPECT_EQ(Value(std::numeric_limits<double>::infinity()).as_string(), "Infinity");
  EXPECT_EQ(Value(-std::numeric_limits<double>::infinity()).as_string(), "-Infinity");
  EXPECT_EQ(Value(1e20).as_float(), 1e20);
  EXPECT_EQ(Value(Value(0.30000000000000004).as_string()).as_float(), 0.30000000000000004);
}

TEST(ValueTest, UnreadableConversionsThrow) {
  struct Case {
    const char* label;
    Value value;
    bool integer_fails, float_fails, date_fails;
  };
  const Case cases[] = {
      {"empty text", Value(""), true, true, true},
      {"word", Value("abc"), true, true, true},
      {"trailing blank", Value("12 "), true, true, true},
      {"leading blank", Value(" 12"), true, true, true},
      {"fraction as integer", Value("1.5"), true, false, true},
      {"integer overflow", Value("9223372036854775808"), true, false, true},
      {"float beyond integers", Value(1e19), true, false, true},
      {"nan as integer", Value(std::numeric_limits<double>::quiet_NaN()), true, false, true},
      {"date-time as integer", Value(kMarch5), true, false, false},
      {"bad month", Value("2026-13-01"), true, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const auto throws = [](auto read) {
      try {
        read();
        return false;
      } catch (const zun::Error&) {
        return true;
      }
    };
    EXPECT_EQ(throws([&] { return c.value.as_integer(); }), c.integer_fails);
    EXPECT_EQ(throws([&] { return c.value.as_float(); }), c.float_fails);
    EXPECT_EQ(throws([&] { return c.value.as_date_time(); }), c.date_fails);
  }
}

TEST(ParseDateTimeTest, AcceptedAndRefusedForms) {
  struct Case {
    const char* text;
    std::optional<DateTime> expected;
  };
  const Case cases[] = {
      {"2026-03-05", DateTime::from_parts(2026, 3, 5)},
      {"2026-03-05 14:05", DateTime::from_parts(2026, 3, 5, 14, 5)},
      {"2026-03-05T14:05:09", DateTime::from_parts(2026, 3, 5, 14, 5, 9)},
      {"2026-03-05 14:05:09.042", kMarch5},
      {"2026-03-05 14:05:09.0424", kMarch5},
      {"2026-03-05 14:05:09.0425", kMarch5.plus_ms(1)},
      {"2026-03-05 23:59:59.9996", DateTime::from_parts(2026, 3, 6)},
      {"2026-03-05 14:05:09+03", DateTime::from_parts(2026, 3, 5, 14, 5, 9)},
      {"2026-03-05 14:05:09.5-05:30", DateTime::from_parts(2026, 3, 5, 14, 5, 9, 500)},
      {"1899-12-30 00:00:00", DateTime()},
      {"2024-02-29", DateTime::from_parts(2024, 2, 29)},
      {"2023-02-29", std::nullopt},
      {"2026-03-05 24:00:00", std::nullopt},
      {"2026-3-5", std::nullopt},
      {"2026-03-05 14:05:09.", std::nullopt},
      {"2026-03-05 14:05:09 BC", std::nullopt},
      {"0044-03-15 BC", std::nullopt},
      {"infinity", std::nullopt},
      {"10000-01-01", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parse_date_time(c.text), c.expected);
  }
}

TEST(StoredProcTest, ParameterNamesAndMisuse) {
  StoredProc proc("zun_export_out_pack.get_zun_param");
  proc.declare("P_PARAM", DataType::Text, ParamDirection::Input, 20)
      .declare("P_VALUE", DataType::Text, ParamDirection::Output, 255);
  EXPECT_THROW(proc.declare("p_value", DataType::Text), zun::Error);
  proc.set("p_param", Value("Interval"));  // names are matched without regard to case
  EXPECT_EQ(proc.value("P_PARAM").as_string(), "Interval");
  EXPECT_THROW(proc.set("P_OTHER", Value(1)), zun::Error);
  EXPECT_THROW(proc.value("P_OTHER"), zun::Error);
  EXPECT_THROW(proc.execute(), zun::Error);  // no session yet
  EXPECT_THROW(proc.rows(), zun::Error);
  proc.clear_values();
  EXPECT_TRUE(proc.value("P_PARAM").is_null());
}

TEST(RowSetTest, EmptyRowSetHasNoRows) {
  RowSet rows;
  EXPECT_FALSE(rows.is_open());
  EXPECT_FALSE(rows.next());
  EXPECT_TRUE(rows.columns().empty());
  EXPECT_FALSE(rows.has_column("id"));
  EXPECT_THROW(rows.value("id"), zun::Error);
}

}  // namespace
}  // namespace zun::db

namespace zun::db {
namespace {

// Faults of the moment versus answers about the work, by SQLSTATE.
TEST(TransientSqlstateTest, Table) {
  const std::pair<const char*, bool> cases[] = {
      {"08006", true},   // connection failure
      {"08P01", true},   // protocol violation: the connection is unusable
      {"40001", true},   // serialization failure
      {"40P01", true},   // deadlock
      {"53100", true},   // disk full
      {"53300", true},   // too many connections
      {"57014", true},   // statement cancelled, statement timeout
      {"57P01", true},   // administrator shutdown
      {"55P03", true},   // lock not available
      {"25006", true},   // read-only transaction
      {"58030", true},   // the server's I/O error
      {"55000", false},  // object not in prerequisite state
      {"25P02", false},  // a statement in the transaction had failed: its own cause counts
      {"22P02", false},  // a malformed value
      {"23505", false},  // a unique constraint
      {"P0001", false},  // a procedure's refusal
      {"42883", false},  // no such function
      {"", false},
      {"08", false},
  };
  for (const auto& [code, transient] : cases) EXPECT_EQ(is_transient_sqlstate(code), transient) << code;
  EXPECT_TRUE(is_transient(DatabaseError({"P0001", "lost while raising"}, true))) << "a lost connection always is";
  EXPECT_FALSE(is_transient(DatabaseError({"P0001", "refused"}, false)));
}

TEST(ShownServerTest, PasswordsAreMasked) {
  const std::pair<const char*, const char*> cases[] = {
      {"db.example.org:5432/oc", "db.example.org:5432/oc"},
      {"OCSERVICE", "OCSERVICE"},
      {"postgresql://zun:s3cr@t@db.example.org/oc", "postgresql://zun:***@db.example.org/oc"},
      {"postgres://zun@db.example.org/oc", "postgres://zun@db.example.org/oc"},
      {"postgresql://db.example.org/oc?user=zun&password=s3cret&sslmode=require",
       "postgresql://db.example.org/oc?user=zun&password=***&sslmode=require"},
      {"host=db user=zun password=s3cret dbname=oc", "host=db user=zun password=*** dbname=oc"},
  };
  for (const auto& [server, shown] : cases) EXPECT_EQ(shown_server(server), shown) << server;
}

// A backend whose commit fails before it reaches the server, as one with a row set still open
// or a failed queued call does.
class RefusingCommitSession : public Session {
 public:
  void connect(const ConnectSettings&) override {}
  void disconnect() noexcept override {}
  bool connected() const override { return true; }
  void rollback() override {
    if (m_open) transaction_ended();
    m_open = false;
  }
  bool in_transaction() const override { return m_open; }
  void savepoint(const std::string&) override { m_open = true; }
  void rollback_to_savepoint(const std::string&) override {}
  RowSet query(const std::string&, const std::vector<Value>&) override {
    m_open = true;
    return {};
  }
  CallOutcome call(const std::string&, const std::vector<ProcParam>&) override {
    m_open = true;
    return {};
  }
  const Dialect& dialect() const override { return postgresql_dialect(); }

 protected:
  void commit_work() override { throw zun::Error("commit refused"); }

 private:
  bool m_open = false;
};

TEST(TransactionScopeTest, ACommitThatFailsLeavesNoTransactionOpen) {
  RefusingCommitSession session;
  {
    Transaction transaction(session);
    session.query("UPDATE t SET x = 1", {});
    EXPECT_THROW(transaction.commit(), zun::Error);
    EXPECT_FALSE(session.in_transaction()) << "the work of a failed commit must not stay open";
  }
  EXPECT_NO_THROW(Transaction next(session)) << "the next unit of work can begin";
}

}  // namespace
}  // namespace zun::db
