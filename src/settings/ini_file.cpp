/*
 * Reads a settings file into a map keyed by the lower-cased "section\nkey", so lookups ignore case
 * and each key keeps the first value seen. load reads the raw bytes under a size cap, drops a
 * leading byte order mark and hands the text to parse. parse splits the text into lines, tracks
 * the current section and stores trimmed, unquoted values. The read_* accessors all go through get
 * and fall back to the caller's default when a key is absent or, for integers, when parse_int32
 * refuses the text.
 */
#include "settings/ini_file.hpp"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/error.hpp"
#include "base/text.hpp"
#include "base/unique_fd.hpp"

namespace zun::settings {
namespace {

constexpr std::string_view kBlanks = " \t";

std::string lower(std::string_view s) { return zun::ascii_lower(s); }

// The newline joining the two names cannot occur inside either, because parse splits lines on it,
// so no two section/key pairs can build the same map key.
std::string make_key(std::string_view section, std::string_view key) {
  return lower(section) + "\n" + lower(key);
}

std::string_view trim(std::string_view s) { return zun::trim(s, kBlanks); }

// Both ends must carry the same quote character and the value must have at least two characters,
// so a lone '"' or a mixed "x' stays as written; only the outer pair goes, so ""x"" becomes "x".
std::string_view unquote(std::string_view v) {
  if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front())
    return v.substr(1, v.size() - 2);
  return v;
}

}  // namespace

IniFile IniFile::parse(std::string_view text, const std::string& origin) {
  IniFile ini;
  std::optional<std::string> section;  // none before the first header
  std::size_t line_number = 0;
  std::size_t pos = 0;
  while (pos < text.size()) {
    ++line_number;
    auto end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(pos, end - pos);
    // When the text ends in '\n' this reaches text.size() and the loop stops without reading an
    // empty last line.
    pos = end + 1;
    // A NUL ended the file for C readers; whatever followed it would be lost without a word.
    if (line.find('\0') != std::string_view::npos)
      throw Error(origin + ": line " + std::to_string(line_number) +
                  " holds a NUL byte; a settings file is text");
    // The CR of a CRLF end must go before trimming, since kBlanks holds only space and tab.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    line = trim(line);
    if (line.empty() || line.front() == ';') continue;
    if (line.front() == '[') {
      const auto close = line.find(']');
      // A broken header must not let the keys under it count for the section above it.
      if (close == std::string_view::npos)
        section.reset();
      else
        section = std::string(trim(line.substr(1, close - 1)));
      continue;
    }
    const auto eq = line.find('=');
    // Only the first '=' splits the line, so the value may hold further '=' signs, as in
    // "Key=a=b".
    if (!section || eq == std::string_view::npos) continue;
    const std::string_view key = trim(line.substr(0, eq));
    if (key.empty()) continue;
    // emplace keeps the first occurrence, as the Windows profile API does.
    ini.m_values.emplace(make_key(*section, key), std::string(unquote(trim(line.substr(eq + 1)))));
  }
  return ini;
}

IniFile IniFile::load(const std::string& path) {
  const std::string origin = "Settings file " + path;
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) throw Error("Cannot read settings file " + path + ": " + std::strerror(errno));
  std::string content;
  char buffer[16384];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw Error("Cannot read settings file " + path + ": " + std::strerror(errno));
    }
    if (n == 0) break;
    // Checked while reading, so a huge file or a device never fills memory first.
    if (content.size() + static_cast<std::size_t>(n) > kMaxFileBytes)
      throw Error(origin + " is larger than " + std::to_string(kMaxFileBytes / 1024) +
                  " KB; a settings file is a few lines of text");
    content.append(buffer, static_cast<std::size_t>(n));
  }
  std::string_view text = content;
  // A UTF-8 byte order mark written by an editor must not hide the first section header.
  if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
  return parse(text, origin);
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
  // Any non-zero integer is true, so "-1" and "2" read as true while "yes" reads as false.
  return read_integer(section, key, 0) != 0;
}

std::optional<int> parse_int32(const std::string& text) {
  auto b = text.find_first_not_of(" \t");
  auto e = text.find_last_not_of(" \t");
  if (b == std::string::npos) return std::nullopt;
  std::string_view s(text.data() + b, e - b + 1);
  // from_chars takes a leading '-' but not '+', so a plus sign is stripped here, and a second sign
  // after it ("+-1", "++1") is refused.
  if (!s.empty() && s.front() == '+') {
    s.remove_prefix(1);
    if (s.empty() || s.front() == '-' || s.front() == '+') return std::nullopt;
  }
  int value = 0;
  auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  // Characters after the digits, as in "1.5" or "12a", leave ptr short of the end; "2147483648"
  // gives result_out_of_range, and both cases yield nullopt.
  if (ec != std::errc() || ptr != s.data() + s.size()) return std::nullopt;
  return value;
}

}  // namespace zun::settings
