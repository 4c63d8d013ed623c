// TPop3Gateway: one mail check of the POP3 mailbox (libcurl, GMime): package letters, known by
// the signature of their subject, leave their attachments in the import folder under safe
// names and are deleted from the server; every other letter stays. Headers are read first
// (TOP n 0), so only package letters are downloaded, and letters above the size bound stay on
// the server. Owned and used by the import manager thread only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/log_callback.hpp"

namespace zun::importing {

// The file name to save an attachment under: the last path component, without control
// characters, leading dots or blanks, at most 200 bytes (cut on a character boundary, the
// extension kept). Empty when nothing usable is left.
std::string safe_attachment_name(const std::string& name);

class TPop3Gateway {
 public:
  explicit TPop3Gateway(std::string folder);

  // One check: signs in, saves the package letters' attachments into the folder, deletes those
  // letters, signs off. True when at least one package letter was received. Never throws;
  // every failure ends in a journal line.
  bool ReceiveMail(const std::string& marker);
  // The subject is signed with the subject key and was not handled before in this run.
  bool IsPackageLetter(const std::string& subject, const std::string& marker) const;

  std::string Folder;  // with a trailing '/'
  std::string Host;
  std::uint16_t Port = 0;
  std::string UserName;
  std::string Password;  // never logged
  bool UseSsl = false;
  std::string CAFile;         // empty: the system's trust store
  bool VerifyServer = true;   // certificate and name of the server
  std::uint64_t MaxLetterBytes = 50ull << 20;  // larger letters stay on the server
  std::string SubjectKey;     // never logged
  long TimeoutSeconds = 15;
  LogCallback OnLog;
  // Trimmed subjects of the letters handled since the gateway was made; never cleared.
  std::vector<std::string> HandledSubjects;

 private:
  class Session;
  void RepeatRemove(const std::vector<std::string>& handled_uids, Session& session);
  void Log(const std::string& text, bool always = true) const { report(OnLog, text, always); }
};

}  // namespace zun::importing
