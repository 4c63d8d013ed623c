// Mapper runs against a real server: every type's mapper writing its section, failures part-way
// through the rows, missing columns and procedures, the transaction rules, and HandleDBError.
#include <fmt/format.h>

#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "db/session.hpp"
#include "records/file_data_factory.hpp"
#include "records/mapper_factory.hpp"
#include "records/reference_records.hpp"
#include "records/xml_reader.hpp"
#include "records/xml_writer.hpp"
#include "support/packages.hpp"
#include "support/pg_fixture.hpp"

namespace zun::records {
namespace {

using db::DataType;

const char* const kPackageId = "{11111111-2222-3333-4444-555555555555}";

// Counts what a run hands on before it gives up, and passes it on to a real sink.
class CountingSink final : public RecordSink {
 public:
  explicit CountingSink(RecordSink& next) : m_next(next) {}
  void add(std::unique_ptr<TPersistentObject> record) override {
    ++added;
    m_next.add(std::move(record));
  }
  void discard() noexcept override {
    ++discarded;
    m_next.discard();
  }
  int added = 0;
  int discarded = 0;

 private:
  RecordSink& m_next;
};

class MapperRunTest : public testing::DatabaseTest {
 protected:
  void SetUp() override {
    m_db.admin().exec("SELECT zun_demo.generate(300)");  // 3000 points of sale
    m_session = m_db.connect();
    testing::register_package(*m_session, kPackageId, DateTime::from_parts(2026, 3, 5, 12, 0, 0));
  }

  std::unique_ptr<TWebOutMapper> mapper(TExchangeDataType type) {
    auto m = TMapperFactory::CreateMapper(type, *m_session, m_data_module);
    m->OnLog = [this](const std::string& line, bool) { m_journal.push_back(line); };
    return m;
  }

  // Uncommitted work on the mapper's session, to see what the run does to the transaction.
  void pending_work() { m_session->query("INSERT INTO zun.emitent_configs (code, value) VALUES ('PENDING', 'x')"); }
  bool pending_committed() {
    return m_db.admin().scalar("SELECT count(*) FROM zun.emitent_configs WHERE code = 'PENDING'") == "1";
  }

  std::unique_ptr<db::Session> m_session;
  TdmOCOutDataModule m_data_module;
  std::vector<std::string> m_journal;
};

// Every type's mapper, created from its number and run the way the export runs it, writes its
// section: the demo data gives every type rows, so each section holds records, and the document
// reads back with one section per type, in number order, each holding one kind of record.
TEST(TypeSections, EveryTypesMapperWritesItsSection) {
  testing::TestDatabase db;
  db.admin().exec("SELECT zun_demo.generate(1)");
  auto session = db.connect();
  testing::register_package(*session, kPackageId, DateTime::from_parts(2026, 3, 5, 12, 0, 0));
  TdmOCOutDataModule data_module;
  std::vector<std::string> journal;
  TXMLGenerator document(DocumentKind::Data, {kPackageId, 12, 3, DateTime::from_parts(2026, 3, 5, 12, 0, 0)});
  for (int type = 0; type < kExchangeDataTypeCount; ++type) {
    auto mapper = TMapperFactory::CreateMapper(type, *session, data_module);
    ASSERT_TRUE(mapper) << type;
    mapper->OnLog = [&journal](const std::string& line, bool) { journal.push_back(line); };
    auto section = document.BeginSection(TTypeRequestEnum::SectionName(type));
    EXPECT_TRUE(TTypeRequestEnum::IsPackageBound(type) ? mapper->ReadByPackage(kPackageId, section)
                                                       : mapper->ReadByClientType(0, section))
        << type;
  }
  EXPECT_EQ(journal, std::vector<std::string>{});
  EXPECT_FALSE(session->in_transaction());

  const auto doc = XmlDocument::parse(document.Text());
  const auto sections = doc.root()->children();
  std::size_t s = 0;
  for (int type = 0; type < kExchangeDataTypeCount; ++type) {
    const std::string name = TTypeRequestEnum::SectionName(type);
    ASSERT_LT(s, sections.size()) << name << ": no section";
    EXPECT_EQ(sections[s].name(), name);
    std::set<std::string> kinds;
    for (; s < sections.size() && sections[s].name() == name; ++s) {
      for (const auto& record : sections[s].children()) kinds.insert(std::string(record.name()));
    }
    EXPECT_EQ(kinds.size(), 1u) << name;
  }
  EXPECT_EQ(s, sections.size());
}

// A procedure whose rows start streaming and then fail: division by zero at row 2500.
constexpr const char* kFailingPosList = R"(
  CREATE OR REPLACE FUNCTION zun_export_out_pack.get_pos_list(p_package_id text)
  RETURNS TABLE (pos_emitent integer, pos_filial integer, pos_number integer, pos_name text,
                 pos_address text, operation_id integer)
  LANGUAGE sql STABLE AS $$
    SELECT 12, 3, g, 'АЗС ' || g, 'addr', 1 / (2500 - g) + 1 FROM generate_series(1, 3000) g
  $$)";
constexpr const char* kFailingServiceList = R"(
  CREATE OR REPLACE FUNCTION zun_export_out_pack.get_service_list()
  RETURNS TABLE (srv_id integer, srv_name text, srv_mes text, srv_active integer, srv_is_currency integer)
  LANGUAGE sql STABLE AS $$
    SELECT g, 'S' || g, 'l', 1 / (2500 - g) + 1, 0 FROM generate_series(1, 3000) g
  $$)";

TEST_F(MapperRunTest, FailureAfterSomeRowsLeavesNoSectionAndOneErrorLine) {
  struct Case {
    const char* replacement;
    TExchangeDataType type;
  };
  const Case cases[] = {{kFailingPosList, TExchangeDataType::PosList},
                        {kFailingServiceList, TExchangeDataType::ServiceList}};
  for (const auto& c : cases) {
    m_db.admin().exec(c.replacement);
    m_journal.clear();
    testing::TempDir dir("failing");
    const PackageHeader header{kPackageId, 12, 3, DateTime()};
    TXMLGenerator reference(DocumentKind::Data, header);
    TXMLGenerator doc(DocumentKind::Data, header, dir / "doc.part");
    auto rfid = mapper(TExchangeDataType::RfidParamsList);
    for (TXMLGenerator* d : {&doc, &reference}) {
      auto section = d->BeginSection("RFID_PARAMS_LIST");
      ASSERT_TRUE(rfid->ReadByClientType(0, section));
    }

    pending_work();
    auto failing = mapper(c.type);
    bool ok = true;
    {
      auto section = doc.BeginSection(TTypeRequestEnum::SectionName(c.type));
      CountingSink counting(section);
      ok = TTypeRequestEnum::IsPackageBound(c.type) ? failing->ReadByPackage(kPackageId, counting)
                                                    : failing->ReadByClientType(0, counting);
      EXPECT_GT(counting.added, 1000) << "the error must come after rows were written";
      EXPECT_EQ(counting.discarded, 1);
    }
    EXPECT_FALSE(ok);
    // The list form gives no list at all.
    EXPECT_FALSE(TTypeRequestEnum::IsPackageBound(c.type) ? failing->GetByPackage(kPackageId)
                                                          : failing->GetByClientType(0));
    ASSERT_EQ(m_journal.size(), 2u);
    EXPECT_EQ(m_journal[0].rfind("Error: ", 0), 0u) << m_journal[0];
    EXPECT_NE(m_journal[0].find("division by zero"), std::string::npos) << m_journal[0];

    // The transaction was rolled back, and the session goes on working.
    EXPECT_FALSE(m_session->in_transaction());
    EXPECT_FALSE(pending_committed());
    {
      auto section = doc.BeginSection("RFID_PARAMS_LIST");
      ASSERT_TRUE(rfid->ReadByClientType(0, section));
      auto again = reference.BeginSection("RFID_PARAMS_LIST");
      ASSERT_TRUE(rfid->ReadByClientType(0, again));
    }
    doc.SaveToFile((dir / "doc.xml").string());
    std::ifstream in(dir / "doc.xml", std::ios::binary);
    const std::string written((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(written, reference.Text()) << TTypeRequestEnum::SectionName(c.type);
  }
}

TEST_F(MapperRunTest, MissingColumnsAndProceduresAreMapperErrors) {
  struct Case {
    const char* sql;
    TExchangeDataType type;
    const char* message_part;
  };
  const Case cases[] = {
      {"DROP FUNCTION zun_export_out_pack.get_emitent_list();"
       "CREATE FUNCTION zun_export_out_pack.get_emitent_list() "
       "RETURNS TABLE (emt_id integer, fll_id integer, emt_name text, emt_active integer) LANGUAGE sql AS "
       "$$ SELECT 1, 2, 'x', 1 $$",
       TExchangeDataType::EmitentList, "emt_firm_id"},
      {"DROP FUNCTION zun_export_out_pack.get_rfid_params()", TExchangeDataType::RfidParamsList, "get_rfid_params"},
      {"DROP FUNCTION zun_export_out_pack.get_pos_price_list(text)", TExchangeDataType::PosPricesList,
       "get_pos_price_list"},
  };
  for (const auto& c : cases) {
    m_db.admin().exec(c.sql);
    m_journal.clear();
    auto m = mapper(c.type);
    EXPECT_FALSE(TTypeRequestEnum::IsPackageBound(c.type) ? m->GetByPackage(kPackageId) : m->GetByClientType(0));
    ASSERT_EQ(m_journal.size(), 1u);
    EXPECT_EQ(m_journal[0].rfind("Error: ", 0), 0u);
    EXPECT_NE(m_journal[0].find(c.message_part), std::string::npos) << m_journal[0];
    EXPECT_FALSE(m_session->in_transaction());
    EXPECT_TRUE(mapper(TExchangeDataType::ServiceList)->GetByClientType(0)) << "session still usable";
  }
}

TEST_F(MapperRunTest, EntriesThatDoNotApplyReturnNoListWithoutTouchingTheDatabase) {
  m_session->disconnect();  // any statement would fail and be logged
  auto pos = mapper(TExchangeDataType::PosList);
  EXPECT_FALSE(pos->GetByClientType(0));
  auto services = mapper(TExchangeDataType::ServiceList);
  EXPECT_FALSE(services->GetByPackage(kPackageId));
  // A mapper that reads only for some client-type modes.
  const MapperSpec firms_only{"get_rfid_params", MapperEntry::NoParams, client_types({0, 1})};
  TableMapper<TRfidParams> restricted(*m_session, m_data_module, firms_only);
  restricted.OnLog = [this](const std::string& line, bool) { m_journal.push_back(line); };
  EXPECT_FALSE(restricted.GetByClientType(2));
  EXPECT_FALSE(restricted.GetByClientType(7));
  EXPECT_TRUE(m_journal.empty());
  // Mode 1 applies: it does try, and the lost session is reported, not raised.
  EXPECT_FALSE(restricted.GetByClientType(1));
  EXPECT_EQ(m_journal.size(), 1u);
}

// A run never commits work it did not begin: inside a caller's transaction it reads there and
// leaves the transaction open, whatever the mapper's entry.
TEST_F(MapperRunTest, TransactionRules) {
  pending_work();
  ASSERT_TRUE(mapper(TExchangeDataType::PosList)->GetByPackage(kPackageId));
  EXPECT_TRUE(m_session->in_transaction());
  EXPECT_FALSE(pending_committed());
  m_session->rollback();

  pending_work();
  ASSERT_TRUE(mapper(TExchangeDataType::ServiceList)->GetByClientType(0));
  EXPECT_TRUE(m_session->in_transaction());
  EXPECT_FALSE(pending_committed());
  m_session->commit();
  EXPECT_TRUE(pending_committed());

  // Outside a transaction it ends the one its own statement began.
  ASSERT_TRUE(mapper(TExchangeDataType::ServiceList)->GetByClientType(0));
  EXPECT_FALSE(m_session->in_transaction());
  EXPECT_TRUE(m_journal.empty());
}

TEST_F(MapperRunTest, HandleDBError) {
  const zun::Error failure("ORA-00001: unique constraint violated");
  pending_work();
  EXPECT_NO_THROW(TFileDataFactory::HandleDBError(*m_session, failure));
  EXPECT_FALSE(m_session->in_transaction());
  EXPECT_FALSE(pending_committed());
  EXPECT_NO_THROW(TFileDataFactory::HandleDBError(*m_session, failure));  // nothing open: fine

  m_session->disconnect();
  try {
    TFileDataFactory::HandleDBError(*m_session, failure);
    FAIL() << "no error";
  } catch (const db::DatabaseError&) {
    FAIL() << "must be an error of the ordinary class";
  } catch (const zun::Error& e) {
    EXPECT_STREQ(e.what(), "ORA-00001: unique constraint violated");
  }
}

}  // namespace
}  // namespace zun::records
