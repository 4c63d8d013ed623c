// TLetter: one letter with its attachments and the journal messages of its outcome;
// TLetterPackage: the letter that carries a package. A letter belongs to the gateway that
// sends it and is used by that gateway's thread only.
#pragma once

#include <string>
#include <vector>

#include "base/log_callback.hpp"

namespace zun::exporting {

// `value` padded on the left with blanks to at least `width` characters, as a "%<width>s"
// format field does.
std::string pad_left(const std::string& value, std::size_t width);

class TLetter {
 public:
  virtual ~TLetter() = default;

  // Adds `path` when the file exists; otherwise writes "File <path> does not exist".
  void AddAttachment(const std::string& path);
  // Write the formatted outcome through OnLog.
  virtual void ErrorMessage() const;
  virtual void SuccessMessage() const;

  std::vector<std::string> Attachments;
  std::vector<std::string> Body;
  int ErrorCode = 0;        // the server's reply code (or the transfer's error code) of a failed send
  std::string ErrorText;    // what the server or the client said
  std::string SenderAddress;  // the From header
  std::string SenderName;     // the envelope sender (MAIL FROM)
  std::string Subject;
  std::string Recipient;      // RCPT TO and the To header
  LogCallback OnLog;
};

class TLetterPackage final : public TLetter {
 public:
  void ErrorMessage() const override;
  void SuccessMessage() const override;

  std::string PackageName;  // the data file's name, for messages
  std::string PackageId;    // whose send date the acceptance records
};

}  // namespace zun::exporting
