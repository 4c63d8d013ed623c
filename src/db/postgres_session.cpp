// PostgreSQL backend of the session layer, on libpq.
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
#include <libpq-fe.h>

#include <algorithm>
#include <charconv>
#include <deque>
#include <errno.h>
#include <fmt/format.h>

#include "db/session.hpp"

namespace zun::db {
namespace {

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

// Built-in type OIDs (pg_type.dat); stable across server versions.
enum : Oid {
  kBoolOid = 16,
  kInt8Oid = 20,
  kInt2Oid = 21,
  kInt4Oid = 23,
  kOidOid = 26,
  kFloat4Oid = 700,
  kFloat8Oid = 701,
  kDateOid = 1082,
  kTimestampOid = 1114,
  kTimestampTzOid = 1184,
  kNumericOid = 1700,
};

enum class ColumnKind { Integer, Float, Numeric, DateTime, Boolean, Text };

ColumnKind kind_of(Oid type) {
  switch (type) {
    case kInt2Oid:
    case kInt4Oid:
    case kInt8Oid:
    case kOidOid:
      return ColumnKind::Integer;
    case kFloat4Oid:
    case kFloat8Oid:
      return ColumnKind::Float;
    case kNumericOid:
      return ColumnKind::Numeric;
    case kDateOid:
    case kTimestampOid:
    case kTimestampTzOid:
      return ColumnKind::DateTime;
    case kBoolOid:
      return ColumnKind::Boolean;
    default:
      return ColumnKind::Text;
  }
}

bool parse_int(std::string_view text, std::int64_t& out) {
  const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  return !text.empty() && ec == std::errc() && ptr == text.data() + text.size();
}

bool parse_double(std::string_view text, double& out) {
  const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  return !text.empty() && ec == std::errc() && ptr == text.data() + text.size();
}

// A plain decimal ("-123.45") of at most 15 digits: its digits as an integer, exact in a double,
// divided by an exact power of ten give the correctly rounded value, the same double that a full
// conversion gives, at a fraction of the cost. False for any other form.
bool parse_short_decimal(std::string_view text, double& out) {
  static constexpr double kPowersOf10[] = {1e0, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7,
                                           1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};
  std::size_t i = 0;
  const bool negative = !text.empty() && text[0] == '-';
  if (negative) ++i;
  std::int64_t digits = 0;
  int count = 0;
  int places = -1;  // -1: no point seen
  for (; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '.' && places < 0) {
      places = 0;
      continue;
    }
    if (c < '0' || c > '9' || ++count > 15) return false;
    digits = digits * 10 + (c - '0');
    if (places >= 0) ++places;
  }
  if (count == 0) return false;
  const double value = static_cast<double>(digits) / kPowersOf10[places < 0 ? 0 : places];
  out = negative ? -value : value;
  return true;
}

// Converts the server's text form of one field. NUMERIC values without a fraction become
// integers when they fit, so identifiers kept as NUMERIC lose no digits to a double.
Value decode(ColumnKind kind, std::string_view text, const std::string& column) {
  switch (kind) {
    case ColumnKind::Integer: {
      std::int64_t v = 0;
      if (parse_int(text, v)) return Value(v);
      break;
    }
    case ColumnKind::Numeric: {
      double d = 0;
      if (text.find('.') != std::string_view::npos) {
        if (parse_short_decimal(text, d) || parse_double(text, d)) return Value(d);
        break;
      }
      std::int64_t v = 0;
      if (parse_int(text, v)) return Value(v);
      if (parse_double(text, d)) return Value(d);
      break;
    }
    case ColumnKind::Float: {
      double d = 0;
      if (parse_double(text, d)) return Value(d);
      break;
    }
    case ColumnKind::DateTime:
      if (auto t = parse_date_time(text)) return Value(*t);
      break;
    case ColumnKind::Boolean:
      return Value(static_cast<std::int64_t>(text == "t" ? 1 : 0));
    case ColumnKind::Text:
      return Value(std::string(text));
  }
  throw zun::Error(fmt::format("Field '{}': the value '{}' cannot be converted", column, text));
}

std::string single_line(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  for (char& c : text) {
    if (c == '\n' || c == '\r' || c == '\t') c = ' ';
  }
  return text;
}

std::string quote_identifier(std::string_view name) {
  std::string out = "\"";
  for (char c : name) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
  return out;
}

std::string lower_ascii(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// "zun_export_out_pack.Get_ONL_CUSTOMER_BALANCE" -> "zun_export_out_pack"."get_onl_customer_balance":
// names resolve case-insensitively, as unquoted identifiers would, yet are always quoted.
std::string quote_routine_name(const std::string& name) {
  std::string out;
  std::size_t start = 0;
  while (true) {
    const std::size_t dot = name.find('.', start);
    const std::string_view part = std::string_view(name).substr(
        start, dot == std::string::npos ? std::string::npos : dot - start);
    if (part.empty()) throw zun::Error(fmt::format("Invalid procedure name '{}'", name));
    if (!out.empty()) out += '.';
    out += quote_identifier(lower_ascii(part));
    if (dot == std::string::npos) break;
    start = dot + 1;
  }
  return out;
}

// Text of a bound parameter; nullopt for NULL.
std::optional<std::string> parameter_text(const Value& value, std::string_view what) {
  if (value.is_null()) return std::nullopt;
  std::string text = value.as_string();
  if (text.find('\0') != std::string::npos) {
    // libpq takes C strings: the text would be cut short without notice.
    throw zun::Error(fmt::format("{} holds a zero byte, which the database cannot store", what));
  }
  return text;
}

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

  bool streaming() const { return m_state == State::Streaming; }
  // The session discarded the remaining rows (rollback, disconnect) or was destroyed.
  void detach() noexcept {
    m_session = nullptr;
    if (m_state == State::Streaming) m_state = State::Discarded;
  }

 private:
  enum class State { Streaming, Done, Failed, Discarded };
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
  State m_state = State::Streaming;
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
  void flush_calls() override;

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
  PgResult exec(const char* sql);
  PgResult exec_params(const std::string& sql, const std::vector<std::optional<std::string>>& params);
  RowSet stream(const std::string& sql, const std::vector<std::optional<std::string>>& params);
  RowSet stream_cursor(const std::string& sql, const std::vector<std::optional<std::string>>& params);
  void send_fetch(const std::string& cursor);
  void drain() noexcept;
  void discard_stream(bool keep_connection = true) noexcept;
  [[noreturn]] void fail(const PGresult* result);
  [[noreturn]] void fail(DbErrorInfo info, bool lost);
  void note_error(const PGresult* result, DbErrorInfo& info, bool& lost) noexcept;
  void queue(const std::string& sql, const std::vector<std::optional<std::string>>& params);
  void discard_queue() noexcept;

  PgConn m_conn;
  // Labels of the calls sent in pipeline mode whose answers are not read yet, oldest first.
  std::deque<std::string> m_queued;
  bool m_lost = false;
  PgRowSource* m_stream = nullptr;  // the open row set, if any (owned by its RowSet)
  std::string m_cursor;             // its cursor while a FETCH is out or rows may remain
  std::uint64_t m_cursor_serial = 0;
  std::string m_abort_cause;        // message of the failure that aborted the transaction
};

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
    m_state = State::Done;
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
  switch (m_state) {
    case State::Done:
      return false;
    case State::Failed:
      throw zun::Error("The row set failed earlier and has no more rows");
    case State::Discarded:
      throw zun::Error("The row set was discarded by a rollback or disconnect");
    case State::Streaming:
      break;
  }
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
    m_state = State::Failed;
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
  m_state = error == nullptr ? State::Done : State::Failed;
  PgSession* session = m_session;
  m_session = nullptr;
  session->stream_ended(this, error);  // throws on failure
  return false;
}

// ---- PgSession ----

// Splits "host[:port][/dbname]" ("[::1]:5432/db", "/run/postgresql:5433/db" for a socket folder).
void add_host_form(const std::string& server, std::vector<std::pair<std::string, std::string>>& kv) {
  const std::size_t slash = server.rfind('/');
  std::string host_port = slash == std::string::npos ? server : server.substr(0, slash);
  const std::string db = slash == std::string::npos ? "" : server.substr(slash + 1);
  std::string port;
  std::size_t colon = host_port.rfind(':');
  if (!host_port.empty() && host_port.front() == '[') {
    const std::size_t close = host_port.find(']');
    if (close != std::string::npos) {
      port = close + 1 < host_port.size() && host_port[close + 1] == ':' ? host_port.substr(close + 2) : "";
      host_port = host_port.substr(1, close - 1);
      colon = std::string::npos;
    }
  }
  if (colon != std::string::npos) {
    const std::string tail = host_port.substr(colon + 1);
    if (!tail.empty() && tail.find_first_not_of("0123456789") == std::string::npos) {
      port = tail;
      host_port.resize(colon);
    }
  }
  if (!host_port.empty()) kv.emplace_back("host", host_port);
  if (!port.empty()) kv.emplace_back("port", port);
  if (!db.empty()) kv.emplace_back("dbname", db);
}

void PgSession::connect(const ConnectSettings& settings) {
  if (connected()) return;
  clear_last_error();
  discard_stream(false);
  m_queued.clear();
  if (m_conn) transaction_ended();
  m_conn.reset();
  m_lost = false;
  m_abort_cause.clear();

  // Settings go in as separate parameters, never pasted into a connection string, so no value
  // can smuggle in other options.
  std::vector<std::pair<std::string, std::string>> kv;
  bool expand = false;
  const std::string& server = settings.server;
  if (server.rfind("postgresql://", 0) == 0 || server.rfind("postgres://", 0) == 0) {
    kv.emplace_back("dbname", server);  // expanded as a URI; later parameters override it
    expand = true;
  } else if (server.find_first_of("/:") != std::string::npos) {
    add_host_form(server, kv);
  } else if (!server.empty()) {
    kv.emplace_back("service", server);
  }
  if (!settings.user_name.empty()) kv.emplace_back("user", settings.user_name);
  if (!settings.password.empty()) kv.emplace_back("password", settings.password);
  kv.emplace_back("application_name", settings.application_name.empty()
                                          ? std::string(program_invocation_short_name)
                                          : settings.application_name);
  kv.emplace_back("connect_timeout", std::to_string(std::max(settings.connect_timeout_seconds, 2)));
  kv.emplace_back("client_encoding", "UTF8");
  // Services run for years over one connection: notice a dead peer within minutes.
  kv.emplace_back("keepalives", "1");
  kv.emplace_back("keepalives_idle", "60");
  kv.emplace_back("keepalives_interval", "10");
  kv.emplace_back("keepalives_count", "6");

  std::vector<const char*> keys;
  std::vector<const char*> values;
  for (const auto& [k, v] : kv) {
    keys.push_back(k.c_str());
    values.push_back(v.c_str());
  }
  keys.push_back(nullptr);
  values.push_back(nullptr);

  PgConn conn(PQconnectdbParams(keys.data(), values.data(), expand ? 1 : 0));
  if (!conn || PQstatus(conn.get()) != CONNECTION_OK) {
    std::string message = conn ? single_line(PQerrorMessage(conn.get())) : "out of memory";
    fail({kConnectFailed, message.empty() ? "Could not connect to the database" : message}, true);
  }
  m_conn = std::move(conn);
  // Server notices (RAISE NOTICE, warnings) would otherwise go to stderr: errors are what
  // callers report, through exceptions and last_error().
  PQsetNoticeProcessor(m_conn.get(), [](void*, const char*) {}, nullptr);

  // Fixed text forms the decoder relies on, and the OC schema as the search path. The schema
  // name travels as a parameter and is quoted by the server.
  const std::string setup =
      "SELECT set_config('datestyle', 'ISO, YMD', false), "
      "set_config('intervalstyle', 'postgres', false), "
      "set_config('extra_float_digits', '3', false), "
      "CASE WHEN $1 = '' THEN '' ELSE set_config('search_path', quote_ident($1), false) END, "
      "$1 = '' OR EXISTS (SELECT 1 FROM pg_catalog.pg_namespace WHERE nspname = $1)";
  PgResult r = exec_params(setup, {settings.scheme});
  const bool schema_exists = PQntuples(r.get()) == 1 && std::string_view(PQgetvalue(r.get(), 0, 4)) == "t";
  if (!schema_exists) {
    m_conn.reset();
    fail({"3F000", fmt::format("schema \"{}\" does not exist", settings.scheme)}, false);
  }
}

void PgSession::disconnect() noexcept {
  discard_stream(false);  // no need to read rows off a connection about to close
  m_queued.clear();
  if (m_conn) transaction_ended();
  // Closing the connection makes the server roll back whatever is open.
  m_conn.reset();
  m_lost = false;
  m_abort_cause.clear();
}

void PgSession::require_connection() {
  if (!connected()) {
    fail({kNotConnected, m_lost ? "The connection to the database was lost"
                                : "Not connected to the database"},
         true);
  }
}

void PgSession::require_no_stream(std::string_view what) {
  if (m_stream != nullptr && m_stream->streaming()) {
    throw zun::Error(fmt::format(
        "Cannot {} while a row set is still open on the session: read it to the end or close it",
        what));
  }
}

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
  lost = !m_conn || PQstatus(m_conn.get()) == CONNECTION_BAD || info.code.rfind("08", 0) == 0 ||
         info.code == "57P01" || info.code == "57P02" || info.code == "57P03";
  if (info.code.empty()) info.code = lost ? kConnectionFailure : kInternal;
}

void PgSession::fail(const PGresult* result) {
  DbErrorInfo info;
  bool lost = false;
  note_error(result, info, lost);
  if (!lost && m_conn && PQtransactionStatus(m_conn.get()) == PQTRANS_INERROR) {
    m_abort_cause = info.message;
  }
  fail(std::move(info), lost);
}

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

PgResult PgSession::exec(const char* sql) {
  PgResult r(PQexec(m_conn.get(), sql));
  const ExecStatusType s = r ? PQresultStatus(r.get()) : PGRES_FATAL_ERROR;
  if (s != PGRES_COMMAND_OK && s != PGRES_TUPLES_OK) fail(r.get());
  return r;
}

PgResult PgSession::exec_params(const std::string& sql,
                                const std::vector<std::optional<std::string>>& params) {
  std::vector<const char*> values;
  for (const auto& p : params) values.push_back(p ? p->c_str() : nullptr);
  PgResult r(PQexecParams(m_conn.get(), sql.c_str(), static_cast<int>(values.size()), nullptr,
                          values.data(), nullptr, nullptr, 0));
  const ExecStatusType s = r ? PQresultStatus(r.get()) : PGRES_FATAL_ERROR;
  if (s != PGRES_COMMAND_OK && s != PGRES_TUPLES_OK) fail(r.get());
  return r;
}

void PgSession::begin_if_idle() {
  if (PQtransactionStatus(m_conn.get()) == PQTRANS_IDLE) {
    exec("BEGIN");
    m_abort_cause.clear();
  }
}

RowSet PgSession::stream(const std::string& sql,
                         const std::vector<std::optional<std::string>>& params) {
  std::vector<const char*> values;
  for (const auto& p : params) values.push_back(p ? p->c_str() : nullptr);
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
    m_abort_cause = info.message;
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
    if (!lost && PQtransactionStatus(m_conn.get()) == PQTRANS_INERROR) m_abort_cause = info.message;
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

void PgSession::rollback() {
  discard_stream();
  discard_queue();
  m_abort_cause.clear();
  if (!connected() || PQtransactionStatus(m_conn.get()) == PQTRANS_IDLE) return;
  transaction_ended();
  exec("ROLLBACK");
}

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
  if (!connected()) require_connection();
  // A queued call that failed must be reported, not undone unseen with the work after the
  // savepoint: had it run at once, its caller would never have come this far.
  flush_calls();
  exec(("ROLLBACK TO SAVEPOINT " + quote_identifier(name)).c_str());
  m_abort_cause.clear();
}

RowSet PgSession::query(const std::string& sql, const std::vector<Value>& params) {
  require_connection();
  require_no_stream("start a query");
  std::vector<std::optional<std::string>> texts;
  for (std::size_t i = 0; i < params.size(); ++i) {
    texts.push_back(parameter_text(params[i], fmt::format("Query parameter ${}", i + 1)));
  }
  flush_calls();
  begin_if_idle();
  return stream(sql, texts);
}

CallOutcome PgSession::call(const std::string& name, const std::vector<ProcParam>& params) {
  require_connection();
  require_no_stream("call " + name);
  bool has_cursor = false;
  bool has_outputs = false;
  std::string sql = "SELECT * FROM " + quote_routine_name(name) + "(";
  std::vector<std::optional<std::string>> texts;
  for (const auto& p : params) {
    if (p.type == DataType::Cursor) {
      has_cursor = true;
      continue;
    }
    if (p.direction != ParamDirection::Input) has_outputs = true;
    if (p.direction != ParamDirection::Input && p.direction != ParamDirection::InputOutput) continue;
    texts.push_back(parameter_text(p.value, fmt::format("Parameter {} of {}", p.name, name)));
    if (texts.size() > 1) sql += ", ";
    sql += fmt::format("{} => ${}", quote_identifier(lower_ascii(p.name)), texts.size());
  }
  sql += ")";
  if (has_cursor && has_outputs) {
    throw zun::Error(fmt::format(
        "Procedure {} declares a row set and other outputs; only one of them can be read", name));
  }

  CallOutcome outcome;
  for (const auto& p : params) outcome.outputs.push_back(p.value);
  if (!has_cursor && !has_outputs && queueing_calls()) {
    queue(sql, texts);
    return outcome;
  }
  flush_calls();
  begin_if_idle();
  if (has_cursor) {
    outcome.rows = stream_cursor(sql, texts);
    for (std::size_t i = 0; i < params.size(); ++i) {
      if (params[i].type == DataType::Cursor) outcome.outputs[i] = Value();
    }
    return outcome;
  }
  if (!has_outputs) {
    exec_params(sql, texts);
    return outcome;
  }
  PgResult r = exec_params(sql, texts);
  const PGresult* res = r.get();
  const bool has_row = PQntuples(res) > 0;
  for (std::size_t i = 0; i < params.size(); ++i) {
    const ProcParam& p = params[i];
    if (p.direction == ParamDirection::Input) continue;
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
      outcome.outputs[i] = Value();
    } else {
      outcome.outputs[i] = decode(kind_of(PQftype(res, col)),
                                  std::string_view(PQgetvalue(res, 0, col),
                                                   static_cast<std::size_t>(PQgetlength(res, 0, col))),
                                  p.name);
    }
  }
  return outcome;
}

// Answers are collected after this many queued calls: the batch's answers stay far below what the
// socket buffers hold, so the server never waits for us to read while we still write.
constexpr std::size_t kQueueBatch = 256;

void PgSession::queue(const std::string& sql, const std::vector<std::optional<std::string>>& params) {
  if (m_queued.empty()) {
    begin_if_idle();  // before the pipeline, so that its syncs end no transaction
    if (!PQenterPipelineMode(m_conn.get())) fail(nullptr);
  }
  std::vector<const char*> values;
  for (const auto& p : params) values.push_back(p ? p->c_str() : nullptr);
  if (!PQsendQueryParams(m_conn.get(), sql.c_str(), static_cast<int>(values.size()), nullptr, values.data(),
                         nullptr, nullptr, 0)) {
    DbErrorInfo info;
    bool lost = false;
    note_error(nullptr, info, lost);
    discard_queue();
    fail(std::move(info), lost || m_lost);
  }
  m_queued.push_back(call_label());
  if (m_queued.size() >= kQueueBatch) flush_calls();
}

void PgSession::flush_calls() {
  if (m_queued.empty()) return;
  PGconn* conn = m_conn.get();
  std::optional<DbErrorInfo> failure;
  std::string failed_label;
  bool lost = !PQpipelineSync(conn);
  while (!lost && !m_queued.empty()) {
    // Each call's answers end with a null result.
    while (PGresult* raw = PQgetResult(conn)) {
      PgResult r(raw);
      if (PQresultStatus(r.get()) == PGRES_FATAL_ERROR && !failure) {
        DbErrorInfo info;
        note_error(r.get(), info, lost);
        failure = std::move(info);
        failed_label = m_queued.front();
      }
      if (lost || PQstatus(conn) == CONNECTION_BAD) break;
    }
    if (PQstatus(conn) == CONNECTION_BAD) lost = true;
    m_queued.pop_front();
  }
  if (!lost) {
    PgResult sync(PQgetResult(conn));
    if (!sync || PQresultStatus(sync.get()) != PGRES_PIPELINE_SYNC || !PQexitPipelineMode(conn)) lost = true;
  }
  m_queued.clear();
  if (lost) {
    if (!failure) {
      DbErrorInfo info;
      note_error(nullptr, info, lost);
      failure = std::move(info);
    }
    lost = true;
    transaction_ended();
    m_lost = true;
  } else if (failure && PQtransactionStatus(conn) == PQTRANS_INERROR) {
    m_abort_cause = failure->message;
  }
  if (!failure) return;
  set_last_error(*failure);
  throw DatabaseError(std::move(*failure), lost, std::move(failed_label));
}

void PgSession::discard_queue() noexcept {
  if (m_queued.empty()) return;
  m_queued.clear();
  PGconn* conn = m_conn.get();
  if (!conn || m_lost) return;
  if (PQpipelineSync(conn)) {
    // Everything up to the sync's own result; each call's answers end with a null result.
    for (;;) {
      PGresult* r = PQgetResult(conn);
      if (r == nullptr) {
        if (PQstatus(conn) == CONNECTION_BAD) break;
        continue;
      }
      const bool sync = PQresultStatus(r) == PGRES_PIPELINE_SYNC;
      PQclear(r);
      if (sync || PQstatus(conn) == CONNECTION_BAD) break;
    }
  }
  if (PQstatus(conn) == CONNECTION_BAD || !PQexitPipelineMode(conn)) {
    transaction_ended();
    m_lost = true;
  }
}

}  // namespace

std::unique_ptr<Session> make_postgres_session() { return std::make_unique<PgSession>(); }

}  // namespace zun::db
