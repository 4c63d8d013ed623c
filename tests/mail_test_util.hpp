// Helpers of the mail tests: the test mail servers that scripts/mailservers.sh started (from
// the environment it prints), the mailbox's Maildir, and decoding of a stored letter by an
// independent reader (Python's email package). Test-only.
#pragma once

#include <sys/socket.h>
#include <netinet/in.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "crypto_test_util.hpp"

namespace zun::mail_testing {

struct MailServers {
  std::string host;
  int smtp_port = 0, smtps_port = 0, pop3_port = 0, pop3s_port = 0;
  std::string user, password, ca_file;
  std::filesystem::path maildir;
  std::vector<std::string> logs;  // the servers' log files and folders
  // The same servers and ports (smtp_port, pop3_port) on addresses where STARTTLS comes with a
  // certificate that does not verify, or does not come at all.
  std::string untrusted_host, clear_host;

  static std::optional<MailServers> from_environment() {
    auto env = [](const char* name) -> std::string {
      const char* v = std::getenv(name);
      return v ? v : "";
    };
    if (env("ZUN_MAIL_HOST").empty()) return std::nullopt;
    MailServers m;
    m.host = env("ZUN_MAIL_HOST");
    m.smtp_port = std::stoi(env("ZUN_SMTP_PORT"));
    m.smtps_port = std::stoi(env("ZUN_SMTPS_PORT"));
    m.pop3_port = std::stoi(env("ZUN_POP3_PORT"));
    m.pop3s_port = std::stoi(env("ZUN_POP3S_PORT"));
    m.user = env("ZUN_MAIL_USER");
    m.password = env("ZUN_MAIL_PASSWORD");
    m.ca_file = env("ZUN_MAIL_CA");
    m.maildir = env("ZUN_MAILDIR");
    m.untrusted_host = env("ZUN_MAIL_HOST_UNTRUSTED");
    m.clear_host = env("ZUN_MAIL_HOST_CLEAR");
    std::string logs = env("ZUN_MAIL_LOGS");
    for (std::size_t start = 0; start <= logs.size();) {
      const std::size_t colon = logs.find(':', start);
      const std::string item = logs.substr(start, colon == std::string::npos ? std::string::npos : colon - start);
      if (!item.empty()) m.logs.push_back(item);
      if (colon == std::string::npos) break;
      start = colon + 1;
    }
    return m;
  }

  std::string address() const { return user + "@localhost"; }

  // A loopback port on which nothing listens (bound and closed at once).
  int closed_port() const {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    ::close(fd);
    return ntohs(a.sin_port);
  }

  // Letters of the mailbox, sorted by name (new and cur).
  std::vector<std::filesystem::path> letters() const {
    std::vector<std::filesystem::path> out;
    for (const char* sub : {"new", "cur"}) {
      std::error_code ec;
      for (const auto& e : std::filesystem::directory_iterator(maildir / sub, ec)) out.push_back(e.path());
    }
    std::sort(out.begin(), out.end());
    return out;
  }

  // Waits (bounded) until the mailbox holds `count` letters: Exim delivers just after its reply.
  std::vector<std::filesystem::path> await_letters(std::size_t count) const {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    auto found = letters();
    while (found.size() < count && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      found = letters();
    }
    return found;
  }

  // Ends the mailbox's POP3 sessions from the server's side, without the client's sign-off (a
  // dropped connection), and waits (bounded) until they are gone.
  void kick_pop3_sessions() const {
    std::string conf;
    for (const auto& l : logs)
      if (l.size() > 11 && l.compare(l.size() - 11, 11, "dovecot.log") == 0) conf = l.substr(0, l.size() - 11) + "dovecot.conf";
    const std::string doveadm = "doveadm -c " + crypto_testing::shell_quote(conf) + " ";
    crypto_testing::run(doveadm + "kick " + crypto_testing::shell_quote(user));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (crypto_testing::run(doveadm + "who").output.find(user) != std::string::npos &&
           std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }

  // Everything the servers have logged so far.
  std::string server_logs() const {
    std::string all;
    for (const auto& log : logs) {
      std::error_code ec;
      if (std::filesystem::is_directory(log, ec)) {
        for (const auto& e : std::filesystem::directory_iterator(log, ec)) all += zun::testing::read_file(e.path());
      } else if (std::filesystem::exists(log, ec)) {
        all += zun::testing::read_file(log);
      }
    }
    return all;
  }

  // What Dovecot has logged so far.
  std::string dovecot_log() const {
    for (const auto& l : logs)
      if (l.size() > 11 && l.compare(l.size() - 11, 11, "dovecot.log") == 0) return zun::testing::read_file(l);
    return {};
  }

  void empty_mailbox() const {
    for (const auto& f : letters()) std::filesystem::remove(f);
  }

  // Drops a letter into the mailbox as a delivery would (tmp, then a rename into new).
  void deliver(const std::string& name, const std::string& text) const {
    const auto tmp = maildir / "tmp" / name;
    zun::testing::write_file(tmp, text);
    std::filesystem::rename(tmp, maildir / "new" / name);
  }
};

// Standard base64 without line breaks: letters' attachments, and the forms of a credential
// that must never show up in a journal.
inline std::string base64(const std::string& in) {
  static const char* t = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  std::size_t i = 0;
  for (; i + 2 < in.size(); i += 3) {
    const unsigned v = (static_cast<unsigned char>(in[i]) << 16) | (static_cast<unsigned char>(in[i + 1]) << 8) |
                       static_cast<unsigned char>(in[i + 2]);
    out += {t[v >> 18], t[(v >> 12) & 63], t[(v >> 6) & 63], t[v & 63]};
  }
  if (i + 1 == in.size()) {
    const unsigned v = static_cast<unsigned char>(in[i]) << 16;
    out += {t[v >> 18], t[(v >> 12) & 63], '=', '='};
  } else if (i + 2 == in.size()) {
    const unsigned v = (static_cast<unsigned char>(in[i]) << 16) | (static_cast<unsigned char>(in[i + 1]) << 8);
    out += {t[v >> 18], t[(v >> 12) & 63], t[(v >> 6) & 63], '='};
  }
  return out;
}

// The first form of a credential of the mailbox's user (with `passwords`, each password a test
// used, right or wrong) found in `text`: as it is, or base64 as AUTH LOGIN and PLAIN send it.
// Empty when there is none.
inline std::string credential_in(const std::string& text, const std::string& user,
                                 const std::vector<std::string>& passwords) {
  std::vector<std::string> forms{base64(user)};
  for (const auto& p : passwords) {
    if (p.empty()) continue;
    forms.insert(forms.end(), {p, base64(p), base64(std::string(1, '\0') + user + '\0' + p), base64(user + '\0' + p)});
  }
  for (const auto& f : forms)
    if (text.find(f) != std::string::npos) return f;
  return {};
}

// A letter as the web side sends one: the subject as given, a text part, and one base64
// attachment per (name, content) pair, names given raw.
inline std::string letter(const std::string& subject, const std::vector<std::pair<std::string, std::string>>& files) {
  std::string t = "From: Web <web@localhost>\r\nTo: ocmailbox@localhost\r\nSubject: " + subject +
                  "\r\nMIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"b1\"\r\n\r\n"
                  "--b1\r\nContent-Type: text/plain; charset=windows-1251\r\n\r\n\r\n";
  for (const auto& [name, content] : files) {
    t += "--b1\r\nContent-Type: application/octet-stream\r\nContent-Transfer-Encoding: base64\r\n"
         "Content-Disposition: attachment; filename=\"" + name + "\"\r\n\r\n";
    const std::string enc = base64(content);
    for (std::size_t p = 0; p < enc.size(); p += 76) t += enc.substr(p, 76) + "\r\n";
  }
  return t + "--b1--\r\n";
}

// What Python's email package reads in a stored letter: "SUBJECT\t..", "FROM\t..", and per
// attachment "ATTACHMENT\tname\thex of the decoded content".
inline std::string read_letter(const std::filesystem::path& letter) {
  const std::string script = R"(
import email, sys
from email import policy
m = email.message_from_binary_file(open(sys.argv[1], 'rb'), policy=policy.default)
print('SUBJECT\t' + str(m['Subject']))
print('FROM\t' + str(m['From']))
print('TO\t' + str(m['To']))
for p in m.iter_attachments():
    print('ATTACHMENT\t%s\t%s' % (p.get_filename(), p.get_payload(decode=True).hex()))
for p in m.walk():
    if p.get_content_type() == 'text/plain':
        print('CHARSET\t' + str(p.get_content_charset()))
)";
  const auto r = crypto_testing::run("python3 -c " + crypto_testing::shell_quote(script) + " " +
                                     crypto_testing::shell_quote(letter.string()));
  return r.output;
}

}  // namespace zun::mail_testing
