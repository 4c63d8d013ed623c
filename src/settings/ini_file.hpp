// Windows-style INI reading with the rules the settings file was written for: section and key
// names compared without regard to case, values trimmed, the first occurrence of a key wins,
// a missing key reads as the caller's default. Immutable after load; thread-safe to read.
#pragma once

#include <map>
#include <optional>
#include <string>

namespace zun::settings {

class IniFile {
 public:
  // Throws zun::Error when the file cannot be read.
  static IniFile load(const std::string& path);
  static IniFile parse(const std::string& text);

  std::optional<std::string> get(const std::string& section, const std::string& key) const;
  std::string read_string(const std::string& section, const std::string& key,
                          const std::string& fallback = {}) const;
  // Not a valid integer (or out of 32-bit range) reads as the fallback.
  int read_integer(const std::string& section, const std::string& key, int fallback) const;
  // Read as an integer: non-zero is true; missing or not an integer is false.
  bool read_bool(const std::string& section, const std::string& key) const;

 private:
  std::map<std::string, std::string> m_values;  // "section\nkey" in lower case
  friend int ini_handler(void*, const char*, const char*, const char*);
};

// The integer reading rule shared by the settings file and the exchange parameters:
// optional sign and decimal digits (surrounding blanks allowed); nullopt when not an integer.
std::optional<int> parse_int32(const std::string& text);

}  // namespace zun::settings
