// TPop3Gateway: one mail check of the POP3 mailbox (libcurl, GMime) at a time: package letters,
// known by the signature of their subject, leave their attachments in the import folder under
// safe, free names and are deleted from the server; every other letter stays. Headers are read
// first (TOP n 0, or the whole letter under the size bound when the server has no TOP), so only
// package letters are downloaded. A letter that cannot be taken stays on the server and is tried
// again after a growing pause, known by its unique id; the check goes on with the next letter.
// Owned and used by the import manager thread only.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "base/log_callback.hpp"

namespace zun::settings {
class TParamsStorage;
}

namespace zun::importing {

// The file name to save an attachment under: the last path component, without control
// characters, leading dots or blanks, at most 200 bytes (cut on a character boundary, the
// extension kept). Empty when nothing usable is left.
std::string safe_attachment_name(const std::string& name);

// Why a safe name must not be written into the import folder (its work folders "Temp", "Back"
// and "Error", the "$Temp_" folders, hidden names); empty when it may.
std::string reserved_name_problem(const std::string& safe_name);

struct Pop3Settings {
  std::string host;
  std::uint16_t port = 0;
  std::string user_name;
  std::string password;          // never logged
  bool ssl = false;              // TLS from the first byte; else STARTTLS when the server offers it
  bool require_tls = false;      // without ssl: a server that offers no STARTTLS is refused
  std::string ca_file;           // empty: the system's trust store
  bool verify_server = true;     // certificate and name of the server
  std::uint64_t max_letter_bytes = 50ull << 20;  // larger letters stay on the server
  std::string subject_key;       // never logged
  long timeout_seconds = 15;
};

// The gateway's settings from the exchange parameters and [MAIL] of the settings file.
Pop3Settings pop3_settings(const settings::TParamsStorage& params);

class TPop3Gateway {
 public:
  // Writes a warning when certificates are not verified: the operator sees it at every start.
  TPop3Gateway(std::string folder, Pop3Settings settings, LogCallback on_log);
  ~TPop3Gateway();
  TPop3Gateway(const TPop3Gateway&) = delete;
  TPop3Gateway& operator=(const TPop3Gateway&) = delete;

  // One check: signs in, saves the package letters' attachments into the folder, deletes those
  // letters, signs off. True when at least one package letter was received. Never throws;
  // every failure ends in a journal line.
  bool ReceiveMail(const std::string& marker);
  // The subject is signed with the subject key and was not handled before in this run.
  bool IsPackageLetter(const std::string& subject, const std::string& marker) const;

  // Most subjects remembered as handled (about a megabyte); the oldest are forgotten first, so
  // the same letter sent again is refused for the next ten thousand letters.
  static constexpr std::size_t kMaxHandledSubjects = 10000;
  // Longest pause before a letter that could not be taken is tried again.
  static constexpr std::chrono::seconds kMaxRetryPause{3600};

 private:
  class Session;
  struct Check;
  struct Listed;
  // A letter that could not be taken: when to try it again, and what of it is already saved.
  struct Retry {
    int failures = 0;
    std::uint64_t due_check = 0;
    std::chrono::steady_clock::time_point failed_at;
    std::set<std::size_t> saved_parts;
  };

  void OpenMailbox(Session& session, Check& check);
  void ListLetters(Session& session, Check& check);
  void TakeLetter(Session& session, Check& check, const Listed& letter);
  void ReadLetter(Session& session, Check& check, const Listed& letter);
  void SaveAndDelete(Session& session, Check& check, const Listed& letter, const std::string& subject,
                     const std::string& bytes);
  void LetterFailed(const Listed& letter, const std::string& cause);
  void RepeatRemove(Session& session, Check& check);
  void EndCheck(Check& check);
  void WarnIfClear(const Session& session);
  void Remember(const std::string& uid, const std::string& subject);
  void Log(const std::string& text, bool always = true) const { report(m_on_log, text, always); }

  std::string m_folder;  // with a trailing '/'
  Pop3Settings m_settings;
  LogCallback m_on_log;
  std::uint64_t m_checks = 0;
  bool m_warned_clear = false;
  // The letters handled in this run (the trimmed subject, and the unique id when known),
  // oldest first, and their subjects for lookup.
  struct Handled {
    std::string uid;
    std::string subject;
  };
  std::deque<Handled> m_handled_order;
  std::multiset<std::string> m_handled;
  std::map<std::string, Retry> m_retries;  // by unique id
};

}  // namespace zun::importing
