/*
 * Converts record values to and from the text of the exchange documents. The put_ functions write
 * into a caller's buffer and return the new end. The append_ and format_ wrappers copy that into a
 * std::string through a fixed-size stack buffer. The parse_ functions trim, then return
 * std::nullopt rather than throw on bad text. decode_references expands XML references and throws
 * DocumentError for anything XML forbids. Floats have two writers: put_float15 gives the shortest
 * text of up to 15 significant digits, and put_float9 rounds step by step to a given count of
 * significant digits.
 */
#include "records/value_text.hpp"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <system_error>

#include "base/error.hpp"
#include "base/printable.hpp"
#include "records/document_error.hpp"

namespace zun::records {
namespace {

// Every power up to 1E16 is exact in a double, so scaling by one adds only the rounding of the
// product.
constexpr double kPowersOf10[] = {1e0, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8,
                                  1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15, 1e16};

// Writes only the last two decimal digits of a non-negative v, e.g. 2026 gives "26".
char* put_two(char* p, int v) {
  p[0] = static_cast<char>('0' + v / 10 % 10);
  p[1] = static_cast<char>('0' + v % 10);
  return p + 2;
}

// Two pairs: 2026 gives "20" then "26"; a year above 9999 loses its leading digits.
char* put_four(char* p, int v) { return put_two(put_two(p, v / 100), v % 100); }

char* put_literal(char* p, std::string_view s) {
  std::memcpy(p, s.data(), s.size());
  return p + s.size();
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
  // index is 1-based. Index 0 wraps around on the subtraction and, like an index past the end,
  // yields an empty view; substr clamps count to what remains.
  if (index - 1 >= text.size()) return {};
  return text.substr(index - 1, count);
}

// Plain ASCII digits only, so empty text, a sign or a separator gives nullopt. The callers here
// pass at most four characters, which cannot overflow an int.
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

// The buffer at p must have room for kMaxIntegerText characters.
char* put_integer(char* p, std::int64_t value) {
  return std::to_chars(p, p + kMaxIntegerText, value).ptr;
}

char* put_float15(char* p, double value) {
  if (std::isnan(value)) return put_literal(p, "NAN");
  if (std::isinf(value)) return put_literal(p, value < 0 ? "-INF" : "INF");
  // Also catches -0.0, which compares equal to zero and prints "0".
  if (value == 0) {
    *p = '0';
    return p + 1;
  }
  // Whole numbers below 1E15 come out as plain digits; most counts and many prices are such.
  if (std::fabs(value) < 1e15 && value == std::trunc(value)) {
    return put_integer(p, static_cast<std::int64_t>(value));
  }
  // Amounts and prices have a few decimals: the decimal with the fewest places (at most four)
  // that reads back as the value is then its shortest text, found without the general
  // conversion. Below 1E9 such a text has at most 13 digits, and the candidates of one length
  // lie far more than a unit of the last place of the value apart, so only one can read back.
  const double magnitude = std::fabs(value);
  if (magnitude < 1e9 && magnitude >= 1e-4) {
    constexpr std::int64_t kScale[] = {1, 10, 100, 1000, 10000};
    // For 2.05, one place gives 20 and reads back as 2.0, so the loop goes on. Two places give
    // 205, which reads back. The integer part is 2 and the fraction 5, and the right-to-left digit
    // loop keeps its leading zero: "2.05".
    for (int places = 1; places <= 4; ++places) {
      const double scaled = std::nearbyint(magnitude * kPowersOf10[places]);
      // A place count is kept only if dividing back yields the very same double; the first that
      // does wins.
      if (scaled / kPowersOf10[places] != magnitude) continue;
      const auto units = static_cast<std::int64_t>(scaled);
      if (value < 0) *p++ = '-';
      p = put_integer(p, units / kScale[places]);
      *p++ = '.';
      std::int64_t fraction = units % kScale[places];
      for (int i = places - 1; i >= 0; --i) {
        p[i] = static_cast<char>('0' + fraction % 10);
        fraction /= 10;
      }
      return p + places;
    }
  }
  // Digits and decimal exponent of the value rounded to 15 significant digits. When the
  // shortest text that reads back as the value has at most 15 digits, it is that rounding
  // (a double's half-ulp is far inside half a unit of the 15th digit), and it is much cheaper.
  char buf[40];
  // With no precision, to_chars gives the shortest scientific text that reads back, e.g. "5e-05"
  // for 0.00005.
  auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  char digits[20];
  int n = 0;
  // Copies the significand digits without sign or point and leaves e on the "e".
  const char* e = buf[0] == '-' ? buf + 1 : buf;
  for (; e < res.ptr && *e != 'e'; ++e) {
    if (*e != '.') digits[n++] = *e;
  }
  // More than 15 digits: redo at precision 14, i.e. 15 significant digits.
  if (n > 15) {
    res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific, 14);
    n = 0;
    for (e = buf[0] == '-' ? buf + 1 : buf; e < res.ptr && *e != 'e'; ++e) {
      if (*e != '.') digits[n++] = *e;
    }
  }
  int sci_exp = 0;
  // from_chars takes no leading "+", so it is stepped over; a "-" is parsed with the number, so
  // "e-05" gives -5.
  std::from_chars(e + 1 + (e[1] == '+' ? 1 : 0), res.ptr, sci_exp);
  while (n > 1 && digits[n - 1] == '0') --n;
  if (value < 0) *p++ = '-';
  const int exponent = sci_exp + 1;  // value = 0.digits x 10^exponent
  const auto un = static_cast<std::size_t>(n);
  // Plain notation is used only for exponents -3 through 15, otherwise the form is
  // d.dddE<sci_exp>. So 0.00005 (exponent -4) gives "5E-5" and 1E15 (exponent 16) gives "1E15".
  if (exponent > 15 || exponent < -3) {
    *p++ = digits[0];
    if (n > 1) {
      *p++ = '.';
      p = put_literal(p, std::string_view(digits + 1, un - 1));
    }
    *p++ = 'E';
    return put_integer(p, sci_exp);
  }
  // E.g. 0.00123 has digits 123 and exponent -2, giving "0." + "00" + "123".
  if (exponent <= 0) {
    p = put_literal(p, "0.");
    std::memset(p, '0', static_cast<std::size_t>(-exponent));
    p += -exponent;
    return put_literal(p, std::string_view(digits, un));
  }
  // E.g. 123456789012345.6 rounds to the 15 digits 123456789012346 with exponent 15 and is written
  // without a point.
  if (exponent >= n) {
    p = put_literal(p, std::string_view(digits, un));
    std::memset(p, '0', static_cast<std::size_t>(exponent - n));
    return p + (exponent - n);
  }
  // The point falls inside the digits, e.g. digits 123456789012345 with exponent 10 give
  // "1234567890.12345".
  p = put_literal(p, std::string_view(digits, static_cast<std::size_t>(exponent)));
  *p++ = '.';
  return put_literal(p, std::string_view(digits + exponent, static_cast<std::size_t>(n - exponent)));
}

// The steps follow the peers' writer exactly, including its repeated multiplication by 10 and
// 0.1, so that the last digit comes out as theirs does.
char* put_float9(char* p, double value, int significant) {
  if (std::isnan(value)) return put_literal(p, "NAN");
  if (std::isinf(value)) return put_literal(p, value < 0 ? "-INF" : "INF");
  if (value == 0) {
    *p = '0';
    return p + 1;
  }
  if (value < 0) *p++ = '-';
  double x = std::fabs(value);
  // The clamp keeps kPowersOf10[s] inside the table.
  int s = significant < 1 ? 1 : significant > 15 ? 15 : significant;
  int e = s;
  const double low = kPowersOf10[s - 1];
  const double high = kPowersOf10[s];
  // Brings x into [10^(s-1), 10^s); e ends as the number of digits before the decimal point, zero
  // or negative for values below 1.
  while (x < low) {
    x *= 10;
    --e;
  }
  while (x >= high) {
    x *= 0.1;
    ++e;
  }
  auto m = static_cast<std::int64_t>(std::nearbyint(x));  // ties to even
  // Rounding up to 10^s adds a digit. With s = 9, 999999999.6 becomes 1000000000, so m keeps
  // 100000000 and the point moves one place right.
  if (m == static_cast<std::int64_t>(high)) {
    m /= 10;
    ++e;
  }
  // Drops only trailing zeros after the point; integer-part zeros stay, or come back at the append
  // step below.
  while (m % 10 == 0 && s > e) {
    m /= 10;
    --s;
  }
  bool exponent_form = false;
  int exponent = 0;
  // The plain form allows one leading fractional zero and up to two integer zeros past the digits.
  // At nine digits 12345678900 (e 11) is plain with two zeros appended, while 123456789012 (e 12)
  // becomes "1.23456789E11". 0.00123 (e -2) becomes "1.23E-3".
  if (e < -1 || e > s + 2) {
    exponent_form = true;
    exponent = e - 1;
    e = 1;
  }
  // The digits of m with zeros appended for an integer part longer than m, or prepended for a
  // fraction that starts with zeros.
  char digits[48];
  char* d = digits;
  // For e = -1 one zero goes before the digits and e becomes 0, so 0.0123 comes out as ".0123",
  // with no "0" before the point.
  for (; e < 0; ++e) *d++ = '0';
  d = put_integer(d, m);
  for (; s < e; ++s) *d++ = '0';
  const auto len = static_cast<std::size_t>(d - digits);
  if (e == 0) {
    *p++ = '.';
    p = put_literal(p, std::string_view(digits, len));
  } else if (e < s) {
    const auto ue = static_cast<std::size_t>(e);
    p = put_literal(p, std::string_view(digits, ue));
    *p++ = '.';
    p = put_literal(p, std::string_view(digits + ue, len - ue));
  } else {
    p = put_literal(p, std::string_view(digits, len));
  }
  if (exponent_form) {
    *p++ = 'E';
    p = put_integer(p, exponent);
  }
  return p;
}

void append_integer(std::string& out, std::int64_t value) {
  char buf[kMaxIntegerText];
  out.append(buf, put_integer(buf, value));
}

void append_float15(std::string& out, double value) {
  char buf[kMaxFloatText];
  out.append(buf, put_float15(buf, value));
}

std::string format_float15(double value) {
  std::string out;
  append_float15(out, value);
  return out;
}

void append_float9(std::string& out, double value, int significant) {
  char buf[kMaxFloatText];
  out.append(buf, put_float9(buf, value, significant));
}

std::string format_float9(double value, int significant) {
  std::string out;
  append_float9(out, value, significant);
  return out;
}

// Year, month and day from DateTime::parts as YYYY-MM-DD, with no time or zone.
char* put_date(char* p, DateTime value) {
  const auto t = value.parts();
  p = put_four(p, t.year);
  *p++ = '-';
  p = put_two(p, t.month);
  *p++ = '-';
  return put_two(p, t.day);
}

// Writes YYYY-MM-DDThh:mm:ss followed by "Z"; milliseconds are not written.
char* put_date_time(char* p, DateTime value) {
  const auto t = value.parts();
  p = put_four(p, t.year);
  *p++ = '-';
  p = put_two(p, t.month);
  *p++ = '-';
  p = put_two(p, t.day);
  *p++ = 'T';
  p = put_two(p, t.hour);
  *p++ = ':';
  p = put_two(p, t.minute);
  *p++ = ':';
  p = put_two(p, t.second);
  *p++ = 'Z';
  return p;
}

void append_date_time(std::string& out, DateTime value) {
  char buf[kDateTimeText];
  out.append(buf, put_date_time(buf, value));
}

void append_date(std::string& out, DateTime value) {
  char buf[kDateText];
  out.append(buf, put_date(buf, value));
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


// The date in the %x form of the current C locale, so the text varies with setlocale; the time
// fields are zero. strftime returns 0 when the text does not fit, giving an empty string.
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

// Allows blanks around the number and one leading "+" or a "-". A second "+", trailing characters
// or a value outside int32 give nullopt: " +42 " gives 42, while "++42" and "42x" give nothing.
std::optional<std::int32_t> parse_integer(std::string_view text) {
  text = trim_blanks(text);
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty() || text.front() == '+') return std::nullopt;
  std::int32_t v = 0;
  const auto res = std::from_chars(text.data(), text.data() + text.size(), v);
  if (res.ec != std::errc() || res.ptr != text.data() + text.size()) return std::nullopt;
  return v;
}

// Same rules as parse_integer for a double; from_chars also reads exponent forms such as "5E-5"
// and the INF and NAN texts the writers produce.
std::optional<double> parse_float(std::string_view text) {
  text = trim_blanks(text);
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty() || text.front() == '+') return std::nullopt;
  double v = 0;
  const auto res = std::from_chars(text.data(), text.data() + text.size(), v);
  if (res.ec != std::errc() || res.ptr != text.data() + text.size()) return std::nullopt;
  return v;
}

// Fields are taken by 1-based position: year 1-4, month 6-7, day 9-10. The separators between them
// are not checked.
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
  // Time is read only when the text is longer than 16 characters, so "2026-01-01T08:05" (16) reads
  // as midnight. Past that length hour and minute are required; seconds and milliseconds default
  // to 0 when missing or not digits.
  if (text.size() > 16) {
    const auto hour = digits_value(copy_at(text, 12, 2));
    const auto minute = digits_value(copy_at(text, 15, 2));
    if (!hour || !minute) return std::nullopt;
    p.hour = *hour;
    p.minute = *minute;
    p.second = digits_value(copy_at(text, 18, 2)).value_or(0);
    p.millisecond = digits_value(copy_at(text, 21, 3)).value_or(0);
  }
  // Parts out of range, such as month 13, make from_parts throw, and that becomes nullopt.
  try {
    return DateTime::from_parts(p);
  } catch (const zun::Error&) {
    return std::nullopt;
  }
}

namespace {

// C0 controls other than tab, LF and CR; DEL and bytes from 0x80 up pass.
bool forbidden_control(unsigned char c) { return c < 0x20 && c != '\t' && c != '\n' && c != '\r'; }

[[noreturn]] void refuse_control(unsigned char c) {
  char hex[8];
  std::snprintf(hex, sizeof hex, "%02X", c);
  // E.g. byte 0x01 is reported as "(0x01)".
  throw DocumentError(std::string("a control character (0x") + hex + ") that XML does not allow");
}

// Callers pass code points that passed xml_char, so the four-byte form is the largest needed.
void append_utf8(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

// XML's Char production.
bool xml_char(std::uint32_t cp) {
  return cp == 0x9 || cp == 0xA || cp == 0xD || (cp >= 0x20 && cp <= 0xD7FF) || (cp >= 0xE000 && cp <= 0xFFFD) ||
         (cp >= 0x10000 && cp <= 0x10FFFF);
}

}  // namespace

// False means the text holds neither "&" nor a forbidden control and can be used as it is. True
// means it needs decode_references, which also refuses the controls.
bool needs_decoding(std::string_view text) {
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (c == '&' || forbidden_control(c)) return true;
  }
  return false;
}

// Refuses controls only; "&" is left as it is.
void check_characters(std::string_view text) {
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (forbidden_control(c)) refuse_control(c);
  }
}

std::string decode_references(std::string_view text) {
  static constexpr struct {
    std::string_view name;
    char ch;
  } kEntities[] = {{"lt", '<'}, {"gt", '>'}, {"amp", '&'}, {"quot", '"'}, {"apos", '\''}};
  std::string out;
  // Each reference is longer than the bytes it decodes to, so the output never outgrows this
  // reserve.
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (forbidden_control(c)) refuse_control(c);
    if (c != '&') {
      out.push_back(text[i++]);
      continue;
    }
    const std::size_t semi = text.find(';', i + 1);
    // Names and numbers of references are short; a long run without ';' is no reference.
    if (semi == std::string_view::npos || semi - i > 32) throw DocumentError("a \"&\" that starts no reference");
    const std::string_view ref = text.substr(i + 1, semi - i - 1);
    if (!ref.empty() && ref[0] == '#') {
      // Only a lowercase "x" marks hex; "&#X41;" fails as a malformed decimal.
      const bool hex = ref.size() > 1 && ref[1] == 'x';
      const std::string_view digits = ref.substr(hex ? 2 : 1);
      std::uint32_t cp = 0;
      const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), cp, hex ? 16 : 10);
      // An empty number, trailing characters, or a value beyond 32 bits is malformed.
      if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size() || digits[0] == '+' ||
          digits[0] == '-') {
        throw DocumentError("a malformed character reference \"&" + printable(ref, 16) + ";\"");
      }
      // A well-formed number can still name a character XML forbids, such as 0 or a surrogate.
      if (!xml_char(cp)) {
        throw DocumentError("a character reference \"&" + printable(ref, 16) + ";\" to a character XML does not allow");
      }
      append_utf8(out, cp);
    } else {
      bool matched = false;
      for (const auto& ent : kEntities) {
        if (ref == ent.name) {
          out.push_back(ent.ch);
          matched = true;
          break;
        }
      }
      // Only XML's five predefined entities are known; any other name is refused.
      if (!matched) throw DocumentError("an undeclared entity \"&" + printable(ref, 16) + ";\"");
    }
    i = semi + 1;
  }
  return out;
}

}  // namespace zun::records
