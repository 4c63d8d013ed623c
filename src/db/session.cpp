#include "db/session.hpp"

#include "base/text.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <fmt/format.h>
#include <limits>

namespace zun::db {
namespace {

using zun::ascii_lower;
using zun::iequals;

std::string to_lower(std::string_view s) { return ascii_lower(s); }

// <0, 0, >0 like strcmp, comparing `a` folded to lower case with the already lower `b`.
int compare_folded(std::string_view a, std::string_view b) {
  const std::size_t n = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < n; ++i) {
    const auto ca = static_cast<unsigned char>(ascii_lower(a[i]));
    const auto cb = static_cast<unsigned char>(b[i]);
    if (ca != cb) return ca < cb ? -1 : 1;
  }
  return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

std::string format_float(double v) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v > 0 ? "Infinity" : "-Infinity";
  return fmt::format("{}", v);  // shortest text that reads back to the same double
}

std::string format_date_time(DateTime t) {
  const auto p = t.parts();
  std::string s = fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02}", p.year, p.month, p.day,
                              p.hour, p.minute, p.second);
  if (p.millisecond != 0) s += fmt::format(".{:03}", p.millisecond);
  return s;
}


DateTime date_time_from_days(double days) {
  // Beyond these the scale's calendar (years 1..9999) ends anyway.
  if (!std::isfinite(days) || days < -693'593.0 || days > 2'958'466.0) {
    throw zun::Error(fmt::format("The number {} is not a date-time", format_float(days)));
  }
  return DateTime::from_days(days);
}

bool parse_digits(std::string_view s, std::size_t& pos, std::size_t count, int& out) {
  if (pos + count > s.size()) return false;
  int v = 0;
  for (std::size_t i = 0; i < count; ++i) {
    const char c = s[pos + i];
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
  }
  pos += count;
  out = v;
  return true;
}

bool expect(std::string_view s, std::size_t& pos, char c) {
  if (pos < s.size() && s[pos] == c) {
    ++pos;
    return true;
  }
  return false;
}

// "+03", "-05:30", "+02:30:17"
bool parse_offset(std::string_view s, std::size_t pos) {
  if (pos == s.size()) return true;
  if (s[pos] != '+' && s[pos] != '-') return false;
  ++pos;
  int part = 0;
  if (!parse_digits(s, pos, 2, part)) return false;
  for (int i = 0; i < 2 && pos < s.size(); ++i) {
    if (!expect(s, pos, ':') || !parse_digits(s, pos, 2, part)) return false;
  }
  return pos == s.size();
}

}  // namespace

std::optional<DateTime> parse_date_time(std::string_view s) {
  std::size_t pos = 0;
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  if (!parse_digits(s, pos, 4, year) || !expect(s, pos, '-') || !parse_digits(s, pos, 2, month) ||
      !expect(s, pos, '-') || !parse_digits(s, pos, 2, day)) {
    return std::nullopt;
  }
  std::int64_t micro = 0;
  if (pos < s.size() && (s[pos] == ' ' || s[pos] == 'T')) {
    ++pos;
    if (!parse_digits(s, pos, 2, hour) || !expect(s, pos, ':') || !parse_digits(s, pos, 2, minute)) {
      return std::nullopt;
    }
    if (expect(s, pos, ':')) {
      if (!parse_digits(s, pos, 2, second)) return std::nullopt;
      if (expect(s, pos, '.')) {
        // Keep microseconds (the server's precision) and round to milliseconds below.
        int digits = 0;
        while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') {
          if (digits < 6) micro = micro * 10 + (s[pos] - '0');
          ++digits;
          ++pos;
        }
        if (digits == 0) return std::nullopt;
        for (int i = digits; i < 6; ++i) micro *= 10;
      }
    }
  }
  if (!parse_offset(s, pos)) return std::nullopt;
  try {
    const DateTime whole = DateTime::from_parts(year, month, day, hour, minute, second, 0);
    return whole.plus_ms((micro + 500) / 1000);
  } catch (const zun::Error&) {
    return std::nullopt;
  }
}

bool is_transient_sqlstate(std::string_view sqlstate) {
  if (sqlstate.size() != 5) return false;
  const std::string_view cls = sqlstate.substr(0, 2);
  return cls == "08" || cls == "40" || cls == "53" || cls == "57" || cls == "58" || sqlstate == "55P03" ||
         sqlstate == "25006";
}

bool is_transient(const DatabaseError& error) { return error.connection_lost() || is_transient_sqlstate(error.code()); }

std::string shown_server(std::string_view server) {
  std::string out(server);
  // URI: scheme://user:password@host...
  if (const auto scheme = out.find("://"); scheme != std::string::npos) {
    const auto authority = scheme + 3;
    const auto end = out.find_first_of("/?#", authority);
    const auto at = out.rfind('@', end == std::string::npos ? std::string::npos : end);
    if (at != std::string::npos && at >= authority) {
      const auto colon = out.find(':', authority);
      if (colon != std::string::npos && colon < at) out.replace(colon + 1, at - colon - 1, "***");
    }
  }
  // "password=" in the URI's query or in a key=value connection string.
  for (std::size_t at = 0; (at = to_lower(out).find("password=", at)) != std::string::npos;) {
    const bool starts = at == 0 || out[at - 1] == '?' || out[at - 1] == '&' || out[at - 1] == ' ';
    at += 9;
    if (!starts) continue;
    const auto end = out.find_first_of("& ", at);
    out.replace(at, (end == std::string::npos ? out.size() : end) - at, "***");
  }
  return out;
}

// ---- Value ----

std::int64_t Value::as_integer() const {
  return std::visit(
      [](const auto& v) -> std::int64_t {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, std::monostate>) {
          return 0;
        } else if constexpr (std::is_same_v<T, std::int64_t>) {
          return v;
        } else if constexpr (std::is_same_v<T, double>) {
          const double r = std::nearbyint(v);  // default rounding mode: half to even
          // 2^63 is exactly representable; anything at or beyond it does not fit.
          if (!std::isfinite(r) || r < -9.223372036854775808e18 || r >= 9.223372036854775808e18) {
            throw zun::Error(fmt::format("The number {} does not fit an integer", format_float(v)));
          }
          return static_cast<std::int64_t>(r);
        } else if constexpr (std::is_same_v<T, std::string>) {
          std::int64_t out = 0;
          const char* first = v.data();
          const char* last = v.data() + v.size();
          if (first != last && *first == '+') ++first;  // from_chars takes only '-'
          const auto [ptr, ec] = std::from_chars(first, last, out);
          if (v.empty() || ec != std::errc() || ptr != last) {
            throw zun::Error(fmt::format("'{}' is not a valid integer value", v));
          }
          return out;
        } else {
          throw zun::Error(fmt::format("The date-time {} cannot be read as an integer",
                                       format_date_time(v)));
        }
      },
      m_v);
}

double Value::as_float() const {
  return std::visit(
      [](const auto& v) -> double {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, std::monostate>) {
          return 0.0;
        } else if constexpr (std::is_same_v<T, std::int64_t>) {
          return static_cast<double>(v);
        } else if constexpr (std::is_same_v<T, double>) {
          return v;
        } else if constexpr (std::is_same_v<T, std::string>) {
          double out = 0;
          const char* first = v.data();
          const char* last = v.data() + v.size();
          if (first != last && *first == '+') ++first;
          const auto [ptr, ec] = std::from_chars(first, last, out);
          if (v.empty() || ec != std::errc() || ptr != last) {
            throw zun::Error(fmt::format("'{}' is not a valid floating point value", v));
          }
          return out;
        } else {
          return v.days();
        }
      },
      m_v);
}

std::string Value::as_string() const {
  return std::visit(
      [](const auto& v) -> std::string {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, std::monostate>) {
          return {};
        } else if constexpr (std::is_same_v<T, std::int64_t>) {
          return fmt::format("{}", v);
        } else if constexpr (std::is_same_v<T, double>) {
          return format_float(v);
        } else if constexpr (std::is_same_v<T, std::string>) {
          return v;
        } else {
          return format_date_time(v);
        }
      },
      m_v);
}

DateTime Value::as_date_time() const {
  return std::visit(
      [](const auto& v) -> DateTime {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, std::monostate>) {
          return DateTime();
        } else if constexpr (std::is_same_v<T, std::int64_t>) {
          return date_time_from_days(static_cast<double>(v));
        } else if constexpr (std::is_same_v<T, double>) {
          return date_time_from_days(v);
        } else if constexpr (std::is_same_v<T, std::string>) {
          if (auto t = parse_date_time(v)) return *t;
          throw zun::Error(fmt::format("'{}' is not a valid date and time", v));
        } else {
          return v;
        }
      },
      m_v);
}

// ---- RowSet ----

RowSet::RowSet(std::unique_ptr<RowSource> source) : m_source(std::move(source)) {
  if (!m_source) return;
  const auto& names = m_source->columns();
  for (const auto& name : names) m_lower_names.push_back(to_lower(name));
  m_sorted.resize(names.size());
  for (std::size_t i = 0; i < names.size(); ++i) m_sorted[i] = i;
  // Sorting by (name, index) keeps the first of equal names in front for lower_bound.
  std::sort(m_sorted.begin(), m_sorted.end(), [this](std::size_t a, std::size_t b) {
    return m_lower_names[a] != m_lower_names[b] ? m_lower_names[a] < m_lower_names[b] : a < b;
  });
  m_shadowed.assign(names.size(), false);
  for (std::size_t k = 1; k < m_sorted.size(); ++k) {
    if (m_lower_names[m_sorted[k]] == m_lower_names[m_sorted[k - 1]]) m_shadowed[m_sorted[k]] = true;
  }
}

RowSet::RowSet(RowSet&&) noexcept = default;
RowSet& RowSet::operator=(RowSet&&) noexcept = default;
RowSet::~RowSet() = default;

bool RowSet::next() {
  m_has_row = false;
  if (!m_source) return false;
  m_has_row = m_source->next();
  return m_has_row;
}

void RowSet::close() noexcept {
  m_source.reset();  // the backend drains what is left
  m_has_row = false;
}

const std::vector<std::string>& RowSet::columns() const {
  static const std::vector<std::string> kNone;
  return m_source ? m_source->columns() : kNone;
}

std::size_t RowSet::index_of(std::string_view column) const {
  const std::size_t n = m_lower_names.size();
  if (m_hint < n && !m_shadowed[m_hint] && compare_folded(column, m_lower_names[m_hint]) == 0) {
    return m_hint++;
  }
  const auto it = std::lower_bound(m_sorted.begin(), m_sorted.end(), column,
                                   [this](std::size_t entry, std::string_view key) {
                                     return compare_folded(key, m_lower_names[entry]) > 0;
                                   });
  if (it == m_sorted.end() || compare_folded(column, m_lower_names[*it]) != 0) return n;
  m_hint = *it + 1;
  return *it;
}

bool RowSet::has_column(std::string_view name) const {
  return index_of(name) < m_lower_names.size();
}

bool RowSet::is_null(std::string_view column) const { return value(column).is_null(); }

const Value& RowSet::value(std::string_view column) const {
  const std::size_t i = index_of(column);
  if (i >= m_lower_names.size()) {
    throw zun::Error(fmt::format("Field '{}' not found", column));
  }
  if (!m_has_row) throw zun::Error(fmt::format("No current row to read field '{}' from", column));
  return m_source->at(i);
}

const Value& RowSet::value_at(std::size_t index) const {
  if (index >= m_lower_names.size()) throw zun::Error(fmt::format("No field number {}", index));
  if (!m_has_row) throw zun::Error(fmt::format("No current row to read field '{}' from", m_lower_names[index]));
  return m_source->at(index);
}

// ---- Transaction ----

void Session::call_checked(const std::string& name, const std::vector<ProcParam>& params, AnswerCheck check) {
  const CallOutcome outcome = call(name, params);
  try {
    check(outcome.outputs);
  } catch (const DatabaseError&) {
    throw;
  } catch (const std::exception& e) {
    throw DatabaseError({"", e.what()}, false, queueing_calls() ? call_label() : std::string());
  }
}

void Session::commit() {
  if (m_scope_open) {
    throw zun::Error("Cannot commit: a transaction scope is open on this session and only it may commit its work");
  }
  commit_work();
}

Transaction::Transaction(Session& session) : m_session(session) {
  if (session.m_scope_open) throw zun::Error("A transaction is already open on this session: transactions do not nest");
  if (session.in_transaction()) {
    throw zun::Error("The session holds uncommitted work that this transaction did not begin");
  }
  session.m_scope_open = true;
  m_serial = session.m_transaction_serial;
}

Transaction::~Transaction() {
  m_session.m_scope_open = false;
  if (m_done) return;
  try {
    m_session.rollback();
  } catch (...) {
    // A destructor must not throw; the server rolls back on its own when the session ends.
  }
}

void Transaction::commit() {
  if (m_done) throw zun::Error("The transaction has ended already");
  m_done = true;
  m_session.m_scope_open = false;
  if (m_session.m_transaction_serial != m_serial) {
    m_session.rollback();
    throw zun::Error("The transaction was ended before its commit (rolled back or its connection lost): nothing was committed");
  }
  try {
    m_session.commit_work();
  } catch (...) {
    // A commit refused before it reached the server (a row set still open, a queued call that
    // failed) would otherwise leave the work open for whoever uses the session next.
    try {
      m_session.rollback();
    } catch (...) {
    }
    throw;
  }
}

// ---- CallQueue ----

CallQueue::CallQueue(Session& session) : m_session(session) {
  if (session.m_queue_open) throw zun::Error("Calls are queued on this session already: queues do not nest");
  session.m_queue_open = true;
  session.m_call_label.clear();
}

CallQueue::~CallQueue() {
  m_session.m_queue_open = false;
  m_session.m_call_label.clear();
}

// ---- StoredProc ----

StoredProc::StoredProc(std::string qualified_name) : m_name(std::move(qualified_name)) {}

StoredProc& StoredProc::declare(std::string name, DataType type, ParamDirection direction,
                                int size) {
  if (index_of(name) < m_params.size()) {
    throw zun::Error(fmt::format("Parameter {} of {} is declared twice", name, m_name));
  }
  ProcParam p;
  p.name = std::move(name);
  p.type = type;
  p.direction = direction;
  p.size = size;
  m_params.push_back(std::move(p));
  return *this;
}

void StoredProc::clear_values() {
  for (auto& p : m_params) p.value = Value();
  m_rows.reset();
}

std::size_t StoredProc::index_of(std::string_view param) const {
  for (std::size_t i = 0; i < m_params.size(); ++i) {
    if (iequals(m_params[i].name, param)) return i;
  }
  return m_params.size();
}

bool StoredProc::has_param(std::string_view param) const { return index_of(param) < m_params.size(); }

void StoredProc::set(std::string_view param, Value value) {
  const std::size_t i = index_of(param);
  if (i == m_params.size()) {
    throw zun::Error(fmt::format("Parameter {} not found in {}", param, m_name));
  }
  m_params[i].value = std::move(value);
}

void StoredProc::execute() {
  m_rows.reset();  // a session streams one row set at a time
  if (m_session == nullptr) {
    throw zun::Error(fmt::format("Procedure {} has no session", m_name));
  }
  CallOutcome outcome = m_session->call(m_name, m_params);
  for (std::size_t i = 0; i < m_params.size() && i < outcome.outputs.size(); ++i) {
    if (m_params[i].direction != ParamDirection::Input) {
      m_params[i].value = std::move(outcome.outputs[i]);
    }
  }
  m_rows = std::move(outcome.rows);
}

void StoredProc::execute_checked(std::string_view param, std::function<void(const Value&)> check) {
  m_rows.reset();
  if (m_session == nullptr) {
    throw zun::Error(fmt::format("Procedure {} has no session", m_name));
  }
  const std::size_t i = index_of(param);
  if (i == m_params.size()) {
    throw zun::Error(fmt::format("Parameter {} not found in {}", param, m_name));
  }
  m_session->call_checked(m_name, m_params, [i, check = std::move(check)](const std::vector<Value>& outputs) {
    check(outputs.at(i));
  });
}

const Value& StoredProc::value(std::string_view param) const {
  const std::size_t i = index_of(param);
  if (i == m_params.size()) {
    throw zun::Error(fmt::format("Parameter {} not found in {}", param, m_name));
  }
  return m_params[i].value;
}

RowSet& StoredProc::rows() {
  if (!m_rows) throw zun::Error(fmt::format("Procedure {} returned no row set", m_name));
  return *m_rows;
}

}  // namespace zun::db
