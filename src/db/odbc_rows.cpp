// ODBC backend: rows fetched in batches into column-wise arrays of typed values, the next batch
// fetched on a helper thread while the current one is read.
#include <algorithm>
#include <cstring>
#include <fmt/format.h>

#include "db/odbc_session.hpp"
#include "db/sql_text.hpp"

namespace zun::db::odbc {
namespace {

// One batch's buffers stay below this, whatever the columns: rows per batch shrink for wide
// rows (never below kMinBatchRows) and stop at kMaxBatchRows.
constexpr std::size_t kBatchBytes = 2u << 20;
constexpr SQLULEN kMaxBatchRows = 1000;
constexpr SQLULEN kMinBatchRows = 16;
// Bytes kept in a batch per text value; a longer one is read on its own after its batch.
constexpr SQLULEN kMaxTextWidth = 512;
constexpr SQLULEN kMinTextWidth = 32;

std::size_t aligned(std::size_t n) { return (n + 15) & ~std::size_t{15}; }

}  // namespace

OdbcRowSource::OdbcRowSource(OdbcSession& session, SQLHSTMT stmt) : m_session(&session), m_stmt(stmt) {
  SQLSMALLINT count = 0;
  if (!SQL_SUCCEEDED(SQLNumResultCols(stmt, &count))) session.fail_statement(stmt, "describe the result");
  std::size_t row_bytes = 0;
  for (SQLUSMALLINT i = 1; i <= count; ++i) {
    SQLCHAR name[256] = {};
    SQLSMALLINT name_length = 0, sql_type = 0, digits = 0, nullable = 0;
    SQLULEN size = 0;
    if (!SQL_SUCCEEDED(SQLDescribeCol(stmt, i, name, sizeof name, &name_length, &sql_type, &size, &digits, &nullable))) {
      session.fail_statement(stmt, "describe the result");
    }
    m_names.emplace_back(reinterpret_cast<const char*>(name));
    Column c;
    switch (sql_type) {
      case SQL_BIT:
      case SQL_TINYINT:
      case SQL_SMALLINT:
      case SQL_INTEGER:
      case SQL_BIGINT:
        c.kind = Kind::Integer;
        c.c_type = SQL_C_SBIGINT;
        c.width = sizeof(std::int64_t);
        break;
      case SQL_REAL:
      case SQL_FLOAT:
      case SQL_DOUBLE:
        c.kind = Kind::Float;
        c.c_type = SQL_C_DOUBLE;
        c.width = sizeof(double);
        break;
      // Read as text: an Oracle NUMBER or a decimal keeps every digit until it is converted.
      case SQL_NUMERIC:
      case SQL_DECIMAL:
        c.kind = Kind::Decimal;
        c.c_type = SQL_C_CHAR;
        c.width = 64;
        break;
      case SQL_TYPE_DATE:
      case SQL_TYPE_TIMESTAMP:
      case SQL_DATE:
      case SQL_TIMESTAMP:
        c.kind = Kind::DateTime;
        c.c_type = SQL_C_TYPE_TIMESTAMP;
        c.width = sizeof(SQL_TIMESTAMP_STRUCT);
        break;
      default:
        c.kind = Kind::Text;
        c.c_type = SQL_C_CHAR;
        c.width = static_cast<SQLLEN>(std::clamp<SQLULEN>(size == 0 ? kMaxTextWidth : size * 4 + 1, kMinTextWidth, kMaxTextWidth));
        break;
    }
    row_bytes += static_cast<std::size_t>(c.width) + sizeof(SQLLEN);
    m_columns.push_back(c);
  }
  m_row.resize(m_columns.size());
  m_batch_rows = std::clamp<SQLULEN>(kBatchBytes / std::max<std::size_t>(row_bytes, 1), kMinBatchRows, kMaxBatchRows);
  // Each half holds every column's values, then its indicators; the second half lies at the
  // same distance from the first for every buffer, which is what one binding offset can move.
  std::size_t at = 0;
  for (auto& c : m_columns) {
    c.data_at = at;
    at = aligned(at + static_cast<std::size_t>(c.width) * m_batch_rows);
    c.indicators_at = at;
    at = aligned(at + sizeof(SQLLEN) * m_batch_rows);
  }
  m_half_bytes = std::max<std::size_t>(at, 16);
  m_buffer.assign(2 * m_half_bytes, '\0');

  bool ok = SQL_SUCCEEDED(SQLSetStmtAttr(stmt, SQL_ATTR_ROW_BIND_TYPE, reinterpret_cast<SQLPOINTER>(SQL_BIND_BY_COLUMN), 0)) &&
            SQL_SUCCEEDED(SQLSetStmtAttr(stmt, SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(m_batch_rows), 0)) &&
            SQL_SUCCEEDED(SQLSetStmtAttr(stmt, SQL_ATTR_ROWS_FETCHED_PTR, &m_fetched, 0)) &&
            SQL_SUCCEEDED(SQLSetStmtAttr(stmt, SQL_ATTR_ROW_BIND_OFFSET_PTR, &m_bind_offset, 0));
  for (std::size_t i = 0; ok && i < m_columns.size(); ++i) {
    auto& c = m_columns[i];
    ok = SQL_SUCCEEDED(SQLBindCol(stmt, static_cast<SQLUSMALLINT>(i + 1), c.c_type, m_buffer.data() + c.data_at, c.width,
                                  reinterpret_cast<SQLLEN*>(m_buffer.data() + c.indicators_at)));
  }
  if (!ok) {
    DbErrorInfo info = diagnostic(SQL_HANDLE_STMT, stmt, "The result's columns could not be bound");
    unbind();
    m_session = nullptr;
    session.fail_with(std::move(info));
  }
}

OdbcRowSource::~OdbcRowSource() {
  wait_prefetch();
  if (m_session != nullptr) m_session->release(this);
  unbind();
}

OdbcRowSource::Prefetcher::Prefetcher(OdbcRowSource& source) : m_source(source), m_thread([this] { run(); }) {}

OdbcRowSource::Prefetcher::~Prefetcher() {
  {
    std::lock_guard lock(m_mutex);
    m_stop = true;
  }
  m_changed.notify_all();
  m_thread.join();
}

void OdbcRowSource::Prefetcher::start(std::size_t half) {
  {
    std::lock_guard lock(m_mutex);
    m_done.reset();
    m_asked = half;
  }
  m_changed.notify_all();
}

OdbcRowSource::Batch OdbcRowSource::Prefetcher::take() {
  std::unique_lock lock(m_mutex);
  m_changed.wait(lock, [this] { return m_done.has_value(); });
  Batch batch = std::move(*m_done);
  m_done.reset();
  return batch;
}

void OdbcRowSource::Prefetcher::wait() noexcept {
  std::unique_lock lock(m_mutex);
  m_changed.wait(lock, [this] { return !m_asked.has_value(); });
}

void OdbcRowSource::Prefetcher::run() {
  std::unique_lock lock(m_mutex);
  for (;;) {
    m_changed.wait(lock, [this] { return m_stop || m_asked.has_value(); });
    if (m_stop) return;
    const std::size_t half = *m_asked;
    lock.unlock();
    Batch batch = m_source.fetch_into(half);
    lock.lock();
    m_done = std::move(batch);
    m_asked.reset();
    m_changed.notify_all();
  }
}

void OdbcRowSource::wait_prefetch() noexcept {
  if (m_prefetcher) m_prefetcher->wait();
}

void OdbcRowSource::unbind() noexcept {
  if (m_stmt == nullptr) return;
  wait_prefetch();
  // The statement is kept for the next call of its text: it must not point into these buffers.
  SQLFreeStmt(m_stmt, SQL_CLOSE);
  SQLFreeStmt(m_stmt, SQL_UNBIND);
  SQLSetStmtAttr(m_stmt, SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(1), 0);
  SQLSetStmtAttr(m_stmt, SQL_ATTR_ROWS_FETCHED_PTR, nullptr, 0);
  SQLSetStmtAttr(m_stmt, SQL_ATTR_ROW_BIND_OFFSET_PTR, nullptr, 0);
  m_stmt = nullptr;
}

void OdbcRowSource::detach() noexcept {
  unbind();
  m_session = nullptr;
  m_state.discard();
}

// Runs on the helper thread (or the caller's for the first batch); touches only the statement
// and the given half, which nobody else uses meanwhile.
OdbcRowSource::Batch OdbcRowSource::fetch_into(std::size_t half) noexcept {
  Batch b;
  b.half = half;
  m_bind_offset = half * m_half_bytes;
  m_fetched = 0;
  b.rc = SQLFetch(m_stmt);
  if (b.rc == SQL_NO_DATA) return b;
  if (!SQL_SUCCEEDED(b.rc)) {
    b.failure = diagnostic(SQL_HANDLE_STMT, m_stmt, "The rows could not be fetched");
    return b;
  }
  b.rows = m_fetched;
  const char* base = m_buffer.data() + half * m_half_bytes;
  for (std::size_t r = 0; r < b.rows && !b.conversion_error; ++r) {
    for (std::size_t i = 0; i < m_columns.size(); ++i) {
      const Column& c = m_columns[i];
      if (c.c_type != SQL_C_CHAR) continue;
      SQLLEN indicator = 0;
      std::memcpy(&indicator, base + c.indicators_at + r * sizeof(SQLLEN), sizeof indicator);
      if (indicator != SQL_NO_TOTAL && (indicator == SQL_NULL_DATA || indicator < c.width)) continue;
      // Too long for its room: positioned on its row, read whole.
      if (!SQL_SUCCEEDED(SQLSetPos(m_stmt, static_cast<SQLSETPOSIROW>(r + 1), SQL_POSITION, SQL_LOCK_NO_CHANGE))) {
        b.conversion_error = fmt::format(
            "Field '{}' holds a value longer than {} bytes, which this driver cannot read from a batch of rows",
            m_names[i], c.width - 1);
        break;
      }
      std::string text;
      char chunk[8192];
      bool null = false;
      for (;;) {
        SQLLEN got_length = 0;
        const SQLRETURN rc = SQLGetData(m_stmt, static_cast<SQLUSMALLINT>(i + 1), SQL_C_CHAR, chunk, sizeof chunk, &got_length);
        if (rc == SQL_NO_DATA) break;
        if (!SQL_SUCCEEDED(rc)) {
          b.conversion_error = fmt::format("Field '{}': {}", m_names[i],
                                           diagnostic(SQL_HANDLE_STMT, m_stmt, "the value could not be read").message);
          break;
        }
        if (got_length == SQL_NULL_DATA) {
          null = true;
          break;
        }
        const std::size_t got = got_length == SQL_NO_TOTAL || got_length >= static_cast<SQLLEN>(sizeof chunk)
                                    ? sizeof chunk - 1
                                    : static_cast<std::size_t>(got_length);
        text.append(chunk, got);
        if (rc == SQL_SUCCESS) break;
      }
      if (b.conversion_error) break;
      b.long_values.emplace_back(r * m_columns.size() + i, null ? Value() : Value(std::move(text)));
    }
  }
  return b;
}

void OdbcRowSource::start_prefetch() {
  const std::size_t half = 1 - m_current.half;
  if (!m_prefetcher) m_prefetcher = std::make_unique<Prefetcher>(*this);
  m_prefetcher->start(half);
}

bool OdbcRowSource::prime() {
  m_primed = true;
  if (m_columns.empty()) return finish(false);
  return take(fetch_into(0));
}

// Makes `batch` the current one and asks for the next; false (and the end) when there is none.
bool OdbcRowSource::take(Batch batch) {
  if (batch.failure) {
    m_state.end(true);
    OdbcSession* session = m_session;
    m_session = nullptr;
    unbind();
    session->stream_ended(this);
    session->fail_with(std::move(*batch.failure));
  }
  if (batch.conversion_error) {
    // The statement is fine; the value cannot be read. Like a conversion error of a row.
    m_state.end(true);
    OdbcSession* session = m_session;
    m_session = nullptr;
    unbind();
    session->stream_ended(this);
    throw zun::Error(*batch.conversion_error);
  }
  if (batch.rc == SQL_NO_DATA || batch.rows == 0) return finish(false);
  m_current = std::move(batch);
  m_next = 0;
  m_more = m_current.rows == m_batch_rows;
  if (m_more) start_prefetch();
  return true;
}

bool OdbcRowSource::finish(bool failed) {
  m_state.end(failed);
  OdbcSession* session = m_session;
  m_session = nullptr;
  unbind();
  if (session != nullptr) session->stream_ended(this);
  return false;
}

bool OdbcRowSource::next() {
  if (!m_state.readable()) return false;
  if (!m_primed && !prime()) return false;
  if (m_next >= m_current.rows) {
    if (!m_more) return finish(false);
    Batch batch = m_prefetcher->take();
    if (!take(std::move(batch))) return false;
  }
  load_row(m_next++);
  return true;
}

void OdbcRowSource::load_row(std::size_t row) {
  const char* base = m_buffer.data() + m_current.half * m_half_bytes;
  auto long_value = m_current.long_values.begin();
  const std::size_t first_cell = row * m_columns.size();
  while (long_value != m_current.long_values.end() && long_value->first < first_cell) ++long_value;
  for (std::size_t i = 0; i < m_columns.size(); ++i) {
    const Column& c = m_columns[i];
    SQLLEN indicator = 0;
    std::memcpy(&indicator, base + c.indicators_at + row * sizeof(SQLLEN), sizeof indicator);
    if (indicator == SQL_NULL_DATA) {
      m_row[i] = Value();
      continue;
    }
    const char* cell = base + c.data_at + static_cast<std::size_t>(c.width) * row;
    if (c.kind == Kind::Integer) {
      std::int64_t v = 0;
      std::memcpy(&v, cell, sizeof v);
      m_row[i] = Value(v);
      continue;
    }
    if (c.kind == Kind::Float) {
      double v = 0;
      std::memcpy(&v, cell, sizeof v);
      m_row[i] = Value(v);
      continue;
    }
    if (c.kind == Kind::DateTime) {
      SQL_TIMESTAMP_STRUCT ts{};
      std::memcpy(&ts, cell, sizeof ts);
      try {
        m_row[i] = Value(DateTime::from_parts(ts.year, ts.month, ts.day, ts.hour, ts.minute, ts.second, 0)
                             .plus_ms((static_cast<std::int64_t>(ts.fraction) + 500'000) / 1'000'000));
      } catch (const zun::Error&) {
        throw zun::Error(fmt::format("Field '{}': the value {:04}-{:02}-{:02} {:02}:{:02}:{:02} cannot be converted",
                                     m_names[i], ts.year, ts.month, ts.day, ts.hour, ts.minute, ts.second));
      }
      continue;
    }
    // A text form: from the batch, or read whole after it when it was too long for its room.
    const Value* whole = nullptr;
    if (long_value != m_current.long_values.end() && long_value->first == first_cell + i) {
      whole = &long_value->second;
      ++long_value;
      if (whole->is_null()) {
        m_row[i] = Value();
        continue;
      }
    }
    if (c.kind == Kind::Text) {
      if (whole != nullptr) {
        m_row[i] = *whole;
      } else {
        m_row[i].assign_text(std::string_view(cell, static_cast<std::size_t>(indicator)));
      }
      continue;
    }
    // Amounts are parsed where they lie: a million rows of a dozen amounts each make no text
    // values on the way.
    const std::string long_text = whole != nullptr ? whole->as_string() : std::string();
    const std::string_view text = whole != nullptr ? std::string_view(long_text)
                                                   : std::string_view(cell, static_cast<std::size_t>(indicator));
    std::optional<Value> v = detail::decimal_value(text);
    if (!v) throw zun::Error(fmt::format("Field '{}': the value '{}' cannot be converted", m_names[i], text));
    m_row[i] = std::move(*v);
  }
}

}  // namespace zun::db::odbc
