// Decoding the PostgreSQL server's text form of values into the session's Values.
#include <fmt/format.h>

#include "db/pg_session.hpp"
#include "db/sql_text.hpp"

namespace zun::db::pg {

using namespace detail;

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

// Maps a column's type OID to the way decode() reads its text. Any OID not listed here falls to
// Text, so a column of an unknown type is read as its text and never fails to convert.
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

// Parses the server's text form by kind. Text and Boolean always return a value; the other kinds
// fall through to the throw when their parser rejects the text.
Value decode(ColumnKind kind, std::string_view text, const std::string& column) {
  switch (kind) {
    case ColumnKind::Integer: {
      std::int64_t v = 0;
      if (parse_int(text, v)) return Value(v);
      break;
    }
    case ColumnKind::Numeric:
      if (auto v = decimal_value(text)) return *v;
      break;
    case ColumnKind::Float: {
      double d = 0;
      if (parse_double(text, d)) return Value(d);
      break;
    }
    case ColumnKind::DateTime:
      if (auto t = parse_date_time(text)) return Value(*t);
      break;
    case ColumnKind::Boolean:
      // Only the exact text "t" gives 1; "f" and any other text give 0, so this case never throws.
      return Value(static_cast<std::int64_t>(text == "t" ? 1 : 0));
    case ColumnKind::Text:
      return Value(std::string(text));
  }
  throw zun::Error(fmt::format("Field '{}': the value '{}' cannot be converted", column, text));
}

// Each part of the name is lowercased in ASCII before quoting, so "Pkg.Proc" becomes the quoted
// parts pkg and proc joined by a dot. That matches how the server folds the unquoted name.
std::string quote_routine_name(const std::string& name) {
  std::string out;
  for (const auto& part : routine_name_parts(name)) {
    if (!out.empty()) out += '.';
    out += quote_identifier(lower_ascii(part));
  }
  return out;
}

}  // namespace zun::db::pg
