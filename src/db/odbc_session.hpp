// The ODBC backend's pieces, shared by its files: handles and diagnostics (odbc_api.cpp), row
// sets read in column-wise batches (odbc_rows.cpp) and the session (odbc_session.cpp). Nothing
// outside the backend includes this.
//
// Automatic commit is off (SQL_ATTR_AUTOCOMMIT). Drivers differ in what a failed statement does
// to the transaction (PostgreSQL's aborts it, Oracle's undoes the statement alone, a PostgreSQL
// driver in its default protocol silently rolls back to a savepoint of its own), so the session
// keeps the contract's rule itself: after a failure it refuses every statement and the commit
// until a rollback. Prepared statements are kept per call text and reused. Calls are never
// queued: a CallQueue runs them at once.
#pragma once

#include <sql.h>
#include <sqlext.h>

#include <condition_variable>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

#include "db/row_stream.hpp"
#include "db/session.hpp"

namespace zun::db::odbc {

// An ODBC handle, freed with its kind.
class Handle {
 public:
  Handle() = default;
  Handle(SQLSMALLINT type, SQLHANDLE handle) : m_type(type), m_handle(handle) {}
  Handle(Handle&& other) noexcept : m_type(other.m_type), m_handle(other.m_handle) { other.m_handle = nullptr; }
  Handle& operator=(Handle&& other) noexcept {
    if (this != &other) {
      reset();
      m_type = other.m_type;
      m_handle = other.m_handle;
      other.m_handle = nullptr;
    }
    return *this;
  }
  ~Handle() { reset(); }
  void reset() noexcept {
    if (m_handle != nullptr) SQLFreeHandle(m_type, m_handle);
    m_handle = nullptr;
  }
  SQLHANDLE get() const { return m_handle; }
  SQLSMALLINT type() const { return m_type; }
  explicit operator bool() const { return m_handle != nullptr; }

 private:
  SQLSMALLINT m_type = 0;
  SQLHANDLE m_handle = nullptr;
};

// The first diagnostic record of `handle` (SQLSTATE, native code, message without the
// driver's bracketed prefixes); "HY000" and `fallback` when there is none.
DbErrorInfo diagnostic(SQLSMALLINT type, SQLHANDLE handle, std::string_view fallback);
// SQLSTATEs that mean the connection is gone.
bool is_loss_state(std::string_view state);

// Storage of one bound parameter; must live until the statement's outputs are read.
struct ParamBuffer {
  SQLSMALLINT io = SQL_PARAM_INPUT;
  SQLSMALLINT c_type = SQL_C_CHAR;
  SQLSMALLINT sql_type = SQL_VARCHAR;
  SQLULEN column_size = 0;
  SQLSMALLINT digits = 0;
  std::vector<char> data;
  SQLLEN indicator = SQL_NULL_DATA;
};
// A buffer for `value` sent as `type` (query parameters: the value's own kind, see
// kind_of_value); outputs get room for `size` characters (0: a default).
ParamBuffer make_param(const Value& value, DataType type, SQLSMALLINT io, int size, std::string_view what);
DataType kind_of_value(const Value& value);
void bind_param(SQLHSTMT stmt, SQLUSMALLINT number, ParamBuffer& buffer);
Value read_param(const ParamBuffer& buffer, DataType type, std::string_view what);

class OdbcSession;

// Rows of an executed statement, fetched in batches into column-wise arrays: memory stays at
// two batches (a few MB at most) whatever the result's size. While one batch is read, the next
// is fetched on a helper thread into the other half of the buffers (the binding's offset
// switches halves), so that the server and the driver work while the caller maps rows.
class OdbcRowSource final : public RowSource {
 public:
  // Describes the result and binds its columns; `stmt` stays the session's.
  OdbcRowSource(OdbcSession& session, SQLHSTMT stmt);
  ~OdbcRowSource() override;

  bool next() override;
  const std::vector<std::string>& columns() const override { return m_names; }
  const Value& at(std::size_t column) const override { return m_row.at(column); }

  bool streaming() const { return m_state.streaming(); }
  // Fetches the first batch (so that a failing statement fails in its call); false when the
  // result has no rows, which ends the row set.
  bool prime();
  // The session discarded the remaining rows (rollback, disconnect) or was destroyed.
  void detach() noexcept;

 private:
  enum class Kind { Integer, Float, Decimal, DateTime, Text };
  struct Column {
    Kind kind = Kind::Text;
    SQLSMALLINT c_type = SQL_C_CHAR;
    SQLLEN width = 0;          // bytes per row
    std::size_t data_at = 0;   // offsets in the first half of m_buffer
    std::size_t indicators_at = 0;
  };
  // One fetched batch: where it lies in the buffer, how many rows, and its values that were
  // too long for their column's room (read whole right after the fetch, while the driver is
  // still positioned on that batch).
  struct Batch {
    SQLRETURN rc = SQL_SUCCESS;
    std::size_t half = 0;
    SQLULEN rows = 0;
    std::vector<std::pair<std::size_t, Value>> long_values;  // (row * columns + column, value)
    std::optional<DbErrorInfo> failure;
    std::optional<std::string> conversion_error;
  };
  Batch fetch_into(std::size_t half) noexcept;
  void start_prefetch();
  void wait_prefetch() noexcept;
  bool take(Batch batch);
  void load_row(std::size_t row);
  bool finish(bool failed);
  void unbind() noexcept;

  OdbcSession* m_session;
  SQLHSTMT m_stmt;
  std::vector<std::string> m_names;
  std::vector<Column> m_columns;
  std::vector<Value> m_row;
  std::vector<char> m_buffer;  // both halves of every column's values and indicators
  std::size_t m_half_bytes = 0;
  SQLULEN m_bind_offset = 0;    // 0 or m_half_bytes: the half the driver fetches into
  SQLULEN m_fetched = 0;        // written by the driver
  SQLULEN m_batch_rows = 1;
  Batch m_current;
  SQLULEN m_next = 0;
  bool m_more = true;           // the last batch was full: the result may have more rows
  // The helper thread that fetches the next batch while the current one is read: one for the
  // whole row set (a million rows make two thousand batches), started with the second batch.
  class Prefetcher {
   public:
    explicit Prefetcher(OdbcRowSource& source);
    ~Prefetcher();
    void start(std::size_t half);
    Batch take();
    void wait() noexcept;  // until no batch is being fetched (one fetched is kept for take)

   private:
    void run();
    OdbcRowSource& m_source;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::optional<std::size_t> m_asked;  // the half to fetch into
    std::optional<Batch> m_done;
    bool m_stop = false;
    std::thread m_thread;  // last: starts once the rest is there
  };
  std::unique_ptr<Prefetcher> m_prefetcher;
  bool m_primed = false;
  StreamState m_state;
};

class OdbcSession final : public Session {
 public:
  OdbcSession();
  ~OdbcSession() override { disconnect(); }

  void connect(const ConnectSettings& settings) override;
  void disconnect() noexcept override;
  bool connected() const override { return m_dbc && m_connected && !m_lost; }

  void commit_work() override;
  void rollback() override;
  bool in_transaction() const override { return connected() && m_in_transaction; }
  void savepoint(const std::string& name) override;
  void rollback_to_savepoint(const std::string& name) override;

  RowSet query(const std::string& sql, const std::vector<Value>& params) override;
  CallOutcome call(const std::string& name, const std::vector<ProcParam>& params) override;
  const Dialect& dialect() const override { return *m_dialect; }

  // For OdbcRowSource.
  [[noreturn]] void fail_statement(SQLHSTMT stmt, std::string_view what);
  // Fails with a diagnostic read earlier, telling a lost connection from a failed statement.
  [[noreturn]] void fail_with(DbErrorInfo info);
  void stream_ended(OdbcRowSource* source) noexcept;
  void release(OdbcRowSource* source) noexcept;

 private:
  struct Statement {
    std::string sql;
    Handle handle;
  };
  void require_connection();
  void require_no_stream(std::string_view what);
  void require_usable(std::string_view what);
  SQLHSTMT prepared(const std::string& sql);
  void execute(SQLHSTMT stmt, std::vector<ParamBuffer>& params, const std::vector<std::string>* names);
  void exec_direct(const std::string& sql);
  RowSet rows_of(SQLHSTMT stmt);
  void end_transaction(SQLSMALLINT how);
  void discard_stream() noexcept;
  void forget_connection() noexcept;
  [[noreturn]] void fail(DbErrorInfo info, bool lost);
  bool connection_dead() const noexcept;
  void check(SQLRETURN rc, SQLSMALLINT type, SQLHANDLE handle, std::string_view what);

  Handle m_env;
  Handle m_dbc;
  const Dialect* m_dialect;
  bool m_connected = false;
  bool m_lost = false;
  bool m_in_transaction = false;
  std::optional<std::string> m_abort_cause;  // set: a statement failed in this transaction
  // Prepared statements by text, most recently used first; a bounded number stay prepared.
  std::list<Statement> m_statements;
  std::unordered_map<std::string, std::list<Statement>::iterator> m_by_sql;
  OdbcRowSource* m_stream = nullptr;  // the open row set, if any (owned by its RowSet)
};

}  // namespace zun::db::odbc
