/*
 * Loads XML through pugixml, then walks the tree once to reject what the parser accepts but XML
 * forbids and to decode references in place. After that walk, reads return values as stored.
 * XmlDocument owns the pugixml document. XmlElement is built from a pointer into that tree, so it
 * stays usable only while its document lives. Element and attribute lookups ignore ASCII case.
 * Required reads throw zun::Error naming the field, while fallback reads return the fallback
 * instead. read_data_header checks the root name and, only for the current format version, the
 * header's required attributes.
 */
#include "records/xml_reader.hpp"

#include <pugixml.hpp>

#include "base/error.hpp"
#include "base/printable.hpp"
#include "records/document_error.hpp"
#include "records/value_text.hpp"

namespace zun::records {
namespace {

// References are decoded by us, once the parser has normalised line ends and the blanks of
// attribute values (XML decodes references after that, so "&#10;" stays a line feed): the
// parser leaves them alone and would let an undeclared entity or a forbidden character pass.
constexpr unsigned kParseOptions = pugi::parse_cdata | pugi::parse_eol | pugi::parse_wconv_attribute;

// Decodes one value and, on failure, adds the element's name to the DocumentError so the message
// points at where the bad reference sits.
std::string decoded(const char* value, pugi::xml_node element) {
  try {
    return decode_references(value);
  } catch (const DocumentError& e) {
    throw DocumentError(std::string(e.what()) + " in element \"" + printable(element.name(), 64) + "\"");
  }
}

// What the parser lets pass and XML does not: a repeated attribute, an undeclared entity, a
// character outside XML's set. Values are decoded in place, so reads return them as they are.
void check_and_decode(pugi::xml_node root) {
  // Holds views of the current element's attribute names for the repeat check; it is cleared for
  // each element.
  std::vector<std::string_view> names;
  pugi::xml_node node = root;
  while (node) {
    switch (node.type()) {
      case pugi::node_element: {
        names.clear();
        for (pugi::xml_attribute attr : node.attributes()) {
          const std::string_view name = attr.name();
          for (const auto& seen : names) {
            if (seen == name) {
              throw DocumentError("attribute \"" + printable(name, 64) + "\" repeated in element \"" +
                                  printable(node.name(), 64) + "\"");
            }
          }
          names.push_back(name);
          // The repeat check runs before decoding, for each attribute in order. set_value copies
          // the text, so the temporary string may die afterwards.
          if (needs_decoding(attr.value())) attr.set_value(decoded(attr.value(), node).c_str());
        }
        break;
      }
      case pugi::node_pcdata:
        // Text nodes have no name of their own, so errors name the parent element.
        if (needs_decoding(node.value())) node.set_value(decoded(node.value(), node.parent()).c_str());
        break;
      case pugi::node_cdata:
        try {
          // CDATA holds no references, so it is only checked for characters, never decoded.
          check_characters(node.value());
        } catch (const DocumentError& e) {
          throw DocumentError(std::string(e.what()) + " in element \"" + printable(node.parent().name(), 64) + "\"");
        }
        break;
      default:
        break;
    }
    // Depth first without recursion: a hostile document may nest deeply.
    if (node.first_child()) {
      node = node.first_child();
      continue;
    }
    while (node && node != root && !node.next_sibling()) node = node.parent();
    if (!node || node == root) break;
    node = node.next_sibling();
  }
}

// Folds only ASCII a-z before comparing, so "packageid" matches "PackageId"; all other bytes must
// be equal.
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

// Joins only the direct text and CDATA children: "<a>x<b>y</b>z</a>" gives "xz".
std::string XmlElement::text() const {
  std::string out;
  for (pugi::xml_node child : node_of(m_node).children()) {
    if (child.type() == pugi::node_pcdata || child.type() == pugi::node_cdata) out += child.value();
  }
  return out;
}

// Returns the first attribute whose name matches without regard to case.
std::optional<std::string> XmlElement::attribute(std::string_view name) const {
  for (pugi::xml_attribute attr : node_of(m_node).attributes()) {
    if (same_name(attr.name(), name)) return std::string(attr.value());
  }
  return std::nullopt;
}

std::vector<XmlElement> XmlElement::children() const {
  std::vector<XmlElement> out;
  for (pugi::xml_node child : node_of(m_node).children()) {
    // Keeps element children only, in document order.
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

// Always throws; the readers rely on this, since they use `child->` right after calling it on an
// empty optional.
void XmlElement::missing(std::string_view field) const {
  throw zun::Error("Element \"" + std::string(field) + "\" not found in \"" + std::string(name()) + "\"");
}

void XmlElement::malformed(std::string_view field, std::string_view kind, std::string_view text) const {
  throw zun::Error("Element \"" + std::string(field) + "\" of \"" + std::string(name()) +
                   "\" is not a valid " + std::string(kind) + ": \"" + printable(text, 64) + "\"");
}

// A missing child or an unparseable text throws, with the field, the element and the offending
// text in the message.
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

// A missing child and a text that does not parse both yield the fallback, with no error.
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

// Only a missing child yields the fallback; a present empty element yields "".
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

// Failing to read the file is a zun::Error, and bad XML is a DocumentError with the parser's
// offset. A document without a root element is accepted, so root() may then be empty.
XmlDocument XmlDocument::load_file(const std::filesystem::path& path) {
  XmlDocument doc;
  const pugi::xml_parse_result res = doc.m_doc->load_file(path.c_str(), kParseOptions, pugi::encoding_auto);
  if (res.status == pugi::status_file_not_found || res.status == pugi::status_io_error) {
    throw zun::Error("Cannot read file \"" + printable(path.string()) + "\"");
  }
  if (!res && res.status != pugi::status_no_document_element) {
    throw DocumentError("Document \"" + printable(path.string()) + "\" is not well-formed XML: " + res.description() +
                        " at offset " + std::to_string(res.offset));
  }
  try {
    // Starts the walk at the document node so that every node, the root included, is checked.
    check_and_decode(*doc.m_doc);
  } catch (const DocumentError& e) {
    throw DocumentError("Document \"" + printable(path.string()) + "\" is not well-formed XML: " + e.what());
  }
  return doc;
}

// Same steps as load_file, without the file-access case.
XmlDocument XmlDocument::parse(std::string_view text) {
  XmlDocument doc;
  const pugi::xml_parse_result res =
      doc.m_doc->load_buffer(text.data(), text.size(), kParseOptions, pugi::encoding_auto);
  if (!res && res.status != pugi::status_no_document_element) {
    throw DocumentError(std::string("Document is not well-formed XML: ") + res.description() + " at offset " +
                        std::to_string(res.offset));
  }
  try {
    check_and_decode(*doc.m_doc);
  } catch (const DocumentError& e) {
    throw DocumentError(std::string("Document is not well-formed XML: ") + e.what());
  }
  return doc;
}

std::optional<XmlElement> XmlDocument::root() const {
  const pugi::xml_node root = m_doc->document_element();
  if (!root) return std::nullopt;
  return XmlElement(root.internal_object());
}

// Lenient: a missing or unreadable attribute becomes "", 0 or the default DateTime, and nothing
// throws.
PackageHeader read_package_header(const XmlElement& root) {
  PackageHeader h;
  h.package_id = root.attribute("PackageId").value_or("");
  h.emitent = parse_integer(root.attribute("Emitent").value_or("")).value_or(0);
  h.filial = parse_integer(root.attribute("Filial").value_or("")).value_or(0);
  h.date_time_create = parse_date_time(root.attribute("DateTimeCreate").value_or("")).value_or(DateTime());
  h.version = root.attribute("Version").value_or("");
  return h;
}

PackageHeader read_data_header(const XmlElement& root) {
  // The root name is compared without regard to case. Any other root throws before the attributes
  // are read.
  if (!same_name(root.name(), kDataRootName)) {
    throw DocumentError("The package document's root element is \"" + printable(root.name(), 64) + "\", not \"" +
                        kDataRootName + "\"");
  }
  PackageHeader h = read_package_header(root);
  // Other versions are returned as read, without the stricter checks below.
  if (h.version != kFormatVersion) return h;
  // A PackageId made only of blanks counts as missing.
  if (h.package_id.find_first_not_of(" \t\r\n") == std::string::npos) {
    throw DocumentError("The package document's header has no PackageId");
  }
  const std::optional<std::string> created = root.attribute("DateTimeCreate");
  if (!created) throw DocumentError("The package document's header has no DateTimeCreate");
  // Rereads the raw attribute, because read_package_header turned an unreadable DateTimeCreate
  // into the default value and a bad one cannot be told apart afterwards.
  if (!parse_date_time(*created)) {
    throw DocumentError("The package document's header has an invalid DateTimeCreate \"" + printable(*created, 64) +
                        "\"");
  }
  return h;
}

}  // namespace zun::records
