// ODBC backend: connection, transactions, statements and procedure calls.
#include <errno.h>
#include <fmt/format.h>

#include <algorithm>

#include "db/odbc_session.hpp"
#include "db/sql_text.hpp"

namespace zun::db::odbc {
namespace {

// Prepared statements kept per session: every call text of the services fits many times over.
constexpr std::size_t kMaxStatements = 128;

// Message thrown with 25P02 by require_usable for every statement refused after a failure in the
// current transaction.
constexpr const char* kAborted = "current transaction is aborted, commands ignored until end of transaction block";

// A connection string's value; one that could end its key's pair and smuggle in other options
// goes in braces (with inner closing braces doubled), as ODBC defines. Plain values stay plain:
// some drivers keep the braces of a user name as part of it.
std::string attribute_value(const std::string& value) {
  // A value is plain only if it is non-empty, has no separator or brace characters, and no space
  // at either end. For example "scott" stays as it is, while "a;b}" becomes "{a;b}}}": the opening
  // brace, each character with the inner brace doubled, then the closing brace.
  const bool plain = value.find_first_of(";{}=") == std::string::npos && !value.empty() &&
                     value.front() != ' ' && value.back() != ' ';
  if (plain) return value;
  std::string out = "{";
  for (char c : value) {
    out += c;
    if (c == '}') out += '}';
  }
  return out + "}";
}

}  // namespace

// The session starts with the PostgreSQL dialect, so dialect() works before connect; connect may
// replace it.
OdbcSession::OdbcSession() : m_dialect(&postgresql_dialect()) {}

// Without a connection handle the connection counts as dead. If the attribute cannot be read, the
// connection counts as alive, and loss is then judged from the SQLSTATE alone.
bool OdbcSession::connection_dead() const noexcept {
  if (!m_dbc) return true;
  SQLUINTEGER dead = SQL_CD_FALSE;
  const SQLRETURN rc = SQLGetConnectAttr(m_dbc.get(), SQL_ATTR_CONNECTION_DEAD, &dead, 0, nullptr);
  return SQL_SUCCEEDED(rc) && dead == SQL_CD_TRUE;
}

void OdbcSession::fail(DbErrorInfo info, bool lost) {
  // Losing the connection ends everything tied to it: the open row set is detached, the
  // transaction is closed without a round trip, and no abort cause is kept.
  if (lost) {
    // m_lost is set only after a successful connect, so failures while connecting leave
    // connected() reporting "not connected" rather than "lost".
    if (m_connected) m_lost = true;
    discard_stream();
    if (m_in_transaction) transaction_ended();
    m_in_transaction = false;
    m_abort_cause.reset();
  } else if (m_in_transaction && !m_abort_cause) {
    m_abort_cause = info.message;
  }
  set_last_error(info);
  throw DatabaseError(std::move(info), lost);
}

void OdbcSession::fail_with(DbErrorInfo info) {
  // A statement failure counts as a lost connection when its SQLSTATE says so or when the driver
  // reports the connection dead.
  const bool lost = is_loss_state(info.code) || connection_dead();
  fail(std::move(info), lost);
}

void OdbcSession::fail_statement(SQLHSTMT stmt, std::string_view what) {
  fail_with(diagnostic(SQL_HANDLE_STMT, stmt, fmt::format("Could not {}", what)));
}

void OdbcSession::check(SQLRETURN rc, SQLSMALLINT type, SQLHANDLE handle, std::string_view what) {
  // SQL_NO_DATA passes as success, for example from SQLEndTran or SQLGetStmtAttr paths that have
  // nothing to report.
  if (SQL_SUCCEEDED(rc) || rc == SQL_NO_DATA) return;
  fail_with(diagnostic(type, handle, fmt::format("Could not {}", what)));
}

void OdbcSession::connect(const ConnectSettings& settings) {
  // An open connection is kept as it is; new settings take effect only after disconnect.
  if (connected()) return;
  clear_last_error();
  // Clears what a lost connection left behind (handles, cached statements, flags) before building
  // the new one.
  forget_connection();

  const Dialect* chosen = nullptr;
  // An unknown dialect name fails before any ODBC handle is allocated.
  if (!settings.dialect.empty()) {
    chosen = dialect_named(settings.dialect);
    if (chosen == nullptr) {
      fail({"HY024", fmt::format("Unknown SQL dialect '{}': use postgresql or oracle", settings.dialect)}, false);
    }
  }
  std::string text = settings.server;
  // Drops the five-character "odbc:" prefix, then trailing semicolons and spaces. For example,
  // "odbc:DSN=x; " becomes "DSN=x", so the UID and PWD pairs appended next follow a single
  // separator.
  if (is_odbc_server(text)) text.erase(0, 5);
  while (!text.empty() && (text.back() == ';' || text.back() == ' ')) text.pop_back();
  if (text.empty()) fail({"08001", "No ODBC connection string after odbc: in the server setting"}, true);
  // User name and password go through attribute_value, so a ';' in a password cannot end its pair
  // and add options.
  if (!settings.user_name.empty()) text += ";UID=" + attribute_value(settings.user_name);
  if (!settings.password.empty()) text += ";PWD=" + attribute_value(settings.password);

  SQLHANDLE env = nullptr;
  if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env))) {
    fail({"HY001", "The ODBC driver manager could not be initialised"}, true);
  }
  m_env = Handle(SQL_HANDLE_ENV, env);
  // ODBC requires the environment's version to be set before a connection handle can be allocated
  // from it.
  SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
  SQLHANDLE dbc = nullptr;
  if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc))) {
    fail({"HY001", "The ODBC driver manager could not make a connection"}, true);
  }
  m_dbc = Handle(SQL_HANDLE_DBC, dbc);
  // Timeouts below 2 seconds are raised to 2; for example, 0 becomes 2 and 30 stays 30.
  const auto timeout = static_cast<SQLULEN>(std::max(settings.connect_timeout_seconds, 2));
  SQLSetConnectAttr(dbc, SQL_ATTR_LOGIN_TIMEOUT, reinterpret_cast<SQLPOINTER>(timeout), 0);
  SQLCHAR out[1024];
  SQLSMALLINT out_length = 0;
  SQLRETURN rc = SQLDriverConnect(dbc, nullptr, reinterpret_cast<SQLCHAR*>(text.data()),
                                  static_cast<SQLSMALLINT>(text.size()), out, sizeof out, &out_length,
                                  SQL_DRIVER_NOPROMPT);
  if (!SQL_SUCCEEDED(rc)) {
    DbErrorInfo info = diagnostic(SQL_HANDLE_DBC, dbc, "Could not connect to the database");
    m_dbc.reset();
    // diagnostic() yields HY000 when the driver left no record; it becomes 08001 so the caller
    // sees a failed connection.
    if (info.code == "HY000") info.code = "08001";
    fail(std::move(info), true);
  }
  // Set before the autocommit step, so that forget_connection on its failure also disconnects from
  // the server.
  m_connected = true;
  // With autocommit off, statements accumulate in a transaction that only commit_work, rollback or
  // end_transaction ends. A driver that refuses this cannot keep that rule, so the connection is
  // dropped.
  rc = SQLSetConnectAttr(dbc, SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_OFF), 0);
  if (!SQL_SUCCEEDED(rc)) {
    DbErrorInfo info = diagnostic(SQL_HANDLE_DBC, dbc, "The driver cannot turn automatic commit off");
    forget_connection();
    fail(std::move(info), true);
  }
  if (chosen == nullptr) {
    // Zero-filled, so a failing SQLGetInfo passes an empty name to dialect_for_dbms.
    SQLCHAR name[128] = {};
    SQLSMALLINT length = 0;
    SQLGetInfo(dbc, SQL_DBMS_NAME, name, sizeof name, &length);
    chosen = &dialect_for_dbms(reinterpret_cast<const char*>(name));
  }
  m_dialect = chosen;

  // Without a schema, connect leaves no transaction open.
  if (settings.scheme.empty()) return;
  const DialectStatement statement = m_dialect->set_schema(settings.scheme);
  std::vector<Value> params(statement.params.begin(), statement.params.end());
  try {
    // Runs through the normal query path, so the statement is prepared and cached and
    // m_in_transaction becomes true.
    RowSet rows = query(statement.sql, params);
    bool exists = true;
    // The schema counts as existing when the statement returns no row. Otherwise its last column
    // decides: "1", "t" or "true" mean it exists, and anything else, such as "f", fails with
    // 3F000.
    if (rows.next()) {
      const Value& last = rows.value_at(rows.columns().size() - 1);
      const std::string flag = last.as_string();
      exists = flag == "1" || flag == "t" || flag == "true";
    }
    rows.close();
    if (!exists) fail({"3F000", fmt::format("schema \"{}\" does not exist", settings.scheme)}, false);
    end_transaction(SQL_COMMIT);  // the schema is the session's, beyond this transaction
  } catch (...) {
    // Any failure here, including the 3F000 above, closes the connection again, so a
    // half-configured session never reports connected().
    forget_connection();
    throw;
  }
}

void OdbcSession::forget_connection() noexcept {
  discard_stream();
  m_by_sql.clear();
  m_statements.clear();  // statements go before their connection
  if (m_dbc) {
    if (m_connected) {
      // A driver refuses to disconnect with a transaction open; closing it makes the server
      // roll back whatever is left in any case.
      if (m_in_transaction && !m_lost) SQLEndTran(SQL_HANDLE_DBC, m_dbc.get(), SQL_ROLLBACK);
      SQLDisconnect(m_dbc.get());
    }
    // Runs whenever a connection handle existed, even one that never finished connecting.
    transaction_ended();
  }
  // The connection handle is freed before the environment it was allocated from, as ODBC requires.
  m_dbc.reset();
  m_env.reset();
  m_connected = false;
  m_lost = false;
  m_in_transaction = false;
  m_abort_cause.reset();
}

void OdbcSession::disconnect() noexcept { forget_connection(); }

void OdbcSession::require_connection() {
  if (!connected()) {
    // Tells a lost connection from one never opened; both fail as lost.
    fail({"08003", m_lost ? "The connection to the database was lost" : "Not connected to the database"}, true);
  }
}

void OdbcSession::require_no_stream(std::string_view what) {
  // Only a row source still streaming blocks. This is a plain zun::Error, so it neither records a
  // last error nor marks the transaction aborted.
  if (m_stream != nullptr && m_stream->streaming()) {
    throw zun::Error(fmt::format(
        "Cannot {} while a row set is still open on the session: read it to the end or close it", what));
  }
}

void OdbcSession::require_usable(std::string_view what) {
  require_connection();
  require_no_stream(what);
  // Throws directly instead of through fail, so the stored first cause stays as it is.
  if (m_abort_cause) {
    DbErrorInfo info{"25P02", kAborted};
    set_last_error(info);
    throw DatabaseError(std::move(info), false);
  }
}

SQLHSTMT OdbcSession::prepared(const std::string& sql) {
  if (auto it = m_by_sql.find(sql); it != m_by_sql.end()) {
    // A hit moves the entry to the front of the list. splice keeps the list iterators stored in
    // m_by_sql valid.
    m_statements.splice(m_statements.begin(), m_statements, it->second);
    return it->second->handle.get();
  }
  SQLHANDLE stmt = nullptr;
  check(SQLAllocHandle(SQL_HANDLE_STMT, m_dbc.get(), &stmt), SQL_HANDLE_DBC, m_dbc.get(), "make a statement");
  // If SQLPrepare fails, this local Handle frees the statement as fail's exception unwinds, and
  // nothing is cached.
  Handle handle(SQL_HANDLE_STMT, stmt);
  m_in_transaction = true;  // a driver may prepare on the server, inside the transaction
  const SQLRETURN rc = SQLPrepare(stmt, reinterpret_cast<SQLCHAR*>(const_cast<char*>(sql.c_str())), SQL_NTS);
  if (!SQL_SUCCEEDED(rc)) fail_statement(stmt, "prepare the statement");
  // Eviction happens only after a successful prepare. With 128 entries, the least recently used
  // one at the back is freed, so the cache stays at 128. The map entry is erased first because its
  // key is read from the list node that pop_back destroys.
  if (m_statements.size() >= kMaxStatements) {
    m_by_sql.erase(m_statements.back().sql);
    m_statements.pop_back();
  }
  m_statements.push_front(Statement{sql, std::move(handle)});
  m_by_sql[sql] = m_statements.begin();
  return stmt;
}

void OdbcSession::execute(SQLHSTMT stmt, std::vector<ParamBuffer>& params, const std::vector<std::string>* names) {
  // A cached statement may still have a cursor and bindings from its previous run, whose buffers
  // may be gone. Both are cleared before the new buffers are bound.
  SQLFreeStmt(stmt, SQL_CLOSE);
  SQLFreeStmt(stmt, SQL_RESET_PARAMS);
  // ODBC numbers parameters from 1, in the order of the statement's placeholders.
  for (std::size_t i = 0; i < params.size(); ++i) bind_param(stmt, static_cast<SQLUSMALLINT>(i + 1), params[i]);
  if (names != nullptr) {
    SQLHDESC ipd = nullptr;
    check(SQLGetStmtAttr(stmt, SQL_ATTR_IMP_PARAM_DESC, &ipd, 0, nullptr), SQL_HANDLE_STMT, stmt, "name the parameters");
    for (std::size_t i = 0; i < names->size(); ++i) {
      if ((*names)[i].empty()) continue;  // a function's result
      const auto number = static_cast<SQLSMALLINT>(i + 1);
      // Setting the name marks the parameter named (SQL_DESC_UNNAMED), which some drivers
      // refuse to be told separately.
      check(SQLSetDescField(ipd, number, SQL_DESC_NAME, const_cast<char*>((*names)[i].c_str()), SQL_NTS),
            SQL_HANDLE_DESC, ipd, "name the parameters");
    }
  }
  // Set before running so that fail records the first failure as the abort cause and rollback
  // issues SQLEndTran.
  m_in_transaction = true;
  const SQLRETURN rc = SQLExecute(stmt);
  // SQL_NO_DATA, returned for example by an UPDATE or DELETE that touches no rows, is not a
  // failure.
  if (!SQL_SUCCEEDED(rc) && rc != SQL_NO_DATA) fail_statement(stmt, "run the statement");
}

// Runs a one-off statement, such as a savepoint command, without caching it. Its handle is freed
// on return or when a failure throws.
void OdbcSession::exec_direct(const std::string& sql) {
  SQLHANDLE raw = nullptr;
  check(SQLAllocHandle(SQL_HANDLE_STMT, m_dbc.get(), &raw), SQL_HANDLE_DBC, m_dbc.get(), "make a statement");
  Handle stmt(SQL_HANDLE_STMT, raw);
  m_in_transaction = true;
  const SQLRETURN rc = SQLExecDirect(raw, reinterpret_cast<SQLCHAR*>(const_cast<char*>(sql.c_str())), SQL_NTS);
  if (!SQL_SUCCEEDED(rc) && rc != SQL_NO_DATA) fail_statement(raw, "run the statement");
}

RowSet OdbcSession::rows_of(SQLHSTMT stmt) {
  auto source = std::make_unique<OdbcRowSource>(*this, stmt);
  // Only a row set that still has rows becomes the session's stream. If prime throws, the source
  // is destroyed here and the statement's failure surfaces in the caller's query.
  if (source->prime()) m_stream = source.get();
  return RowSet(std::move(source));
}

void OdbcSession::stream_ended(OdbcRowSource* source) noexcept {
  // Compares against the current stream, so a finished older row set cannot clear a newer one.
  if (m_stream == source) m_stream = nullptr;
}

void OdbcSession::release(OdbcRowSource* source) noexcept {
  if (m_stream == source) m_stream = nullptr;
}

void OdbcSession::discard_stream() noexcept {
  if (m_stream == nullptr) return;
  OdbcRowSource* source = m_stream;
  // Cleared before detach, so any call back into stream_ended or release during detach finds
  // nothing to clear.
  m_stream = nullptr;
  source->detach();
}

void OdbcSession::end_transaction(SQLSMALLINT how) {
  // The flags are reset before SQLEndTran. If the commit or rollback itself fails,
  // m_in_transaction is already false, so fail records no abort cause.
  transaction_ended();
  m_in_transaction = false;
  m_abort_cause.reset();
  check(SQLEndTran(SQL_HANDLE_DBC, m_dbc.get(), how), SQL_HANDLE_DBC, m_dbc.get(),
        how == SQL_COMMIT ? "commit" : "roll back");
}

void OdbcSession::commit_work() {
  require_connection();
  require_no_stream("commit");
  if (m_abort_cause) {
    // Some drivers report the commit of an aborted transaction as a success although the
    // server rolled it back; others commit what came before the failure. Neither may happen.
    const std::string cause = *m_abort_cause;
    end_transaction(SQL_ROLLBACK);
    fail({"25P02", "The transaction was rolled back: a statement in it had failed: " + cause}, false);
  }
  // When no statement ran since the last end, there is nothing to send.
  if (!m_in_transaction) return;
  end_transaction(SQL_COMMIT);
}

void OdbcSession::rollback() {
  // Rollback is allowed with a row set open: the rows are dropped instead of refused. It never
  // throws when disconnected.
  discard_stream();
  m_abort_cause.reset();
  if (!connected() || !m_in_transaction) {
    m_in_transaction = false;
    return;
  }
  end_transaction(SQL_ROLLBACK);
}

void OdbcSession::savepoint(const std::string& name) {
  require_usable("set a savepoint");
  exec_direct(m_dialect->savepoint(name));
}

void OdbcSession::rollback_to_savepoint(const std::string& name) {
  // Deliberately not require_usable: rolling back to a savepoint is what lifts an aborted
  // transaction. The abort cause is cleared only once the statement succeeded.
  require_connection();
  discard_stream();
  if (!connected()) require_connection();
  exec_direct(m_dialect->rollback_to_savepoint(name));
  m_abort_cause.reset();
}

RowSet OdbcSession::query(const std::string& sql, const std::vector<Value>& params) {
  require_usable("start a query");
  std::vector<ParamBuffer> buffers;
  for (std::size_t i = 0; i < params.size(); ++i) {
    // A dialect that binds inputs as text sends every value as Text; otherwise each value goes
    // with its own kind.
    buffers.push_back(make_param(params[i], m_dialect->binds_inputs_as_text() ? DataType::Text : kind_of_value(params[i]),
                                 SQL_PARAM_INPUT, 0,
                                 fmt::format("Query parameter {}", i + 1)));
  }
  SQLHSTMT stmt = prepared(sql);
  SQLSMALLINT expected = 0;
  // The count check is skipped when the driver cannot report the number of placeholders. For
  // example, two placeholders with one value throw "The query has 2 placeholders but 1 values"
  // before anything runs.
  if (SQL_SUCCEEDED(SQLNumParams(stmt, &expected)) && static_cast<std::size_t>(expected) != buffers.size()) {
    throw zun::Error(fmt::format("The query has {} placeholders but {} values", expected, buffers.size()));
  }
  execute(stmt, buffers, nullptr);
  return rows_of(stmt);
}

CallOutcome OdbcSession::call(const std::string& name, const std::vector<ProcParam>& params) {
  require_usable("call " + name);
  bool has_cursor = false;
  bool has_outputs = false;
  const ProcParam* result = nullptr;
  for (const auto& p : params) {
    if (p.type == DataType::Cursor) {
      has_cursor = true;
    } else if (p.direction == ParamDirection::Result) {
      result = &p;
      has_outputs = true;
    } else if (p.direction != ParamDirection::Input) {
      has_outputs = true;
    }
  }
  if (has_cursor && has_outputs) {
    throw zun::Error(fmt::format(
        "Procedure {} declares a row set and other outputs; only one of them can be read", name));
  }
  CallOutcome outcome;
  // Every output starts as the caller's value, so input entries come back unchanged.
  for (const auto& p : params) outcome.outputs.push_back(p.value);

  const auto io_of = [](ParamDirection d) -> SQLSMALLINT {
    switch (d) {
      case ParamDirection::Input:
        return SQL_PARAM_INPUT;
      case ParamDirection::InputOutput:
        return SQL_PARAM_INPUT_OUTPUT;
      case ParamDirection::Output:
      case ParamDirection::Result:
        break;
    }
    return SQL_PARAM_OUTPUT;
  };
  // The bound parameters in the order of the call's placeholders, with their index in params.
  // A row call binds only the inputs; the outputs are read from its row by name.
  const bool as_row = has_cursor || m_dialect->outputs_as_row();
  std::vector<std::size_t> order;
  // The function result is bound first, ahead of the arguments. For example, params (Result r,
  // Input a, Output b) give order [0, 1, 2] for a plain call, but only [1] when outputs come back
  // as a row.
  if (result != nullptr && !as_row) order.push_back(static_cast<std::size_t>(result - params.data()));
  for (std::size_t i = 0; i < params.size(); ++i) {
    const ProcParam& p = params[i];
    if (p.type == DataType::Cursor || p.direction == ParamDirection::Result) continue;
    if (as_row && p.direction != ParamDirection::Input && p.direction != ParamDirection::InputOutput) continue;
    order.push_back(i);
  }
  std::vector<ParamBuffer> buffers;
  std::vector<std::string> names;
  for (std::size_t i : order) {
    const ProcParam& p = params[i];
    // Only inputs are sent as text; outputs keep their declared type so read_param can decode
    // them.
    const bool as_text = m_dialect->binds_inputs_as_text() && p.direction == ParamDirection::Input;
    buffers.push_back(make_param(p.value, as_text ? DataType::Text : p.type, io_of(p.direction), p.size,
                                 fmt::format("Parameter {} of {}", p.name, name)));
    // An empty name marks the result, which execute leaves unnamed.
    names.push_back(p.direction == ParamDirection::Result ? std::string() : m_dialect->parameter_name(p.name));
  }

  try {
    if (has_cursor) {
      std::vector<std::string> inputs;
      for (std::size_t i : order) inputs.push_back(params[i].name);
      SQLHSTMT stmt = prepared(m_dialect->row_call(name, inputs));
      execute(stmt, buffers, m_dialect->names_row_call_parameters() ? &names : nullptr);
      outcome.rows = rows_of(stmt);
      for (std::size_t i = 0; i < params.size(); ++i) {
        // Cursor parameters carry no value of their own; their rows are in outcome.rows, which
        // stays open for the caller.
        if (params[i].type == DataType::Cursor) outcome.outputs[i] = Value();
      }
      return outcome;
    }
    if (as_row) {
      std::vector<std::string> inputs;
      for (std::size_t i : order) inputs.push_back(params[i].name);
      SQLHSTMT stmt = prepared(m_dialect->row_call(name, inputs));
      execute(stmt, buffers, m_dialect->names_row_call_parameters() ? &names : nullptr);
      RowSet row = rows_of(stmt);
      const bool has_row = row.next();
      for (std::size_t i = 0; i < params.size(); ++i) {
        const ProcParam& p = params[i];
        if (p.direction == ParamDirection::Input) continue;
        // The result is taken from column 0 and every other output from the column of its name. An
        // index at or past the column count counts as a missing output, and a call that returned
        // no row yields nulls.
        std::size_t column = p.direction == ParamDirection::Result ? 0 : row.column_index(p.name);
        if (column >= row.columns().size()) {
          throw zun::Error(fmt::format("Procedure {} returned no value for {}", name, p.name));
        }
        outcome.outputs[i] = has_row ? row.value_at(column) : Value();
      }
      row.close();
      return outcome;
    }
    // The result placeholder is not an argument: three buffers including a result give two
    // arguments.
    const std::size_t arguments = buffers.size() - (result != nullptr ? 1 : 0);
    const std::string sql = result != nullptr ? m_dialect->function_call(name, arguments)
                                              : m_dialect->plain_call(name, arguments);
    SQLHSTMT stmt = prepared(sql);
    execute(stmt, buffers, &names);
    for (std::size_t k = 0; k < order.size(); ++k) {
      const ProcParam& p = params[order[k]];
      if (p.direction == ParamDirection::Input) continue;
      // buffers[k] belongs to params[order[k]], because buffers were built in the same order.
      outcome.outputs[order[k]] = read_param(buffers[k], p.type, fmt::format("Parameter {} of {}", p.name, name));
    }
    // Closes the cursor so the cached statement can be run again.
    SQLFreeStmt(stmt, SQL_CLOSE);
    return outcome;
  } catch (const DatabaseError& e) {
    // A queued call runs at once here; its failure still names the caller's work item.
    if (!queueing_calls() || has_outputs || has_cursor || call_label().empty()) throw;
    throw DatabaseError(e.info(), e.connection_lost(), call_label());
  }
}

}  // namespace zun::db::odbc

namespace zun::db {

// The session starts unconnected with the PostgreSQL dialect; connect must succeed before any
// statement can run.
std::unique_ptr<Session> make_odbc_session() { return std::make_unique<odbc::OdbcSession>(); }

}  // namespace zun::db
