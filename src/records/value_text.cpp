#include "records/value_text.hpp"

#include <charconv>
#include <cmath>
#include <cstring>
#include <ctime>
#include <system_error>

#include "config/error.hpp"

namespace zun::records {
namespace {

void append_two(std::string& out, int v) {
  out.push_back(static_cast<char>('0' + v / 10 % 10));
  out.push_back(static_cast<char>('0' + v % 10));
}

void append_four(std::string& out, int v) {
  append_two(out, v / 100);
  append_two(out, v % 100);
}

std::string_view trim_blanks(std::string_view text) {
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  return text;
}

// The positional reader takes substrings the way the peers' Copy(s, index, count) does:
// 1-based, clamped to the text.
std::string_view copy_at(std::string_view text, std::size_t index, std::size_t count) {
  if (index - 1 >= text.size()) return {};
  return text.substr(index - 1, count);
}

std::optional<int> digits_value(std::string_view text) {
  if (text.empty()) return std::nullopt;
  int v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + (c - '0');
  }
  return v;
}

}  // namespace

void append_integer(std::string& out, std::int64_t value) {
  char buf[24];
  const auto res = std::to_chars(buf, buf + sizeof buf, value);
  out.append(buf, res.ptr);
}

void append_float15(std::string& out, double value) {
  if (std::isnan(value)) {
    out += "NAN";
    return;
  }
  if (std::isinf(value)) {
    out += value < 0 ? "-INF" : "INF";
    return;
  }
  if (value == 0) {
    out.push_back('0');
    return;
  }
  // Whole numbers below 1E15 come out as plain digits; most prices and counts are such.
  if (std::fabs(value) < 1e15 && value == std::trunc(value)) {
    append_integer(out, static_cast<std::int64_t>(value));
    return;
  }
  char buf[40];
  // "d.dddddddddddddde+XX": the value rounded to 15 significant digits.
  const auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific, 14);
  const char* p = buf;
  if (*p == '-') {
    out.push_back('-');
    ++p;
  }
  char digits[15];
  int n = 0;
  const char* e = p;
  for (; e < res.ptr && *e != 'e'; ++e) {
    if (*e != '.') digits[n++] = *e;
  }
  int sci_exp = 0;
  std::from_chars(e + 1 + (e[1] == '+' ? 1 : 0), res.ptr, sci_exp);
  while (n > 1 && digits[n - 1] == '0') --n;
  const int exponent = sci_exp + 1;  // value = 0.digits x 10^exponent
  if (exponent > 15 || exponent < -3) {
    out.push_back(digits[0]);
    if (n > 1) {
      out.push_back('.');
      out.append(digits + 1, static_cast<std::size_t>(n - 1));
    }
    out.push_back('E');
    append_integer(out, sci_exp);
  } else if (exponent <= 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-exponent), '0');
    out.append(digits, static_cast<std::size_t>(n));
  } else if (exponent >= n) {
    out.append(digits, static_cast<std::size_t>(n));
    out.append(static_cast<std::size_t>(exponent - n), '0');
  } else {
    out.append(digits, static_cast<std::size_t>(exponent));
    out.push_back('.');
    out.append(digits + exponent, static_cast<std::size_t>(n - exponent));
  }
}

std::string format_float15(double value) {
  std::string out;
  append_float15(out, value);
  return out;
}

// The steps follow the peers' writer exactly, including its repeated multiplication by 10 and
// 0.1, so that the last digit comes out as theirs does.
void append_float9(std::string& out, double value, int significant) {
  if (std::isnan(value)) {
    out += "NAN";
    return;
  }
  if (std::isinf(value)) {
    out += value < 0 ? "-INF" : "INF";
    return;
  }
  if (value == 0) {
    out.push_back('0');
    return;
  }
  if (value < 0) out.push_back('-');
  double x = std::fabs(value);
  int s = significant;
  int e = s;
  const double low = std::pow(10.0, s - 1);
  const double high = std::pow(10.0, s);
  while (x < low) {
    x *= 10;
    --e;
  }
  while (x >= high) {
    x *= 0.1;
    ++e;
  }
  auto m = static_cast<std::int64_t>(std::nearbyint(x));  // ties to even
  if (m == static_cast<std::int64_t>(high)) {
    m /= 10;
    ++e;
  }
  while (m % 10 == 0 && s > e) {
    m /= 10;
    --s;
  }
  std::optional<int> exponent;
  if (e < -1 || e > s + 2) {
    exponent = e - 1;
    e = 1;
  }
  std::string digits;
  append_integer(digits, m);
  while (s < e) {
    digits.push_back('0');
    ++s;
  }
  while (e < 0) {
    digits.insert(digits.begin(), '0');
    ++e;
  }
  if (e == 0) {
    out.push_back('.');
    out += digits;
  } else if (e < s) {
    out.append(digits, 0, static_cast<std::size_t>(e));
    out.push_back('.');
    out.append(digits, static_cast<std::size_t>(e));
  } else {
    out += digits;
  }
  if (exponent) {
    out.push_back('E');
    append_integer(out, *exponent);
  }
}

std::string format_float9(double value, int significant) {
  std::string out;
  append_float9(out, value, significant);
  return out;
}

void append_date(std::string& out, DateTime value) {
  const auto p = value.parts();
  append_four(out, p.year);
  out.push_back('-');
  append_two(out, p.month);
  out.push_back('-');
  append_two(out, p.day);
}

void append_date_time(std::string& out, DateTime value) {
  const auto p = value.parts();
  append_four(out, p.year);
  out.push_back('-');
  append_two(out, p.month);
  out.push_back('-');
  append_two(out, p.day);
  out.push_back('T');
  append_two(out, p.hour);
  out.push_back(':');
  append_two(out, p.minute);
  out.push_back(':');
  append_two(out, p.second);
  out.push_back('Z');
}

std::string format_date_time(DateTime value) {
  std::string out;
  append_date_time(out, value);
  return out;
}

std::string format_date(DateTime value) {
  std::string out;
  append_date(out, value);
  return out;
}

std::string short_date_text(DateTime value) {
  const auto p = value.parts();
  std::tm tm{};
  tm.tm_year = p.year - 1900;
  tm.tm_mon = p.month - 1;
  tm.tm_mday = p.day;
  char buf[64];
  const std::size_t n = std::strftime(buf, sizeof buf, "%x", &tm);
  return std::string(buf, n);
}

std::optional<std::int32_t> parse_integer(std::string_view text) {
  text = trim_blanks(text);
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty() || text.front() == '+') return std::nullopt;
  std::int32_t v = 0;
  const auto res = std::from_chars(text.data(), text.data() + text.size(), v);
  if (res.ec != std::errc() || res.ptr != text.data() + text.size()) return std::nullopt;
  return v;
}

std::optional<double> parse_float(std::string_view text) {
  text = trim_blanks(text);
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty() || text.front() == '+') return std::nullopt;
  double v = 0;
  const auto res = std::from_chars(text.data(), text.data() + text.size(), v);
  if (res.ec != std::errc() || res.ptr != text.data() + text.size()) return std::nullopt;
  return v;
}

std::optional<DateTime> parse_date_time(std::string_view text) {
  const auto year = digits_value(copy_at(text, 1, 4));
  const auto month = digits_value(copy_at(text, 6, 2));
  const auto day = digits_value(copy_at(text, 9, 2));
  if (!year || !month || !day) return std::nullopt;
  DateTimeParts p;
  p.year = *year;
  p.month = *month;
  p.day = *day;
  p.hour = p.minute = p.second = p.millisecond = 0;
  if (text.size() > 16) {
    const auto hour = digits_value(copy_at(text, 12, 2));
    const auto minute = digits_value(copy_at(text, 15, 2));
    if (!hour || !minute) return std::nullopt;
    p.hour = *hour;
    p.minute = *minute;
    p.second = digits_value(copy_at(text, 18, 2)).value_or(0);
    p.millisecond = digits_value(copy_at(text, 21, 3)).value_or(0);
  }
  try {
    return DateTime::from_parts(p);
  } catch (const zun::Error&) {
    return std::nullopt;
  }
}

void append_xml_escaped(std::string& out, std::string_view text) {
  std::size_t start = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char* entity = nullptr;
    switch (text[i]) {
      case '"': entity = "&quot;"; break;
      case '&': entity = "&amp;"; break;
      case '\'': entity = "&apos;"; break;
      case '<': entity = "&lt;"; break;
      case '>': entity = "&gt;"; break;
      default: continue;
    }
    out.append(text, start, i - start);
    out += entity;
    start = i + 1;
  }
  out.append(text, start, text.size() - start);
}

std::string decode_predefined_entities(std::string_view text) {
  static constexpr struct {
    std::string_view ref;
    char ch;
  } kEntities[] = {{"&lt;", '<'}, {"&gt;", '>'}, {"&amp;", '&'}, {"&quot;", '"'}, {"&apos;", '\''}};
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    const std::size_t amp = text.find('&', i);
    if (amp == std::string_view::npos) {
      out.append(text, i, std::string_view::npos);
      break;
    }
    out.append(text, i, amp - i);
    bool matched = false;
    for (const auto& ent : kEntities) {
      if (text.substr(amp, ent.ref.size()) == ent.ref) {
        out.push_back(ent.ch);
        i = amp + ent.ref.size();
        matched = true;
        break;
      }
    }
    if (!matched) {
      out.push_back('&');
      i = amp + 1;
    }
  }
  return out;
}

}  // namespace zun::records
