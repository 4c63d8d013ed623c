#include "records/xml_reader.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "base/error.hpp"

namespace zun::records {
namespace {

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
    "      <Refs>&lt;&gt;&amp;&quot;&apos; &#65; &unknown;</Refs>\r\n"
    "      <Data><![CDATA[<raw & kept>]]></Data>\r\n"
    "      <Empty/>\r\n"
    "      <Unknown>ignored</Unknown>\r\n"
    "    </RECHARGE>\r\n"
    "    <WHATEVER/>\r\n"
    "  </RECHARGE_LIST>\r\n"
    "  <RECHARGE_LIST/>\r\n"
    "</AnyRoot>\r\n";

XmlElement first_record(const XmlDocument& doc) { return doc.root()->children()[0].children()[0]; }

TEST(XmlReader, RootIsTheFirstElementAndHeaderHasDefaults) {
  const auto doc = XmlDocument::parse(kDocument);
  ASSERT_TRUE(doc.root());
  EXPECT_EQ(doc.root()->name(), "AnyRoot");
  const PackageHeader h = read_package_header(*doc.root());
  EXPECT_EQ(h.package_id, "{1&2}");
  EXPECT_EQ(h.emitent, 12);
  EXPECT_EQ(h.filial, 0);  // not a number
  EXPECT_EQ(h.date_time_create, DateTime::from_parts(2026, 12, 10, 22, 31, 15));
  EXPECT_EQ(h.version, "2.9.5.0");

  const auto bare = XmlDocument::parse("<R/>");
  EXPECT_EQ(read_package_header(*bare.root()), (PackageHeader{"", 0, 0, DateTime(), ""}));
  EXPECT_FALSE(XmlDocument::parse("<?xml version=\"1.0\"?><!-- nothing -->").root());
}

TEST(XmlReader, SectionsAndRecordsAreElementChildrenWhateverTheirNames) {
  const auto doc = XmlDocument::parse(kDocument);
  const auto sections = doc.root()->children();
  ASSERT_EQ(sections.size(), 2u);
  EXPECT_EQ(sections[0].children().size(), 2u);
  EXPECT_EQ(sections[0].children()[1].name(), "WHATEVER");
  EXPECT_TRUE(sections[1].children().empty());
}

TEST(XmlReader, FieldsMatchWithoutCaseAndTheFirstMatchWins) {
  const auto doc = XmlDocument::parse(kDocument);
  const XmlElement r = first_record(doc);
  EXPECT_EQ(r.read_text("name"), "first");
  EXPECT_EQ(r.read_integer("ID"), 42);
  EXPECT_EQ(r.read_float("PRICE"), 12.3456);
  EXPECT_EQ(r.read_date_time("when"), DateTime::from_parts(2026, 12, 10, 8, 5, 0));
  EXPECT_EQ(r.read_text("Empty"), "");
}

TEST(XmlReader, OnlyThePredefinedEntitiesAreDecoded) {
  const auto doc = XmlDocument::parse(kDocument);
  EXPECT_EQ(first_record(doc).read_text("Refs"), "<>&\"' &#65; &unknown;");
  EXPECT_EQ(first_record(doc).read_text("Data"), "<raw & kept>");
}

TEST(XmlReader, RequiredReadsNameTheFieldThatFails) {
  const auto doc = XmlDocument::parse(kDocument);
  const XmlElement r = first_record(doc);
  struct Case {
    std::function<void()> read;
    const char* message;
  };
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
  EXPECT_EQ(r.read_integer("Bad", -1), -1);
  EXPECT_EQ(r.read_integer("ID", -1), 42);
  EXPECT_EQ(r.read_float("Bad", -1), -1);
  EXPECT_EQ(r.read_float("Price", -1), 12.3456);
  EXPECT_EQ(r.read_text("Missing", "dflt"), "dflt");
  EXPECT_EQ(r.read_date_time("Bad", DateTime()), DateTime());
}

TEST(XmlReader, MalformedDocumentsAreErrors) {
  EXPECT_THROW(XmlDocument::parse("<a><b></a>"), zun::Error);
  EXPECT_THROW(XmlDocument::load_file("/nonexistent/zun/doc.xml"), zun::Error);
}

}  // namespace
}  // namespace zun::records
