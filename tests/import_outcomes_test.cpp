// What importsvc does with each kind of received package: where the package file ends, what
// the database keeps of it and what the journal says. No package is lost (a file stays in the
// import folder until it reaches "Back" or "Error"), none is applied twice, and a package
// that cannot be unpacked is tried at most once per cycle.
#include <ostream>
#include <regex>

#include "import_site_util.hpp"
#include "import/package_files.hpp"
#include "zip/archive.hpp"

namespace zun::importing {
namespace {

namespace fs = std::filesystem;

using import_testing::recharge_json;

enum class Made { Good, OtherVersion, HostileVersion, ControlInHeader, EmptyDocument, CommentOnly, OtherRoot,
                  NoDateTimeCreate, EmitentNotANumber, HeaderOfOtherIssuer, NameOfOtherIssuer, FailingRecord, NotXml,
                  NotAZip, WrongPassword, ImportedBefore, ImportedBeforeSpelledOtherwise, EmptySections,
                  TooManySections };

struct Outcome {
  const char* name;
  Made made;
  const char* folder;  // "Back", "Error", or "" for staying in the import folder
  int registered;      // rows of inbound_packages
  int imported;        // of them marked imported
  int recharges;       // rows offered to the recharge table
  const char* line;    // a journal line that says why
};

void PrintTo(const Outcome& o, std::ostream* out) { *out << o.name; }

const Outcome kOutcomes[] = {
    {"Applied", Made::Good, "Back", 1, 1, 3, "RequestsPackage end"},
    {"VersionMismatch", Made::OtherVersion, "Error", 0, 0, 0,
     "Version of the package and services are not the same. Service version = 2.9.5.0 Package version = 2.9.4.0"},
    // A right-to-left override reaches the journal escaped; a terminal escape is no XML at all.
    {"HostileVersion", Made::HostileVersion, "Error", 0, 0, 0,
     "Service version = 2.9.5.0 Package version = 2.9.4.0\\u202Egpj"},
    {"ControlCharacterInTheHeader", Made::ControlInHeader, "", 0, 0, 0,
     "a control character (0x1B) that XML does not allow"},
    // Documents that are no package: they stay, with the cause, and nothing is registered.
    {"EmptyDocument", Made::EmptyDocument, "", 0, 0, 0, "Error: The package document is empty"},
    {"CommentOnlyDocument", Made::CommentOnly, "", 0, 0, 0, "Error: The package document has no root element"},
    {"AnotherRootElement", Made::OtherRoot, "", 0, 0, 0,
     "Error: The package document's root element is \"XmlOrderList\", not \"RequestsData\""},
    {"NoDateTimeCreate", Made::NoDateTimeCreate, "", 0, 0, 0, "Error: The package document's header has no DateTimeCreate"},
    {"EmitentNotANumber", Made::EmitentNotANumber, "", 0, 0, 0,
     "Package to other issuers EmitentPetrolId = \"12a\\x0A\" FilialPetrolId"},
    {"HeaderOfOtherIssuer", Made::HeaderOfOtherIssuer, "", 0, 0, 0, "Package to other issuers EmitentPetrolId = 99998"},
    {"NameOfOtherIssuer", Made::NameOfOtherIssuer, "Back", 0, 0, 0, "Error: Packet from other issuers"},
    {"FailingRecordRollsBackThePackage", Made::FailingRecord, "Back", 1, 0, 0, " rollback"},
    {"MalformedDocument", Made::NotXml, "", 0, 0, 0, "Error: The package document is not well-formed: "},
    {"NotAZip", Made::NotAZip, "", 0, 0, 0, "Error while unpack file"},
    {"WrongPassword", Made::WrongPassword, "", 0, 0, 0, "Error while unpack file"},
    {"ImportedBefore", Made::ImportedBefore, "Back", 1, 1, 3, " was imported before"},
    // The same id in lower case, without its braces and with blanks around it is the same id.
    // Empty sections apply nothing and cost one line together, not one each.
    {"EmptySectionsCostOneLine", Made::EmptySections, "Back", 1, 1, 3, "3000 section(s) without records"},
    {"TooManySections", Made::TooManySections, "", 0, 0, 0, "The document has more than 10000 sections"},
    {"ImportedBeforeSpelledOtherwise", Made::ImportedBeforeSpelledOtherwise, "Back", 1, 1, 3, " was imported before"},
};

class ImportOutcomeTest : public import_testing::ImportSiteTest, public ::testing::WithParamInterface<Outcome> {
 protected:
  static constexpr const char* kCreated = "2026-12-10T11:00:00.000";
  static std::string three_recharges() {
    return R"([{"name": "RECHARGE_LIST", "records": [)" + recharge_json(1, 10) + "," + recharge_json(2, 20) + "," +
           recharge_json(3, 30) + "]}]";
  }

  // A package made by zunctl whose document `edit` changes, zipped again with `password`
  // into the import folder under the same name.
  template <class Edit>
  std::string rewritten(Edit edit, const std::string& password) {
    const std::string name = make_package(three_recharges(), kCreated, m_dir / "work");
    const fs::path unpacked = m_dir / "unpacked";
    const auto result = zip::UnzipFile((m_dir / "work" / name).string(), unpacked.string(),
                                       crypto::Secrets{}.import_zip_password);
    EXPECT_TRUE(result) << result.error;
    const fs::path document = unpacked / (name.substr(0, 38) + ".xml");
    testing::write_file(document, edit(testing::read_file(document)));
    const std::string zipped = zip::ZipFiles({document.string()}, (m_dir / "import").string(), password);
    EXPECT_EQ(fs::path(zipped).filename().string(), name);
    return name;
  }

  std::string make(Made made) {
    const fs::path import = m_dir / "import";
    const std::string password = crypto::Secrets{}.import_zip_password;
    const auto attribute = [](const char* attr, const char* value) {
      return [=](const std::string& xml) {
        return std::regex_replace(xml, std::regex(std::string(attr) + "=\"[^\"]*\""), std::string(attr) + "=\"" + value + "\"",
                                  std::regex_constants::format_first_only);
      };
    };
    switch (made) {
      case Made::Good:
      case Made::ImportedBefore:
      case Made::ImportedBeforeSpelledOtherwise:
        return make_package(three_recharges(), kCreated, import);
      case Made::OtherVersion:
        return rewritten(attribute("Version", "2.9.4.0"), password);
      case Made::HostileVersion:
        return rewritten(attribute("Version", "2.9.4.0\xe2\x80\xaegpj"), password);
      case Made::ControlInHeader:
        return rewritten(attribute("Version", "2.9.4.0\x1b]0;owned\x07\x1b[2J"), password);
      case Made::EmptyDocument:
        return rewritten([](const std::string&) { return std::string(); }, password);
      case Made::CommentOnly:
        return rewritten([](const std::string&) { return std::string("<?xml version=\"1.0\"?>\r\n<!-- -->\r\n"); },
                         password);
      case Made::OtherRoot:
        return rewritten(
            [](const std::string& xml) {
              return std::regex_replace(xml, std::regex("RequestsData"), "XmlOrderList");
            },
            password);
      case Made::NoDateTimeCreate:
        return rewritten(
            [](const std::string& xml) {
              return std::regex_replace(xml, std::regex(" DateTimeCreate=\"[^\"]*\""), "");
            },
            password);
      case Made::EmitentNotANumber:
        return rewritten(attribute("Emitent", "12a&#10;"), password);
      case Made::HeaderOfOtherIssuer:
        return rewritten(attribute("Emitent", "99998"), password);
      case Made::NameOfOtherIssuer:
        return make_package(three_recharges(), kCreated, import, "99998");
      case Made::FailingRecord:
        // The second of three records carries a request number that is no number.
        return rewritten(
            [](const std::string& xml) {
              return std::regex_replace(xml, std::regex("(<Id>)2(</Id>)", std::regex::icase), "$1not a number$2");
            },
            password);
      case Made::NotXml:
        return rewritten([](const std::string&) { return std::string("<?xml version=\"1.0\"?><Package Version="); },
                         password);
      case Made::NotAZip: {
        const std::string name = make_package(three_recharges(), kCreated, m_dir / "work");
        testing::write_file(import / name, "PK\x03\x04 this is not a zip archive");
        return name;
      }
      case Made::WrongPassword:
        return rewritten([](const std::string& xml) { return xml; }, "not the password");
      case Made::EmptySections:
      case Made::TooManySections: {
        const std::size_t n = made == Made::EmptySections ? 3000 : 10001;
        return rewritten(
            [n](const std::string& xml) {
              std::string empty;
              for (std::size_t i = 0; i < n; ++i) empty += "<CHANGE_LIMIT_LIST/>";
              std::string out = xml;
              out.insert(out.find("<RECHARGE_LIST"), empty);
              return out;
            },
            password);
      }
    }
    return {};
  }

  crypto_testing::CommandResult run_once() {
    return export_testing::run(export_testing::shell_quote(std::string(ZUN_BIN_DIR) + "/importsvc") + " --config " +
                               export_testing::shell_quote((m_dir / "Connection.ini").string()) + " --once");
  }
};

TEST_P(ImportOutcomeTest, FileDatabaseAndJournalEndWhereThePackageBelongs) {
  const Outcome& o = GetParam();
  const std::string name = make(o.made);
  ASSERT_FALSE(name.empty());
  const auto run = run_once();
  const bool again = o.made == Made::ImportedBefore || o.made == Made::ImportedBeforeSpelledOtherwise;
  if (again) {
    ASSERT_TRUE(fs::exists(m_dir / "import" / "Back" / name)) << run.output << journal();
    if (o.made == Made::ImportedBefore) {
      fs::copy_file(m_dir / "import" / "Back" / name, m_dir / "import" / name);
    } else {
      const fs::path unpacked = m_dir / "again";
      ASSERT_TRUE(zip::UnzipFile((m_dir / "import" / "Back" / name).string(), unpacked.string(),
                                 crypto::Secrets{}.import_zip_password));
      const fs::path document = unpacked / (name.substr(0, 38) + ".xml");
      std::string xml = testing::read_file(document);
      std::smatch id;
      ASSERT_TRUE(std::regex_search(xml, id, std::regex("PackageId=\"\\{([^\"}]*)\\}\"")));
      std::string lower = id[1].str();
      for (char& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
      xml.replace(id.position(0), id.length(0), "PackageId=\" " + lower + " \"");
      testing::write_file(document, xml);
      zip::ZipFiles({document.string()}, (m_dir / "import").string(), crypto::Secrets{}.import_zip_password);
      ASSERT_TRUE(fs::exists(m_dir / "import" / name));
    }
    run_once();
  }
  const std::string log = journal();

  // The file: in its last folder, or still waiting; never both, never gone. A package received
  // again keeps the first one's file in "Back" and takes a free name beside it.
  std::vector<std::string> expected{std::string(o.folder).empty() ? name : std::string(o.folder) + "/" + name};
  if (again) expected = {"Back/" + name, "Back/" + without_extension(name) + "1.zip"};
  std::vector<std::string> files;
  for (const auto& f : export_testing::files_under(m_dir / "import")) {
    if (f.rfind("Temp/", 0) != 0 && f[0] != '.') files.push_back(f);
  }
  EXPECT_EQ(files, expected) << log;
  EXPECT_TRUE(export_testing::files_under(m_dir / "import" / "Temp").empty()) << "the document stays in Temp";

  // The database.
  EXPECT_EQ(scalar("SELECT count(*) FROM zun.inbound_packages"), std::to_string(o.registered));
  EXPECT_EQ(scalar("SELECT count(*) FROM zun.inbound_packages WHERE state = 1"), std::to_string(o.imported));
  EXPECT_EQ(scalar("SELECT count(*) FROM zun.test_recharge_ledger"), std::to_string(o.recharges));
  EXPECT_EQ(scalar("SELECT count(*) FROM zun.recharge_requests"), std::to_string(o.recharges));

  // The journal: the reason once per attempt; a one-shot run tries each package once.
  EXPECT_NE(log.find(o.line), std::string::npos) << log;
  EXPECT_EQ(log.find('\x1b'), std::string::npos) << "a raw escape in the journal";
  const std::size_t attempts = count_of(log, "Processing of the packet " + name + " started");
  if (o.made == Made::NameOfOtherIssuer) {
    EXPECT_EQ(attempts, 0u) << log;
  } else if (again) {
    EXPECT_EQ(attempts, 2u) << log;
    EXPECT_EQ(count_of(log, " was imported before"), 1u) << log;
  } else {
    EXPECT_EQ(attempts, 1u) << log;
  }
  if (o.made == Made::FailingRecord) {
    EXPECT_NE(log.find("Error: Package "), std::string::npos) << log;
  }
  if (o.made == Made::EmptySections) {
    EXPECT_EQ(count_of(log, "CHANGE_LIMIT_LIST"), 0u) << "no line of its own for an empty section";
  }
}

INSTANTIATE_TEST_SUITE_P(Rows, ImportOutcomeTest, ::testing::ValuesIn(kOutcomes),
                         [](const ::testing::TestParamInfo<Outcome>& row) { return std::string(row.param.name); });

}  // namespace
}  // namespace zun::importing
