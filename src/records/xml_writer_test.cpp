/*
 * Tests TXMLGenerator by comparing its output byte for byte with expected text, or with an
 * in-memory reference generator fed the same records, and by parsing it back with XmlDocument. The
 * hand-written Sample record lets section layout, value formats, escaping and the split at 1000
 * records per section be checked without real mappers. Spooled generators, built with a file path,
 * are compared with in-memory ones to show what files are left after discarded sections, spools
 * sharing a name, saves onto another file system and failed saves.
 */
#include "records/xml_writer.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "base/byte_sink.hpp"
#include "base/error.hpp"
#include "records/xml_reader.hpp"
#include "support/files.hpp"

namespace zun::records {
namespace {

namespace fs = std::filesystem;

// A record with one field of each kind, written by hand so that the writer is tested alone.
class Sample final : public TPersistentObject {
 public:
  // The tag passed to the base becomes each record's element name, as the <SAMPLE> element in
  // RecordLayoutAndValueKinds shows.
  Sample() : TPersistentObject("SAMPLE") {}
  // The expected XML depends on this order of fields; both date elements take the same `when`, so
  // one value shows both formats.
  void SaveToXml(XmlElementWriter& e) const override {
    e.add_integer("ID", id);
    e.add_text("Name", name);
    e.add_float15("Price", price);
    e.add_float9("Odometr", odometer);
    e.add_date_time("Date_Of", when);
    e.add_date("Birth", when);
  }
  // Reads back only ID, Name and Price, which is all the round-trip test compares.
  void LoadFromXml(const XmlElement& e) override {
    id = e.read_integer("ID");
    name = e.read_text("Name");
    price = e.read_float("Price");
  }
  int id = 0;
  std::string name;
  double price = 0;
  double odometer = 0;
  DateTime when;
};

// The fixed header that kRootStart spells out; the creation time's 123 milliseconds do not appear
// in DateTimeCreate.
PackageHeader header() {
  return {"{6F9619FF-8B86-D011-B42D-00C04FC964FF}", 12, 3,
          DateTime::from_parts(2026, 12, 10, 22, 31, 15, 123)};
}

// Records get consecutive ids from first_id, names built from the id and prices 0, 0.5, 1.0 and so
// on, so a parsed document can be checked for order by id.
ObjectList samples(int n, int first_id = 1) {
  ObjectList list;
  for (int i = 0; i < n; ++i) {
    auto s = std::make_unique<Sample>();
    s->id = first_id + i;
    s->name = "Name " + std::to_string(first_id + i);
    s->price = 0.5 * i;
    list.push_back(std::move(s));
  }
  return list;
}

using zun::testing::read_file;
using zun::testing::TempDir;

// The root start tag is left open so a test can append ">" for a root with sections or "/>" for an
// empty one.
const char* const kRootStart =
    "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n"
    "<RequestsData PackageId=\"{6F9619FF-8B86-D011-B42D-00C04FC964FF}\" Emitent=\"12\" "
    "Filial=\"3\" DateTimeCreate=\"2026-12-10T22:31:15Z\" Version=\"2.9.5.0\"";

TEST(TXMLGenerator, RecordLayoutAndValueKinds) {
  TXMLGenerator gen(DocumentKind::Data, header());
  Sample s;
  s.id = -7;
  s.price = 0.25;
  s.odometer = 0.25;
  s.when = DateTime::from_parts(2026, 12, 10, 8, 5, 0);
  ObjectList list;
  list.push_back(std::make_unique<Sample>(s));
  gen.AddSection("SAMPLE_LIST", list);
  EXPECT_EQ(gen.Text(), std::string(kRootStart) +
                            ">\r\n"
                            "\t<SAMPLE_LIST>\r\n"
                            "\t\t<SAMPLE>\r\n"
                            "\t\t\t<ID>-7</ID>\r\n"
                            "\t\t\t<Name/>\r\n"
                            "\t\t\t<Price>0.25</Price>\r\n"
                            "\t\t\t<Odometr>.25</Odometr>\r\n"
                            "\t\t\t<Date_Of>2026-12-10T08:05:00Z</Date_Of>\r\n"
                            "\t\t\t<Birth>2026-12-10</Birth>\r\n"
                            "\t\t</SAMPLE>\r\n"
                            "\t</SAMPLE_LIST>\r\n"
                            "</RequestsData>\r\n");
}

// Neither an empty list nor a section begun and ended without rows leaves an element, so the root
// closes itself.
TEST(TXMLGenerator, EmptyListsAddNothingAndAnEmptyRootIsSelfClosed) {
  TXMLGenerator gen(DocumentKind::Data, header());
  gen.AddSection("SAMPLE_LIST", ObjectList{});
  { auto section = gen.BeginSection("POS_LIST"); }  // a mapper run without rows
  EXPECT_EQ(gen.Text(), std::string(kRootStart) + "/>\r\n");
}

TEST(TXMLGenerator, ThousandRecordsPerSection) {
  struct Case {
    int records;
    std::vector<int> sections;
  };
  // Each case pairs a record count with the expected section sizes; 2500 records split into 1000,
  // 1000 and 500.
  const Case cases[] = {{1, {1}}, {999, {999}}, {1000, {1000}}, {1001, {1000, 1}}, {2500, {1000, 1000, 500}}};
  for (const auto& c : cases) {
    TXMLGenerator gen(DocumentKind::Data, header());
    gen.AddSection("SAMPLE_LIST", samples(c.records));
    const auto doc = XmlDocument::parse(gen.Text());
    std::vector<int> sizes;
    int next_id = 1;
    for (const auto& section : doc.root()->children()) {
      EXPECT_EQ(section.name(), "SAMPLE_LIST");
      const auto records = section.children();
      sizes.push_back(static_cast<int>(records.size()));
      // Ids must run on across section boundaries, so splitting keeps the list's order.
      for (const auto& r : records) EXPECT_EQ(r.read_integer("ID"), next_id++);
    }
    EXPECT_EQ(sizes, c.sections) << c.records << " records";
  }
}

// Two AddSection calls with one name give two sibling sections, not one merged section.
TEST(TXMLGenerator, RepeatedSectionNamesFollowEachOther) {
  TXMLGenerator gen(DocumentKind::Data, header());
  gen.AddSection("A_LIST", samples(1));
  gen.AddSection("A_LIST", samples(1, 2));
  gen.AddSection("B_LIST", samples(1, 3));
  const auto doc = XmlDocument::parse(gen.Text());
  std::vector<std::string> names;
  for (const auto& s : doc.root()->children()) names.emplace_back(s.name());
  EXPECT_EQ(names, (std::vector<std::string>{"A_LIST", "A_LIST", "B_LIST"}));
}

TEST(TXMLGenerator, EscapedTextReadsBackUnchanged) {
  const std::string nasty = "Fuel & Co <\"best\"> 'oil'";
  // The package id carries an ampersand too, so attribute values are checked for escaping as well
  // as element text.
  TXMLGenerator gen(DocumentKind::Data, {"{A&B}", 1, 2, DateTime()});
  auto list = samples(1);
  static_cast<Sample&>(*list[0]).name = nasty;
  gen.AddSection("SAMPLE_LIST", list);
  const std::string text = gen.Text();
  EXPECT_NE(text.find("PackageId=\"{A&amp;B}\""), std::string::npos);
  EXPECT_NE(text.find("<Name>Fuel &amp; Co &lt;&quot;best&quot;&gt; &apos;oil&apos;</Name>"), std::string::npos);
  const auto doc = XmlDocument::parse(text);
  Sample back;
  // The first record of the first section is loaded back, so the reader must undo every entity the
  // writer produced.
  back.LoadFromXml(doc.root()->children()[0].children()[0]);
  EXPECT_EQ(back.name, nasty);
  EXPECT_EQ(read_package_header(*doc.root()).package_id, "{A&B}");
}

// An OrderList document has its own root element and puts each file name as the text of a File
// element inside NewData.
TEST(TXMLGenerator, OrderListCarriesTheFileNameAsElementText) {
  TXMLGenerator gen(DocumentKind::OrderList, header());
  ObjectList list;
  list.push_back(std::make_unique<TExportFile>("ZUNOCExport_0001203_20261210223115123.xml"));
  gen.AddSection(kOrderListSection, list);
  EXPECT_EQ(gen.Text(),
            "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n"
            "<XmlOrderList PackageId=\"{6F9619FF-8B86-D011-B42D-00C04FC964FF}\" Emitent=\"12\" "
            "Filial=\"3\" DateTimeCreate=\"2026-12-10T22:31:15Z\" Version=\"2.9.5.0\">\r\n"
            "\t<NewData>\r\n"
            "\t\t<File>ZUNOCExport_0001203_20261210223115123.xml</File>\r\n"
            "\t</NewData>\r\n"
            "</XmlOrderList>\r\n");
}

TEST(TXMLGenerator, NullItemsAreSkippedButCountTowardTheSection) {
  TXMLGenerator gen(DocumentKind::Data, header());
  ObjectList list = samples(999);
  // A null entry writes nothing but still takes the 1000th slot, so the section closes after 999
  // records and the last record opens a second one.
  list.emplace_back();  // the 1000th item
  list.push_back(std::move(samples(1, 1000)[0]));
  gen.AddSection("SAMPLE_LIST", list);
  const auto doc = XmlDocument::parse(gen.Text());
  const auto sections = doc.root()->children();
  ASSERT_EQ(sections.size(), 2u);
  EXPECT_EQ(sections[0].children().size(), 999u);
  EXPECT_EQ(sections[1].children().size(), 1u);
}

// A copy that, like a compressed stream, can only go back to the start of one of its blocks.
class BlockCopy final : public ByteSink {
 public:
  // Collects every byte the generator copies to it.
  void append(std::string_view data) override { text.append(data); }
  std::uint64_t truncate(std::uint64_t size) override {
    // Rounds the requested size down to a whole block and returns what it kept: a request for
    // 100000 bytes keeps 65536. The generator has to write again from that length for the copy to
    // equal the saved file, as the test checks.
    const std::uint64_t held = std::min<std::uint64_t>(size, text.size()) / kBlock * kBlock;
    text.resize(static_cast<std::size_t>(held));
    return held;
  }
  static constexpr std::uint64_t kBlock = 64 * 1024;
  std::string text;
};

// A discarded section leaves the document as if the type had had no rows, also when part of
// the section has already gone to the spool file; a copy of the document (the package zip's
// entry) is cut back with it and ends up the same bytes as the saved file.
TEST(TXMLGenerator, DiscardedSectionIsCutOffTheSpoolFile) {
  TempDir dir;
  struct Case {
    int before;   // records of a kept section written first
    int failing;  // records the failing mapper delivered before its error
  };
  // The large counts make the discarded section long enough to reach the spool file, and {20000,
  // 20000} also puts a long kept section ahead of it.
  const Case cases[] = {{0, 3}, {0, 20000}, {2, 5}, {2, 20000}, {20000, 20000}};
  for (const auto& c : cases) {
    const fs::path spool = dir.path() / "doc.xml.part";
    TXMLGenerator spooled(DocumentKind::Data, header(), spool);
    BlockCopy copy;
    // Attached before any section is added, so the copy receives the whole document from the root
    // start.
    spooled.copy_to(copy);
    TXMLGenerator reference(DocumentKind::Data, header());
    if (c.before > 0) {
      spooled.AddSection("KEPT_LIST", samples(c.before));
      reference.AddSection("KEPT_LIST", samples(c.before));
    }
    {
      auto section = spooled.BeginSection("FAILED_LIST");
      for (auto& r : samples(c.failing)) section.add(std::move(r));
      section.discard();
    }
    spooled.AddSection("AFTER_LIST", samples(2));
    reference.AddSection("AFTER_LIST", samples(2));
    const fs::path target = dir.path() / "doc.xml";
    // The spaces and CR LF around the path are expected to be trimmed, since the file is then read
    // at the plain path.
    spooled.SaveToFile("  " + target.string() + "\r\n");
    EXPECT_FALSE(fs::exists(spool));
    EXPECT_EQ(read_file(target), reference.Text()) << c.before << "/" << c.failing;
    EXPECT_TRUE(copy.text == reference.Text()) << c.before << "/" << c.failing << ": the copy differs";
  }
}

// Discarding the only section, even after 5000 records, leaves the same self-closed root as a
// document without rows.
TEST(TXMLGenerator, DiscardedOnlySectionLeavesAnEmptyRoot) {
  TempDir dir;
  TXMLGenerator gen(DocumentKind::Data, header(), dir.path() / "d.xml");
  {
    auto section = gen.BeginSection("FAILED_LIST");
    for (auto& r : samples(5000)) section.add(std::move(r));
    section.discard();
  }
  gen.SaveToFile((dir.path() / "d.xml").string());
  EXPECT_EQ(read_file(dir.path() / "d.xml"), std::string(kRootStart) + "/>\r\n");
}

std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// The spool is a hidden file of its own: nothing under the document's name until it is saved,
// and nothing at all when it never is.
TEST(TXMLGenerator, SpoolIsHiddenUntilSavedAndRemovedWhenNot) {
  TempDir dir;
  const fs::path spool = dir.path() / "x.xml";
  {
    TXMLGenerator gen(DocumentKind::Data, header(), spool);
    gen.AddSection("SAMPLE_LIST", samples(3));
    const auto names = names_in(dir.path());
    ASSERT_EQ(names.size(), 1u);
    // The spool's name starts with a dot, and nothing exists under the path given to the
    // constructor.
    EXPECT_EQ(names[0].front(), '.') << names[0];
    EXPECT_FALSE(fs::exists(spool));
  }
  // Destroying an unsaved generator deletes its spool.
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{});
}

// Documents spooled under the same name (two exporters in the same millisecond) never write
// into each other's file.
TEST(TXMLGenerator, SpoolsOfTheSameNameDoNotMix) {
  TempDir dir;
  const fs::path spool = dir.path() / "doc.xml";
  TXMLGenerator first(DocumentKind::Data, header(), spool);
  TXMLGenerator second(DocumentKind::Data, header(), spool);
  TXMLGenerator first_reference(DocumentKind::Data, header());
  TXMLGenerator second_reference(DocumentKind::Data, header());
  // The first document is large, so its spool holds much data while the second spool, given the
  // same name, is still open.
  for (TXMLGenerator* gen : {&first, &first_reference}) gen->AddSection("A_LIST", samples(20000));
  for (TXMLGenerator* gen : {&second, &second_reference}) gen->AddSection("B_LIST", samples(3));
  first.SaveToFile((dir.path() / "first.xml").string());
  second.SaveToFile((dir.path() / "second.xml").string());
  EXPECT_EQ(read_file(dir.path() / "first.xml"), first_reference.Text());
  EXPECT_EQ(read_file(dir.path() / "second.xml"), second_reference.Text());
  // After both saves only the two targets remain; no spool is left.
  EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"first.xml", "second.xml"}));
}

// A target on another file system than the spool gets a copy, which appears whole or not at all.
TEST(TXMLGenerator, SpooledDocumentIsSavedOntoAnotherFileSystem) {
  TempDir dir;
  std::string other_template = zun::testing::other_file_system() + "/zun-writer-XXXXXX";
  // mkdtemp fills in the XXXXXX in place; the test is skipped when the other folder cannot be
  // made.
  if (::mkdtemp(other_template.data()) == nullptr) GTEST_SKIP() << "no " << zun::testing::other_file_system();
  const fs::path other = other_template;
  struct RemoveAll {
    fs::path path;
    ~RemoveAll() {
      std::error_code ec;
      fs::remove_all(path, ec);
    }
  } remove_other{other};
  struct stat here {};
  struct stat there {};
  ::stat(dir.path().c_str(), &here);
  ::stat(other.c_str(), &there);
  // Equal st_dev means both folders share a file system, so a rename would do and the copy path
  // would go untested.
  if (here.st_dev == there.st_dev) {
    GTEST_SKIP() << zun::testing::other_file_system() << " is on the same file system as the temp folder";
  }
  {
    TXMLGenerator gen(DocumentKind::Data, header(), dir.path() / "doc.xml");
    TXMLGenerator reference(DocumentKind::Data, header());
    gen.AddSection("SAMPLE_LIST", samples(20000));
    reference.AddSection("SAMPLE_LIST", samples(20000));
    gen.SaveToFile((other / "doc.xml").string());
    EXPECT_EQ(read_file(other / "doc.xml"), reference.Text());
  }
  // Only the finished target is on the other file system, with no temporary copy left next to it.
  EXPECT_EQ(names_in(other), std::vector<std::string>{"doc.xml"});
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{}) << "the spool is dropped";
}

// After a failed save the document cannot be saved again (its spool is closed), and says so.
TEST(TXMLGenerator, FailedSaveOfASpoolIsFinal) {
  TempDir dir;
  // A folder under the target name makes creating the file fail.
  fs::create_directory(dir.path() / "taken.xml");
  TXMLGenerator gen(DocumentKind::Data, header(), dir.path() / "doc.xml");
  gen.AddSection("SAMPLE_LIST", samples(3));
  try {
    gen.SaveToFile((dir.path() / "taken.xml").string());
    FAIL() << "replaced a folder";
  } catch (const zun::Error& e) {
    EXPECT_EQ(std::string(e.what()), "Cannot create file \"" + (dir.path() / "taken.xml").string() + "\". Is a directory");
  }
  // A second save to a valid path still throws, and neither the spool nor a partial file is left
  // behind.
  EXPECT_THROW(gen.SaveToFile((dir.path() / "doc.xml").string()), zun::Error);
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"taken.xml"});
}

TEST(TXMLGenerator, SaveToFileReplacesAndReportsFailures) {
  TempDir dir;
  const fs::path target = dir.path() / "XmlOrderList.xml";
  { std::ofstream(target) << "old contents that are longer than the document"; }
  TXMLGenerator gen(DocumentKind::OrderList, header());
  gen.SaveToFile(target.string());
  EXPECT_EQ(read_file(target), gen.Text());
  try {
    gen.SaveToFile((dir.path() / "missing" / "x.xml").string());
    FAIL() << "no error";
  } catch (const zun::Error& e) {
    EXPECT_NE(std::string(e.what()).find("Cannot create file"), std::string::npos) << e.what();
    EXPECT_NE(std::string(e.what()).find("No such file or directory"), std::string::npos) << e.what();
  }
  // A spool in a missing folder already fails in the constructor.
  EXPECT_THROW(TXMLGenerator(DocumentKind::Data, header(), dir.path() / "missing" / "y.part"), zun::Error);
}

TEST(TXMLGenerator, SectionEndsWhenTheNextBegins) {
  TXMLGenerator gen(DocumentKind::Data, header());
  auto first = gen.BeginSection("A_LIST");
  first.add(std::move(samples(1)[0]));
  // Beginning B_LIST ends A_LIST, which keeps its one record.
  auto second = gen.BeginSection("B_LIST");
  second.add(std::move(samples(1)[0]));
  EXPECT_THROW(first.add(std::move(samples(1)[0])), zun::Error);
  first.discard();  // too late: does nothing
  const auto doc = XmlDocument::parse(gen.Text());
  const auto sections = doc.root()->children();
  ASSERT_EQ(sections.size(), 2u);
  EXPECT_EQ(sections[1].name(), "B_LIST");
}

}  // namespace
}  // namespace zun::records
