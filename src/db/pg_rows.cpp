// PostgreSQL backend: streaming rows, from a cursor in batches or in single-row mode.
#include <errno.h>
#include <fmt/format.h>

#include <algorithm>

#include "db/pg_session.hpp"
#include "db/sql_text.hpp"

namespace zun::db::pg {

using namespace detail;

// ---- PgRowSource ----

PgRowSource::PgRowSource(PgSession& session, PgResult first, std::string cursor, bool more)
    : m_session(&session), m_batch(std::move(first)), m_cursor(std::move(cursor)), m_more(more) {
  const PGresult* r = m_batch.get();
  const int n = PQnfields(r);
  for (int i = 0; i < n; ++i) {
    m_columns.emplace_back(PQfname(r, i));
    m_kinds.push_back(kind_of(PQftype(r, i)));
  }
  m_row.resize(m_columns.size());
  const bool has_rows = m_cursor.empty() ? PQresultStatus(r) == PGRES_SINGLE_TUPLE : PQntuples(r) > 0;
  if (!has_rows) {
    // No rows at all: the statement has already ended.
    m_batch.reset();
    m_state.end(false);
  }
}

PgRowSource::~PgRowSource() {
  if (m_session != nullptr) m_session->release(this);
}

void PgRowSource::load_row(const PGresult* rows, int index) {
  for (std::size_t i = 0; i < m_columns.size(); ++i) {
    const int col = static_cast<int>(i);
    if (PQgetisnull(rows, index, col)) {
      m_row[i] = Value();
      continue;
    }
    const std::string_view text(PQgetvalue(rows, index, col),
                                static_cast<std::size_t>(PQgetlength(rows, index, col)));
    if (m_kinds[i] == ColumnKind::Text) {
      m_row[i].assign_text(text);  // into the previous row's buffer
    } else {
      m_row[i] = decode(m_kinds[i], text, m_columns[i]);
    }
  }
}

bool PgRowSource::next() {
  if (!m_state.readable()) return false;
  if (m_batch && m_next < PQntuples(m_batch.get())) {
    load_row(m_batch.get(), m_next++);
    return true;
  }
  m_batch.reset();
  m_next = 0;
  if (!m_cursor.empty()) return next_batch();
  PgResult r(m_session->fetch());
  const ExecStatusType status = r ? PQresultStatus(r.get()) : PGRES_TUPLES_OK;
  if (status == PGRES_SINGLE_TUPLE) {
    load_row(r.get(), 0);
    return true;
  }
  const bool ok = status == PGRES_TUPLES_OK || status == PGRES_COMMAND_OK;
  return end(ok ? nullptr : r.get());
}

bool PgRowSource::next_batch() {
  if (!m_more) return end(nullptr);
  PgResult r;
  try {
    r = m_session->receive_batch(m_cursor, m_more);
  } catch (...) {
    m_state.end(true);
    m_session = nullptr;  // the session has let go of this row set
    throw;
  }
  if (PQresultStatus(r.get()) != PGRES_TUPLES_OK) return end(r.get());
  if (PQntuples(r.get()) == 0) return end(nullptr);
  m_batch = std::move(r);
  load_row(m_batch.get(), m_next++);
  return true;
}

// Tells the session that the rows ended: false at the end, throws on failure.
bool PgRowSource::end(const PGresult* error) {
  m_state.end(error != nullptr);
  PgSession* session = m_session;
  m_session = nullptr;
  session->stream_ended(this, error);  // throws on failure
  return false;
}

RowSet PgSession::stream(const std::string& sql,
                         const std::vector<std::optional<std::string>>& params) {
  const std::vector<const char*> values = param_pointers(params);
  if (!PQsendQueryParams(m_conn.get(), sql.c_str(), static_cast<int>(values.size()), nullptr,
                         values.data(), nullptr, nullptr, 0)) {
    fail(nullptr);
  }
  if (!PQsetSingleRowMode(m_conn.get())) {  // must follow the send at once
    drain();
    throw zun::Error("The database client could not stream the result row by row");
  }
  PgResult first(fetch());
  const ExecStatusType s = first ? PQresultStatus(first.get()) : PGRES_FATAL_ERROR;
  if (s != PGRES_SINGLE_TUPLE) {
    drain();  // the end marker (and nothing else) follows a complete or failed statement
    if (s != PGRES_TUPLES_OK && s != PGRES_COMMAND_OK) fail(first.get());
  }
  auto source = std::make_unique<PgRowSource>(*this, std::move(first));
  if (source->streaming()) {
    m_stream = source.get();
  } else {
    source->detach();
  }
  return RowSet(std::move(source));
}

// The procedure's rows through a cursor of this transaction. The first batch is fetched at once,
// so that a procedure that fails does so in the call, as it would without a cursor.
RowSet PgSession::stream_cursor(const std::string& sql,
                                const std::vector<std::optional<std::string>>& params) {
  const std::string cursor = fmt::format("zun_rows_{}", ++m_cursor_serial);
  exec_params("DECLARE " + quote_identifier(cursor) + " NO SCROLL CURSOR FOR " + sql, params);
  PgResult first = exec(fmt::format("FETCH FORWARD {} FROM {}", kBatchRows, quote_identifier(cursor)).c_str());
  const bool more = PQntuples(first.get()) == kBatchRows;
  if (more) {
    send_fetch(cursor);
  } else {
    exec(("CLOSE " + quote_identifier(cursor)).c_str());
  }
  auto source = std::make_unique<PgRowSource>(*this, std::move(first), cursor, more);
  if (source->streaming()) {
    m_stream = source.get();
    if (more) m_cursor = cursor;
  } else {
    source->detach();
  }
  return RowSet(std::move(source));
}

void PgSession::send_fetch(const std::string& cursor) {
  const std::string sql = fmt::format("FETCH FORWARD {} FROM {}", kBatchRows, quote_identifier(cursor));
  if (!PQsendQuery(m_conn.get(), sql.c_str())) fail(nullptr);
}

PgResult PgSession::receive_batch(const std::string& cursor, bool& more) {
  more = false;
  PgResult r(fetch());
  drain();  // the end of the FETCH's answer
  try {
    if (!r) fail(nullptr);
    if (PQresultStatus(r.get()) == PGRES_TUPLES_OK) {
      if (PQntuples(r.get()) == kBatchRows) {
        send_fetch(cursor);
        more = true;
      } else {
        m_cursor.clear();
        exec(("CLOSE " + quote_identifier(cursor)).c_str());
      }
    }
  } catch (...) {
    // The row set has ended with the failure; it must not be released again.
    m_stream = nullptr;
    m_cursor.clear();
    throw;
  }
  return r;
}

void PgSession::drain() noexcept {
  if (!m_conn) return;
  while (PGresult* r = PQgetResult(m_conn.get())) PQclear(r);
}

void PgSession::stream_ended(PgRowSource* source, const PGresult* error) {
  if (m_stream == source) m_stream = nullptr;
  m_cursor.clear();  // closed after its last batch, or gone with the failed transaction
  if (error == nullptr) {
    drain();
    return;
  }
  // Capture the error before the end marker is read; the result stays valid until cleared.
  DbErrorInfo info;
  bool lost = false;
  note_error(error, info, lost);
  drain();
  if (!lost && m_conn && PQtransactionStatus(m_conn.get()) == PQTRANS_INERROR) {
    if (m_abort_cause.empty()) m_abort_cause = info.message;
  }
  fail(std::move(info), lost);
}

void PgSession::release(PgRowSource* source) noexcept {
  if (m_stream != source) return;
  m_stream = nullptr;
  const std::string cursor = std::move(m_cursor);
  m_cursor.clear();
  // Reading the rest (rather than cancelling the statement) keeps the transaction usable.
  const auto note = [this](const PGresult* failed) {
    DbErrorInfo info;
    bool lost = false;
    note_error(failed, info, lost);
    if (lost && !m_lost) transaction_ended();
    if (lost) m_lost = true;
    if (!lost && PQtransactionStatus(m_conn.get()) == PQTRANS_INERROR && m_abort_cause.empty()) m_abort_cause = info.message;
    set_last_error(std::move(info));
  };
  PgResult r;
  while ((r = PgResult(PQgetResult(m_conn.get())))) {
    const ExecStatusType s = PQresultStatus(r.get());
    if (s == PGRES_SINGLE_TUPLE || s == PGRES_TUPLES_OK || s == PGRES_COMMAND_OK) continue;
    note(r.get());
  }
  // A cursor left open would hold the rest of the procedure's rows until the transaction ends.
  if (!cursor.empty() && connected() && PQtransactionStatus(m_conn.get()) == PQTRANS_INTRANS) {
    r = PgResult(PQexec(m_conn.get(), ("CLOSE " + quote_identifier(cursor)).c_str()));
    if (!r || PQresultStatus(r.get()) != PGRES_COMMAND_OK) note(r.get());
  }
}

void PgSession::discard_stream(bool keep_connection) noexcept {
  if (m_stream == nullptr) return;
  PgRowSource* source = m_stream;
  m_stream = nullptr;
  m_cursor.clear();  // the rollback or disconnect that follows ends it
  source->detach();
  if (keep_connection && m_conn && !m_lost) {
    while (PGresult* r = PQgetResult(m_conn.get())) {
      if (PQresultStatus(r) == PGRES_FATAL_ERROR && PQstatus(m_conn.get()) == CONNECTION_BAD) {
        m_lost = true;
      }
      PQclear(r);
    }
  }
}


}  // namespace zun::db::pg
