// Text helpers that both backends and the dialects share: identifiers, error texts, numbers in
// the servers' text form, and the placeholders of the session's statements.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "db/session.hpp"

namespace zun::db::detail {

// Newlines, tabs and trailing blanks of a server's message made into one line.
std::string single_line(std::string text);
// "name" with inner quotes doubled, always quoted.
std::string quote_identifier(std::string_view name);
std::string lower_ascii(std::string_view s);
std::string upper_ascii(std::string_view s);
// Splits "schema.package.proc" into its parts, refusing empty ones and any character that is
// not a letter, digit, '_', '$' or '#' (a routine's name is never outside input, but a name
// that could end the call's text is refused rather than pasted).
std::vector<std::string> routine_name_parts(const std::string& name);

// Text of a bound parameter; nullopt for NULL. Throws zun::Error for a text with a zero byte,
// which the client libraries would cut short without notice.
std::optional<std::string> parameter_text(const Value& value, std::string_view what);

bool parse_int(std::string_view text, std::int64_t& out);
bool parse_double(std::string_view text, double& out);
// A plain decimal ("-123.45") of at most 15 digits, converted exactly and fast; false for any
// other form.
bool parse_short_decimal(std::string_view text, double& out);
// A server's decimal text as a Value: an integer when it has no fraction and fits, else the
// nearest double; nullopt when it is no number.
std::optional<Value> decimal_value(std::string_view text);

// "... ? ..." with `?` placeholders rewritten as $1, $2, ... for libpq; a `?` inside quotes
// ('…', "…"), a dollar-quoted string or a comment stays as it is. `count` receives the number
// of placeholders.
std::string numbered_placeholders(std::string_view sql, std::size_t& count);

}  // namespace zun::db::detail
