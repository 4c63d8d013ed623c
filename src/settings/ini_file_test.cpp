/*
 * Checks the INI line rules against a table of small texts, the NUL refusal with its line number,
 * and load's refusal of a NUL byte, an oversized file and a missing file, along with its skipping
 * of a byte order mark. Each table row parses its text afresh, looks up one section and key, and
 * compares the result with an expected optional value, where nullopt means the key must not exist
 * at all.
 */
#include "settings/ini_file.hpp"

#include <gtest/gtest.h>

#include "base/error.hpp"
#include "support/files.hpp"

namespace zun::settings {
namespace {

struct LineCase {
  const char* name;
  std::string text;
  const char* section;
  const char* key;
  // nullopt when the lookup must find nothing; the empty string when the key exists with an empty
  // value.
  std::optional<std::string> expected;
};

TEST(IniFile, LineRules) {
  // 5000 characters, far past any fixed-size line buffer, so the whole value must come back
  // intact.
  const std::string long_value(5000, 'v');
  // A line long enough to have been split by a fixed-size line buffer, with a key after it.
  const std::string padded_server = "Server=" + std::string(192, 's') + "Scheme=INJECTED";
  // Several texts appear twice with different keys: one row checks that the intended key holds its
  // value, the other that nothing extra leaked into the section.
  const LineCase cases[] = {
      {"plain", "[S]\nKey=value\n", "S", "Key", "value"},
      {"names without regard to case", "[s]\nkEY=value\n", "S", "Key", "value"},
      {"blanks around key and value", "[S]\n  Key \t=  value  \n", "S", "Key", "value"},
      {"blanks before a header", "  [S]\nKey=v\n", "S", "Key", "v"},
      {"indented line is a key of its own, not a continuation",
       "[S]\nServer=db\n   Scheme = zun\n", "S", "Scheme", "zun"},
      {"indented line leaves the key above alone", "[S]\nServer=db\n   Scheme = zun\n", "S", "Server", "db"},
      {"long value read whole", "[S]\nKey=" + long_value + "\n", "S", "Key", long_value},
      {"long line injects no key", "[S]\n" + padded_server + "\n", "S", "Scheme", std::nullopt},
      {"long line keeps its value", "[S]\n" + padded_server + "\n", "S", "Server",
       std::string(192, 's') + "Scheme=INJECTED"},
      {"long comment injects no key", "[S]\n;" + std::string(250, 'c') + "Scheme=FROM_COMMENT\n", "S",
       "Scheme", std::nullopt},
      {"indented comment", "[S]\n   ; Key=x\nKey=y\n", "S", "Key", "y"},
      {"semicolon inside a value is kept", "[S]\nKey=a ; b\n", "S", "Key", "a ; b"},
      {"hash is no comment", "[S]\nKey=a#b\n", "S", "Key", "a#b"},
      {"double quotes removed", "[S]\nKey=\"a b \"\n", "S", "Key", "a b "},
      {"single quotes removed", "[S]\nKey='x'\n", "S", "Key", "x"},
      {"one pair only", "[S]\nKey=\"\"x\"\"\n", "S", "Key", "\"x\""},
      {"unmatched quote kept", "[S]\nKey=\"x\n", "S", "Key", "\"x"},
      {"mixed quotes kept", "[S]\nKey=\"x'\n", "S", "Key", "\"x'"},
      {"lone quote kept", "[S]\nKey=\"\n", "S", "Key", "\""},
      {"empty value", "[S]\nKey=\n", "S", "Key", ""},
      {"equals sign in the value", "[S]\nKey=a=b\n", "S", "Key", "a=b"},
      {"first occurrence wins", "[S]\nKey=1\nKey=2\n", "S", "Key", "1"},
      {"first occurrence wins across repeated sections", "[S]\nKey=1\n[T]\n[S]\nKey=2\n", "S", "Key", "1"},
      {"CRLF line ends", "[S]\r\nKey=v\r\n", "S", "Key", "v"},
      {"no line end at the end", "[S]\nKey=v", "S", "Key", "v"},
      {"key before any section is not read", "Key=v\n[S]\n", "S", "Key", std::nullopt},
      {"line without equals sign skipped", "[S]\nnonsense\nKey=v\n", "S", "Key", "v"},
      {"text after the header's bracket ignored", "[S] ; the section\nKey=v\n", "S", "Key", "v"},
      {"blanks inside the brackets", "[ S ]\nKey=v\n", "S", "Key", "v"},
      {"broken header lends its keys to no section", "[S]\n[T\nKey=v\n", "S", "Key", std::nullopt},
      {"other section", "[T]\nKey=v\n", "S", "Key", std::nullopt},
      {"key of blanks skipped", "[S]\n = v\n", "S", "", std::nullopt},
  };
  for (const auto& c : cases) {
    // All rows share one EXPECT, so the trace names the failing case.
    SCOPED_TRACE(c.name);
    EXPECT_EQ(IniFile::parse(c.text).get(c.section, c.key), c.expected);
  }
}

TEST(IniFile, NulByteIsRefusedNamingTheLine) {
  const std::string text("[S]\nKey=a\nOther=b\0c\nLast=d\n", 27);
  try {
    IniFile::parse(text, "Settings file /x/Connection.ini");
    FAIL() << "no error";
  } catch (const Error& e) {
    EXPECT_STREQ(e.what(), "Settings file /x/Connection.ini: line 3 holds a NUL byte; a settings file is text");
  }
}

TEST(IniFile, LoadRefusesWhatIsNoSettingsFile) {
  zun::testing::TempDir dir;
  // Builds paths inside the temporary folder, which is removed together with dir.
  const auto path = [&](const char* name) { return (dir.path() / name).string(); };
  zun::testing::write_file(path("nul.ini"), std::string("[S]\nKey=v\0\n", 11));
  // The file is kMaxFileBytes plus the 9 bytes of "[S]\nKey=" and the final newline, so it passes
  // the bound by only those bytes.
  zun::testing::write_file(path("big.ini"), "[S]\nKey=" + std::string(IniFile::kMaxFileBytes, 'x') + "\n");
  zun::testing::write_file(path("bom.ini"), "\xEF\xBB\xBF[S]\nKey=v\n");
  const std::pair<std::string, std::string> refused[] = {
      {path("nul.ini"), "Settings file " + path("nul.ini") + ": line 2 holds a NUL byte; a settings file is text"},
      {path("big.ini"), "Settings file " + path("big.ini") + " is larger than 1024 KB; a settings file is a few lines of text"},
      {path("missing.ini"), "Cannot read settings file " + path("missing.ini") + ": No such file or directory"},
  };
  for (const auto& [file, message] : refused) {
    SCOPED_TRACE(file);
    try {
      IniFile::load(file);
      // ADD_FAILURE rather than FAIL, so the loop still checks the remaining files.
      ADD_FAILURE() << "no error";
    } catch (const Error& e) {
      EXPECT_EQ(std::string(e.what()), message);
    }
  }
  // Without the mark being skipped, the first line would not start with '[' and the key would
  // belong to no section.
  EXPECT_EQ(IniFile::load(path("bom.ini")).get("S", "Key"), "v");
}

}  // namespace
}  // namespace zun::settings
