// The package documents byte for byte: the worked example of a data document (emitent 12,
// filial 3, two services, one point of sale), its order list and the empty-root form, against
// golden files; and the golden data document read back into the same records.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "records/reference_records.hpp"
#include "records/xml_reader.hpp"
#include "records/xml_writer.hpp"
#include "support/pg_fixture.hpp"

namespace zun::records {
namespace {

const std::filesystem::path kGolden = std::filesystem::path(ZUN_TEST_DATA_DIR) / "documents";

// Reads the whole file in binary mode so the comparison is byte for byte; a file that cannot be
// opened records a failure and yields an empty string instead of aborting the test.
std::string file_text(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  EXPECT_TRUE(in) << p;
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Package id, emitent 12, filial 3 and a creation time that carries 123 milliseconds, all of which
// appear in the data file name below.
const PackageHeader kHeader{"{0E8C3B1A-5D2F-4C6B-9A7E-1F2D3C4B5A69}", 12, 3,
                            DateTime::from_parts(2026, 12, 10, 22, 31, 15, 123)};

ObjectList services() {
  auto fuel = std::make_unique<TServices>();
  fuel->service_id = 1;
  fuel->name = "АИ-95";
  fuel->unit = "л";
  fuel->active = 1;
  auto wash = std::make_unique<TServices>();
  wash->service_id = 5;
  // The ampersand must come out escaped for the output to match the golden file; this service also
  // leaves its unit unset.
  wash->name = "Мойка & сервис";
  wash->active = 1;
  ObjectList list;
  list.push_back(std::move(fuel));
  list.push_back(std::move(wash));
  return list;
}

ObjectList points_of_sale() {
  auto pos = std::make_unique<TPos>();
  pos->emitent_number = 12;
  pos->filial_number = 3;
  pos->pos_number = 7;
  pos->name = "АЗС №7";
  pos->operation_id = 1;
  ObjectList list;
  list.push_back(std::move(pos));
  return list;
}

TEST(PackageDocuments, WorkedExampleMatchesTheGoldenFiles) {
  testing::TempDir dir("golden");
  const std::string data_name = data_file_name(kHeader.emitent, kHeader.filial, kHeader.date_time_create);
  // The expected name holds the emitent and filial as zero-padded digits, then the creation time
  // down to the milliseconds.
  EXPECT_EQ(data_name, "ZUNOCExport_0001203_20261210223115123.xml");

  // The order list names the data file, so it is built from the same data_name.
  TXMLGenerator order_list(DocumentKind::OrderList, kHeader);
  ObjectList files;
  files.push_back(std::make_unique<TExportFile>(data_name));
  order_list.AddSection(kOrderListSection, files);
  order_list.SaveToFile((dir / kOrderListFileName).string());

  // The data document is given a working path next to its final name.
  TXMLGenerator data(DocumentKind::Data, kHeader, dir / (data_name + ".part"));
  data.AddSection("SERVICE_LIST", services());
  data.AddSection("POS_LIST", points_of_sale());
  data.SaveToFile((dir / data_name).string());

  EXPECT_EQ(file_text(dir / data_name), file_text(kGolden / data_name));
  EXPECT_EQ(file_text(dir / kOrderListFileName), file_text(kGolden / "XmlOrderList.xml"));
}

TEST(PackageDocuments, EmptyRootMatchesTheGoldenFile) {
  testing::TempDir dir("golden");
  TXMLGenerator data(DocumentKind::Data, kHeader, dir / "empty.part");
  // A section added with no records still produces a document, which must equal the golden
  // empty-root form.
  data.AddSection("SERVICE_LIST", ObjectList{});
  data.SaveToFile((dir / "empty.xml").string());
  EXPECT_EQ(file_text(dir / "empty.xml"), file_text(kGolden / "empty_root.xml"));
}

TEST(PackageDocuments, GoldenDataDocumentReadsBackIntoTheSameRecords) {
  const auto doc = XmlDocument::load_file(kGolden / "ZUNOCExport_0001203_20261210223115123.xml");
  const PackageHeader header = read_package_header(*doc.root());
  EXPECT_EQ(header.package_id, kHeader.package_id);
  EXPECT_EQ(header.emitent, 12);
  EXPECT_EQ(header.filial, 3);
  // The read-back time has no milliseconds, although 123 were written. The version comes from the
  // file, since kHeader sets none.
  EXPECT_EQ(header.date_time_create, DateTime::from_parts(2026, 12, 10, 22, 31, 15));
  EXPECT_EQ(header.version, "2.9.5.0");
  const auto sections = doc.root()->children();
  ASSERT_EQ(sections.size(), 2u);
  const auto expected_services = services();
  const auto service_elements = sections[0].children();
  ASSERT_EQ(service_elements.size(), 2u);
  for (std::size_t i = 0; i < 2; ++i) {
    TServices s;
    s.LoadFromXml(service_elements[i]);
    // ObjectList holds base pointers, so the expected record is cast back to TServices for the
    // equality check.
    EXPECT_EQ(s, dynamic_cast<const TServices&>(*expected_services[i]));
  }
  TPos pos;
  pos.LoadFromXml(sections[1].children().at(0));
  EXPECT_EQ(pos, dynamic_cast<const TPos&>(*points_of_sale()[0]));
}

}  // namespace
}  // namespace zun::records
