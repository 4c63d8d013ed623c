// Reference-data records against the reference OC database: each mapper reads its procedure,
// the records go through a data document and back, and are applied through the receiving
// side's recorder procedures.
#include <fmt/format.h>

#include <functional>
#include <map>

#include "db/session.hpp"
#include "records/mapper_factory.hpp"
#include "records/reference_records.hpp"
#include "records/value_text.hpp"
#include "records/xml_reader.hpp"
#include "records/xml_writer.hpp"
#include "support/packages.hpp"
#include "support/pg_fixture.hpp"

namespace zun::records {
namespace {

using db::DataType;

// Package id used by the package-bound reads of the first and last tests; add_package must
// register it before those mappers read by it.
const char* const kPackageId = "{0E8C3B1A-5D2F-4C6B-9A7E-1F2D3C4B5A69}";

// Each test starts from demo data made by zun_demo.generate(1) on the admin connection, then works
// through its own session. Mappers and recorder procedures run on that session, while the admin
// connection inspects the results, so anything the session writes must be committed before admin
// can see it.
class ReferenceRecordsTest : public testing::DatabaseTest {
 protected:
  void SetUp() override {
    // The generator runs before the session connects, so the session's reads see the committed
    // demo rows.
    m_db.admin().exec("SELECT zun_demo.generate(1)");
    m_session = m_db.connect();
  }

  // Registers a package the way the export does: its own transaction, committed.
  void add_package(const std::string& id) { testing::register_package(*m_session, id, DateTime::from_parts(2026, 12, 10, 22, 31, 15, 123)); }

  // The records of `type`, read as the export reads them (client-type mode 0).
  std::unique_ptr<ObjectList> read(TExchangeDataType type, const std::string& package_id = kPackageId) {
    // Every mapper gets the same session and data module. The mapper borrows the session, so the
    // session must outlive the returned list's reads.
    auto mapper = TMapperFactory::CreateMapper(type, *m_session, m_data_module);
    EXPECT_TRUE(mapper);
    // Mapper log lines are kept in m_journal so that tests can require a run without any logged
    // message; the flag argument is ignored.
    mapper->OnLog = [this](const std::string& m, bool) { m_journal.push_back(m); };
    // Package-bound types return only the rows tied to `package_id`; the other types return all
    // rows for client type 0.
    return TTypeRequestEnum::IsPackageBound(type) ? mapper->GetByPackage(package_id)
                                                  : mapper->GetByClientType(0);
  }

  // Returns one named argument of recorded call `call_no`. It yields "<null>" when the key is
  // absent or JSON null, and "<no call>" when no call has that number.
  std::string arg(int call_no, const std::string& name) {
    return m_db.admin()
        .scalar(fmt::format("SELECT coalesce(args->>'{}', '<null>') FROM zun_exp_utils.calls WHERE call_no = {}",
                            name, call_no))
        .value_or("<no call>");
  }

  // `json` as the server prints it, for comparing with recorded arguments.
  std::string json(const std::string& json) {
    // Round-tripping through jsonb gives the server's key order and spacing, so hand-written
    // expectations compare as text. jsonb orders keys by length, then bytewise, which is why
    // "p_zun_id" precedes "p_zun_name". The dollar quoting means `json` must not contain "$j$".
    return m_db.admin().scalar("SELECT $j$" + json + "$j$::jsonb::text").value();
  }

  // Highest call number so far, or 0 on an empty table; tests take it as a watermark before
  // applying records.
  int last_call() { return std::stoi(m_db.admin().scalar("SELECT coalesce(max(call_no), 0) FROM zun_exp_utils.calls").value()); }

  // Applies `record` through its web procedure and returns the recorder's call number.
  int apply(TPersistentObject& record) {
    // The commit makes the recorder's call row visible to the admin connection. The newest call
    // number is then this record's, provided nothing else records in between.
    record.SaveToDB(*m_session);
    m_session->commit();
    return last_call();
  }

  // Owned here; the mappers created in `read` use it by reference.
  std::unique_ptr<db::Session> m_session;
  TdmOCOutDataModule m_data_module;
  std::vector<std::string> m_journal;
};

// Compares two records as `Record`. If either one is another type, dynamic_cast on a pointer
// yields nullptr and the result is false rather than an exception.
template <class Record>
bool same(const TPersistentObject& a, const TPersistentObject& b) {
  const auto* x = dynamic_cast<const Record*>(&a);
  const auto* y = dynamic_cast<const Record*>(&b);
  return x != nullptr && y != nullptr && *x == *y;
}

// One reference-data type: how to count its rows, which procedure applies it, how to make an empty
// record to load into, and how to compare two of its records.
struct TypeCase {
  TExchangeDataType type;
  // Returns a single count, read back as text and parsed with std::stol.
  const char* count_sql;  // rows the procedure must return
  const char* procedure;  // web procedure of the record
  // Fresh record of the type; LoadFromXml fills it from a document element.
  std::function<std::unique_ptr<TPersistentObject>()> blank;
  bool (*equal)(const TPersistentObject&, const TPersistentObject&);
};

// The document's sections are checked by position against this array, so its order must stay the
// order in which sections are added.
const TypeCase kTypes[] = {
    {TExchangeDataType::ServiceList, "SELECT count(*) FROM zun.services", "infoclientdata_service",
     [] { return std::make_unique<TServices>(); }, same<TServices>},
    {TExchangeDataType::EmitentList, "SELECT count(*) FROM zun.emitents", "infoclientdata_emitent",
     [] { return std::make_unique<TEmitent>(); }, same<TEmitent>},
    {TExchangeDataType::EmitentConfigsList, "SELECT count(*) FROM zun.emitent_configs", "ins_emitent_settigs",
     [] { return std::make_unique<TEmitentConfigs>(); }, same<TEmitentConfigs>},
    {TExchangeDataType::PosList, "SELECT count(*) FROM zun.pos", "infoclientdata_pos",
     [] { return std::make_unique<TPos>(); }, same<TPos>},
    {TExchangeDataType::AdParamsList, "SELECT count(*) FROM zun.ad_params", "set_ad_params",
     [] { return std::make_unique<TADParams>(); }, same<TADParams>},
    {TExchangeDataType::PosPricesList, "SELECT count(*) FROM zun.pos_prices", "infoclientdata_pos_prices",
     [] { return std::make_unique<TPosPrices>(); }, same<TPosPrices>},
    {TExchangeDataType::RfidParamsList, "SELECT count(*) FROM zun.rfid_params", "set_rfid_params",
     [] { return std::make_unique<TRfidParams>(); }, same<TRfidParams>},
};

TEST_F(ReferenceRecordsTest, MappedRecordsSurviveTheDocumentAndApplyThroughTheRecorder) {
  // Registered first, because the package-bound mappers read the rows tied to this id.
  add_package(kPackageId);
  testing::TempDir dir("reference");
  // Emitent 12, filial 3. The creation time carries 123 milliseconds so the test can check that
  // the document drops them.
  const PackageHeader header{kPackageId, 12, 3, DateTime::from_parts(2026, 12, 10, 22, 31, 15, 123)};
  const auto file = dir / data_file_name(12, 3, header.date_time_create);

  std::map<std::string, std::unique_ptr<ObjectList>> originals;
  {
    // The generator lives only in this scope; the file is loaded after SaveToFile and after the
    // generator is gone.
    TXMLGenerator doc(DocumentKind::Data, header, file);
    for (const auto& c : kTypes) {
      auto list = read(c.type);
      ASSERT_TRUE(list) << TTypeRequestEnum::SectionName(c.type);
      // Each list must hold every row of its table, so a package-bound read of this first package
      // sees all rows.
      EXPECT_EQ(static_cast<long>(list->size()), std::stol(m_db.admin().scalar(c.count_sql).value()))
          << TTypeRequestEnum::SectionName(c.type);
      // An empty list would write no section, and the section-by-index check below would then
      // fail.
      EXPECT_FALSE(list->empty());
      doc.AddSection(TTypeRequestEnum::SectionName(c.type), *list);
      // Moved only after AddSection has used it; the originals are compared with what is read
      // back.
      originals[TTypeRequestEnum::SectionName(c.type)] = std::move(list);
    }
    doc.SaveToFile(file.string());
  }
  // The message after << is evaluated only when the check fails, that is, when the journal is not
  // empty, so front() always has an element.
  EXPECT_TRUE(m_journal.empty()) << m_journal.front();
  // Reading must not leave the session inside a transaction.
  EXPECT_FALSE(m_session->in_transaction());

  const auto doc = XmlDocument::load_file(file);
  // The document's creation time has no milliseconds.
  EXPECT_EQ(read_package_header(*doc.root()),
            (PackageHeader{kPackageId, 12, 3, DateTime::from_parts(2026, 12, 10, 22, 31, 15)}));
  const auto sections = doc.root()->children();
  // One section per type, since every list was checked non-empty.
  ASSERT_EQ(sections.size(), std::size(kTypes));
  for (std::size_t s = 0; s < sections.size(); ++s) {
    const TypeCase& c = kTypes[s];
    const std::string name(sections[s].name());
    ASSERT_EQ(name, TTypeRequestEnum::SectionName(c.type));
    const ObjectList& list = *originals[name];
    const auto elements = sections[s].children();
    ASSERT_EQ(elements.size(), list.size()) << name;
    // Calls after this watermark belong to this section's records.
    const int calls_before = last_call();
    for (std::size_t i = 0; i < elements.size(); ++i) {
      auto back = c.blank();
      EXPECT_EQ(elements[i].name(), back->ElementName());
      // Element i must equal original record i, so the document keeps the mapper's row order.
      back->LoadFromXml(elements[i]);
      EXPECT_TRUE(c.equal(*back, *list[i])) << name << " record " << i << ": " << list[i]->Describe();
      // Owner emitent 12, filial 3 and web id 17 are set after loading. They show up in the
      // recorded arguments, e.g. p_zun_emitent_id_owner 12 and p_emitent_id_web 17.
      back->OwnerEmitentId = 12;
      back->OwnerFilial = 3;
      back->EmitentWebId = 17;
      back->SaveToDB(*m_session);
    }
    // One commit per section makes its calls visible to the admin count below.
    m_session->commit();
    // Exactly one recorder call per record of the section.
    EXPECT_EQ(m_db.admin().scalar(fmt::format(
                  "SELECT count(*) FROM zun_exp_utils.calls WHERE call_no > {} AND proc_name = '{}'",
                  calls_before, c.procedure)),
              std::to_string(list.size()))
        << name;
  }

  auto& admin = m_db.admin();
  // Unicode names: Cyrillic stays, the escaped Latin letters do not; NULL texts arrive empty.
  EXPECT_EQ(admin.scalar("SELECT args->>'p_zun_name' || '|' || (args->>'p_zun_unit') FROM zun_exp_utils.calls "
                         "WHERE proc_name = 'infoclientdata_service' AND args->>'p_zun_id' = '7'"),
            "Caf\\u00E9 cr\\u00E8me|");
  EXPECT_EQ(admin.scalar("SELECT args->>'p_zun_name' FROM zun_exp_utils.calls "
                         "WHERE proc_name = 'infoclientdata_service' AND args->>'p_zun_id' = '1'"),
            "АИ-92");
  // The whole argument set of service 5, which checks that the ampersand passes as text.
  EXPECT_EQ(admin.scalar("SELECT args::text FROM zun_exp_utils.calls "
                         "WHERE proc_name = 'infoclientdata_service' AND args->>'p_zun_id' = '5'"),
            json(R"({"p_zun_id": 5, "p_zun_name": "Мойка & сервис", "p_zun_unit": "шт", "p_zun_active": 1, )"
            R"("p_emitent_id_web": 17, "p_zun_is_currency": 0})"));
  // Header fields and a NULL firm id (0).
  EXPECT_EQ(admin.scalar("SELECT args::text FROM zun_exp_utils.calls WHERE proc_name = 'infoclientdata_emitent' "
                         "AND args->>'p_zun_emitent_id' = '13'"),
            json(R"({"p_zun_name": "Petrol & Partners <Nord>", "p_zun_isactive": 0, "p_zun_emitent_id": 13, )"
            R"("p_zun_filial_num": 1, "p_zun_filial_owner": 3, "p_zun_emitent_id_owner": 12, )"
            R"("p_zun_emt_firm_petrol_id": 0})"));
  // A point of sale without address; its operation from the package entry; the number sign
  // is outside the characters the web side takes as they are.
  EXPECT_EQ(admin.scalar("SELECT args::text FROM zun_exp_utils.calls WHERE proc_name = 'infoclientdata_pos' "
                         "AND args->>'p_zun_pos_number' = '7'"),
            json(R"({"p_zun_name": "АЗС \\u21167", "p_zun_address": "", "p_operation_id": 1, "p_zun_pos_number": 7, )"
            R"("p_filial_petrol_id": 3, "p_emitent_petrol_id": 12, "p_emitent_web_id_owner": 17, )"
            R"("p_zun_emitent_id_owner": 12, "p_zun_filial_num_owner": 3})"));
  // Every price arrives as the exact currency value of the OC, with its start date as the
  // process locale's short date.
  EXPECT_EQ(admin.scalar("SELECT count(*) FROM zun_exp_utils.calls c JOIN zun.pos_prices p "
                         "ON (c.args->>'p_zun_pos_id')::int = p.pos_number AND (c.args->>'p_zun_trm_num')::int = "
                         "p.terminal_number AND (c.args->>'p_zun_service_id')::int = p.service_id "
                         "WHERE c.proc_name = 'infoclientdata_pos_prices' AND (c.args->>'p_zun_price')::numeric = p.price "
                         "AND c.args->>'p_zun_price_start_date' = to_char(p.price_start_date, 'MM/DD/YY')"),
            admin.scalar("SELECT count(*) FROM zun.pos_prices"));
  // The single recorded AD parameter call, with web id 17 and the demo values.
  EXPECT_EQ(admin.scalar("SELECT args::text FROM zun_exp_utils.calls WHERE proc_name = 'set_ad_params'"),
            json(R"({"p_emitent_id_web": 17, "p_has_active_discount": 1, "p_ad_calc_month_count": 3})"));
  EXPECT_EQ(admin.scalar("SELECT args::text FROM zun_exp_utils.calls WHERE proc_name = 'set_rfid_params'"),
            json(R"({"p_has_rfid": 1, "p_emitent_id_web": 17})"));
  // The web id is recorded here as the text "17", unlike the numeric web ids of the other
  // procedures.
  EXPECT_EQ(admin.scalar("SELECT args::text FROM zun_exp_utils.calls WHERE proc_name = 'ins_emitent_settigs' "
                         "AND args->>'p_param_code' = 'EMPTY'"),
            json(R"({"p_param_code": "EMPTY", "p_param_value": "", "p_emitent_web_id": "17"})"));
}

// Records read from elements that the web side may write, applied through the recorder.
TEST_F(ReferenceRecordsTest, ApplyRules) {
  // A record's inner XML, the ids set on it before applying, and the arguments its recorder call
  // must show.
  struct Case {
    std::function<std::unique_ptr<TPersistentObject>()> blank;
    const char* children;
    std::function<void(TPersistentObject&)> header;
    const char* expected_args;
  };
  // Most cases only need web id 17.
  const auto web_id = [](TPersistentObject& r) { r.EmitentWebId = 17; };
  // Price case, worked: "12.3456" already has four decimals and passes unchanged, while "1.23456"
  // is rounded to 1.2346. An absent AdCalcMonthCount records null, while an explicit 0 records 0.
  // For TEmitentConfigs, EmitentWebIdText "W-17" takes precedence over EmitentWebId 5.
  const Case cases[] = {
      // The AD month count: absent -> NULL, "0" -> 0.
      {[] { return std::make_unique<TADParams>(); }, "<HasActiveDiscount>1</HasActiveDiscount>", web_id,
       R"({"p_emitent_id_web": 17, "p_has_active_discount": 1, "p_ad_calc_month_count": null})"},
      {[] { return std::make_unique<TADParams>(); },
       "<HasActiveDiscount>0</HasActiveDiscount><AdCalcMonthCount>0</AdCalcMonthCount>", web_id,
       R"({"p_emitent_id_web": 17, "p_has_active_discount": 0, "p_ad_calc_month_count": 0})"},
      {[] { return std::make_unique<TRfidParams>(); }, "", web_id, R"({"p_has_rfid": 0, "p_emitent_id_web": 17})"},
      // The emitent of a parameter: its text form when there is one, else the number.
      {[] { return std::make_unique<TEmitentConfigs>(); }, "<Code>A</Code><Value>1</Value>",
       [](TPersistentObject& r) { r.EmitentWebIdText = "W-17"; r.EmitentWebId = 5; },
       R"({"p_param_code": "A", "p_param_value": "1", "p_emitent_web_id": "W-17"})"},
      {[] { return std::make_unique<TEmitentConfigs>(); }, "<Code>A</Code><Value/>", web_id,
       R"({"p_param_code": "A", "p_param_value": "", "p_emitent_web_id": "17"})"},
      // Prices are currency values: four decimals, exactly.
      {[] { return std::make_unique<TPosPrices>(); },
       "<POS_Number>1</POS_Number><TrmNumber>2</TrmNumber><ServiceID>3</ServiceID><Price_On_POS>12.3456</Price_On_POS>"
       "<PosPriceStartDate>05.03.2026</PosPriceStartDate><PosPriceStatus>1</PosPriceStatus>",
       web_id,
       R"({"p_zun_price": 12.3456, "p_zun_pos_id": 1, "p_zun_status": 1, "p_zun_trm_num": 2, "p_zun_emitent_id": 0, )"
       R"("p_emitent_web_id": 17, "p_zun_filial_num": 0, "p_zun_service_id": 3, "p_zun_price_start_date": "05.03.2026"})"},
      {[] { return std::make_unique<TPosPrices>(); },
       "<POS_Number>1</POS_Number><TrmNumber>2</TrmNumber><ServiceID>3</ServiceID><Price_On_POS>1.23456</Price_On_POS>"
       "<PosPriceStartDate/><PosPriceStatus>0</PosPriceStatus>",
       web_id,
       R"({"p_zun_price": 1.2346, "p_zun_pos_id": 1, "p_zun_status": 0, "p_zun_trm_num": 2, "p_zun_emitent_id": 0, )"
       R"("p_emitent_web_id": 17, "p_zun_filial_num": 0, "p_zun_service_id": 3, "p_zun_price_start_date": ""})"},
      {[] { return std::make_unique<TServices>(); },
       "<ID>9</ID><Name>Crème brûlée Ā</Name><Unit>шт</Unit><Active>1</Active><IsCurrency>0</IsCurrency>", web_id,
       R"({"p_zun_id": 9, "p_zun_name": "Cr\\u00E8me br\\u00FBl\\u00E9e \\u0100", "p_zun_unit": "шт", )"
       R"("p_zun_active": 1, "p_emitent_id_web": 17, "p_zun_is_currency": 0})"},
  };
  for (const auto& c : cases) {
    // The children are wrapped in an element named R, which is the element handed to LoadFromXml.
    const auto doc = XmlDocument::parse(std::string("<R>") + c.children + "</R>");
    auto record = c.blank();
    record->LoadFromXml(*doc.root());
    // The ids are applied after loading, so they are the values that SaveToDB records.
    c.header(*record);
    // apply commits, so earlier cases' calls stay in the table, and the newest call number belongs
    // to this record.
    const int call = apply(*record);
    EXPECT_EQ(m_db.admin().scalar(fmt::format("SELECT args::text FROM zun_exp_utils.calls WHERE call_no = {}", call)),
              json(c.expected_args))
        << c.children;
  }
}

// What a package carries is what changed since the previous package.
TEST_F(ReferenceRecordsTest, PackagesCarryTheRowsChangedSinceThePreviousOne) {
  // Only this package exists, so every point of sale counts as changed since the previous one.
  add_package("{00000000-0000-0000-0000-000000000001}");
  auto first = read(TExchangeDataType::PosList, "{00000000-0000-0000-0000-000000000001}");
  ASSERT_TRUE(first);
  // Ten points of sale exist at demo scale 1.
  EXPECT_EQ(first->size(), 10u);

  // Point 3 is renamed and point 5 is marked deleted. Point 6 is rewritten with its own value.
  m_db.admin().exec(
      "UPDATE zun.pos SET name = 'АЗС №3 (new)' WHERE pos_number = 3;"
      "UPDATE zun.pos SET is_deleted = true WHERE pos_number = 5;"
      "UPDATE zun.pos SET name = name WHERE pos_number = 6;");  // no change: not sent again
  // The second package sees only what changed after the first.
  add_package("{00000000-0000-0000-0000-000000000002}");
  auto second = read(TExchangeDataType::PosList, "{00000000-0000-0000-0000-000000000002}");
  ASSERT_TRUE(second);
  // Point 6 is absent, so an update that leaves the row equal does not count as a change.
  ASSERT_EQ(second->size(), 2u);
  // The test expects the renamed point before the deleted one.
  const auto& changed = dynamic_cast<const TPos&>(*(*second)[0]);
  const auto& deleted = dynamic_cast<const TPos&>(*(*second)[1]);
  EXPECT_EQ(changed.name, "АЗС №3 (new)");
  // Operation 1 marks a changed row and operation 2 a deleted one.
  EXPECT_EQ(changed.operation_id, 1);
  EXPECT_EQ(deleted.pos_number, 5);
  EXPECT_EQ(deleted.operation_id, 2);
  auto prices = read(TExchangeDataType::PosPricesList, "{00000000-0000-0000-0000-000000000002}");
  ASSERT_TRUE(prices);
  // No price changed between the two packages.
  EXPECT_TRUE(prices->empty());  // no rows: an empty list, not a failure

  // A section without rows leaves no trace in the document.
  TXMLGenerator doc(DocumentKind::Data, {"{X}", 12, 3, DateTime()});
  auto mapper = TMapperFactory::CreateMapper(TExchangeDataType::PosPricesList, *m_session, m_data_module);
  {
    // The section is closed at the end of this scope. With no rows, nothing of it reaches the
    // document text.
    auto section = doc.BeginSection("POS_PRICES_LIST");
    // ReadByPackage reports success even when the package has no rows.
    EXPECT_TRUE(mapper->ReadByPackage("{00000000-0000-0000-0000-000000000002}", section));
  }
  EXPECT_EQ(doc.Text().find("POS_PRICES_LIST"), std::string::npos);
  EXPECT_TRUE(m_journal.empty());

  // The same package id twice is refused.
  EXPECT_THROW(add_package("{00000000-0000-0000-0000-000000000002}"), db::DatabaseError);
}

// Rows stream from the procedure straight into sections of 1000 records.
TEST_F(ReferenceRecordsTest, LargeResultsStreamIntoSectionsOfAThousand) {
  // Added to the scale-1 data from SetUp; the package read below sees 1500 points of sale.
  m_db.admin().exec("SELECT zun_demo.generate(150)");  // 1500 points of sale, 12000 prices
  add_package(kPackageId);
  testing::TempDir dir("stream");
  const auto file = dir / "doc.xml";
  {
    TXMLGenerator doc(DocumentKind::Data, {kPackageId, 12, 3, DateTime()}, file);
    // Each type gets its own mapper, which streams its rows into the open section.
    for (auto type : {TExchangeDataType::PosList, TExchangeDataType::PosPricesList}) {
      auto mapper = TMapperFactory::CreateMapper(type, *m_session, m_data_module);
      auto section = doc.BeginSection(TTypeRequestEnum::SectionName(type));
      EXPECT_TRUE(mapper->ReadByPackage(kPackageId, section));
    }
    doc.SaveToFile(file.string());
  }
  const auto doc = XmlDocument::load_file(file);
  std::vector<std::pair<std::string, std::size_t>> sections;
  for (const auto& s : doc.root()->children()) sections.emplace_back(s.name(), s.children().size());
  // 1500 points of sale split into 1000 and 500. 12000 prices make twelve full sections, and each
  // part repeats its type's section name.
  std::vector<std::pair<std::string, std::size_t>> expected = {{"POS_LIST", 1000}, {"POS_LIST", 500}};
  for (int i = 0; i < 12; ++i) expected.emplace_back("POS_PRICES_LIST", 1000);
  EXPECT_EQ(sections, expected);
}

}  // namespace
}  // namespace zun::records
