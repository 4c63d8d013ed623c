/*
 * Reads a package document through a growing byte buffer filled in 1 MiB chunks, recognising tags
 * without building a tree. root() parses only the root's start tag, next_section() and
 * next_record() walk the root's children and grandchildren, and finish() drains what is left, so
 * callers go in that order. All of them share next_token(), which skips declarations, comments and
 * CDATA and returns start, end and empty-element tags with their names. m_open holds the root and
 * section names so end tags can be matched, and m_capture_from pins a record's bytes so compaction
 * cannot drop them before the record is parsed on its own.
 */
#include "records/package_stream.hpp"

#include <cerrno>
#include <cstring>

#include "base/error.hpp"
#include "base/printable.hpp"

namespace zun::records {
namespace {

// Size of each read, and also the least number of consumed bytes compact() waits for before
// erasing any.
constexpr std::size_t kChunk = 1u << 20;

// Bytes that end an element name; '/' and '>' stop it right at the tag's end, as in "<R/>".
bool name_end(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '/' || c == '>'; }

}  // namespace

PackageStream::PackageStream(const std::string& path, PackageStreamLimits limits) : m_limits(limits) {
  m_file = std::fopen(path.c_str(), "rb");
  if (m_file == nullptr) throw Error("Cannot open " + printable(path) + ": " + std::strerror(errno));
}

PackageStream::~PackageStream() {
  if (m_file != nullptr) std::fclose(m_file);
}

void PackageStream::fail(const std::string& cause) const {
  // The offset counts from the file's start: m_consumed covers bytes already erased from the
  // buffer, so after dropping 1048576 bytes with m_pos at 10 the message names byte 1048586.
  throw DocumentError("The package document is not well-formed: " + cause + " (at byte " + std::to_string(m_consumed + m_pos) +
              ")");
}

bool PackageStream::fill(std::size_t want) {
  // Reads whole chunks until the buffer holds `want` bytes; a zero-byte read marks the end, and
  // the false result tells the caller the document is shorter than asked.
  while (m_buf.size() < want && !m_eof) {
    const std::size_t old = m_buf.size();
    m_buf.resize(old + kChunk);
    const std::size_t got = std::fread(m_buf.data() + old, 1, kChunk, m_file);
    m_buf.resize(old + got);
    if (got == 0) {
      // A failing read is a zun::Error, kept apart from the DocumentError faults of the document
      // itself.
      if (std::ferror(m_file)) throw Error(std::string("Cannot read the package document: ") + std::strerror(errno));
      m_eof = true;
    }
  }
  return m_buf.size() >= want;
}

// keep_from is the first byte still needed: the captured record's start while one is open, else
// the read position; every index into the buffer shifts down by the erased bytes.
void PackageStream::compact(std::size_t keep_from) {
  // Dropping read bytes only now and then keeps the copying small.
  if (keep_from < kChunk) return;
  m_buf.erase(0, keep_from);
  m_consumed += keep_from;
  m_pos -= keep_from;
  if (m_capture_from != std::string::npos) m_capture_from -= keep_from;
}

// Runs only once the whole tag is buffered, so the scan stops at '>' at the latest; "< a>" or "<>"
// gives an empty name and fails.
std::string PackageStream::read_name(std::size_t at) const {
  std::size_t end = at;
  while (end < m_buf.size() && !name_end(m_buf[end])) ++end;
  if (end == at) fail("an element without a name");
  return m_buf.substr(at, end - at);
}

// The search restarts from m_pos each round while the buffer grows, and max_record_bytes also
// bounds comments, processing instructions and CDATA sections.
void PackageStream::skip_until(const char* terminator, const char* what) {
  const std::size_t start = m_pos;
  for (;;) {
    const std::size_t found = m_buf.find(terminator, m_pos);
    if (found != std::string::npos) {
      m_pos = found + std::strlen(terminator);
      return;
    }
    if (m_buf.size() - start > m_limits.max_record_bytes) fail(std::string(what) + " longer than the limit");
    if (!fill(m_buf.size() + 1)) fail(std::string("the document ends inside ") + what);
  }
}

PackageStream::Token PackageStream::next_token(std::string* name, std::size_t* tag_start) {
  for (;;) {
    // Runs before every token, so bytes no longer needed are dropped as reading goes on.
    compact(m_capture_from != std::string::npos ? m_capture_from : m_pos);
    // Character data between the elements the stream hands over is not part of the document's
    // meaning here; inside a record it is kept with the record's bytes.
    std::size_t lt;
    for (;;) {
      lt = m_buf.find('<', m_pos);
      // XML allows only blanks before and after the root element.
      if (m_open.empty()) {
        const std::size_t end = lt == std::string::npos ? m_buf.size() : lt;
        for (std::size_t i = m_pos; i < end; ++i) {
          const char c = m_buf[i];
          if (c != ' ' && c != '\t' && c != '\r' && c != '\n') {
            m_pos = i;
            fail("text outside the root element");
          }
        }
      }
      if (lt != std::string::npos) break;
      // With no '<' yet, text inside a record must stay buffered and counts toward the record
      // limit; any other text is dropped at once so long text between elements does not pile up.
      if (m_capture_from != std::string::npos) {
        if (m_buf.size() - m_capture_from > m_limits.max_record_bytes) fail("a record longer than the limit");
      } else {
        m_pos = m_buf.size();
        compact(m_pos);
      }
      if (!fill(m_buf.size() + 1)) {
        m_pos = m_buf.size();
        return Token::Eof;
      }
    }
    m_pos = lt;
    // Nine bytes are enough to recognise "<![CDATA[", the longest prefix checked below; near the
    // end fewer may be there and the longer comparisons simply fail.
    fill(m_pos + 9);
    const std::string_view rest(m_buf.data() + m_pos, m_buf.size() - m_pos);
    if (rest.substr(0, 2) == "<?") {
      // Processing instructions, comments and CDATA are skipped only so a '<' inside them is not
      // taken for a tag; within a record their bytes stay in the capture and reach
      // XmlDocument::parse.
      skip_until("?>", "a processing instruction");
      continue;
    }
    if (rest.substr(0, 4) == "<!--") {
      skip_until("-->", "a comment");
      continue;
    }
    if (rest.substr(0, 9) == "<![CDATA[") {
      skip_until("]]>", "a CDATA section");
      continue;
    }
    if (rest.substr(0, 2) == "<!") {
      if (rest.substr(0, 9) == "<!DOCTYPE") fail("a document type declaration is not accepted");
      fail("unknown markup \"" + printable(rest.substr(0, 9)) + "\"");
    }
    *tag_start = m_pos;
    const bool end_tag = rest.substr(0, 2) == "</";
    // The tag ends at the first '>' outside quotes.
    std::size_t i = m_pos + (end_tag ? 2 : 1);
    char quote = 0;
    for (;; ++i) {
      // Checked before each byte, so a tag fails once its '>' lies more than max_tag_bytes past
      // the '<'.
      if (i - m_pos > m_limits.max_tag_bytes) fail("a tag longer than the limit");
      if (i >= m_buf.size() && !fill(i + 1)) fail("the document ends inside a tag");
      const char c = m_buf[i];
      if (quote != 0) {
        if (c == quote) quote = 0;
      } else if (c == '"' || c == '\'') {
        quote = c;
      } else if (c == '>') {
        break;
      } else if (c == '<') {
        fail("'<' inside a tag");
      }
    }
    *name = read_name(m_pos + (end_tag ? 2 : 1));
    // Only the byte right before '>' decides, so "<R a='/'>" is a start tag.
    const bool empty = !end_tag && m_buf[i - 1] == '/';
    m_pos = i + 1;
    if (end_tag) return Token::End;
    return empty ? Token::EmptyElement : Token::Start;
  }
}

XmlElement PackageStream::root() {
  fill(4);
  // A UTF-8 byte-order mark is stepped over by starting the read position after its three bytes.
  if (m_buf.rfind("\xEF\xBB\xBF", 0) == 0) m_pos = 3;
  // A NUL in either of the first two bytes is how UTF-16 without a byte-order mark shows, as '<'
  // then comes paired with a zero byte.
  if (m_buf.rfind("\xFE\xFF", 0) == 0 || m_buf.rfind("\xFF\xFE", 0) == 0 ||
      (m_buf.size() >= 2 && (m_buf[0] == '\0' || m_buf[1] == '\0'))) {
    throw DocumentError("The package document is not UTF-8");
  }
  std::string name;
  std::size_t start = 0;
  const Token t = next_token(&name, &start);
  if (t == Token::Eof) {
    // The sum is zero only when nothing was read; a declaration or comment alone leaves it past
    // them and gives the second message.
    throw DocumentError(m_consumed + m_pos == 0 ? "The package document is empty"
                                                : "The package document has no root element");
  }
  if (t == Token::End) fail("an end tag before the root element");
  std::string tag = m_buf.substr(start, m_pos - start);
  if (t == Token::Start) {
    // "<Root a='1'>" becomes "<Root a='1'/>" so the tag parses as a whole document; for "<Root/>"
    // m_open stays empty and next_section() returns none at once.
    tag.insert(tag.size() - 1, "/");
    m_open.push_back(name);
  }
  m_root_doc.emplace(XmlDocument::parse(tag));
  return *m_root_doc->root();
}

std::optional<std::string> PackageStream::next_section() {
  while (m_section_open) next_record();
  if (m_open.empty()) return std::nullopt;
  std::string name;
  std::size_t start = 0;
  switch (next_token(&name, &start)) {
    case Token::Eof:
      fail("the document ends inside its root element");
    case Token::End:
      if (name != m_open.back()) fail("the end tag of \"" + printable(name, 64) + "\" closes the root element");
      m_open.pop_back();
      return std::nullopt;
    case Token::Start:
      m_open.push_back(name);
      m_section_open = true;
      return name;
    case Token::EmptyElement:
      // The flag makes the next next_record() call end the section without reading.
      m_empty_section = true;
      m_section_open = true;
      return name;
  }
  return std::nullopt;
}

std::optional<XmlDocument> PackageStream::next_record() {
  if (!m_section_open) return std::nullopt;
  if (m_empty_section) {
    m_empty_section = false;
    m_section_open = false;
    return std::nullopt;
  }
  std::string name;
  std::size_t start = 0;
  switch (next_token(&name, &start)) {
    case Token::Eof:
      fail("the document ends inside section \"" + printable(m_open.back(), 64) + "\"");
    case Token::End:
      if (name != m_open.back()) {
        fail("the end tag of \"" + printable(name, 64) + "\" closes \"" + printable(m_open.back(), 64) + "\"");
      }
      m_open.pop_back();
      m_section_open = false;
      return std::nullopt;
    case Token::EmptyElement:
      return XmlDocument::parse(std::string_view(m_buf.data() + start, m_pos - start));
    case Token::Start:
      break;
  }
  // From here compaction keeps every byte from the record's '<', so the view parsed below stays
  // inside the buffer.
  m_capture_from = start;
  std::vector<std::string> inner{name};
  while (!inner.empty()) {
    if (m_pos - m_capture_from > m_limits.max_record_bytes) fail("a record longer than the limit");
    std::size_t at = 0;
    switch (next_token(&name, &at)) {
      case Token::Eof:
        fail("the document ends inside a record");
      case Token::Start:
        // Depth counts root and section in m_open, the open record elements and the new one: with
        // max_depth 4, <A> inside <R> gives 2 + 1 + 1 = 4 and passes, <B> inside it 2 + 2 + 1 = 5
        // and fails.
        if (m_open.size() + inner.size() + 1 > m_limits.max_depth) fail("elements nested deeper than the limit");
        inner.push_back(name);
        break;
      case Token::End:
        if (name != inner.back()) {
          fail("the end tag of \"" + printable(name, 64) + "\" closes \"" + printable(inner.back(), 64) + "\"");
        }
        inner.pop_back();
        break;
      case Token::EmptyElement:
        break;
    }
  }
  // The final end tag can push the record past the limit after the loop's last check: with
  // max_record_bytes 200, a 201-byte record fails here.
  if (m_pos - m_capture_from > m_limits.max_record_bytes) fail("a record longer than the limit");
  const std::size_t from = m_capture_from;
  // The view is parsed before any further next_token() call, so clearing the mark now cannot let
  // compaction drop its bytes.
  m_capture_from = std::string::npos;
  return XmlDocument::parse(std::string_view(m_buf.data() + from, m_pos - from));
}

void PackageStream::finish() {
  while (next_section()) {
  }
  std::string name;
  std::size_t start = 0;
  // After the root only blanks, comments and processing instructions may follow; next_token()
  // itself refuses text there.
  if (next_token(&name, &start) != Token::Eof) fail("an element after the root element");
}

}  // namespace zun::records
