// A received letter read with GMime: subject, sender, and the attachments with their names and
// decoded content, found anywhere in the letter's MIME tree (forwarded letters included) within
// bounds on depth and part count. Used by the POP3 gateway's thread; GMime is initialised once
// per process.
#pragma once

#include <memory>
#include <string>
#include <vector>

namespace zun::importing {

class ReceivedLetter {
 public:
  // Most attachments taken from one letter; the rest are counted in too_many.
  static constexpr std::size_t kMaxAttachments = 64;
  // Bounds of the tree walked: parts of every kind, and levels of multiparts and forwarded
  // letters one inside the other.
  static constexpr std::size_t kMaxParts = 512;
  static constexpr std::size_t kMaxDepth = 32;

  // Reads the letter: its headers alone (`headers_only`, for a letter of which only the headers
  // were fetched), or its whole tree. Throws zun::Error "the letter is not a MIME message" when
  // GMime makes no message of it.
  static ReceivedLetter parse(const std::string& bytes, bool headers_only = false);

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
  // Why the letter's structure is not understood (it exceeds the bounds, a multipart has no
  // boundary, a part that holds a package has no name): such a letter may hold a package that
  // cannot be taken, so it must stay on the server. Empty when the whole tree was read.
  std::string not_understood;

  // The decoded bytes of attachment `index`; throws zun::Error when they cannot be decoded.
  std::string attachment_content(std::size_t index) const;

 private:
  struct Message;
  ReceivedLetter();
  void walk(void* object, std::size_t depth, std::size_t& parts);
  std::unique_ptr<Message> m_message;
};

}  // namespace zun::importing
