// Round trip of outbound records for integration tests: every type of a table is read from the
// reference OC database through its mapper, written into one data document, read back into
// records that must equal the mapped ones, and applied through the receiving side's recorder
// procedures, whose recorded calls are then checked against the source rows by SQL.
// Header-only (test support links no records library). Use from the test's own thread.
#pragma once

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "db/session.hpp"
#include "records/mapper_factory.hpp"
#include "records/persistent_object.hpp"
#include "records/xml_reader.hpp"
#include "records/xml_writer.hpp"
#include "support/pg_fixture.hpp"

namespace zun::testing {

// Web identifiers the receiving side knows before it applies a record: the emitent's, and a
// client's derived from its OC number so that check SQL can join calls to source rows.
inline constexpr int kEmitentWebId = 17;
inline constexpr int kClientWebIdBase = 100000;

// One outbound type of a round trip.
struct RoundTripType {
  records::TExchangeDataType type;
  const char* count_sql;  // how many records the mapper must give
  std::function<std::unique_ptr<records::TPersistentObject>()> blank;
  // Whether a record read back from the document (first) is what the mapped one (second) must
  // read as: equal, unless the reading rules of the type change something.
  bool (*equal)(const records::TPersistentObject&, const records::TPersistentObject&);
  // The calls the records made that differ from what the source rows say. It may use the CTE
  // new_calls (the calls of this type) and :package (the package id as a literal), and returns
  // call_no, proc_name, args, expected_proc, expected_args.
  const char* check_sql;
};

template <class Record>
std::unique_ptr<records::TPersistentObject> blank_record() {
  return std::make_unique<Record>();
}

template <class Record>
bool same_record(const records::TPersistentObject& a, const records::TPersistentObject& b) {
  const auto* x = dynamic_cast<const Record*>(&a);
  const auto* y = dynamic_cast<const Record*>(&b);
  return x != nullptr && y != nullptr && *x == *y;
}

// Creates pg_temp.web_text(text) on the administrator's connection: UnicodeToWebText in SQL,
// for check queries that compare bound Unicode fields with their source columns.
inline void create_web_text_function(AdminConnection& admin) {
  admin.exec(R"(
    CREATE OR REPLACE FUNCTION pg_temp.web_text(t text) RETURNS text LANGUAGE sql IMMUTABLE AS $$
      SELECT coalesce(string_agg(
               CASE WHEN cp < 192 OR cp BETWEEN 1024 AND 1279
                         OR (cp BETWEEN 192 AND 255 AND cp NOT IN (
                               193, 199, 201, 205, 209, 211, 214, 218, 220, 224, 225, 226, 231,
                               232, 233, 234, 235, 237, 239, 241, 243, 246, 249, 250, 251, 252))
                    THEN ch ELSE '\u' || upper(lpad(to_hex(cp), 4, '0')) END, '' ORDER BY i), '')
      FROM (SELECT i, substr(t, i, 1) AS ch, ascii(substr(t, i, 1)) AS cp
            FROM generate_series(1, length(t)) AS i) AS s
    $$)");
}

inline void replace_all(std::string& text, const std::string& what, const std::string& with) {
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size())) {
    text.replace(at, what.size(), with);
  }
}

// Runs the round trip of `types` (read for `package_id`, or with client-type mode 0): one data
// document at `file`, every record applied and committed on `session`. Failures are reported
// through gtest.
inline void round_trip(db::Session& session, AdminConnection& admin, std::span<const RoundTripType> types,
                       const std::string& package_id, const std::filesystem::path& file) {
  using namespace records;
  TdmOCOutDataModule data_module;
  std::vector<std::string> journal;
  std::vector<ObjectList> originals;
  const PackageHeader header{package_id, 12, 3, DateTime::from_parts(2026, 12, 10, 22, 31, 15)};
  {
    TXMLGenerator doc(DocumentKind::Data, header, file);
    for (const RoundTripType& t : types) {
      const std::string section = TTypeRequestEnum::SectionName(t.type);
      auto mapper = TMapperFactory::CreateMapper(t.type, session, data_module);
      if (!mapper) {
        ADD_FAILURE() << section << ": no mapper";
        originals.emplace_back();
        continue;
      }
      mapper->OnLog = [&journal](const std::string& line, bool) { journal.push_back(line); };
      auto list = TTypeRequestEnum::IsPackageBound(t.type) ? mapper->GetByPackage(package_id)
                                                           : mapper->GetByClientType(0);
      if (!list) {
        ADD_FAILURE() << section << ": no list";
        originals.emplace_back();
        continue;
      }
      EXPECT_FALSE(list->empty()) << section;
      EXPECT_EQ(std::to_string(list->size()), admin.scalar(t.count_sql).value_or("")) << section;
      doc.AddSection(section, *list);
      originals.push_back(std::move(*list));
    }
    doc.SaveToFile(file.string());
  }
  for (const auto& line : journal) ADD_FAILURE() << line;
  EXPECT_FALSE(session.in_transaction());

  create_web_text_function(admin);
  const auto doc = XmlDocument::load_file(file);
  const auto sections = doc.root()->children();
  std::size_t s = 0;
  for (std::size_t i = 0; i < std::size(types); ++i) {
    const RoundTripType& t = types[i];
    const std::string name = TTypeRequestEnum::SectionName(t.type);
    const ObjectList& list = originals[i];
    // The records of one type, from its sections (1000 records each) in the document.
    std::vector<XmlElement> elements;
    while (s < sections.size() && sections[s].name() == name) {
      for (const auto& e : sections[s].children()) elements.push_back(e);
      ++s;
    }
    ASSERT_EQ(elements.size(), list.size()) << name;

    const std::string before = admin.scalar("SELECT coalesce(max(call_no), 0) FROM zun_exp_utils.calls").value();
    for (std::size_t r = 0; r < elements.size(); ++r) {
      auto back = t.blank();
      EXPECT_EQ(elements[r].name(), back->ElementName()) << name;
      back->LoadFromXml(elements[r]);
      EXPECT_TRUE(t.equal(*back, *list[r])) << name << " record " << r << ": " << list[r]->Describe();
      back->EmitentWebId = kEmitentWebId;
      if (auto* client = dynamic_cast<TClientData*>(back.get())) {
        client->ClientWebId = kClientWebIdBase + client->ClientPetrolId;
      }
      back->SaveToDB(session);
    }
    session.commit();

    EXPECT_EQ(admin.scalar(fmt::format("SELECT count(*) FROM zun_exp_utils.calls WHERE call_no > {}", before)),
              std::to_string(list.size()))
        << name << ": one call per record";
    std::string check = fmt::format(
        "WITH new_calls AS (SELECT * FROM zun_exp_utils.calls WHERE call_no > {}) {}", before, t.check_sql);
    replace_all(check, ":package", "'" + package_id + "'");
    for (const auto& row : admin.rows(check)) {
      ADD_FAILURE() << name << ": call " << row.at(0) << " " << row.at(1) << " " << row.at(2) << "\n  expected "
                    << row.at(3) << " " << row.at(4);
    }
  }
  EXPECT_EQ(s, sections.size()) << "sections of no type";
}

}  // namespace zun::testing
