#include "import/pop3_gateway.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>

#include "base/atomic_file.hpp"
#include "base/error.hpp"
#include "base/printable.hpp"
#include "crypto/mail_subject.hpp"
#include "import/letter_reader.hpp"

namespace zun::importing {
namespace fs = std::filesystem;

namespace {

constexpr std::size_t kMaxNameBytes = 200;
constexpr std::size_t kMaxHeaderBytes = 256 * 1024;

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

// One POP3 session over one libcurl handle. Destroying it signs off (QUIT), which makes the
// deletions final.
class TPop3Gateway::Session {
 public:
  explicit Session(const TPop3Gateway& g) : m_curl(curl_easy_init()) {
    if (!m_curl) throw Error("the POP3 client cannot be created");
    for (char c : g.Host)
      if (!std::isalnum(static_cast<unsigned char>(c)) && c != '.' && c != '-' && c != ':' && c != '_')
        throw Error("the POP3 server \"" + printable(g.Host) + "\" is not a host name or address");
    const std::string host = g.Host.find(':') != std::string::npos ? "[" + g.Host + "]" : g.Host;
    m_base = std::string(g.UseSsl ? "pop3s://" : "pop3://") + host + ":" + std::to_string(g.Port) + "/";
    CURL* c = m_curl.get();
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "pop3,pop3s");
    curl_easy_setopt(c, CURLOPT_USERNAME, g.UserName.c_str());
    curl_easy_setopt(c, CURLOPT_PASSWORD, g.Password.c_str());
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, g.VerifyServer ? 1L : 0L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, g.VerifyServer ? 2L : 0L);
    if (!g.CAFile.empty()) curl_easy_setopt(c, CURLOPT_CAINFO, g.CAFile.c_str());
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, g.TimeoutSeconds);
    curl_easy_setopt(c, CURLOPT_SERVER_RESPONSE_TIMEOUT, g.TimeoutSeconds);
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, g.TimeoutSeconds);
    // Deletions are final only with QUIT: an idle connection must not be dropped without it.
    curl_easy_setopt(c, CURLOPT_MAXAGE_CONN, 3600L);
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, m_error);
    curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(c, CURLOPT_HEADERDATA, this);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, this);
  }

  // A single-line command; its reply line.
  std::string command(const std::string& cmd) {
    perform("", cmd, true, 0);
    return m_reply;
  }
  // A multi-line command (TOP) or the retrieval of letter n (RETR, path "n"); the data, which
  // may not exceed `limit` bytes.
  std::string data(const std::string& path, const std::string& cmd, std::uint64_t limit) {
    perform(path, cmd, false, limit);
    return std::move(m_body);
  }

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
    if (m_over_limit) throw Error("the letter is larger than " + std::to_string(limit) + " bytes");
    if (rc != CURLE_OK) {
      std::string text = m_error[0] != '\0' ? m_error : curl_easy_strerror(rc);
      if (!m_reply.empty() && m_reply.rfind("-ERR", 0) == 0) text += ": " + m_reply;
      throw Error(printable(text));
    }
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

  std::unique_ptr<CURL, Deleter> m_curl;
  std::string m_base;
  std::string m_reply;
  std::string m_body;
  std::uint64_t m_limit = 0;
  bool m_over_limit = false;
  char m_error[CURL_ERROR_SIZE] = {};
};

TPop3Gateway::TPop3Gateway(std::string folder) : Folder(std::move(folder)) {}

bool TPop3Gateway::IsPackageLetter(const std::string& subject, const std::string& marker) const {
  if (std::find(HandledSubjects.begin(), HandledSubjects.end(), subject) != HandledSubjects.end()) return false;
  return crypto::subject_signature_valid(subject, marker, SubjectKey);
}

namespace {

// "+OK 3 684" → 3; "+OK 1 00000001abcd" → the whole reply is the unique-id line.
std::uint64_t second_number(const std::string& reply, std::size_t index) {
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

}  // namespace

bool TPop3Gateway::ReceiveMail(const std::string& marker) {
  std::string problem;
  bool result = false;
  try {
    if (Host.empty()) throw Error("Host pop3 is not set");
    if (UserName.empty()) throw Error("Username is not set");
    if (Password.empty()) throw Error("Password is not set");
    Session session(*this);
    std::uint64_t count = 0;
    try {
      count = second_number(session.command("STAT"), 1);
    } catch (const std::exception& e) {
      report_error(OnLog, std::string("Error POP3: Unsuccessful connecting to server. Error: \"") + e.what() + "\"");
      throw;
    }
    try {
      if (count > 0) Log("Count of letters: " + std::to_string(count));
      std::vector<std::string> handled_uids;
      bool retrieval_failed = false;
      int received = 0;
      for (std::uint64_t n = 1; n <= count && !retrieval_failed; ++n) {
        const std::string num = std::to_string(n);
        Log(std::string(42, '-'), false);
        const std::uint64_t size = second_number(session.command("LIST " + num), 2);
        std::string subject;
        try {
          subject = trim(ReceivedLetter::parse(session.data("", "TOP " + num + " 0", kMaxHeaderBytes)).subject);
        } catch (const std::exception& e) {
          report_error(OnLog, std::string(e.what()) + "email #" + num);
          retrieval_failed = true;
          break;
        }
        Log("Subject of letter # " + num + " : \"" + printable(subject) + "\"");
        if (!IsPackageLetter(subject, marker)) continue;
        if (size > MaxLetterBytes) {
          report_error(OnLog, "Letter # " + num + " is " + std::to_string(size) + " bytes, above the limit of " +
                                  std::to_string(MaxLetterBytes) + " bytes (MaxLetterKB of [MAIL]); left on the server");
          continue;
        }
        Log("This letter contain data for import");
        std::error_code ec;
        fs::create_directories(Folder, ec);
        std::optional<ReceivedLetter> letter;
        try {
          letter = ReceivedLetter::parse(session.data(num, "", MaxLetterBytes + 1024));
        } catch (const std::exception& e) {
          report_error(OnLog, std::string(e.what()) + "email #" + num);
          retrieval_failed = true;
          break;
        }
        Log(std::string(25, '-'));
        Log("  POP3: Letter received :");
        Log("  From:   " + printable(letter->from_address) + " <" + printable(letter->from_name) + ">");
        int total = 0;
        int saved = 0;
        for (std::size_t i = 0; i < letter->attachment_names.size(); ++i) {
          ++total;
          const std::string& sent_name = letter->attachment_names[i];
          const std::string name = safe_attachment_name(sent_name);
          try {
            if (name.empty())
              throw Error("the attachment name \"" + printable(sent_name) + "\" leaves no safe file name");
            const std::string path = Folder + name;
            AtomicFile file(path, 0644);
            file.write(letter->attachment_content(i));
            file.commit(Replace::Yes);
            Log("    File formed: " + printable(path));
            ++saved;
          } catch (const std::exception& e) {
            Log("    Error while saving included file");
            Log("    " + std::string(e.what()));
          }
        }
        if (letter->too_many) {
          ++total;  // the rest is not saved, so the letter stays
          Log("    The letter has more than " + std::to_string(ReceivedLetter::kMaxAttachments) +
              " attachments; the rest is not saved");
        }
        if (saved == total) {
          try {
            handled_uids.push_back(session.command("UIDL " + num));
          } catch (const std::exception& e) {
            // Recorded by subject all the same: the letter is not imported twice in this run.
            Log(e.what());
          }
          HandledSubjects.push_back(subject);
          session.command("DELE " + num);
        }
        if (total == 0)
          Log("    POP3: Letter without attachment was deleted.");
        else if (saved == total)
          Log("    POP3: Letter was deleted from server. Attachment saved.");
        else
          Log("    POP3: Saved " + std::to_string(saved) + " of " + std::to_string(total) +
              " message attachments. Not saved files keeped on mail server.");
        ++received;
      }
      // After a failed read the client may have signed off and on again, renumbering the
      // letters: the deletions asked for so far are made again by unique id.
      if (retrieval_failed && !handled_uids.empty()) RepeatRemove(handled_uids, session);
      if (received > 0) {
        Log("Total received " + std::to_string(received) + ".");
        result = true;
      }
    } catch (const std::exception& e) {
      Log(std::string("Error POP3: \"") + e.what() + "\"");
      throw;
    }
    return result;  // the session's end signs off, which makes the deletions final
  } catch (const std::exception& e) {
    problem = e.what();
  }
  report_error(OnLog, "ERROR on MailRead (" + problem + ")");
  return result;
}

void TPop3Gateway::RepeatRemove(const std::vector<std::string>& handled_uids, Session& session) {
  try {
    const std::uint64_t count = second_number(session.command("STAT"), 1);
    std::vector<std::string> uids(handled_uids.size());
    for (std::size_t i = 0; i < handled_uids.size(); ++i) {
      // Compared by the id alone: the letter's number in the line changes with a new session.
      const auto space = handled_uids[i].rfind(' ');
      uids[i] = handled_uids[i].substr(space == std::string::npos ? 0 : space + 1);
    }
    for (std::uint64_t n = 1; n <= count; ++n) {
      std::string line;
      try {
        line = session.command("UIDL " + std::to_string(n));
      } catch (const std::exception& e) {
        report_error(OnLog, e.what());
        continue;
      }
      const auto space = line.rfind(' ');
      const std::string uid = line.substr(space == std::string::npos ? 0 : space + 1);
      if (std::find(uids.begin(), uids.end(), uid) == uids.end()) continue;
      Log("Repeated remove UIN:" + printable(line));
      try {
        session.command("DELE " + std::to_string(n));
      } catch (const std::exception& e) {
        report_error(OnLog, e.what());
      }
    }
  } catch (...) {
  }
}

}  // namespace zun::importing
