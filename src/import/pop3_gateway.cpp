#include "import/pop3_gateway.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <filesystem>
#include <optional>

#include "base/atomic_file.hpp"
#include "base/error.hpp"
#include "base/printable.hpp"
#include "crypto/mail_subject.hpp"
#include "import/letter_reader.hpp"
#include "settings/params_storage.hpp"

namespace zun::importing {
namespace fs = std::filesystem;

namespace {

constexpr std::size_t kMaxNameBytes = 200;
constexpr std::uint64_t kMaxHeaderBytes = 256 * 1024;
constexpr std::uint64_t kMaxListingBytes = 64ull << 20;

std::string trim(const std::string& s) {
  const auto b = s.find_first_not_of(" \t");
  if (b == std::string::npos) return {};
  const auto e = s.find_last_not_of(" \t");
  return s.substr(b, e - b + 1);
}

// Cuts `s` to at most `max` bytes without splitting a UTF-8 sequence.
std::string cut_utf8(const std::string& s, std::size_t max) {
  if (s.size() <= max) return s;
  std::size_t n = max;
  while (n > 0 && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80) --n;
  return s.substr(0, n);
}

std::string lower_ascii(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// A command that did not succeed: the server refused it with -ERR (libcurl then signs off,
// which makes the deletions so far final, and the next command opens a new session), its reply
// broke a bound (the transfer is cut off, and the session with it), or the connection failed.
class CommandFailed : public Error {
 public:
  enum class Kind { Refused, TooLarge, Connection };
  CommandFailed(const std::string& text, Kind kind) : Error(text), m_kind(kind) {}
  bool refused() const { return m_kind == Kind::Refused; }
  bool connection() const { return m_kind == Kind::Connection; }

 private:
  Kind m_kind;
};

// The server refused TOP: the letter is read again, whole.
struct ReadAgain {};

// The lines of a multi-line reply, without line ends and trailing blanks.
std::vector<std::string> reply_lines(const std::string& body) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start < body.size()) {
    std::size_t end = body.find('\n', start);
    if (end == std::string::npos) end = body.size();
    std::string line = body.substr(start, end - start);
    start = end + 1;
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
    out.push_back(std::move(line));
  }
  return out;
}

// "+OK 3 684" → 3
std::uint64_t number_at(const std::string& reply, std::size_t index) {
  std::size_t pos = 0;
  for (std::size_t i = 0; i < index; ++i) {
    pos = reply.find(' ', pos);
    if (pos == std::string::npos) throw Error("unexpected reply \"" + printable(reply) + "\"");
    ++pos;
  }
  try {
    return std::stoull(reply.substr(pos));
  } catch (const std::exception&) {
    throw Error("unexpected reply \"" + printable(reply) + "\"");
  }
}

// The lines "n value" of a LIST or UIDL listing, by letter number.
std::map<std::uint64_t, std::string> listing(const std::string& body) {
  std::map<std::uint64_t, std::string> out;
  for (const auto& line : reply_lines(body)) {
    const auto space = line.find(' ');
    if (space == std::string::npos || space == 0) continue;
    try {
      out[std::stoull(line.substr(0, space))] = line.substr(space + 1);
    } catch (const std::exception&) {
    }
  }
  return out;
}

// libcurl opens a new session by itself when it finds the connection gone: the numbers that a
// command used may then name other letters than those listed.
void expect_listed_session(std::uint64_t connects, std::uint64_t listed_in) {
  if (connects != listed_in)
    throw CommandFailed("the connection was lost and a new session opened", CommandFailed::Kind::Connection);
}

}  // namespace

std::string safe_attachment_name(const std::string& name) {
  std::string base = name;
  const auto slash = base.find_last_of("/\\");
  if (slash != std::string::npos) base = base.substr(slash + 1);
  std::string clean;
  for (char ch : base) {
    const auto c = static_cast<unsigned char>(ch);
    if (c < 0x20 || c == 0x7F) continue;
    clean += ch;
  }
  // C1 controls in UTF-8 (U+0080..U+009F) as well.
  for (std::size_t i = 0; i + 1 < clean.size();) {
    if (static_cast<unsigned char>(clean[i]) == 0xC2 && static_cast<unsigned char>(clean[i + 1]) >= 0x80 &&
        static_cast<unsigned char>(clean[i + 1]) <= 0x9F)
      clean.erase(i, 2);
    else
      ++i;
  }
  const auto first = clean.find_first_not_of(". ");
  clean = first == std::string::npos ? std::string() : clean.substr(first);
  while (!clean.empty() && (clean.back() == ' ' || clean.back() == '.')) clean.pop_back();
  if (clean.size() > kMaxNameBytes) {
    const auto dot = clean.rfind('.');
    const std::string ext = dot != std::string::npos && clean.size() - dot <= 16 ? clean.substr(dot) : "";
    clean = cut_utf8(clean.substr(0, clean.size() - ext.size()), kMaxNameBytes - ext.size()) + ext;
  }
  return clean;
}

std::string reserved_name_problem(const std::string& safe_name) {
  const std::string l = lower_ascii(safe_name);
  // Compared without case: the import folder may sit on a share that ignores it.
  if (l == "temp" || l == "back" || l == "error")
    return "the name \"" + printable(safe_name) + "\" is a work folder of the import folder";
  if (l.rfind("$temp_", 0) == 0)
    return "the name \"" + printable(safe_name) + "\" is that of a temporary folder of the import folder";
  if (!safe_name.empty() && safe_name[0] == '.') return "the name \"" + printable(safe_name) + "\" is hidden";
  return {};
}

Pop3Settings pop3_settings(const settings::TParamsStorage& params) {
  Pop3Settings s;
  s.host = params.POP3Server;
  s.port = params.POP3Port;
  s.user_name = params.POP3Login;
  s.password = params.POP3Pass;
  s.ssl = params.POP3Ssl;
  s.require_tls = params.MailRequireTls;
  s.ca_file = params.MailCAFile;
  s.verify_server = params.MailVerifyServer;
  if (params.MailMaxLetterKB > 0) s.max_letter_bytes = std::uint64_t(params.MailMaxLetterKB) * 1024;
  s.subject_key = params.secrets.subject_key;
  return s;
}

// One POP3 session over one libcurl handle. libcurl opens a new session by itself when the last
// one ended (after a refused command, or a lost connection); connects() counts them, because a
// new session numbers the letters afresh. Destroying it signs off (QUIT), which makes the
// deletions final.
class TPop3Gateway::Session {
 public:
  explicit Session(const Pop3Settings& s) : m_curl(curl_easy_init()) {
    if (!m_curl) throw Error("the POP3 client cannot be created");
    for (char c : s.host)
      if (!std::isalnum(static_cast<unsigned char>(c)) && c != '.' && c != '-' && c != ':' && c != '_')
        throw Error("the POP3 server \"" + printable(s.host) + "\" is not a host name or address");
    const std::string host = s.host.find(':') != std::string::npos ? "[" + s.host + "]" : s.host;
    m_base = std::string(s.ssl ? "pop3s://" : "pop3://") + host + ":" + std::to_string(s.port) + "/";
    CURL* c = m_curl.get();
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "pop3,pop3s");
    curl_easy_setopt(c, CURLOPT_USERNAME, s.user_name.c_str());
    curl_easy_setopt(c, CURLOPT_PASSWORD, s.password.c_str());
    // Without implicit TLS, STARTTLS (STLS) whenever the server offers it, verified the same way.
    if (!s.ssl) curl_easy_setopt(c, CURLOPT_USE_SSL, s.require_tls ? CURLUSESSL_ALL : CURLUSESSL_TRY);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, s.verify_server ? 1L : 0L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, s.verify_server ? 2L : 0L);
    if (!s.ca_file.empty()) curl_easy_setopt(c, CURLOPT_CAINFO, s.ca_file.c_str());
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, s.timeout_seconds);
    curl_easy_setopt(c, CURLOPT_SERVER_RESPONSE_TIMEOUT, s.timeout_seconds);
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, s.timeout_seconds);
    // Deletions are final only with QUIT: an idle connection must not be dropped without it.
    curl_easy_setopt(c, CURLOPT_MAXAGE_CONN, 3600L);
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, m_error);
    curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(c, CURLOPT_HEADERDATA, this);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, this);
    // Only to learn whether the session is encrypted; nothing of the dialogue is kept.
    curl_easy_setopt(c, CURLOPT_VERBOSE, 1L);
    curl_easy_setopt(c, CURLOPT_DEBUGFUNCTION, on_debug);
    curl_easy_setopt(c, CURLOPT_DEBUGDATA, this);
  }

  // A single-line command; its reply line.
  std::string command(const std::string& cmd) {
    perform("", cmd, true, 0);
    return m_reply;
  }
  // A multi-line command (TOP, LIST, UIDL, CAPA) or the retrieval of letter n (RETR, path "n");
  // the data, which may not exceed `limit` bytes.
  std::string data(const std::string& path, const std::string& cmd, std::uint64_t limit) {
    perform(path, cmd, false, limit);
    return std::move(m_body);
  }
  std::uint64_t connects() const { return m_connects; }
  bool encrypted() const { return m_encrypted; }

 private:
  struct Deleter {
    void operator()(CURL* c) const { curl_easy_cleanup(c); }
  };

  void perform(const std::string& path, const std::string& cmd, bool nobody, std::uint64_t limit) {
    CURL* c = m_curl.get();
    const std::string url = m_base + path;
    m_reply.clear();
    m_body.clear();
    m_limit = limit;
    m_over_limit = false;
    m_error[0] = '\0';
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, cmd.empty() ? nullptr : cmd.c_str());
    curl_easy_setopt(c, CURLOPT_NOBODY, nobody ? 1L : 0L);
    const CURLcode rc = curl_easy_perform(c);
    curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, nullptr);
    long made = 0;
    if (curl_easy_getinfo(c, CURLINFO_NUM_CONNECTS, &made) == CURLE_OK) m_connects += static_cast<std::uint64_t>(made);
    using Kind = CommandFailed::Kind;
    if (m_over_limit)
      throw CommandFailed("the reply to " + (cmd.empty() ? "RETR " + path : cmd) + " is larger than " +
                              std::to_string(limit) + " bytes",
                          Kind::TooLarge);
    if (rc == CURLE_OK) return;
    if (rc == CURLE_USE_SSL_FAILED)
      throw CommandFailed("the server offers no STARTTLS, and RequireTls=1 of [MAIL] forbids signing in without it",
                          Kind::Connection);
    std::string text = m_error[0] != '\0' ? m_error : curl_easy_strerror(rc);
    const bool refused = m_reply.rfind("-ERR", 0) == 0;
    if (refused) text += ": " + m_reply;
    throw CommandFailed(printable(text), refused ? Kind::Refused : Kind::Connection);
  }

  static size_t on_header(char* data, size_t size, size_t n, void* user) {
    auto* self = static_cast<Session*>(user);
    std::string line(data, size * n);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    if (!line.empty()) self->m_reply = line;
    return size * n;
  }
  static size_t on_body(char* data, size_t size, size_t n, void* user) {
    auto* self = static_cast<Session*>(user);
    if (self->m_limit != 0 && self->m_body.size() + size * n > self->m_limit) {
      self->m_over_limit = true;
      return 0;  // ends the transfer
    }
    self->m_body.append(data, size * n);
    return size * n;
  }
  static int on_debug(CURL*, curl_infotype type, char*, size_t, void* user) {
    if (type == CURLINFO_SSL_DATA_OUT) static_cast<Session*>(user)->m_encrypted = true;
    return 0;
  }

  std::unique_ptr<CURL, Deleter> m_curl;
  std::string m_base;
  std::string m_reply;
  std::string m_body;
  std::uint64_t m_limit = 0;
  bool m_over_limit = false;
  std::uint64_t m_connects = 0;
  bool m_encrypted = false;
  char m_error[CURL_ERROR_SIZE] = {};
};

// A letter as the last listing shows it.
struct TPop3Gateway::Listed {
  std::uint64_t number = 0;
  std::string uid;  // empty when the server gives no unique ids
  std::uint64_t size = 0;
};

// What one check knows: the letters as last listed, and how far it got.
struct TPop3Gateway::Check {
  std::string marker;
  std::vector<Listed> letters;
  bool unique_ids = true;
  bool top = true;             // the server offers TOP
  std::uint64_t listed_in = 0;  // the session (count of connects) of the listing
  bool stale = false;           // a command failed since: the session may have been renewed
  bool listed = false;          // listed at least once
  int received = 0;
};

TPop3Gateway::TPop3Gateway(std::string folder, Pop3Settings settings, LogCallback on_log)
    : m_folder(std::move(folder)), m_settings(std::move(settings)), m_on_log(std::move(on_log)) {
  if (!m_settings.verify_server)
    report(m_on_log, "Warning: the mail server's certificate is not verified (VerifyServer=0 in [MAIL])");
}

TPop3Gateway::~TPop3Gateway() = default;

bool TPop3Gateway::IsPackageLetter(const std::string& subject, const std::string& marker) const {
  if (m_handled.count(subject) != 0) return false;
  return crypto::subject_signature_valid(subject, marker, m_settings.subject_key);
}

bool TPop3Gateway::ReceiveMail(const std::string& marker) {
  ++m_checks;
  std::string problem;
  Check check;
  check.marker = marker;
  try {
    if (m_settings.host.empty()) throw Error("Host pop3 is not set");
    if (m_settings.user_name.empty()) throw Error("Username is not set");
    if (m_settings.password.empty()) throw Error("Password is not set");
    Session session(m_settings);
    OpenMailbox(session, check);
    try {
      // Letters are followed by their unique ids: a new session may number them afresh.
      const std::vector<Listed> letters = check.letters;
      for (const Listed& letter : letters) TakeLetter(session, check, letter);
      EndCheck(check);
    } catch (const std::exception& e) {
      Log(std::string("Error POP3: \"") + e.what() + "\"");
      throw;
    }
    return check.received > 0;  // the session's end signs off, which makes the deletions final
  } catch (const std::exception& e) {
    problem = e.what();
  }
  report_error(m_on_log, "ERROR on MailRead (" + problem + ")");
  return false;
}

// Signs in and lists the letters; throws, after the journal line, when no session comes about.
void TPop3Gateway::OpenMailbox(Session& session, Check& check) {
  std::uint64_t count = 0;
  try {
    count = number_at(session.command("STAT"), 1);
    WarnIfClear(session);
    // Without TOP every letter is read whole under the size bound. A server that does not
    // answer CAPA may still have TOP: it is tried, and given up on its refusal.
    try {
      const auto capabilities = reply_lines(session.data("", "CAPA", kMaxHeaderBytes));
      check.top = std::any_of(capabilities.begin(), capabilities.end(),
                              [](const std::string& l) { return lower_ascii(l) == "top"; });
    } catch (const CommandFailed&) {
      check.top = true;
    }
    ListLetters(session, check);
  } catch (const std::exception& e) {
    report_error(m_on_log, std::string("Error POP3: Unsuccessful connecting to server. Error: \"") + e.what() + "\"");
    throw;
  }
  if (count > 0) Log("Count of letters: " + std::to_string(count));
}

// Lists the letters with their sizes and unique ids, forgets what concerns letters no longer on
// the server, and deletes again what was handled but is still there (its deletion was lost with
// a session that ended without signing off).
void TPop3Gateway::ListLetters(Session& session, Check& check) {
  std::map<std::uint64_t, std::string> sizes;
  std::map<std::uint64_t, std::string> uids;
  // Both listings must come from one session.
  for (int attempt = 0;; ++attempt) {
    if (attempt == 4) throw Error("the POP3 server's sessions end before its letters can be listed");
    sizes = listing(session.data("", "LIST", kMaxListingBytes));
    const std::uint64_t listed = session.connects();
    if (!check.unique_ids) break;
    try {
      uids = listing(session.data("", "UIDL", kMaxListingBytes));
    } catch (const CommandFailed& e) {
      if (!e.refused()) throw;
      // The refusal ended the session: the sizes are listed again in the new one.
      check.unique_ids = false;
      Log("The POP3 server gives no unique ids of letters (" + std::string(e.what()) +
          "): a letter that cannot be taken is tried again at every check");
      continue;
    }
    if (session.connects() == listed) break;
  }
  check.letters.clear();
  for (const auto& [number, size_text] : sizes) {
    Listed l;
    l.number = number;
    try {
      l.size = std::stoull(size_text);
    } catch (const std::exception&) {
      l.size = 0;
    }
    if (check.unique_ids) {
      const auto it = uids.find(number);
      if (it == uids.end()) continue;  // gone between the two listings
      l.uid = it->second;
    }
    check.letters.push_back(l);
  }
  check.listed_in = session.connects();
  check.stale = false;
  const bool first = !check.listed;
  check.listed = true;
  if (!check.unique_ids) return;

  if (first) {
    // The pauses of letters that are gone are no longer needed: a check starts in a new
    // session, so their deletion is final. (Later in the check a letter deleted in this session
    // is not listed either, but its deletion is final only with the sign-off.) Handled subjects
    // are kept all the same: the web side may send the same letter again.
    std::set<std::string> present;
    for (const auto& l : check.letters) present.insert(l.uid);
    for (auto it = m_retries.begin(); it != m_retries.end();)
      it = present.count(it->first) ? std::next(it) : m_retries.erase(it);
  }
  RepeatRemove(session, check);
}

void TPop3Gateway::RepeatRemove(Session& session, Check& check) {
  for (const auto& entry : m_handled_order) {
    if (entry.uid.empty()) continue;
    for (const auto& l : check.letters) {
      if (l.uid != entry.uid) continue;
      Log("Repeated remove UIN:" + std::to_string(l.number) + " " + printable(entry.uid));
      try {
        session.command("DELE " + std::to_string(l.number));
      } catch (const CommandFailed& e) {
        report_error(m_on_log, e.what());
        check.stale = true;
        return;  // the numbers may have changed; the next listing tries again
      }
    }
  }
  // Deleted now: no longer there for this session.
  check.letters.erase(std::remove_if(check.letters.begin(), check.letters.end(),
                                     [&](const Listed& l) {
                                       return std::any_of(m_handled_order.begin(), m_handled_order.end(),
                                                          [&](const Handled& h) { return !h.uid.empty() && h.uid == l.uid; });
                                     }),
                      check.letters.end());
}

void TPop3Gateway::TakeLetter(Session& session, Check& check, const Listed& first_seen) {
  Log(std::string(42, '-'), false);
  if (!first_seen.uid.empty()) {
    const auto retry = m_retries.find(first_seen.uid);
    // Paused after a failure: tried again once the pause is over, or an hour after it failed.
    if (retry != m_retries.end() && m_checks < retry->second.due_check &&
        std::chrono::steady_clock::now() - retry->second.failed_at < kMaxRetryPause)
      return;
  }
  for (int attempt = 1;; ++attempt) {
    if (check.stale || session.connects() != check.listed_in) {
      if (!check.unique_ids)
        throw Error("the session was renewed and the server gives no unique ids, so its letters cannot be told apart");
      ListLetters(session, check);
    }
    // The letter under its number of now; gone when someone else took it meanwhile.
    std::optional<Listed> letter;
    for (const auto& l : check.letters)
      if (check.unique_ids ? l.uid == first_seen.uid : l.number == first_seen.number) letter = l;
    if (!letter) return;
    const std::uint64_t session_before = session.connects();
    try {
      ReadLetter(session, check, *letter);
      return;
    } catch (const ReadAgain&) {
      continue;
    } catch (const CommandFailed& e) {
      check.stale = true;
      const std::string cause = std::string(e.what()) + "email #" + std::to_string(letter->number);
      // A session lost under the letter is no fault of the letter: once more in a new one.
      if (attempt == 1 && e.connection()) {
        ListLetters(session, check);
        if (session.connects() != session_before) {
          report_error(m_on_log, cause + "; the session was renewed, the letter is tried again in it");
          continue;
        }
      }
      LetterFailed(*letter, cause);
      return;
    } catch (const Error& e) {
      LetterFailed(*letter, std::string(e.what()) + "email #" + std::to_string(letter->number));
      return;
    }
  }
}

void TPop3Gateway::ReadLetter(Session& session, Check& check, const Listed& letter) {
  const std::string num = std::to_string(letter.number);
  std::string whole;
  std::string subject;
  if (check.top) {
    try {
      const std::string headers = session.data("", "TOP " + num + " 0", kMaxHeaderBytes);
      expect_listed_session(session.connects(), check.listed_in);
      subject = trim(ReceivedLetter::parse(headers, true).subject);
    } catch (const CommandFailed& e) {
      if (!e.refused()) throw;
      // The server has no TOP after all; the refusal ended the session.
      check.top = false;
      check.stale = true;
      Log("The POP3 server refuses TOP (" + std::string(e.what()) + "): letters are read whole from now on");
      throw ReadAgain{};
    }
  }
  if (!check.top) {
    if (letter.size > m_settings.max_letter_bytes)
      return LetterFailed(letter,
                          "Letter # " + num + " is " + std::to_string(letter.size) + " bytes, above the limit of " +
                              std::to_string(m_settings.max_letter_bytes) +
                              " bytes (MaxLetterKB of [MAIL]), and the server has no TOP to read its subject alone");
    whole = session.data(num, "", m_settings.max_letter_bytes + 1024);
    expect_listed_session(session.connects(), check.listed_in);
    subject = trim(ReceivedLetter::parse(whole, true).subject);
  }
  Log("Subject of letter # " + num + " : \"" + printable(subject) + "\"");
  if (!IsPackageLetter(subject, check.marker)) {
    m_retries.erase(letter.uid);
    return;
  }
  if (letter.size > m_settings.max_letter_bytes)
    return LetterFailed(letter,
                        "Letter # " + num + " is " + std::to_string(letter.size) + " bytes, above the limit of " +
                            std::to_string(m_settings.max_letter_bytes) + " bytes (MaxLetterKB of [MAIL])");
  Log("This letter contain data for import");
  std::error_code ec;
  fs::create_directories(m_folder, ec);
  if (whole.empty()) {
    whole = session.data(num, "", m_settings.max_letter_bytes + 1024);
    expect_listed_session(session.connects(), check.listed_in);
  }
  SaveAndDelete(session, check, letter, subject, whole);
}

void TPop3Gateway::SaveAndDelete(Session& session, Check& check, const Listed& letter, const std::string& subject,
                                 const std::string& bytes) {
  const std::string num = std::to_string(letter.number);
  const ReceivedLetter parsed = ReceivedLetter::parse(bytes);
  Log(std::string(25, '-'));
  Log("  POP3: Letter received :");
  Log("  From:   " + printable(parsed.from_address) + " <" + printable(parsed.from_name) + ">");
  if (!parsed.not_understood.empty())
    return LetterFailed(letter, "Letter # " + num + " is not understood: " + parsed.not_understood);

  // Parts saved in an earlier check are not saved twice: they are in the folder already, or
  // taken by the package manager since.
  std::set<std::size_t> saved_before;
  if (const auto retry = m_retries.find(letter.uid); !letter.uid.empty() && retry != m_retries.end())
    saved_before = retry->second.saved_parts;
  std::set<std::size_t> saved_parts = saved_before;
  std::string first_problem;
  std::size_t total = 0;
  for (std::size_t i = 0; i < parsed.attachment_names.size(); ++i) {
    ++total;
    if (saved_before.count(i) != 0) {
      Log("    Attachment " + std::to_string(i + 1) + " was saved at an earlier check");
      continue;
    }
    const std::string& sent_name = parsed.attachment_names[i];
    const std::string name = safe_attachment_name(sent_name);
    try {
      if (name.empty()) throw Error("the attachment name \"" + printable(sent_name) + "\" leaves no safe file name");
      if (const std::string reserved = reserved_name_problem(name); !reserved.empty())
        throw Error("the attachment \"" + printable(sent_name) + "\" is not saved: " + reserved);
      const fs::path wanted = m_folder + name;
      AtomicFile file(wanted, 0644);
      file.write(parsed.attachment_content(i));
      // Never over a file already there: another letter's package of the same name, say.
      const fs::path path = file.commit_under_free_name();
      if (path != wanted)
        Log("    The name " + printable(name) + " is taken in the import folder: the attachment is saved as " +
            printable(path.filename().string()));
      Log("    File formed: " + printable(path.string()));
      saved_parts.insert(i);
    } catch (const std::exception& e) {
      Log("    Error while saving included file");
      Log("    " + std::string(e.what()));
      if (first_problem.empty()) first_problem = e.what();
    }
  }
  std::size_t saved = saved_parts.size();
  if (parsed.too_many) {
    ++total;  // the rest is not saved, so the letter stays
    Log("    The letter has more than " + std::to_string(ReceivedLetter::kMaxAttachments) +
        " attachments; the rest is not saved");
  }
  ++check.received;
  if (saved != total) {
    Log("    POP3: Saved " + std::to_string(saved) + " of " + std::to_string(total) +
        " message attachments. Not saved files keeped on mail server.");
    if (first_problem.empty()) first_problem = "more attachments than are taken from one letter";
    LetterFailed(letter,
                 "Letter # " + num + " keeps " + std::to_string(total - saved) + " attachment(s): " + first_problem);
    if (!letter.uid.empty()) m_retries[letter.uid].saved_parts = saved_parts;
    return;
  }
  m_retries.erase(letter.uid);
  std::string uid = letter.uid;
  if (uid.empty()) {
    try {
      const std::string line = session.command("UIDL " + num);
      uid = line.substr(line.rfind(' ') + 1);
    } catch (const CommandFailed& e) {
      // Remembered by subject all the same: the letter is not imported twice in this run.
      Log(e.what());
      check.stale = true;
    }
  }
  Remember(uid, subject);
  try {
    if (!check.stale) session.command("DELE " + num);
    // Asked of a new session, the deletion may not have reached this letter: the next listing
    // finds it by its id if it is still there.
    if (session.connects() != check.listed_in) check.stale = true;
  } catch (const CommandFailed& e) {
    // Its package is saved: the deletion is asked for again at the next listing.
    report_error(m_on_log, e.what());
    check.stale = true;
  }
  Log(total == 0 ? "    POP3: Letter without attachment was deleted."
                 : "    POP3: Letter was deleted from server. Attachment saved.");
}

// One journal line per failed attempt; the pause before the next one doubles with each.
void TPop3Gateway::LetterFailed(const Listed& letter, const std::string& cause) {
  if (letter.uid.empty()) {
    report_error(m_on_log, cause + "; the letter stays on the server and is tried again at the next check");
    return;
  }
  Retry& retry = m_retries[letter.uid];
  retry.failures = std::min(retry.failures + 1, 31);
  const std::uint64_t pause = std::uint64_t(1) << std::min(retry.failures - 1, 20);
  retry.due_check = m_checks + pause;
  retry.failed_at = std::chrono::steady_clock::now();
  report_error(m_on_log, cause + "; the letter (id " + printable(letter.uid) + ") stays on the server and is tried again " +
                             (pause == 1 ? std::string("at the next check")
                                         : "after " + std::to_string(pause) + " checks or an hour"));
}

void TPop3Gateway::EndCheck(Check& check) {
  if (check.received > 0) Log("Total received " + std::to_string(check.received) + ".");
}

void TPop3Gateway::WarnIfClear(const Session& session) {
  if (session.encrypted() || m_warned_clear) return;
  m_warned_clear = true;
  report(m_on_log, "Warning: the POP3 server " + printable(m_settings.host) + ":" + std::to_string(m_settings.port) +
                       " offers no STARTTLS: the password and the letters travel in clear (POP3Ssl=1, or "
                       "RequireTls=1 of [MAIL] to refuse such a server)");
}

void TPop3Gateway::Remember(const std::string& uid, const std::string& subject) {
  m_handled_order.push_back(Handled{uid, subject});
  m_handled.insert(subject);
  while (m_handled_order.size() > kMaxHandledSubjects) {
    m_handled.erase(m_handled.find(m_handled_order.front().subject));
    m_handled_order.pop_front();
  }
}

}  // namespace zun::importing
