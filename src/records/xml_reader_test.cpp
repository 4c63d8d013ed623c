/*
 * Tests the reading rules of XmlDocument and XmlElement and the two header readers, using one
 * shared document and small inline documents. Each test parses its own document, and first_record
 * reaches the first record of the shared one. The error tests run tables of a document and an
 * expected message part, with SCOPED_TRACE naming the document of a failing case.
 */
#include "records/xml_reader.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "base/error.hpp"

namespace zun::records {
namespace {

// Uses CR LF line ends, a comment before the root, loose text between sections, two fields
// differing only in letter case, a malformed number, references, CDATA, an empty element, an
// unused field and a second, self-closed section.
const char* const kDocument =
    "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n"
    "<!-- written by the web side -->\r\n"
    "<AnyRoot packageid=\"{1&amp;2}\" EMITENT=\"12\" Filial=\"x\" DateTimeCreate=\"2026-12-10T22:31:15Z\" Version=\"2.9.5.0\">\r\n"
    "  text between sections is ignored\r\n"
    "  <RECHARGE_LIST>\r\n"
    "    <RECHARGE>\r\n"
    "      <NAME>first</NAME><Name>second</Name>\r\n"
    "      <id> 42 </id>\r\n"
    "      <Price>12.3456</Price>\r\n"
    "      <Bad>4x</Bad>\r\n"
    "      <When>2026-12-10T08:05:00Z</When>\r\n"
    "      <Refs>&lt;&gt;&amp;&quot;&apos; &#65;&#x43a;&#10;</Refs>\r\n"
    "      <Data><![CDATA[<raw & kept>]]></Data>\r\n"
    "      <Empty/>\r\n"
    "      <Unknown>ignored</Unknown>\r\n"
    "    </RECHARGE>\r\n"
    "    <WHATEVER/>\r\n"
    "  </RECHARGE_LIST>\r\n"
    "  <RECHARGE_LIST/>\r\n"
    "</AnyRoot>\r\n";

// Takes root, then its first section (RECHARGE_LIST), then that section's first element
// (RECHARGE), so it relies on kDocument having both.
XmlElement first_record(const XmlDocument& doc) { return doc.root()->children()[0].children()[0]; }

TEST(XmlReader, RootIsTheFirstElementAndHeaderHasDefaults) {
  const auto doc = XmlDocument::parse(kDocument);
  ASSERT_TRUE(doc.root());
  EXPECT_EQ(doc.root()->name(), "AnyRoot");
  const PackageHeader h = read_package_header(*doc.root());
  // Lower-case packageid still matches, and "&amp;" comes back as "&".
  EXPECT_EQ(h.package_id, "{1&2}");
  // EMITENT in capitals is found because attributes match without regard to case.
  EXPECT_EQ(h.emitent, 12);
  EXPECT_EQ(h.filial, 0);  // not a number
  EXPECT_EQ(h.date_time_create, DateTime::from_parts(2026, 12, 10, 22, 31, 15));
  EXPECT_EQ(h.version, "2.9.5.0");

  const auto bare = XmlDocument::parse("<R/>");
  // A root without attributes yields every default: empty texts, zero numbers and DateTime().
  EXPECT_EQ(read_package_header(*bare.root()), (PackageHeader{"", 0, 0, DateTime(), ""}));
  // A declaration and a comment alone give a document with no element, so root() is empty.
  EXPECT_FALSE(XmlDocument::parse("<?xml version=\"1.0\"?><!-- nothing -->").root());
}

TEST(XmlReader, SectionsAndRecordsAreElementChildrenWhateverTheirNames) {
  const auto doc = XmlDocument::parse(kDocument);
  const auto sections = doc.root()->children();
  // Only the two RECHARGE_LIST elements count; the loose text between them does not.
  ASSERT_EQ(sections.size(), 2u);
  // WHATEVER counts as a record even though it is empty and has a different name.
  EXPECT_EQ(sections[0].children().size(), 2u);
  EXPECT_EQ(sections[0].children()[1].name(), "WHATEVER");
  EXPECT_TRUE(sections[1].children().empty());
}

TEST(XmlReader, FieldsMatchWithoutCaseAndTheFirstMatchWins) {
  const auto doc = XmlDocument::parse(kDocument);
  const XmlElement r = first_record(doc);
  // "name" matches both NAME and Name; NAME comes first in document order, so "first" wins.
  EXPECT_EQ(r.read_text("name"), "first");
  // The text " 42 " has blanks around it and still reads as 42.
  EXPECT_EQ(r.read_integer("ID"), 42);
  EXPECT_EQ(r.read_float("PRICE"), 12.3456);
  EXPECT_EQ(r.read_date_time("when"), DateTime::from_parts(2026, 12, 10, 8, 5, 0));
  // <Empty/> exists, so the required read gives "" rather than a missing-field error.
  EXPECT_EQ(r.read_text("Empty"), "");
}

TEST(XmlReader, EntityAndCharacterReferencesAreDecoded) {
  const auto doc = XmlDocument::parse(kDocument);
  // &#65; gives "A", the hex reference gives its two UTF-8 bytes, and &#10; gives a line feed.
  EXPECT_EQ(first_record(doc).read_text("Refs"), "<>&\"' A\xD0\xBA\n");
  // CDATA content is taken as it stands, with no decoding.
  EXPECT_EQ(first_record(doc).read_text("Data"), "<raw & kept>");
  // In an attribute a raw line feed is a blank, a referenced one stays a line feed.
  const auto attr = XmlDocument::parse("<R a=\"x\ny&#10;z&amp;&#x26;\"/>");
  // The attribute written as "a" is found by "A"; both &amp; and &#x26; decode to "&".
  EXPECT_EQ(attr.root()->attribute("A"), "x y\nz&&");
}

TEST(XmlReader, WhatXmlDoesNotAllowIsADocumentError) {
  // Each case must throw a DocumentError whose message contains `cause`; references that are too
  // long or malformed count as malformed, while 0 and a surrogate count as disallowed characters.
  const struct {
    const char* document;
    const char* cause;
  } cases[] = {
      {"<R a=\"1\" b=\"2\" a=\"3\"/>", "attribute \"a\" repeated in element \"R\""},
      {"<R><T>&unknown;</T></R>", "an undeclared entity \"&unknown;\" in element \"T\""},
      {"<R t=\"&unknown;\"/>", "an undeclared entity \"&unknown;\" in element \"R\""},
      {"<R>a & b</R>", "a \"&\" that starts no reference"},
      {"<R>&#x1B;[2J</R>", "a character reference \"&#x1B;\" to a character XML does not allow"},
      {"<R>&#0;</R>", "to a character XML does not allow"},
      {"<R>&#xD800;</R>", "to a character XML does not allow"},
      {"<R>&#xZZ;</R>", "a malformed character reference"},
      {"<R>&#;</R>", "a malformed character reference"},
      {"<R>&#99999999999;</R>", "a malformed character reference"},
      {"<R>a\x1b[2Jb</R>", "a control character (0x1B) that XML does not allow"},
      {"<R><![CDATA[a\x07" "b]]></R>", "a control character (0x07)"},
      {"<a><b></a>", "not well-formed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.document);
    try {
      XmlDocument::parse(c.document);
      // Reaching this line means parse accepted a document it should refuse.
      ADD_FAILURE() << "accepted";
    } catch (const DocumentError& e) {
      EXPECT_NE(std::string(e.what()).find(c.cause), std::string::npos) << e.what();
      // The ESC byte must appear in messages only as its code, such as (0x1B), never raw.
      EXPECT_EQ(std::string(e.what()).find('\x1b'), std::string::npos) << "never raw in a message";
    }
  }
  // Names are case-sensitive in XML: these are two attributes.
  EXPECT_NO_THROW(XmlDocument::parse("<R a=\"1\" A=\"2\"/>"));
}

TEST(XmlReader, TheImportTakesOnlyAPackageRootWithAValidHeader) {
  // Holds every header field except DateTimeCreate, which each case supplies itself.
  const std::string ok_attrs = "PackageId=\"{1}\" Emitent=\"12\" Filial=\"3\" Version=\"2.9.5.0\"";
  // A null cause means read_data_header must return normally; a date-only DateTimeCreate and a
  // lower-case root are both accepted.
  const struct {
    std::string document;
    const char* cause;  // nullptr: taken
  } cases[] = {
      {"<RequestsData " + ok_attrs + " DateTimeCreate=\"2026-12-10T22:31:15Z\"/>", nullptr},
      {"<requestsdata " + ok_attrs + " DateTimeCreate=\"2026-12-10\"/>", nullptr},
      {"<XmlOrderList " + ok_attrs + " DateTimeCreate=\"2026-12-10T22:31:15Z\"/>",
       "root element is \"XmlOrderList\", not \"RequestsData\""},
      {"<RequestsData " + ok_attrs + "/>", "has no DateTimeCreate"},
      {"<RequestsData " + ok_attrs + " DateTimeCreate=\"\"/>", "an invalid DateTimeCreate \"\""},
      {"<RequestsData " + ok_attrs + " DateTimeCreate=\"2026-02-30T00:00:00Z\"/>", "an invalid DateTimeCreate"},
      {"<RequestsData " + ok_attrs + " DateTimeCreate=\"yesterday\x01\"/>", "control character"},
      {"<RequestsData Emitent=\"12\" Version=\"2.9.5.0\" DateTimeCreate=\"2026-12-10\"/>", "has no PackageId"},
      {"<RequestsData PackageId=\" \" Version=\"2.9.5.0\" DateTimeCreate=\"2026-12-10\"/>", "has no PackageId"},
      // Another version is refused by its version, whatever else its header lacks.
      {"<RequestsData Version=\"3.0\"/>", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.document);
    try {
      const auto doc = XmlDocument::parse(c.document);
      read_data_header(*doc.root());
      EXPECT_EQ(c.cause, nullptr) << "taken";
    } catch (const DocumentError& e) {
      // ASSERT ends the test here, so find is never called with a null cause.
      ASSERT_NE(c.cause, nullptr) << e.what();
      EXPECT_NE(std::string(e.what()).find(c.cause), std::string::npos) << e.what();
    }
  }
}

TEST(XmlReader, RequiredReadsNameTheFieldThatFails) {
  const auto doc = XmlDocument::parse(kDocument);
  const XmlElement r = first_record(doc);
  // Each case wraps one read in a lambda so all four kinds share one table; EXPECT_STREQ checks
  // the whole message text.
  struct Case {
    std::function<void()> read;
    const char* message;
  };
  // The read_float("Name") case shows that the message uses the requested name while the text
  // comes from NAME, the first match.
  const Case cases[] = {
      {[&] { r.read_integer("Missing"); }, "Element \"Missing\" not found in \"RECHARGE\""},
      {[&] { r.read_text("Missing"); }, "Element \"Missing\" not found in \"RECHARGE\""},
      {[&] { r.read_float("Missing"); }, "Element \"Missing\" not found in \"RECHARGE\""},
      {[&] { r.read_date_time("Missing"); }, "Element \"Missing\" not found in \"RECHARGE\""},
      {[&] { r.read_integer("Bad"); }, "Element \"Bad\" of \"RECHARGE\" is not a valid integer: \"4x\""},
      {[&] { r.read_float("Name"); }, "Element \"Name\" of \"RECHARGE\" is not a valid number: \"first\""},
      {[&] { r.read_date_time("Bad"); }, "Element \"Bad\" of \"RECHARGE\" is not a valid date-time: \"4x\""},
      {[&] { r.read_integer("Empty"); }, "Element \"Empty\" of \"RECHARGE\" is not a valid integer: \"\""},
  };
  for (const auto& c : cases) {
    try {
      c.read();
      ADD_FAILURE() << "no error for " << c.message;
    } catch (const zun::Error& e) {
      EXPECT_STREQ(e.what(), c.message);
    }
  }
}

TEST(XmlReader, DefaultedReadsTakeTheFallbackWhenMissingOrMalformed) {
  const auto doc = XmlDocument::parse(kDocument);
  const XmlElement r = first_record(doc);
  EXPECT_EQ(r.read_integer("Missing", -1), -1);
  // "4x" does not parse, so the fallback is returned even though the field exists.
  EXPECT_EQ(r.read_integer("Bad", -1), -1);
  EXPECT_EQ(r.read_integer("ID", -1), 42);
  EXPECT_EQ(r.read_float("Bad", -1), -1);
  EXPECT_EQ(r.read_float("Price", -1), 12.3456);
  EXPECT_EQ(r.read_text("Missing", "dflt"), "dflt");
  EXPECT_EQ(r.read_date_time("Bad", DateTime()), DateTime());
}

TEST(XmlReader, MalformedDocumentsAreErrors) {
  EXPECT_THROW(XmlDocument::parse("<a><b></a>"), DocumentError);
  // A file that cannot be read is a zun::Error, not a DocumentError.
  EXPECT_THROW(XmlDocument::load_file("/nonexistent/zun/doc.xml"), zun::Error);
}

}  // namespace
}  // namespace zun::records
