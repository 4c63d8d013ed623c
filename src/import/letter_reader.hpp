// A received letter read with GMime: subject, sender, and the attachments with their names and
// decoded content. Used by the POP3 gateway's thread; GMime is initialised once per process.
#pragma once

#include <memory>
#include <string>
#include <vector>

namespace zun::importing {

class ReceivedLetter {
 public:
  // Most attachments taken from one letter; the rest are counted in too_many.
  static constexpr std::size_t kMaxAttachments = 64;

  // Reads the letter (the whole of it, or only its headers). Throws zun::Error "the letter is
  // not a MIME message" when GMime makes no message of it.
  static ReceivedLetter parse(const std::string& bytes);

  ReceivedLetter(ReceivedLetter&&) noexcept;
  ReceivedLetter& operator=(ReceivedLetter&&) noexcept;
  ~ReceivedLetter();

  std::string subject;
  std::string from_address;
  std::string from_name;
  // The names the attachments carry (Content-Disposition, else Content-Type), as sent: not
  // yet safe to use as file names.
  std::vector<std::string> attachment_names;
  bool too_many = false;

  // The decoded bytes of attachment `index`; throws zun::Error when they cannot be decoded.
  std::string attachment_content(std::size_t index) const;

 private:
  struct Message;
  ReceivedLetter();
  std::unique_ptr<Message> m_message;
};

}  // namespace zun::importing
