// Text forms of the value kinds that package documents carry (integer, float-15, float-9,
// date-time, date, short-date text), their parsers for the receiving side, and XML escaping.
// Pure functions; thread-safe (short_date_text reads the process locale).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/date_time.hpp"

namespace zun::records {

// The put_* writers store the text at `p` and return the end; the buffer must hold the maximum
// length of the kind.
inline constexpr std::size_t kMaxIntegerText = 24;
inline constexpr std::size_t kMaxFloatText = 48;
inline constexpr std::size_t kDateTimeText = 20;
inline constexpr std::size_t kDateText = 10;
char* put_integer(char* p, std::int64_t value);
char* put_float15(char* p, double value);
char* put_float9(char* p, double value, int significant);
char* put_date_time(char* p, DateTime value);
char* put_date(char* p, DateTime value);

// Float-15: general format with at most 15 significant digits, "." as separator, exponent
// form ("5E-5", "1E15") below 0.0001 and from 1E15 up. This is what FloatToXml gives.
std::string format_float15(double value);
void append_float15(std::string& out, double value);

// Float-9: the document writer's float form with `significant` digits (9 in data documents),
// trailing zeros of the integer part kept and no "0" before the point (".5", "1.00000000E12").
std::string format_float9(double value, int significant = 9);
void append_float9(std::string& out, double value, int significant = 9);

void append_integer(std::string& out, std::int64_t value);

// "yyyy-mm-ddThh:nn:ssZ" (local time, the "Z" notwithstanding) and "yyyy-mm-dd".
std::string format_date_time(DateTime value);
void append_date_time(std::string& out, DateTime value);
std::string format_date(DateTime value);
void append_date(std::string& out, DateTime value);

// The date part of `value` in the short-date form of the process's LC_TIME locale ("%x").
std::string short_date_text(DateTime value);

// Receiving-side parsers: nullopt when the text is not a value of the kind. Blanks around the
// value are tolerated.
std::optional<std::int32_t> parse_integer(std::string_view text);
std::optional<double> parse_float(std::string_view text);
// Positional reading: year at 1-4, month 6-7, day 9-10 and, for texts longer than 16
// characters, hour 12-13, minute 15-16, second 18-19 and milliseconds 21-23 (an unreadable
// second or millisecond counts as 0); anything after is ignored. nullopt for an unreadable
// year, month, day, hour or minute and for an impossible date.
std::optional<DateTime> parse_date_time(std::string_view text);

// Characters that element text and attribute values carry as entity references.
inline constexpr auto kXmlSpecial = [] {
  std::array<bool, 256> t{};
  for (unsigned char c : {'"', '&', '\'', '<', '>'}) t[c] = true;
  return t;
}();

// Appends `text` with the five XML special characters replaced by their entity references
// (and nothing else escaped). Out: anything with append(const char*, size_t).
template <class Out>
void append_xml_escaped(Out& out, std::string_view text) {
  std::size_t start = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (!kXmlSpecial[static_cast<unsigned char>(text[i])]) continue;
    std::string_view entity;
    switch (text[i]) {
      case '"': entity = "&quot;"; break;
      case '&': entity = "&amp;"; break;
      case '\'': entity = "&apos;"; break;
      case '<': entity = "&lt;"; break;
      default: entity = "&gt;"; break;
    }
    out.append(text.data() + start, i - start);
    out.append(entity.data(), entity.size());
    start = i + 1;
  }
  out.append(text.data() + start, text.size() - start);
}
// True when `text` holds a reference or a character that decode_references must look at.
bool needs_decoding(std::string_view text);

// XML text or an attribute value with its references decoded: the five predefined entities and
// character references (decimal "&#65;", hexadecimal "&#x41;") to characters XML allows, as
// UTF-8. Throws DocumentError naming the cause for any other entity, a "&" that starts no
// reference, and a character XML does not allow (a C0 control other than TAB, LF and CR),
// written raw or by reference.
std::string decode_references(std::string_view text);

// Throws DocumentError when `text` holds a character XML does not allow (CDATA, which has no
// references).
void check_characters(std::string_view text);

}  // namespace zun::records
