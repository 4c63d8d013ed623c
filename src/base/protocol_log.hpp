// ProtocolLogFilter: the journal form of a mail protocol dialogue (SMTP, POP3). Credentials
// never pass: the payload of AUTH and every client line of the exchange that follows it, and
// the argument of PASS and APOP, are masked; everything else goes through printable().
// One filter per session, fed in the order the lines travel; not thread-safe.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace zun {

class ProtocolLogFilter {
 public:
  // `chunk` as the client sent it or the server replied, possibly several CRLF-ended lines.
  // Returns the lines to log, without line ends.
  std::vector<std::string> client(std::string_view chunk);
  std::vector<std::string> server(std::string_view chunk);

 private:
  std::string client_line(std::string_view line);
  bool m_in_auth = false;  // between AUTH and the server's final reply to it
};

// Splits `chunk` at CR, LF or CRLF; empty lines are dropped.
std::vector<std::string_view> protocol_lines(std::string_view chunk);

}  // namespace zun
