// PostgreSQL backend: errors, transactions, statements and procedure calls.
#include <errno.h>
#include <fmt/format.h>

#include <algorithm>

#include "db/pg_session.hpp"
#include "db/sql_text.hpp"

namespace zun::db::pg {

using namespace detail;

// connected() is false with no connection, after a loss, or when libpq's status is not OK. Each
// case is reported as a lost connection (the second argument is true), and the message says
// whether the connection was lost or never made.
void PgSession::require_connection() {
  if (!connected()) {
    fail({kNotConnected, m_lost ? "The connection to the database was lost"
                                : "Not connected to the database"},
         true);
  }
}

// Only a row set still streaming blocks the caller. One that has ended or was detached does not,
// even while m_stream still points to it.
void PgSession::require_no_stream(std::string_view what) {
  if (m_stream != nullptr && m_stream->streaming()) {
    throw zun::Error(fmt::format(
        "Cannot {} while a row set is still open on the session: read it to the end or close it",
        what));
  }
}

// The message comes from the primary diagnostic field, else the result's full message, else the
// connection's message. The SQLSTATE is left empty when the server gave none.
void PgSession::note_error(const PGresult* result, DbErrorInfo& info, bool& lost) noexcept {
  const char* state = result ? PQresultErrorField(result, PG_DIAG_SQLSTATE) : nullptr;
  const char* primary = result ? PQresultErrorField(result, PG_DIAG_MESSAGE_PRIMARY) : nullptr;
  info.code = state ? state : "";
  if (primary != nullptr) {
    info.message = single_line(primary);
  } else if (result != nullptr && *PQresultErrorMessage(result) != '\0') {
    info.message = single_line(PQresultErrorMessage(result));
  } else {
    info.message = single_line(m_conn ? PQerrorMessage(m_conn.get()) : "");
  }
  if (info.message.empty()) info.message = "Unknown database error";
  // The connection counts as lost with no connection, a bad status, any class 08 code, or one of
  // the three listed 57P codes. A socket failure with no result therefore yields lost true and the
  // code 08006.
  lost = !m_conn || PQstatus(m_conn.get()) == CONNECTION_BAD || info.code.rfind("08", 0) == 0 ||
         info.code == "57P01" || info.code == "57P02" || info.code == "57P03";
  if (info.code.empty()) info.code = lost ? kConnectionFailure : kInternal;
}

// When the failure leaves the transaction aborted, its message is kept as the abort cause. The
// first one wins, so commit_work can name the statement that really failed.
void PgSession::fail(const PGresult* result) {
  DbErrorInfo info;
  bool lost = false;
  note_error(result, info, lost);
  if (!lost && m_conn && PQtransactionStatus(m_conn.get()) == PQTRANS_INERROR) {
    if (m_abort_cause.empty()) m_abort_cause = info.message;
  }
  fail(std::move(info), lost);
}

// On a loss, everything tied to the connection is dropped: queued answers will never come, and the
// open row set is detached so that its destructor does not call release(). m_lost stays false when
// there was no connection at all.
void PgSession::fail(DbErrorInfo info, bool lost) {
  if (lost) {
    m_lost = m_conn != nullptr;
    m_queued.clear();
    if (m_stream != nullptr) {
      m_stream->detach();
      m_stream = nullptr;
    }
    m_cursor.clear();
  }
  set_last_error(info);
  throw DatabaseError(std::move(info), lost);
}

PgResult PgSession::succeeded(PgResult r) {
  // A null result counts as fatal; fail() then takes its message from the connection.
  const ExecStatusType s = r ? PQresultStatus(r.get()) : PGRES_FATAL_ERROR;
  if (s != PGRES_COMMAND_OK && s != PGRES_TUPLES_OK) fail(r.get());
  return r;
}

PgResult PgSession::exec(const char* sql) { return succeeded(PgResult(PQexec(m_conn.get(), sql))); }

PgResult PgSession::exec_params(const std::string& sql,
                                const std::vector<std::optional<std::string>>& params) {
  const std::vector<const char*> values = param_pointers(params);
  return succeeded(PgResult(PQexecParams(m_conn.get(), sql.c_str(), static_cast<int>(values.size()), nullptr,
                                         values.data(), nullptr, nullptr, 0)));
}

// BEGIN is sent only when the server reports no open transaction. DEALLOCATE ALL goes in the same
// round trip only when names were prepared since the last one, and m_statements is cleared to
// match.
void PgSession::begin_if_idle() {
  if (PQtransactionStatus(m_conn.get()) == PQTRANS_IDLE) {
    m_statements.clear();
    exec(m_named_on_server ? "DEALLOCATE ALL; BEGIN" : "BEGIN");
    m_named_on_server = false;
    m_abort_cause.clear();
  }
}

// Texts prepared per transaction: a package calls a handful of procedures; texts beyond these
// run unnamed.
constexpr std::size_t kMaxStatements = 64;

// Traced for one text: the first use stores uses 1 and returns null, so the text runs unnamed. The
// second use raises uses to 2, prepares zun_call_N and returns that name, and every later use
// returns the stored name. Once 64 texts are stored, new texts are never added and always run
// unnamed.
const std::string* PgSession::statement_name(const std::string& sql, int params, bool pipelined) {
  auto it = m_statements.find(sql);
  if (it == m_statements.end()) {
    if (m_statements.size() < kMaxStatements) m_statements.emplace(sql, Statement{1, {}});
    return nullptr;
  }
  Statement& statement = it->second;
  if (!statement.name.empty()) return &statement.name;
  // A text used once (most of the export's calls) costs no separate prepare.
  if (++statement.uses < 2) return nullptr;
  std::string name = fmt::format("zun_call_{}", ++m_statement_serial);
  m_named_on_server = true;
  // In the pipeline, the prepare is queued as its own entry, with its text in `prepares`.
  // flush_calls then erases the text from m_statements when no success comes back for it.
  if (pipelined) {
    if (!PQsendPrepare(m_conn.get(), name.c_str(), sql.c_str(), params, nullptr)) return nullptr;
    m_queued.push_back({call_label(), sql, {}});
  } else {
    // A failed prepare outside the pipeline throws through fail(), so the call itself is never
    // sent.
    PgResult r(PQprepare(m_conn.get(), name.c_str(), sql.c_str(), params, nullptr));
    if (!r || PQresultStatus(r.get()) != PGRES_COMMAND_OK) fail(r.get());
  }
  statement.name = std::move(name);
  return &statement.name;
}

PgResult PgSession::exec_call(const std::string& sql, const std::vector<std::optional<std::string>>& params) {
  const std::string* name = statement_name(sql, static_cast<int>(params.size()), false);
  if (name == nullptr) return exec_params(sql, params);
  const std::vector<const char*> values = param_pointers(params);
  return succeeded(PgResult(PQexecPrepared(m_conn.get(), name->c_str(), static_cast<int>(values.size()),
                                           values.data(), nullptr, nullptr, 0)));
}

// Queued calls are flushed first, so their failures are seen before anything commits. When the
// flush fails but the connection survives, the open transaction is rolled back, ignoring that
// result, and the error is rethrown.
void PgSession::commit_work() {
  require_connection();
  require_no_stream("commit");
  try {
    flush_calls();
  } catch (const DatabaseError& e) {
    // Like any failed statement before a commit: nothing of the transaction is kept.
    if (!e.connection_lost() && connected() && PQtransactionStatus(m_conn.get()) != PQTRANS_IDLE) {
      transaction_ended();
      PgResult r(PQexec(m_conn.get(), "ROLLBACK"));
      m_abort_cause.clear();
    }
    throw;
  }
  // The status after the flush decides the outcome. With no transaction there is nothing to
  // commit; an aborted one is rolled back and reported as 25P02 with the recorded cause; any other
  // state commits.
  switch (PQtransactionStatus(m_conn.get())) {
    case PQTRANS_IDLE:
      return;
    case PQTRANS_INERROR: {
      std::string cause = m_abort_cause;
      transaction_ended();
      exec("ROLLBACK");
      m_abort_cause.clear();
      fail({"25P02", cause.empty()
                         ? std::string("The transaction was rolled back: a statement in it had failed")
                         : "The transaction was rolled back: a statement in it had failed: " + cause},
           false);
    }
    default:
      break;
  }
  transaction_ended();
  PgResult r = exec("COMMIT");
  // The server answers ROLLBACK when it could not commit without raising an error itself.
  if (std::string_view(PQcmdStatus(r.get())) != "COMMIT") {
    fail({"25P02", "The transaction was rolled back instead of committed"}, false);
  }
}

// The open row set and the queued calls are discarded first, so that no unread answer or pipeline
// mode remains on the connection when ROLLBACK is sent. With no connection or no open transaction,
// nothing is sent.
void PgSession::rollback() {
  discard_stream();
  discard_queue();
  m_abort_cause.clear();
  if (!connected() || PQtransactionStatus(m_conn.get()) == PQTRANS_IDLE) return;
  transaction_ended();
  exec("ROLLBACK");
}

// Queued calls go out first so that the savepoint follows them. BEGIN, if the session is idle,
// puts the savepoint inside a transaction.
void PgSession::savepoint(const std::string& name) {
  require_connection();
  require_no_stream("set a savepoint");
  flush_calls();
  begin_if_idle();
  exec(("SAVEPOINT " + quote_identifier(name)).c_str());
}

void PgSession::rollback_to_savepoint(const std::string& name) {
  require_connection();
  discard_stream();
  // discard_stream() can mark the connection lost while it reads the rest of the rows, so the
  // connection is checked again.
  if (!connected()) require_connection();
  // A queued call that failed must be reported, not undone unseen with the work after the
  // savepoint: had it run at once, its caller would never have come this far.
  flush_calls();
  exec(("ROLLBACK TO SAVEPOINT " + quote_identifier(name)).c_str());
  // Rolling back to a savepoint ends the transaction's aborted state, so the recorded cause no
  // longer applies.
  m_abort_cause.clear();
}

// Parameters are converted to text and the placeholders counted before anything reaches the
// server. A query with 2 placeholders and 1 value throws before flush_calls or BEGIN sends
// anything.
RowSet PgSession::query(const std::string& sql, const std::vector<Value>& params) {
  require_connection();
  require_no_stream("start a query");
  std::vector<std::optional<std::string>> texts;
  for (std::size_t i = 0; i < params.size(); ++i) {
    texts.push_back(parameter_text(params[i], fmt::format("Query parameter {}", i + 1)));
  }
  std::size_t placeholders = 0;
  const std::string numbered = numbered_placeholders(sql, placeholders);
  if (placeholders != texts.size()) {
    throw zun::Error(fmt::format("The query has {} placeholders but {} values", placeholders, texts.size()));
  }
  flush_calls();
  begin_if_idle();
  return stream(numbered, texts);
}

namespace {

// A call as it goes to the server: its text with numbered named arguments, and their values.
struct CallText {
  std::string sql;
  std::vector<std::optional<std::string>> values;
  bool has_cursor = false;
  bool has_outputs = false;
};

// Only Input and InputOutput values are passed, by name; cursor parameters are skipped. Parameters
// x (Input), r (Result) and z (InputOutput) give "(x => $1, z => $2)" with the names quoted, and
// has_outputs is true.
CallText call_text(const std::string& name, const std::vector<ProcParam>& params) {
  CallText call;
  call.sql = "SELECT * FROM " + quote_routine_name(name) + "(";
  for (const auto& p : params) {
    if (p.type == DataType::Cursor) {
      call.has_cursor = true;
      continue;
    }
    if (p.direction != ParamDirection::Input) call.has_outputs = true;
    if (p.direction != ParamDirection::Input && p.direction != ParamDirection::InputOutput) continue;
    call.values.push_back(parameter_text(p.value, fmt::format("Parameter {} of {}", p.name, name)));
    if (call.values.size() > 1) call.sql += ", ";
    call.sql += fmt::format("{} => ${}", quote_identifier(lower_ascii(p.name)), call.values.size());
  }
  call.sql += ")";
  if (call.has_cursor && call.has_outputs) {
    throw zun::Error(fmt::format(
        "Procedure {} declares a row set and other outputs; only one of them can be read", name));
  }
  return call;
}

// The outputs of a call from its answer: each parameter's value, the outputs read by name from
// the single row (a Result from its first column).
std::vector<Value> outputs_of(const PGresult* res, const std::string& name, const std::vector<ProcParam>& params) {
  // Each output starts as the parameter's own value. A Result takes column 0 and any other output
  // takes the column whose name matches case-insensitively. A missing column throws, and an answer
  // with no row gives nulls.
  std::vector<Value> outputs;
  for (const auto& p : params) outputs.push_back(p.value);
  const bool has_row = PQntuples(res) > 0;
  for (std::size_t i = 0; i < params.size(); ++i) {
    const ProcParam& p = params[i];
    if (p.direction == ParamDirection::Input || p.type == DataType::Cursor) continue;
    int col = -1;
    if (p.direction == ParamDirection::Result) {
      col = PQnfields(res) > 0 ? 0 : -1;
    } else {
      const std::string wanted = lower_ascii(p.name);
      for (int c = 0; c < PQnfields(res); ++c) {
        if (lower_ascii(PQfname(res, c)) == wanted) {
          col = c;
          break;
        }
      }
    }
    if (col < 0) {
      throw zun::Error(fmt::format("Procedure {} returned no value for {}", name, p.name));
    }
    if (!has_row || PQgetisnull(res, 0, col)) {
      outputs[i] = Value();
    } else {
      outputs[i] = decode(kind_of(PQftype(res, col)),
                          std::string_view(PQgetvalue(res, 0, col), static_cast<std::size_t>(PQgetlength(res, 0, col))),
                          p.name);
    }
  }
  return outputs;
}

}  // namespace

// A call with no outputs and no cursor is queued while queueing is on: its inputs return as
// outputs at once, and a failure surfaces at a later flush. Any other call first flushes the
// queue, so the server runs calls in order.
CallOutcome PgSession::call(const std::string& name, const std::vector<ProcParam>& params) {
  require_connection();
  require_no_stream("call " + name);
  const CallText call = call_text(name, params);
  CallOutcome outcome;
  if (!call.has_cursor && !call.has_outputs && queueing_calls()) {
    for (const auto& p : params) outcome.outputs.push_back(p.value);
    queue(call.sql, call.values);
    return outcome;
  }
  flush_calls();
  begin_if_idle();
  if (call.has_cursor) {
    for (const auto& p : params) outcome.outputs.push_back(p.type == DataType::Cursor ? Value() : p.value);
    outcome.rows = stream_cursor(call.sql, call.values);
    return outcome;
  }
  PgResult r = exec_call(call.sql, call.values);
  if (!call.has_outputs) {
    for (const auto& p : params) outcome.outputs.push_back(p.value);
    return outcome;
  }
  outcome.outputs = outputs_of(r.get(), name, params);
  return outcome;
}

// The answer is read during flush_calls, after this returns, so the reader captures name, params
// and check by value. Whatever check throws fails that flush.
void PgSession::call_checked(const std::string& name, const std::vector<ProcParam>& params, AnswerCheck check) {
  if (!queueing_calls()) return Session::call_checked(name, params, std::move(check));
  require_connection();
  require_no_stream("call " + name);
  const CallText call = call_text(name, params);
  if (call.has_cursor) return Session::call_checked(name, params, std::move(check));
  queue(call.sql, call.values, [name, params, check = std::move(check)](const PGresult* answer) {
    check(outputs_of(answer, name, params));
  });
}

// Answers are collected after this many queued calls: the batch's answers stay far below what the
// socket buffers hold, so the server never waits for us to read while we still write.

}  // namespace zun::db::pg

namespace zun::db {

std::unique_ptr<Session> make_postgres_session() { return std::make_unique<pg::PgSession>(); }

}  // namespace zun::db
