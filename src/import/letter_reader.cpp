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

std::string decoded(GMimePart* part) {
  GMimeDataWrapper* content = g_mime_part_get_content(part);
  if (content == nullptr) return {};
  GPtr<GMimeStream> mem(g_mime_stream_mem_new());
  if (g_mime_data_wrapper_write_to_stream(content, mem.get()) < 0) throw Error("the attachment cannot be decoded");
  GByteArray* array = g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(mem.get()));
  return std::string(reinterpret_cast<const char*>(array->data), array->len);
}

bool has_text(const char* s) {
  if (s == nullptr) return false;
  for (; *s != '\0'; ++s)
    if (*s != ' ' && *s != '\t' && *s != '\r' && *s != '\n') return true;
  return false;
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

ReceivedLetter ReceivedLetter::parse(const std::string& bytes, bool headers_only) {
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
  if (headers_only) return out;
  std::size_t parts = 0;
  if (GMimeObject* body = g_mime_message_get_mime_part(message)) out.walk(body, 1, parts);
  return out;
}

// Depth first, in part order, so attachments keep the order they have in the letter. Stops at
// the first thing not understood: the letter then stays on the server whatever else it holds.
void ReceivedLetter::walk(void* object, std::size_t depth, std::size_t& parts) {
  if (!not_understood.empty()) return;
  auto* node = static_cast<GMimeObject*>(object);
  if (depth > kMaxDepth) {
    not_understood = "its parts are nested more than " + std::to_string(kMaxDepth) + " levels deep";
    return;
  }
  if (++parts > kMaxParts) {
    not_understood = "it has more than " + std::to_string(kMaxParts) + " parts";
    return;
  }
  if (GMIME_IS_MESSAGE_PART(node)) {
    // A forwarded letter: its own parts count as this letter's.
    GMimeMessage* inner = g_mime_message_part_get_message(GMIME_MESSAGE_PART(node));
    if (inner == nullptr) return;
    if (GMimeObject* body = g_mime_message_get_mime_part(inner)) walk(body, depth + 1, parts);
    return;
  }
  if (GMIME_IS_MULTIPART(node)) {
    GMimeMultipart* multipart = GMIME_MULTIPART(node);
    const int count = g_mime_multipart_get_count(multipart);
    if (g_mime_object_get_content_type_parameter(node, "boundary") == nullptr) {
      not_understood = "a multipart part has no boundary";
      return;
    }
    // A boundary that never shows leaves the whole content in the prologue, unread.
    if (count == 0 && has_text(g_mime_multipart_get_prologue(multipart))) {
      not_understood = "the boundary of a multipart part never appears in it";
      return;
    }
    for (int i = 0; i < count; ++i) walk(g_mime_multipart_get_part(multipart, i), depth + 1, parts);
    return;
  }
  if (!GMIME_IS_PART(node)) return;
  GMimePart* part = GMIME_PART(node);
  GMimeContentType* type = g_mime_object_get_content_type(node);
  if (type != nullptr && g_mime_content_type_is_type(type, "multipart", "*")) {
    // GMime reads a multipart it cannot split as one leaf.
    not_understood = "a multipart part has no boundary";
    return;
  }
  // A part named only on Content-Type is not flagged as an attachment: its name counts.
  const char* name = g_mime_part_get_filename(part);
  if (name == nullptr && !g_mime_part_is_attachment(part)) {
    // Text is the letter's body. Anything else is looked at: a package without a name could
    // not be saved under its own, so the letter must not be deleted for want of attachments.
    if (type != nullptr && g_mime_content_type_is_type(type, "text", "*")) return;
    std::string head;
    try {
      head = decoded(part).substr(0, 4);
    } catch (const Error&) {
      not_understood = "a part without a file name cannot be decoded";
      return;
    }
    if (head == std::string("PK\x03\x04", 4)) not_understood = "a part that holds a zip archive has no file name";
    return;
  }
  if (attachment_names.size() >= kMaxAttachments) {
    too_many = true;
    return;
  }
  attachment_names.emplace_back(name ? name : "");
  m_message->parts.push_back(part);
}

std::string ReceivedLetter::attachment_content(std::size_t index) const {
  return decoded(m_message->parts.at(index));
}

}  // namespace zun::importing
