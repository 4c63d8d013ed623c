// Streaming reader of an inbound package document: the root's header, then the sections and
// their records one at a time, so a document of any size is read in a few MB. Each record
// element is handed over as a small XmlDocument of its own, read with the usual rules
// (XmlElement). The document must be UTF-8 (an optional byte-order mark aside); a document type
// declaration is refused. Every fault of the document is a DocumentError; a failing read of the
// file is a zun::Error. One thread uses a stream at a time.
#pragma once

#include <cstddef>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "records/xml_reader.hpp"

namespace zun::records {

struct PackageStreamLimits {
  std::size_t max_record_bytes = 1u << 20;  // one record element with everything inside it
  std::size_t max_tag_bytes = 64u << 10;    // one start tag (the root's header included)
  std::size_t max_depth = 32;               // element nesting, root = 1
};

class PackageStream {
 public:
  // Opens the document; throws zun::Error when it cannot be opened.
  explicit PackageStream(const std::string& path, PackageStreamLimits limits = {});
  ~PackageStream();
  PackageStream(const PackageStream&) = delete;
  PackageStream& operator=(const PackageStream&) = delete;

  // The root element with its attributes (no children). Call once, first. Throws DocumentError
  // for a document that is not well-formed (naming the cause and the byte offset) and for one
  // without a root element (empty, or only blanks, comments and the declaration).
  XmlElement root();
  // The name of the next section (element child of the root), none after the root's end.
  std::optional<std::string> next_section();
  // The next record (element child of the current section) as a document whose root is the
  // record element; none at the end of the section.
  std::optional<XmlDocument> next_record();
  // Reads to the end of the document, so that nothing unread can hide a fault. Throws like the
  // others.
  void finish();

 private:
  enum class Token { Start, End, EmptyElement, Eof };
  Token next_token(std::string* name, std::size_t* tag_start);
  bool fill(std::size_t want);
  void skip_until(const char* terminator, const char* what);
  [[noreturn]] void fail(const std::string& cause) const;
  std::string read_name(std::size_t at) const;
  void compact(std::size_t keep_from);

  std::FILE* m_file = nullptr;
  PackageStreamLimits m_limits;
  std::string m_buf;
  std::size_t m_pos = 0;      // next unread byte of m_buf
  std::size_t m_consumed = 0;  // bytes of the file before m_buf[0]
  bool m_eof = false;
  std::vector<std::string> m_open;  // names of the open elements
  std::optional<XmlDocument> m_root_doc;
  bool m_section_open = false;
  bool m_empty_section = false;  // the open section was an empty element: no records
  std::size_t m_capture_from = std::string::npos;  // start of a record being captured
};

}  // namespace zun::records
