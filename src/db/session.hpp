// The database session layer: the only way the services talk to the OC database.
// A Session owns one connection with automatic commit off (a transaction begins with the first
// statement and lasts until commit() or rollback(); closing or destroying the session rolls an
// open transaction back, so none can leak). StoredProc objects call procedures with named, typed
// parameters; a procedure or query that returns rows hands back a RowSet that streams them one
// at a time. Backends (PostgreSQL now) implement Session; records and services see only this.
// Not thread-safe: one thread uses a session (and its row sets and procedures) at a time.
//
// Two rules callers must know:
// - A failed statement aborts the whole open transaction (PostgreSQL has no statement-level
//   rollback): every later statement fails until the caller calls rollback(), or
//   rollback_to_savepoint() to a savepoint taken before the failure. commit() of such a
//   transaction rolls it back and throws, so lost work is never reported as committed.
// - One row set at a time: while a RowSet still has unread rows, query(), call(), commit() and
//   savepoint() throw zun::Error. Read it to the end or close() it (which drains the remaining
//   rows and keeps the transaction intact); rollback(), rollback_to_savepoint() and disconnect()
//   discard it themselves, after which its next() throws.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <functional>
#include <utility>
#include <variant>
#include <vector>

#include "base/date_time.hpp"
#include "base/error.hpp"
#include "db/dialect.hpp"

namespace zun::db {

// What the server said about the last failure (LastError).
struct DbErrorInfo {
  std::string code;     // SQLSTATE, e.g. "P0001" or "08S01"
  std::string message;  // the server's primary message
  std::int32_t native_code = 0;  // the server's or driver's own number (ORA-nnnnn), 0 if none
};

// A failure reported by the database or the connection. connection_lost() tells the callers
// that must reconnect (HandleDBError) from those that may go on with the session.
class DatabaseError : public zun::Error {
 public:
  DatabaseError(DbErrorInfo info, bool connection_lost, std::string call_label = {})
      : zun::Error(info.message),
        m_info(std::move(info)),
        m_connection_lost(connection_lost),
        m_call_label(std::move(call_label)) {}
  const DbErrorInfo& info() const { return m_info; }
  const std::string& code() const { return m_info.code; }
  bool connection_lost() const { return m_connection_lost; }
  // For a queued call that failed (CallQueue): the label it was queued under, which names the
  // caller's work item; empty for a statement that failed when it was run.
  const std::string& call_label() const { return m_call_label; }

 private:
  DbErrorInfo m_info;
  bool m_connection_lost;
  std::string m_call_label;
};

// Whether a failure with this SQLSTATE is one of the moment rather than of the data sent: the
// connection (class 08), a transaction the server rolled back to break a deadlock or a
// serialization conflict (40), the server out of resources (53) or stopped or cancelled by an
// operator or a timeout (57), a lock not granted in time (55P03), a database made read-only
// (25006, a standby after a failover), the server's own system failures (58). The same work
// may succeed when tried again later; every other class is an answer about the work itself
// (its data, a procedure's refusal, a constraint).
bool is_transient_sqlstate(std::string_view sqlstate);

// A database failure that may pass: a transient SQLSTATE, or a connection that was lost.
bool is_transient(const DatabaseError& error);

// The server setting as it may be shown (journal, console): the password of a
// "postgresql://user:password@host" URI, or of a "password=" parameter, as "***".
std::string shown_server(std::string_view server);

enum class DataType { Text, Integer, Float, DateTime, Cursor };
enum class ParamDirection { Input, Output, InputOutput, Result };

// A nullable value of a parameter or column. Reading NULL gives 0, the empty text or the zero
// date-time; reading text as a number or date-time parses it strictly (throws zun::Error when it
// is not one). A float read as an integer rounds half to even; a date-time reads as a float of
// days since the origin (not as an integer), and numbers read as date-times the same way. Texts of numbers and
// date-times are locale-independent ("2026-03-05 14:05:09.042", "0.1", "NaN", "Infinity").
class Value {
 public:
  Value() = default;  // NULL
  Value(std::int64_t v) : m_v(v) {}
  Value(int v) : m_v(static_cast<std::int64_t>(v)) {}
  Value(double v) : m_v(v) {}
  Value(std::string v) : m_v(std::move(v)) {}
  Value(const char* v) : m_v(std::string(v)) {}
  Value(DateTime v) : m_v(v) {}

  bool is_null() const { return std::holds_alternative<std::monostate>(m_v); }
  // What the value holds, for backends that send values typed.
  enum class Kind { Null, Integer, Float, Text, DateTime };
  Kind kind() const { return static_cast<Kind>(m_v.index()); }
  // Makes this the text `text`; a text value's buffer is reused, so that a row buffer filled
  // row after row allocates only when a text outgrows it.
  void assign_text(std::string_view text) {
    if (auto* held = std::get_if<std::string>(&m_v)) {
      held->assign(text);
    } else {
      m_v.emplace<std::string>(text);
    }
  }
  std::int64_t as_integer() const;
  double as_float() const;
  std::string as_string() const;
  DateTime as_date_time() const;
  friend bool operator==(const Value&, const Value&) = default;

 private:
  std::variant<std::monostate, std::int64_t, double, std::string, DateTime> m_v;
};

// Backend side of a row set: yields rows one at a time.
class RowSource {
 public:
  virtual ~RowSource() = default;
  virtual bool next() = 0;                              // false at the end; throws DatabaseError
  virtual const std::vector<std::string>& columns() const = 0;  // names as the server gave them
  virtual const Value& at(std::size_t column) const = 0;        // of the current row
};

// A streamed result: call next() before reading each row. Column names are matched without
// regard to case (the first of equal names wins). Only one row set may be open on a session at a
// time; closing or destroying it early drains the remaining rows. A default-constructed or
// closed row set has no rows.
class RowSet {
 public:
  RowSet() = default;
  explicit RowSet(std::unique_ptr<RowSource> source);
  RowSet(RowSet&&) noexcept;
  RowSet& operator=(RowSet&&) noexcept;
  ~RowSet();

  // Moves to the next row; false at the end. Throws DatabaseError when the server fails the
  // statement part-way (the transaction is then aborted: roll back), zun::Error when a value
  // cannot be converted or the session discarded the rows.
  bool next();
  void close() noexcept;
  bool is_open() const { return m_source != nullptr; }
  const std::vector<std::string>& columns() const;  // as the server named them
  bool has_column(std::string_view name) const;
  bool is_null(std::string_view column) const;
  const Value& value(std::string_view column) const;  // throws zun::Error for an unknown column
  std::int64_t as_integer(std::string_view column) const { return value(column).as_integer(); }
  double as_float(std::string_view column) const { return value(column).as_float(); }
  std::string as_string(std::string_view column) const { return value(column).as_string(); }
  DateTime as_date_time(std::string_view column) const { return value(column).as_date_time(); }
  // For readers that look their columns up once per row set: the index of a column for
  // value_at, or columns().size() when there is none of that name.
  std::size_t column_index(std::string_view name) const { return index_of(name); }
  const Value& value_at(std::size_t index) const;  // throws zun::Error when out of range

 private:
  std::size_t index_of(std::string_view column) const;
  std::unique_ptr<RowSource> m_source;
  std::vector<std::string> m_lower_names;  // in select order
  std::vector<bool> m_shadowed;             // an earlier column has the same name
  std::vector<std::size_t> m_sorted;        // indexes ordered by (name, index) for lookups
  mutable std::size_t m_hint = 0;  // readers ask for columns mostly in select order
  bool m_has_row = false;
};

struct ConnectSettings {
  // "odbc:" and an ODBC connection string ("DRIVER={…};…" or "DSN=name;…") for the ODBC
  // backend; otherwise a PostgreSQL service name, host[:port]/dbname or a postgresql:// URI.
  std::string server;
  std::string scheme;     // schema of the OC tables and views (search path)
  std::string user_name;
  std::string password;
  int ora_home = -1;      // read and checked by the settings; unused by this backend
  std::string application_name;  // shown in the server's activity view; empty: program name
  int connect_timeout_seconds = 5;
  // ODBC only: the SQL dialect ("postgresql" or "oracle"); empty: from the server's name.
  std::string dialect;
};

struct ProcParam {
  std::string name;  // as declared, e.g. "P_PACKAGE_ID"
  DataType type = DataType::Text;
  ParamDirection direction = ParamDirection::Input;
  int size = 0;      // declared size of text parameters (informational)
  Value value;
};

// What a backend returns from a procedure call: the output values (indexed like the
// parameters; inputs left as they were) and, for a procedure with a Cursor parameter, its rows.
struct CallOutcome {
  std::vector<Value> outputs;
  std::optional<RowSet> rows;
};

class Session {
 public:
  virtual ~Session() = default;  // backends disconnect (rolling back) on destruction

  // Opens the connection; does nothing when already connected. On failure stores last_error()
  // and throws DatabaseError.
  virtual void connect(const ConnectSettings& settings) = 0;
  virtual void disconnect() noexcept = 0;  // rolls back an open transaction
  // False before connect, after disconnect and once a lost connection has been noticed.
  virtual bool connected() const = 0;

  // Commits the open transaction. Refused (zun::Error) while a Transaction scope is open on this
  // session: the scope alone ends the work it began. Prefer Transaction everywhere.
  void commit();
  virtual void rollback() = 0;  // also when no transaction is open (no-op then)
  virtual bool in_transaction() const = 0;
  virtual void savepoint(const std::string& name) = 0;  // begins the transaction if needed
  virtual void rollback_to_savepoint(const std::string& name) = 0;

  // Runs a fixed query with `?` parameters; rows stream through the RowSet (a statement
  // without rows gives an empty one). Values go out typed by their kind (NULL as NULL).
  virtual RowSet query(const std::string& sql, const std::vector<Value>& params = {}) = 0;
  // Calls a stored procedure or function by qualified name with named parameters (names are
  // matched without regard to case). Input and InputOutput values are sent, NULL as NULL;
  // Output and InputOutput values are read by name from the single result row, a Result from
  // its first column. With a Cursor parameter the rows stream back in CallOutcome::rows, and
  // the call may have no other outputs.
  virtual CallOutcome call(const std::string& name, const std::vector<ProcParam>& params) = 0;
  // A call with outputs whose answer is only checked: `check` gets the outputs as call() returns
  // them and throws to refuse them. Inside a CallQueue a backend may queue such a call like one
  // without outputs and check its answer when it comes (at the latest at the next flush), so
  // that the caller need not wait for it. A refusal fails like a failed call: a DatabaseError
  // with the check's message, no SQLSTATE, and the label of the call (when it was queued).
  using AnswerCheck = std::function<void(const std::vector<Value>& outputs)>;
  virtual void call_checked(const std::string& name, const std::vector<ProcParam>& params, AnswerCheck check);

  // The SQL dialect of the server (for the few statements whose text differs).
  virtual const Dialect& dialect() const = 0;

  const std::optional<DbErrorInfo>& last_error() const { return m_last_error; }
  void clear_last_error() { m_last_error.reset(); }

  // Sends every queued call (CallQueue) and waits for their answers. Throws the DatabaseError of
  // the first that failed, carrying its label; the transaction is then aborted as after any
  // failed statement. Does nothing when nothing is queued.
  virtual void flush_calls() {}

 protected:
  void set_last_error(DbErrorInfo info) { m_last_error = std::move(info); }
  virtual void commit_work() = 0;  // the backend's commit
  // Backends call this whenever a transaction ends (commit, rollback, disconnect), so that a
  // scope can tell that the transaction it began is no longer the one open.
  void transaction_ended() { ++m_transaction_serial; }
  // Whether a CallQueue is open, and the label its caller gave the calls queued from now on.
  bool queueing_calls() const { return m_queue_open; }
  const std::string& call_label() const { return m_call_label; }

 private:
  friend class Transaction;
  friend class CallQueue;
  std::optional<DbErrorInfo> m_last_error;
  bool m_queue_open = false;
  std::string m_call_label;
  bool m_scope_open = false;
  std::uint64_t m_transaction_serial = 0;
};

// A session of the backend that `server` (ConnectSettings::server) asks for, not connected:
// ODBC for "odbc:…", PostgreSQL through libpq for anything else.
std::unique_ptr<Session> make_session(std::string_view server);
bool is_odbc_server(std::string_view server);
std::unique_ptr<Session> make_postgres_session();
std::unique_ptr<Session> make_odbc_session();

// Reads "YYYY-MM-DD", optionally followed by " " or "T" and "HH:MM[:SS[.fraction]]" and a UTC
// offset, which is ignored (the scale is naive local time); the fraction is rounded to
// milliseconds. Nothing else is accepted.
std::optional<DateTime> parse_date_time(std::string_view text);

// Scoped transaction, the one way work is committed: it commits only when told, otherwise its
// destructor rolls back. It commits nothing it did not begin: creating one throws zun::Error
// while another scope is open on the session (scopes do not nest) or while the session holds an
// open transaction that someone else began; commit() throws when the transaction it began was
// ended by someone else meanwhile (a rollback, a lost connection), instead of reporting success.
// Inside a scope, Session::commit() is refused; savepoints are the way to undo part of it.
class Transaction {
 public:
  explicit Transaction(Session& session);
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;
  ~Transaction();
  void commit();

 private:
  Session& m_session;
  std::uint64_t m_serial;
  bool m_done = false;
};

// Scope in which calls whose answers nobody reads (procedures without outputs or rows) may be
// queued instead of waiting for each answer in turn: the backend sends them in batches and
// collects their answers before any statement whose result is needed (a call with outputs, a
// query), before a savepoint or a rollback to one, and before commit. A queued call that fails
// is therefore reported later, by whichever of those flushes it, as a DatabaseError carrying
// the label that was current when it was queued, so the caller can still name the work item
// that failed. rollback() and disconnect() discard what is queued. A backend that cannot queue
// (ODBC) runs every call at once; one that fails then throws at once, with the label too.
// Only one scope at a time per session; leaving it stops queueing but leaves queued calls for
// the next flush (the commit, at the latest).
class CallQueue {
 public:
  explicit CallQueue(Session& session);
  CallQueue(const CallQueue&) = delete;
  CallQueue& operator=(const CallQueue&) = delete;
  ~CallQueue();
  // Names the calls queued from now on (e.g. the record being applied).
  void label(std::string text) { m_session.m_call_label = std::move(text); }
  void flush() { m_session.flush_calls(); }

 private:
  Session& m_session;
};

// A stored-procedure object: declare its parameters once, then per call point it at a session,
// clear the values, set the inputs, execute and read the outputs (or stream rows()).
class StoredProc {
 public:
  explicit StoredProc(std::string qualified_name);
  StoredProc& declare(std::string name, DataType type,
                      ParamDirection direction = ParamDirection::Input, int size = 0);
  void set_session(Session& session) { m_session = &session; }
  const std::string& name() const { return m_name; }

  void clear_values();
  void set(std::string_view param, Value value);  // throws zun::Error for an unknown name
  bool has_param(std::string_view param) const;    // declared (names compared without case)
  void execute();  // closes rows() of the previous call first; throws DatabaseError, zun::Error
  // Executes through Session::call_checked: `check` gets the output `param` when the answer
  // comes, which may be later (inside a CallQueue); value() does not show the outputs then.
  void execute_checked(std::string_view param, std::function<void(const Value&)> check);
  const Value& value(std::string_view param) const;  // an output (or input) after execute
  RowSet& rows();  // the cursor's rows after execute; throws when the call had none

 private:
  std::size_t index_of(std::string_view param) const;
  std::string m_name;
  Session* m_session = nullptr;
  std::vector<ProcParam> m_params;
  std::optional<RowSet> m_rows;
};

}  // namespace zun::db
