#include "base/protocol_log.hpp"

#include <cctype>

#include "base/printable.hpp"

namespace zun {
namespace {

constexpr std::string_view kMask = "****";

// The command word of a client line, upper case.
std::string command_of(std::string_view line) {
  std::string word;
  for (char c : line) {
    if (c == ' ') break;
    word += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  }
  return word;
}

}  // namespace

std::vector<std::string_view> protocol_lines(std::string_view chunk) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= chunk.size(); ++i) {
    if (i == chunk.size() || chunk[i] == '\r' || chunk[i] == '\n') {
      if (i > start) lines.push_back(chunk.substr(start, i - start));
      start = i + 1;
    }
  }
  return lines;
}

std::string ProtocolLogFilter::client_line(std::string_view line) {
  const std::string command = command_of(line);
  if (command == "AUTH") {
    m_in_auth = true;
    // "AUTH LOGIN" alone shows the mechanism; an initial response after it is a credential.
    const std::size_t mech_start = line.find_first_not_of(' ', 4);
    if (mech_start == std::string_view::npos) return std::string(line.substr(0, 4));
    const std::size_t mech_end = line.find(' ', mech_start);
    std::string shown = "AUTH " + printable(line.substr(mech_start, mech_end - mech_start));
    if (mech_end != std::string_view::npos) shown += " " + std::string(kMask);
    return shown;
  }
  if (m_in_auth) return std::string(kMask);
  if (command == "PASS") return "PASS " + std::string(kMask);
  if (command == "APOP") {
    const std::size_t user_end = line.find(' ', 5);
    return printable(line.substr(0, user_end)) + " " + std::string(kMask);
  }
  return printable(line);
}

std::vector<std::string> ProtocolLogFilter::client(std::string_view chunk) {
  std::vector<std::string> out;
  for (auto line : protocol_lines(chunk)) out.push_back(client_line(line));
  return out;
}

std::vector<std::string> ProtocolLogFilter::server(std::string_view chunk) {
  std::vector<std::string> out;
  for (auto line : protocol_lines(chunk)) {
    // A continuation ("334 " in SMTP, "+ " in POP3) asks for the next credential line; any other
    // reply ends the exchange.
    const bool continuation = line.rfind("334", 0) == 0 || line == "+" || line.rfind("+ ", 0) == 0;
    if (m_in_auth && !continuation) m_in_auth = false;
    out.push_back(printable(line));
  }
  return out;
}

}  // namespace zun
