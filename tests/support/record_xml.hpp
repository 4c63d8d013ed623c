// Test helpers for single records: loading one from the children of an element, and the text
// of one record element exactly as the data document writes it. Header-only; test threads only.
#pragma once

#include <string>

#include "records/persistent_object.hpp"
#include "records/xml_reader.hpp"
#include "records/xml_writer.hpp"

namespace zun::testing {

// Parses "<R>children</R>" and loads it into a new `Record`.
template <class Record>
Record load_record(const std::string& children) {
  const auto doc = records::XmlDocument::parse("<R>" + children + "</R>");
  Record r;
  r.LoadFromXml(*doc.root());
  return r;
}

// The record element (from its start tag to its end tag, with its indentation and CRLFs).
inline std::string element_text(const records::TPersistentObject& record) {
  records::TXMLGenerator gen(records::DocumentKind::Data, {"{X}", 1, 1, DateTime()});
  gen.BeginSection("S").add(&record);
  const std::string text = gen.Text();
  const auto begin = text.find("\t\t<");
  return text.substr(begin, text.find("\t</S>") - begin);
}

}  // namespace zun::testing
