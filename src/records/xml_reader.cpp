#include "records/xml_reader.hpp"

#include <pugixml.hpp>

#include "base/error.hpp"
#include "base/printable.hpp"
#include "records/value_text.hpp"

namespace zun::records {
namespace {

// Entity references are decoded by us (only the five predefined ones), so the parser must
// leave them alone.
constexpr unsigned kParseOptions = pugi::parse_cdata | pugi::parse_eol | pugi::parse_wconv_attribute;

bool same_name(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i];
    char y = b[i];
    if (x >= 'a' && x <= 'z') x = static_cast<char>(x - 'a' + 'A');
    if (y >= 'a' && y <= 'z') y = static_cast<char>(y - 'a' + 'A');
    if (x != y) return false;
  }
  return true;
}

pugi::xml_node node_of(pugi::xml_node_struct* n) { return pugi::xml_node(n); }

}  // namespace

std::string_view XmlElement::name() const { return node_of(m_node).name(); }

std::string XmlElement::text() const {
  std::string out;
  for (pugi::xml_node child : node_of(m_node).children()) {
    if (child.type() == pugi::node_pcdata) {
      out += decode_predefined_entities(child.value());
    } else if (child.type() == pugi::node_cdata) {
      out += child.value();
    }
  }
  return out;
}

std::optional<std::string> XmlElement::attribute(std::string_view name) const {
  for (pugi::xml_attribute attr : node_of(m_node).attributes()) {
    if (same_name(attr.name(), name)) return decode_predefined_entities(attr.value());
  }
  return std::nullopt;
}

std::vector<XmlElement> XmlElement::children() const {
  std::vector<XmlElement> out;
  for (pugi::xml_node child : node_of(m_node).children()) {
    if (child.type() == pugi::node_element) out.push_back(XmlElement(child.internal_object()));
  }
  return out;
}

std::optional<XmlElement> XmlElement::find(std::string_view name) const {
  for (pugi::xml_node child : node_of(m_node).children()) {
    if (child.type() == pugi::node_element && same_name(child.name(), name)) {
      return XmlElement(child.internal_object());
    }
  }
  return std::nullopt;
}

void XmlElement::missing(std::string_view field) const {
  throw zun::Error("Element \"" + std::string(field) + "\" not found in \"" + std::string(name()) + "\"");
}

void XmlElement::malformed(std::string_view field, std::string_view kind, std::string_view text) const {
  throw zun::Error("Element \"" + std::string(field) + "\" of \"" + std::string(name()) +
                   "\" is not a valid " + std::string(kind) + ": \"" + printable(text, 64) + "\"");
}

std::int32_t XmlElement::read_integer(std::string_view field) const {
  const auto child = find(field);
  if (!child) missing(field);
  const std::string t = child->text();
  const auto v = parse_integer(t);
  if (!v) malformed(field, "integer", t);
  return *v;
}

double XmlElement::read_float(std::string_view field) const {
  const auto child = find(field);
  if (!child) missing(field);
  const std::string t = child->text();
  const auto v = parse_float(t);
  if (!v) malformed(field, "number", t);
  return *v;
}

std::string XmlElement::read_text(std::string_view field) const {
  const auto child = find(field);
  if (!child) missing(field);
  return child->text();
}

DateTime XmlElement::read_date_time(std::string_view field) const {
  const auto child = find(field);
  if (!child) missing(field);
  const std::string t = child->text();
  const auto v = parse_date_time(t);
  if (!v) malformed(field, "date-time", t);
  return *v;
}

std::int32_t XmlElement::read_integer(std::string_view field, std::int32_t fallback) const {
  const auto child = find(field);
  if (!child) return fallback;
  return parse_integer(child->text()).value_or(fallback);
}

double XmlElement::read_float(std::string_view field, double fallback) const {
  const auto child = find(field);
  if (!child) return fallback;
  return parse_float(child->text()).value_or(fallback);
}

std::string XmlElement::read_text(std::string_view field, std::string_view fallback) const {
  const auto child = find(field);
  if (!child) return std::string(fallback);
  return child->text();
}

DateTime XmlElement::read_date_time(std::string_view field, DateTime fallback) const {
  const auto child = find(field);
  if (!child) return fallback;
  return parse_date_time(child->text()).value_or(fallback);
}

// ---- XmlDocument ----

XmlDocument::XmlDocument() : m_doc(std::make_unique<pugi::xml_document>()) {}
XmlDocument::XmlDocument(XmlDocument&&) noexcept = default;
XmlDocument& XmlDocument::operator=(XmlDocument&&) noexcept = default;
XmlDocument::~XmlDocument() = default;

XmlDocument XmlDocument::load_file(const std::filesystem::path& path) {
  XmlDocument doc;
  const pugi::xml_parse_result res = doc.m_doc->load_file(path.c_str(), kParseOptions, pugi::encoding_auto);
  if (res.status == pugi::status_file_not_found || res.status == pugi::status_io_error) {
    throw zun::Error("Cannot read file \"" + path.string() + "\"");
  }
  if (!res && res.status != pugi::status_no_document_element) {
    throw zun::Error("Document \"" + path.string() + "\" is not well-formed XML: " +
                     res.description() + " at offset " + std::to_string(res.offset));
  }
  return doc;
}

XmlDocument XmlDocument::parse(std::string_view text) {
  XmlDocument doc;
  const pugi::xml_parse_result res =
      doc.m_doc->load_buffer(text.data(), text.size(), kParseOptions, pugi::encoding_auto);
  if (!res && res.status != pugi::status_no_document_element) {
    throw zun::Error(std::string("Document is not well-formed XML: ") + res.description() +
                     " at offset " + std::to_string(res.offset));
  }
  return doc;
}

std::optional<XmlElement> XmlDocument::root() const {
  const pugi::xml_node root = m_doc->document_element();
  if (!root) return std::nullopt;
  return XmlElement(root.internal_object());
}

PackageHeader read_package_header(const XmlElement& root) {
  PackageHeader h;
  h.package_id = root.attribute("PackageId").value_or("");
  h.emitent = parse_integer(root.attribute("Emitent").value_or("")).value_or(0);
  h.filial = parse_integer(root.attribute("Filial").value_or("")).value_or(0);
  h.date_time_create = parse_date_time(root.attribute("DateTimeCreate").value_or("")).value_or(DateTime());
  h.version = root.attribute("Version").value_or("");
  return h;
}

}  // namespace zun::records
