/*
 * Checks the text forms and parsers of value_text.hpp against fixed expected strings: float-9 and
 * float-15 writing, date-time and date forms, positional date-time reading, integer and float
 * reading, XML escaping with decoding, the locale short date, and data_file_name from
 * package_header.hpp. Most tests walk a table of cases and stream the input into the failure
 * message, so a mismatch names its case. The few-decimals test takes its expected text from
 * std::to_chars instead of a table. The short-date test asserts that the process LC_TIME locale is
 * still "C" before it checks anything.
 */
#include "records/value_text.hpp"

#include <gtest/gtest.h>

#include <charconv>
#include <clocale>
#include <cmath>
#include <vector>

#include "records/package_header.hpp"

namespace zun::records {
namespace {

// One input value and the exact text expected for it; both float tables use it.
struct FloatCase {
  double value;
  const char* text;
};

// Float-9 cases as traced: 1.23456789012 keeps 9 significant digits as "1.23456789"; 12345678912
// (11 digits) rounds to 123456789 and keeps two trailing zeros; 123456789012 (12 digits) switches
// to exponent form; 1e12 keeps all 9 digits as "1.00000000E12"; 999999999.6 rounds to ten digits
// without an exponent; 0.001 takes exponent form while 0.01 stays ".01".
TEST(ValueText, Float9FollowsTheWritersDigitRule) {
  const FloatCase cases[] = {
      {0, "0"},
      {0.25, ".25"},
      {0.5, ".5"},
      {-0.5, "-.5"},
      {0.05, ".05"},
      {-3, "-3"},
      {1, "1"},
      {2.5, "2.5"},
      {100, "100"},
      {120, "120"},
      {1234.5, "1234.5"},
      {123456.7, "123456.7"},
      {0.001, "1E-3"},
      {0.01, ".01"},
      {1.23456789012, "1.23456789"},
      {12345678912, "12345678900"},
      {123456789012, "1.23456789E11"},
      {1e12, "1.00000000E12"},
      {999999999.6, "1000000000"},
      {0.3, ".3"},
      {-1, "-1"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(format_float9(c.value), c.text) << c.value;
  }
}

// With 6 digits, 1234567 rounds to 123457 and the dropped place comes back as a zero.
TEST(ValueText, Float9WithSixDigitsForTheOrderList) {
  EXPECT_EQ(format_float9(1234567, 6), "1234570");
  EXPECT_EQ(format_float9(0.5, 6), ".5");
}

// The thresholds are pinned on both sides: 0.0001 is fixed and 0.00005 is exponent; 1e14 is fixed
// and 1e15 is exponent. 999999999999999.9 rounds to 15 digits and lands on 1E15. 0.1 + 0.2 prints
// "0.3" because only 15 digits are kept.
TEST(ValueText, Float15IsTheGeneralFormatWithPointSeparator) {
  const FloatCase cases[] = {
      {0, "0"},
      {0.25, "0.25"},
      {0.5, "0.5"},
      {45.5, "45.5"},
      {12.3456, "12.3456"},
      {-1, "-1"},
      {0.0001, "0.0001"},
      {0.00005, "5E-5"},
      {-0.00012345, "-0.00012345"},
      {1e14, "100000000000000"},
      {1e15, "1E15"},
      {1.5e20, "1.5E20"},
      {0.1 + 0.2, "0.3"},
      {1.0 / 3.0, "0.333333333333333"},
      {123456789012345678.0, "1.23456789012346E17"},
      {999999999999999.9, "1E15"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(format_float15(c.value), c.text) << c.value;
  }
}

// Values with up to four decimals take a shortcut; its text must be the shortest one that reads
// back, as for every other value: checked against the library's shortest fixed form over a
// spread of magnitudes, signs and places, the edges of the shortcut included.
TEST(ValueText, Float15OfFewDecimalsIsTheShortestText) {
  // Hand-picked edges of the shortcut: the smallest four-decimal value, values that round at the
  // fourth place, and values just under 1e9.
  std::vector<double> values = {0.0001, 0.0009, 0.001, 0.05, 0.1, 0.9999, 1.0001, 12.34, 99.995,
                                123.45, 4999.9999, 65536.25, 999999999.9999, 999999999.5, 100000000.0001};
  // units runs 1, 10, 73, 514, … (times 7 plus 3) below 2e9, and each is divided by 10 to 10000.
  // This gives one to four decimals over many magnitudes.
  for (std::int64_t units = 1; units < 2'000'000'000; units = units * 7 + 3) {
    for (const double scale : {10.0, 100.0, 1000.0, 10000.0}) values.push_back(static_cast<double>(units) / scale);
  }
  // Loops over a copy, because push_back on `values` itself would invalidate the iterators of the
  // loop.
  for (const double v : std::vector<double>(values)) values.push_back(-v);
  for (const double v : values) {
    char ref[64];
    // to_chars in fixed format without a precision gives the shortest fixed text that reads back
    // to the same double.
    const auto end = std::to_chars(ref, ref + sizeof ref, v, std::chars_format::fixed).ptr;
    const std::string_view expected(ref, static_cast<std::size_t>(end - ref));
    // Below 1e9 with at most four decimals, a value has at most 13 significant digits, so float-15
    // needs neither rounding nor the exponent form and must equal the fixed text.
    ASSERT_LT(std::fabs(v), 1e9);
    EXPECT_EQ(format_float15(v), expected) << v;
    EXPECT_EQ(parse_float(format_float15(v)), v);
  }
}

// A default DateTime prints as 1899-12-30 midnight; the 123 milliseconds of `t` do not appear in
// either form.
TEST(ValueText, DateTimeAndDateForms) {
  EXPECT_EQ(format_date_time(DateTime()), "1899-12-30T00:00:00Z");
  EXPECT_EQ(format_date(DateTime()), "1899-12-30");
  const auto t = DateTime::from_parts(2026, 12, 10, 22, 31, 15, 123);
  EXPECT_EQ(format_date_time(t), "2026-12-10T22:31:15Z");
  EXPECT_EQ(format_date(t), "2026-12-10");
  EXPECT_EQ(format_date_time(DateTime::from_parts(2026, 12, 10, 8, 5, 0)), "2026-12-10T08:05:00Z");
}

// "+03:00" is ignored after the seconds. "2026-12-10T22:31" is exactly 16 characters, so no time
// is read. "2026-02-30" is an impossible date. "T24" is an hour that is out of range.
TEST(ValueText, DateTimeReadingIsPositional) {
  struct Case {
    const char* text;
    std::optional<DateTime> expected;
  };
  const Case cases[] = {
      {"2026-12-10T22:31:15Z", DateTime::from_parts(2026, 12, 10, 22, 31, 15)},
      {"2026-12-10T22:31:15.123Z", DateTime::from_parts(2026, 12, 10, 22, 31, 15, 123)},
      {"2026-12-10T22:31:15+03:00", DateTime::from_parts(2026, 12, 10, 22, 31, 15)},
      {"2026-12-10", DateTime::from_parts(2026, 12, 10)},
      {"2026-12-10T22:31", DateTime::from_parts(2026, 12, 10)},  // 16 characters: no time read
      {"2026-12-10T22:31:xxZ", DateTime::from_parts(2026, 12, 10, 22, 31, 0)},
      {"1899-12-30T00:00:00Z", DateTime()},
      {"2026-02-30", std::nullopt},
      {"abcd-12-10", std::nullopt},
      {"2026-12-1", DateTime::from_parts(2026, 12, 1)},  // positions clamp to the text
      {"2026-12-10T2x:31:15Z", std::nullopt},
      {"2026-12-10T24:00:00Z", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse_date_time(c.text), c.expected) << c.text;
  }
}

// Blanks, including CR and LF, are tolerated around a value. 2147483648 is one past the int32
// maximum and is rejected. Trailing garbage ("12a"), a doubled sign and a decimal comma also fail.
TEST(ValueText, NumberReading) {
  EXPECT_EQ(parse_integer("12"), 12);
  EXPECT_EQ(parse_integer("-5"), -5);
  EXPECT_EQ(parse_integer(" 7\r\n"), 7);
  EXPECT_EQ(parse_integer("+3"), 3);
  EXPECT_EQ(parse_integer("2147483647"), 2147483647);
  for (const char* bad : {"", "1.5", "abc", "2147483648", "12a", "++1", "-"}) {
    EXPECT_FALSE(parse_integer(bad)) << bad;
  }
  EXPECT_EQ(parse_float(".5"), 0.5);
  EXPECT_EQ(parse_float("1E-3"), 0.001);
  EXPECT_EQ(parse_float("1.23456789E11"), 123456789000.0);
  EXPECT_EQ(parse_float("-2.5"), -2.5);
  EXPECT_EQ(parse_float("5e-5"), 0.00005);
  for (const char* bad : {"", "1,5", "x", "1.5.2"}) {
    EXPECT_FALSE(parse_float(bad)) << bad;
  }
}

TEST(ValueText, FloatTextsReadBackToTheSameValue) {
  for (double v : {0.25, 12.3456, 1e15, 5e-5, -7.125, 123456.7}) {
    EXPECT_EQ(parse_float(format_float15(v)), v);
  }
}

// Tab and "/" pass through unescaped. "&amp;lt;" decodes only once, to "&lt;". "&#x20AC;" becomes
// its three UTF-8 bytes.
TEST(ValueText, EscapingCoversExactlyFiveCharacters) {
  std::string out;
  append_xml_escaped(out, "a\"b&c'd<e>f\tg/");
  EXPECT_EQ(out, "a&quot;b&amp;c&apos;d&lt;e&gt;f\tg/");
  EXPECT_EQ(decode_references(out), "a\"b&c'd<e>f\tg/");
  EXPECT_EQ(decode_references("&#65;&amp;lt;&#x20AC;"), "A&lt;\xE2\x82\xAC");
}

TEST(ValueText, ShortDateFollowsTheProcessLocale) {
  // The C locale's short date is mm/dd/yy.
  ASSERT_STREQ(std::setlocale(LC_TIME, nullptr), "C");
  EXPECT_EQ(short_date_text(DateTime::from_parts(2026, 3, 5, 14, 30, 0)), "03/05/26");
}

// As the two cases show, the name holds the first number in five digits, the second in two, then
// the creation time as yyyymmddhhnnss plus three millisecond digits.
TEST(PackageNames, DataFileName) {
  EXPECT_EQ(data_file_name(12, 3, DateTime::from_parts(2026, 12, 10, 22, 31, 15, 123)),
            "ZUNOCExport_0001203_20261210223115123.xml");
  EXPECT_EQ(data_file_name(7, 1, DateTime::from_parts(2026, 3, 5, 10, 15, 0, 7)),
            "ZUNOCExport_0000701_20260305101500007.xml");
}

}  // namespace
}  // namespace zun::records
