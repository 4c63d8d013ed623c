#include "db/sql_text.hpp"

#include <cctype>
#include <charconv>
#include <fmt/format.h>
#include <vector>

namespace zun::db::detail {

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

std::string upper_ascii(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

std::vector<std::string> routine_name_parts(const std::string& name) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (true) {
    const std::size_t dot = name.find('.', start);
    const std::string part = name.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
    const bool valid = !part.empty() && part.find_first_not_of("abcdefghijklmnopqrstuvwxyz"
                                                                "ABCDEFGHIJKLMNOPQRSTUVWXYZ"
                                                                "0123456789_$#") == std::string::npos;
    if (!valid) throw zun::Error(fmt::format("Invalid procedure name '{}'", name));
    parts.push_back(part);
    if (dot == std::string::npos) break;
    start = dot + 1;
  }
  return parts;
}

std::optional<std::string> parameter_text(const Value& value, std::string_view what) {
  if (value.is_null()) return std::nullopt;
  std::string text = value.as_string();
  if (text.find('\0') != std::string::npos) {
    throw zun::Error(fmt::format("{} holds a zero byte, which the database cannot store", what));
  }
  return text;
}

bool parse_int(std::string_view text, std::int64_t& out) {
  const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  return !text.empty() && ec == std::errc() && ptr == text.data() + text.size();
}

bool parse_double(std::string_view text, double& out) {
  const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  return !text.empty() && ec == std::errc() && ptr == text.data() + text.size();
}

// Its digits as an integer, exact in a double, divided by an exact power of ten give the
// correctly rounded value, the same double that a full conversion gives, at a fraction of the
// cost.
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

// Identifiers kept as decimals lose no digits to a double: without a fraction they stay
// integers when they fit.
std::optional<Value> decimal_value(std::string_view text) {
  double d = 0;
  if (text.find('.') != std::string_view::npos) {
    if (parse_short_decimal(text, d) || parse_double(text, d)) return Value(d);
    return std::nullopt;
  }
  std::int64_t v = 0;
  if (parse_int(text, v)) return Value(v);
  if (parse_double(text, d)) return Value(d);
  return std::nullopt;
}

std::string numbered_placeholders(std::string_view sql, std::size_t& count) {
  count = 0;
  std::string out;
  out.reserve(sql.size() + 8);
  std::size_t i = 0;
  const auto copy_until = [&](std::string_view end) {
    const std::size_t stop = sql.find(end, i);
    const std::size_t upto = stop == std::string_view::npos ? sql.size() : stop + end.size();
    out.append(sql.substr(i, upto - i));
    i = upto;
  };
  while (i < sql.size()) {
    const char c = sql[i];
    if (c == '\'' || c == '"') {
      // Doubled quotes inside end the quoted text and begin a new one: the same result.
      out += c;
      ++i;
      copy_until(std::string_view(&c, 1));
    } else if (c == '-' && i + 1 < sql.size() && sql[i + 1] == '-') {
      copy_until("\n");
    } else if (c == '/' && i + 1 < sql.size() && sql[i + 1] == '*') {
      copy_until("*/");
    } else if (c == '$') {
      // $tag$ ... $tag$ (a tag of letters, digits and '_', possibly empty)
      std::size_t j = i + 1;
      while (j < sql.size() && (std::isalnum(static_cast<unsigned char>(sql[j])) || sql[j] == '_')) ++j;
      if (j < sql.size() && sql[j] == '$') {
        const std::string tag(sql.substr(i, j - i + 1));
        out += tag;
        i = j + 1;
        copy_until(tag);
      } else {
        out += c;
        ++i;
      }
    } else if (c == '?') {
      out += fmt::format("${}", ++count);
      ++i;
    } else {
      out += c;
      ++i;
    }
  }
  return out;
}

}  // namespace zun::db::detail
