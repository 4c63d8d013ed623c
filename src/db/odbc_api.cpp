// ODBC backend: diagnostics and bound parameters.
#include <cmath>
#include <cstring>
#include <fmt/format.h>

#include "db/odbc_session.hpp"
#include "db/sql_text.hpp"

namespace zun::db::odbc {
namespace {

// "[unixODBC][Driver Manager]…", "[Oracle][ODBC][Ora]ORA-…": the text after the brackets.
std::string_view without_prefixes(std::string_view text) {
  // Each leading bracketed tag is dropped in turn, so "[Oracle][ODBC][Ora]ORA-…" loses three tags.
  // A '[' with no closing ']' ends the loop and leaves the rest as it is.
  while (!text.empty() && text.front() == '[') {
    const std::size_t close = text.find(']');
    if (close == std::string_view::npos) break;
    text.remove_prefix(close + 1);
  }
  return text;
}

// The server's primary message as the PostgreSQL driver words it: "ERROR: text;\nError while
// executing the query" becomes "text".
std::string primary_message(std::string_view raw) {
  std::string_view text = without_prefixes(raw);
  // Only the first matching severity is stripped. A text without any of the three prefixes is kept
  // whole and only flattened to one line.
  for (std::string_view severity : {"ERROR:", "FATAL:", "PANIC:"}) {
    if (text.substr(0, severity.size()) == severity) {
      text.remove_prefix(severity.size());
      while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
      // Everything from the first ";\n" on is the driver's own trailer ("Error while executing the
      // query") and is cut off.
      const std::size_t end = text.find(";\n");
      if (end != std::string_view::npos) text = text.substr(0, end);
      break;
    }
  }
  return detail::single_line(std::string(text));
}

}  // namespace

// Only the first diagnostic record is read. Without one, the result carries "HY000" and the
// caller's fallback text.
DbErrorInfo diagnostic(SQLSMALLINT type, SQLHANDLE handle, std::string_view fallback) {
  DbErrorInfo info;
  // An SQLSTATE is five characters plus its terminator.
  SQLCHAR state[6] = {};
  SQLINTEGER native = 0;
  std::vector<SQLCHAR> message(1024);
  SQLSMALLINT length = 0;
  SQLRETURN rc = SQLGetDiagRec(type, handle, 1, state, &native, message.data(),
                               static_cast<SQLSMALLINT>(message.size()), &length);
  // A message too long for the buffer comes back as SQL_SUCCESS_WITH_INFO with its full length, so
  // the buffer grows to length + 1 and the record is read again. For example, a 1500-character
  // message gets 1501 bytes.
  if (rc == SQL_SUCCESS_WITH_INFO && length >= static_cast<SQLSMALLINT>(message.size())) {
    message.resize(static_cast<std::size_t>(length) + 1);
    rc = SQLGetDiagRec(type, handle, 1, state, &native, message.data(),
                       static_cast<SQLSMALLINT>(message.size()), &length);
  }
  // With a null handle or a failed read, the code and message stay empty and the defaults below
  // fill them.
  if (handle != nullptr && SQL_SUCCEEDED(rc)) {
    info.code = reinterpret_cast<const char*>(state);
    info.native_code = native;
    info.message = primary_message(reinterpret_cast<const char*>(message.data()));
  }
  if (info.code.empty()) info.code = "HY000";
  if (info.message.empty()) info.message = std::string(fallback);
  return info;
}

bool is_loss_state(std::string_view state) {
  // Class 08 covers connection errors; 57P01 to 57P03 are PostgreSQL's states for a server
  // shutting down or not yet accepting connections.
  return state.substr(0, 2) == "08" || state == "57P01" || state == "57P02" || state == "57P03";
}

DataType kind_of_value(const Value& value) {
  // Null and Text both fall through to Text, so a null value bound without a declared type goes
  // out as a character parameter.
  switch (value.kind()) {
    case Value::Kind::Integer:
      return DataType::Integer;
    case Value::Kind::Float:
      return DataType::Float;
    case Value::Kind::DateTime:
      return DataType::DateTime;
    case Value::Kind::Null:
    case Value::Kind::Text:
      break;
  }
  return DataType::Text;
}

namespace {

// Room for an output text of `size` characters, each up to four bytes of UTF-8.
std::size_t output_bytes(int size) { return static_cast<std::size_t>(size > 0 ? size : 4000) * 4 + 1; }

template <typename T>
void put(std::vector<char>& data, const T& v) {
  data.resize(sizeof(T));
  std::memcpy(data.data(), &v, sizeof(T));
}

template <typename T>
T get(const std::vector<char>& data) {
  T v{};
  std::memcpy(&v, data.data(), sizeof(T));
  return v;
}

}  // namespace

ParamBuffer make_param(const Value& value, DataType type, SQLSMALLINT io, int size, std::string_view what) {
  ParamBuffer b;
  b.io = io;
  // An output-only parameter sends nothing, so it is marked null, but its buffer is still sized
  // for the value the driver writes back.
  const bool sends = io == SQL_PARAM_INPUT || io == SQL_PARAM_INPUT_OUTPUT;
  const bool null = !sends || value.is_null();
  b.indicator = null ? SQL_NULL_DATA : 0;
  switch (type) {
    case DataType::Integer:
      b.c_type = SQL_C_SBIGINT;
      b.sql_type = SQL_BIGINT;
      // 19 digits covers every int64 value; 15 is the decimal precision of a double.
      b.column_size = 19;
      put<std::int64_t>(b.data, null ? 0 : value.as_integer());
      break;
    case DataType::Float:
      b.c_type = SQL_C_DOUBLE;
      b.sql_type = SQL_DOUBLE;
      b.column_size = 15;
      put<double>(b.data, null ? 0.0 : value.as_float());
      break;
    case DataType::DateTime: {
      b.c_type = SQL_C_TYPE_TIMESTAMP;
      b.sql_type = SQL_TYPE_TIMESTAMP;
      b.column_size = 23;  // "YYYY-MM-DD HH:MM:SS.fff"
      b.digits = 3;
      SQL_TIMESTAMP_STRUCT ts{};
      if (!null) {
        const auto p = value.as_date_time().parts();
        ts.year = static_cast<SQLSMALLINT>(p.year);
        ts.month = static_cast<SQLUSMALLINT>(p.month);
        ts.day = static_cast<SQLUSMALLINT>(p.day);
        ts.hour = static_cast<SQLUSMALLINT>(p.hour);
        ts.minute = static_cast<SQLUSMALLINT>(p.minute);
        ts.second = static_cast<SQLUSMALLINT>(p.second);
        // ODBC gives the fraction in nanoseconds: 250 ms becomes 250,000,000.
        ts.fraction = static_cast<SQLUINTEGER>(p.millisecond) * 1'000'000;
      }
      put(b.data, ts);
      break;
    }
    case DataType::Text:
    case DataType::Cursor: {
      b.c_type = SQL_C_CHAR;
      b.sql_type = SQL_VARCHAR;
      std::string text;
      if (!null) text = *detail::parameter_text(value, what);
      // An input text gets exactly its length plus a terminator. An output text gets at least
      // output_bytes(size): a size of 10 gives 41 bytes, and a size of 0 gives 16001.
      const std::size_t room = io == SQL_PARAM_INPUT ? text.size() + 1 : std::max(text.size() + 1, output_bytes(size));
      b.data.assign(room, '\0');
      std::memcpy(b.data.data(), text.data(), text.size());
      if (!null) b.indicator = static_cast<SQLLEN>(text.size());
      // The declared size is never below 1, even for an empty input text.
      b.column_size = std::max<SQLULEN>(io == SQL_PARAM_INPUT ? text.size() : room - 1, 1);
      break;
    }
  }
  return b;
}

// The driver keeps the addresses of b.data and b.indicator, so b must outlive execution and its
// vector must not be reallocated until then.
void bind_param(SQLHSTMT stmt, SQLUSMALLINT number, ParamBuffer& b) {
  const SQLRETURN rc = SQLBindParameter(stmt, number, b.io, b.c_type, b.sql_type, b.column_size, b.digits,
                                        b.data.data(), static_cast<SQLLEN>(b.data.size()), &b.indicator);
  if (!SQL_SUCCEEDED(rc)) {
    const DbErrorInfo info = diagnostic(SQL_HANDLE_STMT, stmt, "The parameter could not be bound");
    throw zun::Error(fmt::format("Parameter {} could not be bound: {}", number, info.message));
  }
}

Value read_param(const ParamBuffer& b, DataType type, std::string_view what) {
  if (b.indicator == SQL_NULL_DATA) return Value();
  switch (type) {
    case DataType::Integer:
      return Value(get<std::int64_t>(b.data));
    case DataType::Float:
      return Value(get<double>(b.data));
    case DataType::DateTime: {
      const auto ts = get<SQL_TIMESTAMP_STRUCT>(b.data);
      // Nanoseconds are rounded to the nearest millisecond: 1,499,999 ns gives 1 ms and 1,500,000
      // ns gives 2 ms.
      return Value(DateTime::from_parts(ts.year, ts.month, ts.day, ts.hour, ts.minute, ts.second, 0)
                       .plus_ms((static_cast<std::int64_t>(ts.fraction) + 500'000) / 1'000'000));
    }
    case DataType::Text:
    case DataType::Cursor:
      break;
  }
  // The indicator holds the value's full length. A length that reaches the buffer size means the
  // text was cut (41 bytes hold only 40 characters), so an error is raised instead of returning a
  // partial value.
  if (b.indicator == SQL_NO_TOTAL || b.indicator >= static_cast<SQLLEN>(b.data.size())) {
    throw zun::Error(fmt::format("{} returned a text longer than the {} bytes room for it", what, b.data.size() - 1));
  }
  return Value(std::string(b.data.data(), static_cast<std::size_t>(b.indicator)));
}

}  // namespace zun::db::odbc
