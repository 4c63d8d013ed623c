// The reading side of package documents: XmlDocument parses one document (the root is its
// first element, whatever its name), XmlElement is a read-only view of one element with the
// reading rules records rely on: children found by name without regard to letter case (first
// match wins), required reads that fail with an error naming the field, defaulted reads. The
// document is read as XML 1.0 has it: references decoded (the predefined entities and character
// references), and an undeclared entity, a repeated attribute or a character XML does not allow
// refused with DocumentError, like a document that is not well-formed. An XmlElement is valid while its
// document lives. One thread uses a document at a time.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/date_time.hpp"
#include "records/document_error.hpp"
#include "records/package_header.hpp"

namespace pugi {
class xml_document;
struct xml_node_struct;
}  // namespace pugi

namespace zun::records {

class XmlElement {
 public:
  std::string_view name() const;
  // The element's own text (its text and CDATA children), entity references decoded.
  std::string text() const;
  // Attribute by name without regard to letter case, decoded.
  std::optional<std::string> attribute(std::string_view name) const;
  // Element children in document order; text, comments and the like are skipped.
  std::vector<XmlElement> children() const;
  // The first child element whose name matches without regard to letter case.
  std::optional<XmlElement> find(std::string_view name) const;

  // Required reads: throw zun::Error naming the field and this element when the child is
  // missing or its text is not a value of the kind.
  std::int32_t read_integer(std::string_view name) const;
  double read_float(std::string_view name) const;
  std::string read_text(std::string_view name) const;
  DateTime read_date_time(std::string_view name) const;

  // Defaulted reads: `fallback` when the child is missing or its text does not parse.
  std::int32_t read_integer(std::string_view name, std::int32_t fallback) const;
  double read_float(std::string_view name, double fallback) const;
  std::string read_text(std::string_view name, std::string_view fallback) const;
  DateTime read_date_time(std::string_view name, DateTime fallback) const;

 private:
  friend class XmlDocument;
  explicit XmlElement(pugi::xml_node_struct* node) : m_node(node) {}
  [[noreturn]] void missing(std::string_view name) const;
  [[noreturn]] void malformed(std::string_view name, std::string_view kind,
                              std::string_view text) const;
  pugi::xml_node_struct* m_node;
};

class XmlDocument {
 public:
  // Throw zun::Error when the file cannot be read, DocumentError when it is not well-formed XML.
  static XmlDocument load_file(const std::filesystem::path& path);
  static XmlDocument parse(std::string_view text);

  XmlDocument(XmlDocument&&) noexcept;
  XmlDocument& operator=(XmlDocument&&) noexcept;
  ~XmlDocument();

  // The first element of the document; none for a document without elements.
  std::optional<XmlElement> root() const;

 private:
  XmlDocument();
  std::unique_ptr<pugi::xml_document> m_doc;
};

// The root attributes with their defaults: empty texts, 0 numbers, the zero date-time.
PackageHeader read_package_header(const XmlElement& root);

// The header of a data document as the import takes it: throws DocumentError naming the cause
// when the root element is not "RequestsData" (in any letter case) or, for a document of this
// format version, when PackageId is missing or blank or DateTimeCreate is missing or not a
// date-time. A document of another version is returned as read: its version is its refusal.
PackageHeader read_data_header(const XmlElement& root);

}  // namespace zun::records
