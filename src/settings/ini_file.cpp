#include "settings/ini_file.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <fstream>
#include <ini.h>
#include <sstream>

#include "base/error.hpp"

namespace zun::settings {
namespace {

std::string lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

std::string make_key(const std::string& section, const std::string& key) {
  return lower(section) + "\n" + lower(key);
}

}  // namespace

int ini_handler(void* user, const char* section, const char* name, const char* value) {
  auto* self = static_cast<IniFile*>(user);
  // emplace keeps the first occurrence, as the Windows profile API does.
  self->m_values.emplace(make_key(section, name), value ? value : "");
  return 1;
}

IniFile IniFile::parse(const std::string& text) {
  IniFile ini;
  // A malformed line is skipped rather than rejecting the file; ini_parse_string reports the
  // first bad line number, which the Windows reader would also have ignored.
  ini_parse_string(text.c_str(), ini_handler, &ini);
  return ini;
}

IniFile IniFile::load(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw Error("Cannot read settings file " + path);
  std::ostringstream text;
  text << in.rdbuf();
  std::string content = text.str();
  // A UTF-8 byte order mark written by an editor must not hide the first section header.
  if (content.rfind("\xEF\xBB\xBF", 0) == 0) content.erase(0, 3);
  return parse(content);
}

std::optional<std::string> IniFile::get(const std::string& section, const std::string& key) const {
  auto it = m_values.find(make_key(section, key));
  if (it == m_values.end()) return std::nullopt;
  return it->second;
}

std::string IniFile::read_string(const std::string& section, const std::string& key,
                                 const std::string& fallback) const {
  return get(section, key).value_or(fallback);
}

int IniFile::read_integer(const std::string& section, const std::string& key, int fallback) const {
  auto v = get(section, key);
  if (!v) return fallback;
  return parse_int32(*v).value_or(fallback);
}

bool IniFile::read_bool(const std::string& section, const std::string& key) const {
  return read_integer(section, key, 0) != 0;
}

std::optional<int> parse_int32(const std::string& text) {
  auto b = text.find_first_not_of(" \t");
  auto e = text.find_last_not_of(" \t");
  if (b == std::string::npos) return std::nullopt;
  std::string_view s(text.data() + b, e - b + 1);
  if (!s.empty() && s.front() == '+') {
    s.remove_prefix(1);
    if (s.empty() || s.front() == '-' || s.front() == '+') return std::nullopt;
  }
  int value = 0;
  auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  if (ec != std::errc() || ptr != s.data() + s.size()) return std::nullopt;
  return value;
}

}  // namespace zun::settings
