// The PostgreSQL backend's pieces, shared by its files: connection settings (pg_connect.cpp),
// value decoding (pg_values.cpp), row streaming (pg_rows.cpp), queued calls (pg_pipeline.cpp)
// and the session itself (postgres_session.cpp). Nothing outside the backend includes this.
//
// Automatic commit is off by emulation: libpq itself runs each statement on its own, so the
// session sends BEGIN before the first statement whenever the server reports no open
// transaction. A procedure's rows come from a server-side cursor in batches of kBatchRows, the
// next batch requested before the current one is read, so that the server works while we map;
// the rows of an arbitrary statement stream in libpq's single-row mode, which costs a result
// object per row but takes any statement. Either way a client holds a bounded number of rows
// whatever the size of the result. Queued calls (CallQueue) go out in libpq's
// pipeline mode, always inside the transaction begun before them, so the pipeline's sync points
// commit nothing.
//
// A call's text that comes a second time in one transaction is prepared as a named statement and
// executed by name from then on, so that the server parses and plans it once, not for every one
// of a package's thousands of calls. The names serve one transaction only (the next BEGIN
// deallocates them): a procedure replaced between two packages is planned afresh, never run
// through a plan of its old result.
#pragma once

#include <libpq-fe.h>

#include <deque>
#include <functional>
#include <unordered_map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/row_stream.hpp"
#include "db/session.hpp"

namespace zun::db::pg {

struct ResultDeleter {
  void operator()(PGresult* r) const noexcept { PQclear(r); }
};
using PgResult = std::unique_ptr<PGresult, ResultDeleter>;

struct ConnDeleter {
  void operator()(PGconn* c) const noexcept { PQfinish(c); }
};
using PgConn = std::unique_ptr<PGconn, ConnDeleter>;

// SQLSTATEs we report for failures that libpq detects itself (no server code).
constexpr const char* kConnectionFailure = "08006";
constexpr const char* kConnectFailed = "08001";
constexpr const char* kNotConnected = "08003";
constexpr const char* kInternal = "XX000";

enum class ColumnKind { Integer, Float, Numeric, DateTime, Boolean, Text };

// The values of a statement's parameters as libpq takes them (NULL as a null pointer); they
// point into `params`, which must outlive them.
inline std::vector<const char*> param_pointers(const std::vector<std::optional<std::string>>& params) {
  std::vector<const char*> values;
  values.reserve(params.size());
  for (const auto& p : params) values.push_back(p ? p->c_str() : nullptr);
  return values;
}

ColumnKind kind_of(Oid type);
// Converts the server's text form of one field; throws zun::Error when it is not of its kind.
Value decode(ColumnKind kind, std::string_view text, const std::string& column);

// "a.b" as a quoted routine name that resolves as the unquoted one would.
std::string quote_routine_name(const std::string& name);

// Rows per FETCH of a procedure's cursor: enough that the round trips vanish among the rows,
// few enough that two batches in memory stay small beside the document being written.
constexpr int kBatchRows = 1000;

class PgSession;

class PgRowSource final : public RowSource {
 public:
  // `first` is the first single-row result, or the first batch of the cursor named `cursor`;
  // `more` says that the cursor's next batch has been requested.
  PgRowSource(PgSession& session, PgResult first, std::string cursor = {}, bool more = false);
  ~PgRowSource() override;

  bool next() override;
  const std::vector<std::string>& columns() const override { return m_columns; }
  const Value& at(std::size_t column) const override { return m_row.at(column); }

  bool streaming() const { return m_state.streaming(); }
  // The session discarded the remaining rows (rollback, disconnect) or was destroyed.
  void detach() noexcept {
    m_session = nullptr;
    m_state.discard();
  }

 private:
  void load_row(const PGresult* rows, int index);
  bool next_batch();
  bool end(const PGresult* error);

  PgSession* m_session;
  std::vector<std::string> m_columns;
  std::vector<ColumnKind> m_kinds;
  std::vector<Value> m_row;
  PgResult m_batch;      // rows received and not all read yet (single-row mode: one)
  int m_next = 0;        // index in m_batch of the next row to read
  std::string m_cursor;  // empty in single-row mode
  bool m_more = false;   // the cursor's next batch is on its way
  StreamState m_state;
};

class PgSession final : public Session {
 public:
  PgSession() = default;
  ~PgSession() override { disconnect(); }

  void connect(const ConnectSettings& settings) override;
  void disconnect() noexcept override;
  bool connected() const override {
    return m_conn && !m_lost && PQstatus(m_conn.get()) == CONNECTION_OK;
  }

  void commit_work() override;
  void rollback() override;
  bool in_transaction() const override {
    return connected() && PQtransactionStatus(m_conn.get()) != PQTRANS_IDLE;
  }
  void savepoint(const std::string& name) override;
  void rollback_to_savepoint(const std::string& name) override;

  RowSet query(const std::string& sql, const std::vector<Value>& params) override;
  CallOutcome call(const std::string& name, const std::vector<ProcParam>& params) override;
  void call_checked(const std::string& name, const std::vector<ProcParam>& params, AnswerCheck check) override;
  void flush_calls() override;
  const Dialect& dialect() const override { return postgresql_dialect(); }

  // For PgRowSource.
  PGresult* fetch() { return PQgetResult(m_conn.get()); }
  // The answer to the FETCH sent last; `more` says whether the cursor may hold more rows. When
  // it may, the next FETCH goes out at once, otherwise the cursor is closed.
  PgResult receive_batch(const std::string& cursor, bool& more);
  void stream_ended(PgRowSource* source, const PGresult* error);
  void release(PgRowSource* source) noexcept;

 private:
  void require_connection();
  void require_no_stream(std::string_view what);
  void begin_if_idle();
  // `r` when it holds a statement's success, otherwise fail() with its error.
  PgResult succeeded(PgResult r);
  PgResult exec(const char* sql);
  PgResult exec_params(const std::string& sql, const std::vector<std::optional<std::string>>& params);
  PgResult exec_call(const std::string& sql, const std::vector<std::optional<std::string>>& params);
  RowSet stream(const std::string& sql, const std::vector<std::optional<std::string>>& params);
  RowSet stream_cursor(const std::string& sql, const std::vector<std::optional<std::string>>& params);
  void send_fetch(const std::string& cursor);
  void drain() noexcept;
  void discard_stream(bool keep_connection = true) noexcept;
  [[noreturn]] void fail(const PGresult* result);
  [[noreturn]] void fail(DbErrorInfo info, bool lost);
  void note_error(const PGresult* result, DbErrorInfo& info, bool& lost) noexcept;
  // Reads a queued call's answer (its rows) when it comes; what it throws fails the flush.
  using AnswerReader = std::function<void(const PGresult* answer)>;
  void queue(const std::string& sql, const std::vector<std::optional<std::string>>& params,
             AnswerReader reader = {});
  void discard_queue() noexcept;
  // The name under which `sql` is prepared in this transaction, preparing it now (in the
  // pipeline when `pipelined`) on its second use; nullptr while it runs unnamed.
  const std::string* statement_name(const std::string& sql, int params, bool pipelined);

  struct QueuedCall {
    std::string label;
    std::string prepares;  // for a prepare sent in the pipeline: the text it prepares
    AnswerReader reader;
  };
  struct Statement {
    int uses = 0;
    std::string name;  // empty until prepared
  };

  PgConn m_conn;
  // Labels of the calls sent in pipeline mode whose answers are not read yet, oldest first.
  std::deque<QueuedCall> m_queued;
  std::unordered_map<std::string, Statement> m_statements;  // this transaction's call texts
  std::uint64_t m_statement_serial = 0;
  bool m_named_on_server = false;  // statements were prepared since the last DEALLOCATE ALL
  bool m_lost = false;
  PgRowSource* m_stream = nullptr;  // the open row set, if any (owned by its RowSet)
  std::string m_cursor;             // its cursor while a FETCH is out or rows may remain
  std::uint64_t m_cursor_serial = 0;
  std::string m_abort_cause;        // message of the failure that aborted the transaction
};


}  // namespace zun::db::pg
