// The POP3 gateway against the test mail servers: package letters leave their attachments in
// the import folder under safe, free names and are deleted; other, oversized, odd and already
// handled letters stay on the server, and the check goes on past each. Also against a small
// POP3 server of the test's own that has no TOP and no STLS.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <filesystem>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "crypto/mail_subject.hpp"
#include "crypto/secrets.hpp"
#include "export_test_util.hpp"
#include "import/letter_reader.hpp"
#include "import/pop3_gateway.hpp"
#include "mail_test_util.hpp"
#include "support/pg_fixture.hpp"

namespace zun::importing {
namespace {
namespace fs = std::filesystem;
using export_testing::CollectedJournal;
using export_testing::files_under;
using mail_testing::base64;
using mail_testing::letter;
using mail_testing::MailServers;

std::string signed_subject(int second = 0) {
  return crypto::make_signed_subject("WebExport", 12, 1, DateTime::from_parts(2026, 3, 5, 10, 0, second),
                                     crypto::Secrets{}.subject_key);
}

// --- MIME pieces for letters of odd shapes ------------------------------------------------

std::string base64_lines(const std::string& content) {
  std::string out;
  const std::string enc = base64(content);
  for (std::size_t p = 0; p < enc.size(); p += 76) out += enc.substr(p, 76) + "\r\n";
  return out;
}

// A part: its headers, a blank line, its body.
std::string attachment_part(const std::string& name, const std::string& content) {
  return "Content-Type: application/octet-stream\r\nContent-Transfer-Encoding: base64\r\n"
         "Content-Disposition: attachment; filename=\"" + name + "\"\r\n\r\n" + base64_lines(content);
}

std::string text_part() { return "Content-Type: text/plain; charset=windows-1251\r\n\r\nhello\r\n"; }

std::string multipart_part(const std::string& boundary, const std::vector<std::string>& parts) {
  std::string t = "Content-Type: multipart/mixed; boundary=\"" + boundary + "\"\r\n\r\n";
  for (const auto& p : parts) t += "--" + boundary + "\r\n" + p;
  return t + "--" + boundary + "--\r\n";
}

// `part` inside `levels` multiparts, one in the other.
std::string nested_part(int levels, const std::string& part) {
  std::string inner = part;
  for (int i = 0; i < levels; ++i) inner = multipart_part("n" + std::to_string(i), {inner});
  return inner;
}

// A whole letter whose body is `part`; X-Case names it for the test.
std::string whole_letter(const std::string& subject, const std::string& tag, const std::string& part,
                         const std::string& extra_headers = "") {
  return "From: Web <web@localhost>\r\nTo: ocmailbox@localhost\r\nSubject: " + subject + "\r\nX-Case: " + tag +
         "\r\n" + extra_headers + "MIME-Version: 1.0\r\n" + part;
}

// --- a POP3 server of the test's own --------------------------------------------------------

// Speaks POP3 in clear on a loopback port, one session at a time, with USER/PASS, CAPA, STAT,
// LIST, UIDL, RETR, DELE, NOOP and QUIT; without TOP (refused) and without STLS. Deletions
// become final with QUIT only. Records every command line it receives.
class Pop3StandIn {
 public:
  explicit Pop3StandIn(std::vector<std::string> letters) {
    for (std::size_t i = 0; i < letters.size(); ++i) m_letters.push_back({"uid-" + std::to_string(i + 1), letters[i]});
    m_listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(m_listener, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(m_listener, 4);
    socklen_t len = sizeof a;
    ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&a), &len);
    m_port = ntohs(a.sin_port);
    m_thread = std::thread([this] { serve(); });
  }
  ~Pop3StandIn() {
    m_stop = true;
    m_thread.join();
    ::close(m_listener);
  }
  int port() const { return m_port; }
  std::vector<std::string> commands() const {
    std::lock_guard lock(m_mutex);
    return m_commands;
  }
  std::vector<std::string> letters_left() const {
    std::lock_guard lock(m_mutex);
    std::vector<std::string> out;
    for (const auto& l : m_letters) out.push_back(l.text);
    return out;
  }

 private:
  struct Letter {
    std::string uid;
    std::string text;
  };

  void serve() {
    while (!m_stop) {
      pollfd p{m_listener, POLLIN, 0};
      if (::poll(&p, 1, 50) <= 0) continue;
      const int fd = ::accept(m_listener, nullptr, nullptr);
      if (fd >= 0) {
        session(fd);
        ::close(fd);
      }
    }
  }

  void send(int fd, const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
      const ssize_t n = ::send(fd, text.data() + done, text.size() - done, MSG_NOSIGNAL);
      if (n <= 0) return;
      done += static_cast<std::size_t>(n);
    }
  }

  void session(int fd) {
    send(fd, "+OK stand-in ready\r\n");
    std::set<std::size_t> deleted;  // indexes into m_letters
    std::string buffer;
    while (!m_stop) {
      const auto eol = buffer.find("\r\n");
      if (eol == std::string::npos) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 50) <= 0) continue;
        char chunk[4096];
        const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
        if (n <= 0) return;  // dropped without QUIT: the deletions are forgotten
        buffer.append(chunk, static_cast<std::size_t>(n));
        continue;
      }
      const std::string line = buffer.substr(0, eol);
      buffer.erase(0, eol + 2);
      std::string verb = line.substr(0, line.find(' '));
      for (auto& c : verb) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      const std::string arg = line.find(' ') == std::string::npos ? "" : line.substr(line.find(' ') + 1);
      std::lock_guard lock(m_mutex);
      m_commands.push_back(verb == "PASS" ? "PASS ***" : line);
      // Visible letters, numbered from 1 in this session.
      std::vector<std::size_t> visible;
      for (std::size_t i = 0; i < m_letters.size(); ++i) visible.push_back(i);
      const auto letter_of = [&](const std::string& number) -> std::optional<std::size_t> {
        try {
          const std::size_t n = std::stoul(number);
          if (n >= 1 && n <= visible.size() && deleted.count(visible[n - 1]) == 0) return visible[n - 1];
        } catch (const std::exception&) {
        }
        return std::nullopt;
      };
      if (verb == "CAPA") {
        send(fd, "+OK\r\nUSER\r\nUIDL\r\n.\r\n");
      } else if (verb == "USER" || verb == "PASS" || verb == "NOOP") {
        send(fd, "+OK\r\n");
      } else if (verb == "STAT") {
        std::size_t count = 0, bytes = 0;
        for (std::size_t i : visible)
          if (deleted.count(i) == 0) ++count, bytes += m_letters[i].text.size();
        send(fd, "+OK " + std::to_string(count) + " " + std::to_string(bytes) + "\r\n");
      } else if ((verb == "LIST" || verb == "UIDL") && arg.empty()) {
        std::string out = "+OK\r\n";
        for (std::size_t n = 1; n <= visible.size(); ++n) {
          const std::size_t i = visible[n - 1];
          if (deleted.count(i) != 0) continue;
          out += std::to_string(n) + " " +
                 (verb == "LIST" ? std::to_string(m_letters[i].text.size()) : m_letters[i].uid) + "\r\n";
        }
        send(fd, out + ".\r\n");
      } else if (verb == "LIST" || verb == "UIDL") {
        const auto i = letter_of(arg);
        if (!i) {
          send(fd, "-ERR no such message\r\n");
        } else {
          send(fd, "+OK " + arg + " " +
                       (verb == "LIST" ? std::to_string(m_letters[*i].text.size()) : m_letters[*i].uid) + "\r\n");
        }
      } else if (verb == "RETR") {
        const auto i = letter_of(arg);
        if (!i) {
          send(fd, "-ERR no such message\r\n");
          continue;
        }
        std::string out = "+OK\r\n";
        std::size_t start = 0;
        const std::string& text = m_letters[*i].text;
        while (start < text.size()) {
          std::size_t end = text.find("\r\n", start);
          if (end == std::string::npos) end = text.size();
          const std::string l = text.substr(start, end - start);
          out += (l.rfind('.', 0) == 0 ? "." : "") + l + "\r\n";
          start = end + 2;
        }
        send(fd, out + ".\r\n");
      } else if (verb == "DELE") {
        const auto i = letter_of(arg);
        if (!i) {
          send(fd, "-ERR no such message\r\n");
        } else {
          deleted.insert(*i);
          send(fd, "+OK\r\n");
        }
      } else if (verb == "QUIT") {
        std::vector<Letter> kept;
        for (std::size_t i = 0; i < m_letters.size(); ++i)
          if (deleted.count(i) == 0) kept.push_back(m_letters[i]);
        m_letters.swap(kept);
        send(fd, "+OK bye\r\n");
        return;
      } else {
        send(fd, "-ERR unknown command\r\n");
      }
    }
  }

  int m_listener = -1;
  int m_port = 0;
  std::atomic<bool> m_stop{false};
  mutable std::mutex m_mutex;
  std::vector<Letter> m_letters;
  std::vector<std::string> m_commands;
  std::thread m_thread;
};

// --- fixture --------------------------------------------------------------------------------

class MailReceiveTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_mail = MailServers::from_environment();
    if (!m_mail) GTEST_SKIP() << "test mail servers not started (scripts/mailservers.sh)";
    m_mail->empty_mailbox();
    m_settings.host = m_mail->host;
    m_settings.port = static_cast<std::uint16_t>(m_mail->pop3s_port);
    m_settings.ssl = true;
    m_settings.ca_file = m_mail->ca_file;
    m_settings.user_name = m_mail->user;
    m_settings.password = m_mail->password;
    m_settings.subject_key = crypto::Secrets{}.subject_key;
  }
  // Whatever the test did, neither its journal nor the servers' logs hold a credential.
  void TearDown() override {
    if (!m_mail) return;
    m_mail->empty_mailbox();
    EXPECT_EQ(mail_testing::credential_in(m_journal.text() + m_mail->server_logs(), m_mail->user,
                                          {m_mail->password}),
              "")
        << "a form of the mailbox's credential reached a journal or a server log";
  }

  // A gateway as a new start of the service makes it.
  std::unique_ptr<TPop3Gateway> make_gateway(const Pop3Settings& s) {
    return std::make_unique<TPop3Gateway>(import_folder(), s, m_journal.callback());
  }
  TPop3Gateway& gateway() {
    if (!m_gateway) m_gateway = make_gateway(m_settings);
    return *m_gateway;
  }
  std::string import_folder() const { return (m_dir / "import").string() + "/"; }

  // The X-Case header of each letter still in the mailbox.
  std::multiset<std::string> letters_left() const {
    std::multiset<std::string> out;
    for (const auto& f : m_mail->letters()) {
      const std::string text = zun::testing::read_file(f);
      const auto at = text.find("X-Case: ");
      out.insert(at == std::string::npos ? "?" : text.substr(at + 8, text.find('\r', at) - at - 8));
    }
    return out;
  }

  std::optional<MailServers> m_mail;
  testing::TempDir m_dir{"mail-recv"};
  Pop3Settings m_settings;
  CollectedJournal m_journal;
  std::unique_ptr<TPop3Gateway> m_gateway;
};

TEST_F(MailReceiveTest, PackageLetterIsSavedUnderItsNameAndDeletedOthersStay) {
  const std::string package = "ZUNWebExport_0001201_20260305100000000.zip";
  m_mail->deliver("1.a", letter(signed_subject(), {{package, std::string("PK\x03\x04zip\0bytes", 13)}}));
  m_mail->deliver("2.a", letter("Hello", {{"other.zip", "x"}}));
  EXPECT_TRUE(gateway().ReceiveMail("WebExport")) << m_journal.text();
  EXPECT_EQ(files_under(m_dir / "import"), std::vector<std::string>{package}) << m_journal.text();
  EXPECT_EQ(zun::testing::read_file(m_dir / "import" / package), std::string("PK\x03\x04zip\0bytes", 13));
  EXPECT_TRUE(m_journal.has("    POP3: Letter was deleted from server. Attachment saved.")) << m_journal.text();
  EXPECT_TRUE(m_journal.has("Total received 1."));
  EXPECT_EQ(m_mail->letters().size(), 1u) << "the letter that is not a package letter stays";
}

TEST_F(MailReceiveTest, HostileAttachmentNamesEndAsSafeNamesOrAreRefused) {
  struct Case {
    std::string raw;
    std::string saved;     // empty: nothing usable is left
    bool reserved = false;  // a name the import folder keeps for itself
  };
  const Case cases[] = {{"../../x.zip", "x.zip"},
                        {"/etc/passwd", "passwd"},
                        {"a\nb.zip", "ab.zip"},
                        {"..", ""},
                        {std::string(10000, 'n') + ".zip", std::string(196, 'n') + ".zip"},
                        {"../Back", "Back", true},
                        {"Temp", "Temp", true},
                        {"error", "error", true},
                        {"$Temp_1", "$Temp_1", true},
                        {".Back", "Back", true},
                        {".hidden.zip", "hidden.zip"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.raw.substr(0, 40));
    EXPECT_EQ(safe_attachment_name(c.raw), c.saved);
    EXPECT_EQ(reserved_name_problem(c.saved).empty(), !c.reserved) << reserved_name_problem(c.saved);
  }
  // Through the server, as a letter carries them.
  m_mail->deliver("1.a", letter(signed_subject(), {{"../../x.zip", "1"}, {"/etc/passwd", "2"}}));
  EXPECT_TRUE(gateway().ReceiveMail("WebExport")) << m_journal.text();
  EXPECT_EQ(files_under(m_dir / "import"), (std::vector<std::string>{"passwd", "x.zip"})) << m_journal.text();
  EXPECT_FALSE(fs::exists(m_dir / "x.zip"));
}

TEST_F(MailReceiveTest, OversizedHandledAndUnverifiedLettersStay) {
  m_settings.max_letter_bytes = 4096;
  m_mail->deliver("1.a", letter(signed_subject(), {{"big.zip", std::string(20000, 'z')}}));
  EXPECT_FALSE(gateway().ReceiveMail("WebExport")) << m_journal.text();
  EXPECT_EQ(m_mail->letters().size(), 1u);
  EXPECT_EQ(m_journal.count_prefix("Error: Letter # 1 is "), 1) << m_journal.text();
  EXPECT_TRUE(files_under(m_dir / "import").empty());

  // A server whose certificate does not verify is refused (the system store knows no test CA).
  m_journal.clear();
  m_settings.ca_file.clear();
  EXPECT_FALSE(make_gateway(m_settings)->ReceiveMail("WebExport"));
  EXPECT_EQ(m_journal.count_prefix("Error: Error POP3: Unsuccessful connecting to server. Error: "), 1)
      << m_journal.text();
}

// The subject decides alone: only the digest over the first L+44 characters counts, in either
// letter case; anything shorter or with a wrong digest is not a package letter and stays.
TEST_F(MailReceiveTest, SubjectRulesDecideWhichLettersAreTaken) {
  std::string good = signed_subject();
  std::string upper = good;
  for (std::size_t i = 53; i < good.size(); ++i) {
    good[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(good[i])));
    upper[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(upper[i])));
  }
  std::string wrong_digest = good;
  wrong_digest[60] = wrong_digest[60] == '0' ? '1' : '0';
  struct Case {
    const char* name;
    std::string subject;
    bool taken;
  };
  const Case cases[] = {
      {"lower-case digest", good, true},
      {"upper-case digest", upper, true},
      {"another marker of the same length, signed", crypto::make_signed_subject("WebImport", 12, 1,
           DateTime::from_parts(2026, 3, 5, 10, 0, 0), crypto::Secrets{}.subject_key), true},
      {"text after the digest", good + " (copy)", true},
      {"one character short", good.substr(0, good.size() - 1), false},
      {"wrong digest", wrong_digest, false},
      {"marker and digest only", "WebExport", false},
  };
  ASSERT_EQ(upper.size(), 85u);
  ASSERT_NE(upper, good) << "the digest has letters to raise";
  int stays = 0;
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    m_mail->deliver(std::to_string(i) + ".a", letter(cases[i].subject, {{"case" + std::to_string(i) + ".zip", "z"}}));
    if (!cases[i].taken) ++stays;
  }
  EXPECT_TRUE(gateway().ReceiveMail("WebExport")) << m_journal.text();
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].name);
    EXPECT_EQ(fs::exists(m_dir / "import" / ("case" + std::to_string(i) + ".zip")), cases[i].taken) << m_journal.text();
  }
  EXPECT_EQ(m_mail->letters().size(), static_cast<std::size_t>(stays));
}

// What happens to one package letter, by what it carries; an empty mailbox writes no count.
// A letter that keeps an attachment is taken again later without saving twice what it gave.
TEST_F(MailReceiveTest, PackageLetterFatesByAttachments) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> files;
    std::vector<std::string> saved;
    std::string verdict;
    bool stays;
    bool folder_is_a_file = false;  // the import folder's place is taken: nothing can be written
  };
  const Case cases[] = {
      {"no attachment", {}, {}, "    POP3: Letter without attachment was deleted.", false},
      {"one of two has a reserved name",
       {{"ok.zip", "1"}, {"../Back", "2"}},
       {"ok.zip"},
       "    POP3: Saved 1 of 2 message attachments. Not saved files keeped on mail server.",
       true},
      {"nothing can be written", {{"ok.zip", "1"}}, {},
       "    POP3: Saved 0 of 1 message attachments. Not saved files keeped on mail server.", true, true},
      {"a name that is no package name", {{"readme.txt", "x"}}, {"readme.txt"},
       "    POP3: Letter was deleted from server. Attachment saved.", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    m_mail->empty_mailbox();
    fs::remove_all(m_dir / "import");
    if (c.folder_is_a_file) zun::testing::write_file(m_dir / "import", "not a folder");
    m_journal.clear();
    auto gateway = make_gateway(m_settings);  // a fresh run: nothing handled yet
    m_mail->deliver("1.a", letter(signed_subject(), c.files));
    EXPECT_TRUE(gateway->ReceiveMail("WebExport")) << m_journal.text();
    EXPECT_TRUE(m_journal.has(c.verdict)) << m_journal.text();
    EXPECT_EQ(m_journal.count_prefix("    Error while saving included file"), c.stays ? 1 : 0) << m_journal.text();
    EXPECT_EQ(m_mail->letters().size(), c.stays ? 1u : 0u);
    for (const auto& name : c.saved) EXPECT_TRUE(fs::is_regular_file(m_dir / "import" / name)) << name;
    EXPECT_FALSE(fs::exists(m_dir / "import" / "Back")) << "an attachment never takes a work folder's name";
    if (!c.stays) continue;
    // Taken again at the next check: what was saved is not saved a second time.
    const auto before = c.folder_is_a_file ? std::vector<std::string>{} : files_under(m_dir / "import");
    m_journal.clear();
    gateway->ReceiveMail("WebExport");
    EXPECT_EQ(m_journal.count_prefix("Error: Letter # 1 keeps "), 1) << m_journal.text();
    if (!c.folder_is_a_file) {
      EXPECT_EQ(files_under(m_dir / "import"), before) << m_journal.text();
    }
    EXPECT_EQ(m_journal.count_prefix("    Attachment 1 was saved at an earlier check"), c.saved.empty() ? 0 : 1)
        << m_journal.text();
  }

  m_mail->empty_mailbox();
  m_journal.clear();
  EXPECT_FALSE(gateway().ReceiveMail("WebExport"));
  EXPECT_EQ(m_journal.count_prefix("Count of letters"), 0) << m_journal.text();
  EXPECT_EQ(m_journal.count_prefix("Total received"), 0) << m_journal.text();
}

// A handled letter whose deletion was lost is offered again: within the same run it is logged by
// its subject and left alone, so its package is not imported twice; a new run takes it.
TEST_F(MailReceiveTest, LetterOfferedAgainInTheSameRunIsLeftAlone) {
  const std::string subject = signed_subject();
  const std::string text = letter(subject, {{"p.zip", "first"}});
  m_mail->deliver("1.a", text);
  ASSERT_TRUE(gateway().ReceiveMail("WebExport")) << m_journal.text();
  ASSERT_TRUE(m_mail->letters().empty());
  fs::remove(m_dir / "import" / "p.zip");

  m_mail->deliver("2.a", text);
  m_journal.clear();
  EXPECT_FALSE(gateway().ReceiveMail("WebExport")) << m_journal.text();
  EXPECT_TRUE(m_journal.has("Subject of letter # 1 : \"" + subject + "\"")) << m_journal.text();
  EXPECT_EQ(m_journal.count_prefix("This letter contain data for import"), 0) << m_journal.text();
  EXPECT_FALSE(fs::exists(m_dir / "import" / "p.zip"));
  EXPECT_EQ(m_mail->letters().size(), 1u);

  EXPECT_TRUE(make_gateway(m_settings)->ReceiveMail("WebExport"));
  EXPECT_TRUE(fs::exists(m_dir / "import" / "p.zip"));
}

// The connection drops after a letter was handled and before the session signs off: the server
// forgets that deletion. The check goes on in a new session: it deletes the handled letter again
// by its unique id, and takes the other letter.
TEST_F(MailReceiveTest, DeletionLostWithTheConnectionIsMadeAgainAndTheCheckGoesOn) {
  m_mail->deliver("1.a", letter(signed_subject(1), {{"one.zip", "1"}}));
  m_mail->deliver("2.a", letter(signed_subject(2), {{"two.zip", "2"}}));
  bool kicked = false;
  const LogCallback collect = m_journal.callback();
  TPop3Gateway gateway(import_folder(), m_settings, [&](const std::string& line, bool always) {
    collect(line, always);
    if (!kicked && line == "    POP3: Letter was deleted from server. Attachment saved.") {
      kicked = true;
      m_mail->kick_pop3_sessions();
    }
  });
  EXPECT_TRUE(gateway.ReceiveMail("WebExport")) << m_journal.text();
  ASSERT_TRUE(kicked);
  EXPECT_EQ(m_journal.count_prefix("Error POP3: "), 0) << m_journal.text();
  EXPECT_EQ(m_journal.count_prefix("Repeated remove UIN:1 "), 1) << m_journal.text();
  EXPECT_EQ(files_under(m_dir / "import"), (std::vector<std::string>{"one.zip", "two.zip"})) << m_journal.text();
  EXPECT_TRUE(m_mail->letters().empty()) << m_journal.text();
}

// One check of a mailbox that holds what a mailbox on the internet receives. Every package that
// can be taken is, under a name of its own; every letter that held one is deleted; every letter
// that is not understood stays, with one line naming why; later checks try those again after a
// pause that grows.
TEST_F(MailReceiveTest, OddAndHostileLettersInOneCheck) {
  m_settings.max_letter_bytes = 200 * 1024;
  const std::string zip = std::string("PK\x03\x04", 4) + "zipped";
  struct Case {
    const char* tag;
    std::string text;
    std::string cause;  // empty: taken (or not a package letter); else the cause the journal names
  };
  int second = 0;
  const auto subject = [&] { return signed_subject(++second); };
  const auto simple = [&](const char* tag, const std::string& part, const std::string& extra = "") {
    return whole_letter(subject(), tag, multipart_part("b", {text_part(), part}), extra);
  };
  const std::vector<Case> cases = {
      {"headers over the bound",
       simple("headers over the bound", attachment_part("headers.zip", "h"), "X-Pad: " + std::string(300000, 'p') + "\r\n"),
       "the reply to TOP "},
      {"good 1", simple("good 1", attachment_part("ZUNWebExport_0001201_20260305100000001.zip", "good 1")), ""},
      {"good 2", simple("good 2", attachment_part("ZUNWebExport_0001201_20260305100000002.zip", "good 2")), ""},
      {"forwarded",
       simple("forwarded", "Content-Type: message/rfc822\r\n\r\n" +
                               whole_letter("Fwd", "inner", multipart_part("f", {text_part(), attachment_part("fwd.zip", "forwarded")}))),
       ""},
      {"nested", whole_letter(subject(), "nested", nested_part(6, attachment_part("nested.zip", "nested"))), ""},
      {"too deep", whole_letter(subject(), "too deep", nested_part(40, attachment_part("deep.zip", "deep"))),
       "nested more than 32 levels deep"},
      {"no boundary",
       whole_letter(subject(), "no boundary",
                    "Content-Type: multipart/mixed\r\n\r\n--x\r\n" + attachment_part("lost.zip", "lost") + "--x--\r\n"),
       "has no boundary"},
      {"same name 1", simple("same name 1", attachment_part("same.zip", "first of the same name")), ""},
      {"same name 2", simple("same name 2", attachment_part("same.zip", "second of the same name")), ""},
      {"reserved names", whole_letter(subject(), "reserved names",
                                      multipart_part("b", {attachment_part("Temp", "t"), attachment_part("../Back", "b")})),
       "keeps 2 attachment(s): the attachment \"Temp\" is not saved: the name \"Temp\" is a work folder"},
      {"over the size bound", simple("over the size bound", attachment_part("big.zip", std::string(300000, 'z'))),
       "above the limit of 204800 bytes"},
      {"zip without a name",
       simple("zip without a name", "Content-Type: application/zip\r\nContent-Transfer-Encoding: base64\r\n\r\n" +
                                         base64_lines(zip)),
       "holds a zip archive has no file name"},
      {"no attachment", whole_letter(subject(), "no attachment", text_part()), ""},
      {"not a package letter", whole_letter("Hello", "not a package letter", multipart_part("b", {attachment_part("x.zip", "x")})),
       ""},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) m_mail->deliver(std::to_string(1000 + i) + ".case", cases[i].text);

  EXPECT_TRUE(gateway().ReceiveMail("WebExport")) << m_journal.text();
  const std::string first = m_journal.text();
  EXPECT_EQ(files_under(m_dir / "import"),
            (std::vector<std::string>{"ZUNWebExport_0001201_20260305100000001.zip",
                                      "ZUNWebExport_0001201_20260305100000002.zip", "fwd.zip", "nested.zip", "same.zip",
                                      "same1.zip"}))
      << first;
  EXPECT_EQ(zun::testing::read_file(m_dir / "import" / "fwd.zip"), "forwarded");
  std::set<std::string> same{zun::testing::read_file(m_dir / "import" / "same.zip"),
                             zun::testing::read_file(m_dir / "import" / "same1.zip")};
  EXPECT_EQ(same, (std::set<std::string>{"first of the same name", "second of the same name"}));
  EXPECT_EQ(m_journal.count_prefix("    The name same.zip is taken in the import folder: the attachment is saved as "
                                   "same1.zip"),
            1)
      << first;
  std::multiset<std::string> expected_left{"not a package letter"};
  for (const auto& c : cases) {
    if (c.cause.empty()) continue;
    SCOPED_TRACE(c.tag);
    expected_left.insert(c.tag);
    int lines = 0;
    for (const auto& l : m_journal.lines())
      if (l.find(c.cause) != std::string::npos && l.find("stays on the server") != std::string::npos) ++lines;
    EXPECT_EQ(lines, 1) << first;
  }
  EXPECT_EQ(letters_left(), expected_left) << first;
  EXPECT_TRUE(m_journal.has("    POP3: Letter without attachment was deleted.")) << first;
  const int failed = static_cast<int>(expected_left.size()) - 1;

  // Each later check tries a kept letter again after a pause that doubles: the next check, then
  // the one after the next but one.
  const int expected_tries[] = {failed, 0, failed};
  for (int tries : expected_tries) {
    m_journal.clear();
    gateway().ReceiveMail("WebExport");
    EXPECT_EQ(m_journal.count_prefix("Error: ") - m_journal.count_prefix("Error: Error POP3"), tries) << m_journal.text();
    EXPECT_EQ(m_journal.count_prefix("    File formed: "), 0) << m_journal.text();
    EXPECT_EQ(letters_left(), expected_left);
  }
}

// Structures far beyond the bounds, as a hostile sender makes them, are read without harm and
// named as not understood; within the bounds the package is found however deep it sits.
TEST(ReceivedLetterTest, DeepStructuresAreBoundedAndNamed) {
  const std::string package = attachment_part("p.zip", "p");
  std::string forwarded = whole_letter("inner", "inner", package);
  for (int i = 0; i < 2000; ++i) forwarded = whole_letter("fwd", "fwd", "Content-Type: message/rfc822\r\n\r\n" + forwarded);
  std::string wide;
  for (int i = 0; i < 600; ++i) wide += "--w\r\n" + text_part();
  struct Case {
    const char* name;
    std::string letter;
    std::string not_understood;  // empty: the package is found
  };
  const Case cases[] = {
      {"5000 nested multiparts", whole_letter("s", "deep", nested_part(5000, package)), "nested more than 32 levels"},
      {"2000 nested forwarded letters", forwarded, "nested more than 32 levels"},
      {"600 parts side by side",
       whole_letter("s", "wide", "Content-Type: multipart/mixed; boundary=\"w\"\r\n\r\n" + wide + "--w--\r\n"),
       "more than 512 parts"},
      {"30 nested multiparts", whole_letter("s", "deep", nested_part(30, package)), ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const ReceivedLetter letter = ReceivedLetter::parse(c.letter);
    if (c.not_understood.empty()) {
      EXPECT_EQ(letter.not_understood, "");
      ASSERT_EQ(letter.attachment_names, std::vector<std::string>{"p.zip"});
      EXPECT_EQ(letter.attachment_content(0), "p");
    } else {
      EXPECT_NE(letter.not_understood.find(c.not_understood), std::string::npos) << letter.not_understood;
    }
  }
}

// A server without TOP: every letter is read whole under the size bound, and one above it is
// left on the server unread. Such a server offers no STLS either: one warning per start, and a
// site that requires TLS signs nothing in.
TEST_F(MailReceiveTest, ServerWithoutTopStillDeliversItsPackages) {
  Pop3StandIn server({letter(signed_subject(1), {{"a.zip", "package a"}}), letter("Hello", {{"note.txt", "n"}}),
                      letter(signed_subject(2), {{"big.zip", std::string(100000, 'b')}}),
                      letter(signed_subject(3), {{"b.zip", "package b"}})});
  Pop3Settings s = m_settings;
  s.host = "127.0.0.1";
  s.port = static_cast<std::uint16_t>(server.port());
  s.ssl = false;
  s.max_letter_bytes = 64 * 1024;
  auto gateway = make_gateway(s);
  EXPECT_TRUE(gateway->ReceiveMail("WebExport")) << m_journal.text();
  EXPECT_EQ(files_under(m_dir / "import"), (std::vector<std::string>{"a.zip", "b.zip"})) << m_journal.text();
  const auto left = server.letters_left();
  ASSERT_EQ(left.size(), 2u) << m_journal.text();
  EXPECT_NE(left[0].find("Subject: Hello"), std::string::npos);
  EXPECT_NE(left[1].find("big.zip"), std::string::npos);
  EXPECT_EQ(m_journal.count_prefix("Error: Letter # 3 is "), 1) << m_journal.text();
  for (const auto& c : server.commands()) {
    EXPECT_NE(c.rfind("TOP", 0), 0u) << "TOP is not offered";
    EXPECT_NE(c, "RETR 3") << "the letter above the bound is not downloaded";
  }
  EXPECT_EQ(m_journal.count_prefix("Warning: the POP3 server 127.0.0.1:"), 1) << m_journal.text();

  gateway->ReceiveMail("WebExport");
  EXPECT_EQ(m_journal.count_prefix("Warning: the POP3 server 127.0.0.1:"), 1) << "once per start";

  m_journal.clear();
  const std::size_t commands_before = server.commands().size();
  s.require_tls = true;
  EXPECT_FALSE(make_gateway(s)->ReceiveMail("WebExport"));
  EXPECT_EQ(m_journal.count_prefix("Error: Error POP3: Unsuccessful connecting to server. Error: \"the server "
                                   "offers no STARTTLS"),
            1)
      << m_journal.text();
  const auto commands = server.commands();
  for (std::size_t i = commands_before; i < commands.size(); ++i)
    EXPECT_TRUE(commands[i] == "CAPA" || commands[i] == "QUIT") << "sent without TLS: " << commands[i];
}

// Without implicit TLS the session turns to TLS by STLS when the server offers it, and the
// certificate is checked as for implicit TLS; a server that does not offer it is used in clear
// with one warning, unless the site requires TLS.
TEST_F(MailReceiveTest, StartTlsWhereTheServerOffersIt) {
  struct Case {
    const char* name;
    std::string host;
    bool verify;
    bool require;
    bool taken;
    std::string warning;  // a journal line that starts so; empty: no warning
    bool tls_login;       // the server logged the login as one over TLS
  };
  const Case cases[] = {
      {"offered, verified", m_mail->host, true, false, true, "", true},
      {"offered with a certificate that does not verify", m_mail->untrusted_host, true, false, false, "", false},
      {"the same with VerifyServer=0", m_mail->untrusted_host, false, false, true,
       "Warning: the mail server's certificate is not verified", true},
      {"not offered", m_mail->clear_host, true, false, true, "Warning: the POP3 server " + m_mail->clear_host, false},
      {"not offered, RequireTls=1", m_mail->clear_host, true, true, false, "", false},
  };
  ASSERT_FALSE(m_mail->untrusted_host.empty()) << "scripts/mailservers.sh gives no ZUN_MAIL_HOST_UNTRUSTED";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    m_mail->empty_mailbox();
    fs::remove_all(m_dir / "import");
    m_journal.clear();
    const std::size_t log_before = m_mail->dovecot_log().size();
    m_mail->deliver("1.a", letter(signed_subject(), {{"p.zip", "p"}}));
    Pop3Settings s = m_settings;
    s.host = c.host;
    s.port = static_cast<std::uint16_t>(m_mail->pop3_port);
    s.ssl = false;
    s.verify_server = c.verify;
    s.require_tls = c.require;
    EXPECT_EQ(make_gateway(s)->ReceiveMail("WebExport"), c.taken) << m_journal.text();
    EXPECT_EQ(fs::exists(m_dir / "import" / "p.zip"), c.taken) << m_journal.text();
    EXPECT_EQ(m_mail->letters().size(), c.taken ? 0u : 1u);
    EXPECT_EQ(m_journal.count_prefix("Error: Error POP3: Unsuccessful connecting to server."), c.taken ? 0 : 1)
        << m_journal.text();
    if (!c.warning.empty()) {
      EXPECT_EQ(m_journal.count_prefix(c.warning), 1) << m_journal.text();
    }
    EXPECT_EQ(m_journal.count_prefix("Warning: the POP3 server"), c.warning.rfind("Warning: the POP3", 0) == 0 ? 1 : 0)
        << m_journal.text();
    // Dovecot's own word on the logins of this case.
    const std::string logins = m_mail->dovecot_log().substr(log_before);
    std::string tls_logins, clear_logins;
    for (std::size_t at = logins.find("pop3-login: Info: Login: "); at != std::string::npos;
         at = logins.find("pop3-login: Info: Login: ", at + 1)) {
      const std::string line = logins.substr(at, logins.find('\n', at) - at);
      (line.find(", TLS") != std::string::npos ? tls_logins : clear_logins) += line + "\n";
    }
    EXPECT_EQ(!tls_logins.empty(), c.tls_login) << logins;
    EXPECT_EQ(!clear_logins.empty(), c.taken && !c.tls_login) << logins;
  }
}

}  // namespace
}  // namespace zun::importing
