// Windows-style INI reading with the rules the settings file was written for: section and key
// names compared without regard to case, values trimmed, the first occurrence of a key wins,
// a missing key reads as the caller's default. Immutable after load; thread-safe to read.
//
// Line rules, as the Windows profile reader applies them: lines of any length; blanks before a
// line are ignored (no continuation lines); ";" starts a comment only as the first character
// after those blanks, so a value keeps any ";" it holds; one pair of matching double or single
// quotes around a value is removed; a line that is neither a section header nor "key=value" is
// skipped; lines before the first section belong to no section and are never read.
#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace zun::settings {

class IniFile {
 public:
  // A settings file is a few kilobytes; anything this large is not one.
  static constexpr std::size_t kMaxFileBytes = 1024 * 1024;

  // Throws zun::Error naming the file when it cannot be read, is larger than kMaxFileBytes or
  // holds a NUL byte. A UTF-8 byte order mark at the start is skipped.
  static IniFile load(const std::string& path);
  // Throws zun::Error for a NUL byte (`origin` names the text in the message).
  static IniFile parse(std::string_view text, const std::string& origin = "settings text");

  std::optional<std::string> get(const std::string& section, const std::string& key) const;
  std::string read_string(const std::string& section, const std::string& key,
                          const std::string& fallback = {}) const;
  // Not a valid integer (or out of 32-bit range) reads as the fallback.
  int read_integer(const std::string& section, const std::string& key, int fallback) const;
  // Read as an integer: non-zero is true; missing or not an integer is false.
  bool read_bool(const std::string& section, const std::string& key) const;

 private:
  std::map<std::string, std::string> m_values;  // "section\nkey" in lower case
};

// The integer reading rule shared by the settings file and the exchange parameters:
// optional sign and decimal digits (surrounding blanks allowed); nullopt when not an integer.
std::optional<int> parse_int32(const std::string& text);

}  // namespace zun::settings
