#include "import/letter_reader.hpp"

#include <gmime/gmime.h>

#include <mutex>

#include "base/error.hpp"

namespace zun::importing {
namespace {

struct GObjectUnref {
  void operator()(void* p) const { g_object_unref(p); }
};
template <class T>
using GPtr = std::unique_ptr<T, GObjectUnref>;

void init_gmime() {
  static std::once_flag once;
  std::call_once(once, [] { g_mime_init(); });
}

}  // namespace

struct ReceivedLetter::Message {
  GPtr<GMimeMessage> message;
  std::vector<GMimePart*> parts;  // owned by the message
};

ReceivedLetter::ReceivedLetter() : m_message(std::make_unique<Message>()) {}
ReceivedLetter::ReceivedLetter(ReceivedLetter&&) noexcept = default;
ReceivedLetter& ReceivedLetter::operator=(ReceivedLetter&&) noexcept = default;
ReceivedLetter::~ReceivedLetter() = default;

ReceivedLetter ReceivedLetter::parse(const std::string& bytes) {
  init_gmime();
  ReceivedLetter out;
  GPtr<GMimeStream> stream(g_mime_stream_mem_new_with_buffer(bytes.data(), bytes.size()));
  GPtr<GMimeParser> parser(g_mime_parser_new_with_stream(stream.get()));
  out.m_message->message.reset(g_mime_parser_construct_message(parser.get(), nullptr));
  GMimeMessage* message = out.m_message->message.get();
  if (!message) throw Error("the letter is not a MIME message");
  if (const char* s = g_mime_message_get_subject(message)) out.subject = s;
  if (InternetAddressList* from = g_mime_message_get_from(message);
      from != nullptr && internet_address_list_length(from) > 0) {
    InternetAddress* a = internet_address_list_get_address(from, 0);
    if (const char* name = internet_address_get_name(a)) out.from_name = name;
    if (INTERNET_ADDRESS_IS_MAILBOX(a))
      if (const char* addr = internet_address_mailbox_get_addr(INTERNET_ADDRESS_MAILBOX(a))) out.from_address = addr;
  }
  g_mime_message_foreach(
      message,
      [](GMimeObject*, GMimeObject* part, gpointer user) {
        auto* letter = static_cast<ReceivedLetter*>(user);
        if (!GMIME_IS_PART(part)) return;
        GMimePart* p = GMIME_PART(part);
        // A part named only on Content-Type is not flagged as an attachment: its name counts.
        const char* name = g_mime_part_get_filename(p);
        if (name == nullptr && !g_mime_part_is_attachment(p)) return;
        if (letter->attachment_names.size() >= kMaxAttachments) {
          letter->too_many = true;
          return;
        }
        letter->attachment_names.emplace_back(name ? name : "");
        letter->m_message->parts.push_back(p);
      },
      &out);
  return out;
}

std::string ReceivedLetter::attachment_content(std::size_t index) const {
  GMimeDataWrapper* content = g_mime_part_get_content(m_message->parts.at(index));
  if (content == nullptr) return {};
  GPtr<GMimeStream> mem(g_mime_stream_mem_new());
  if (g_mime_data_wrapper_write_to_stream(content, mem.get()) < 0) throw Error("the attachment cannot be decoded");
  GByteArray* array = g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(mem.get()));
  return std::string(reinterpret_cast<const char*>(array->data), array->len);
}

}  // namespace zun::importing
