// The importsvc program in its one-shot mode against the reference database: a package of all
// fifteen kinds written like the web side writes it (zunctl make-package) is applied once and
// marked imported, the same package id is never applied twice, and what the import recorded
// comes back in the next export package.
#include <filesystem>
#include <fstream>

#include "crypto/endecrypt.hpp"
#include "crypto/secrets.hpp"
#include "export_test_util.hpp"
#include "support/requests.hpp"

namespace zun::importing {
namespace {
namespace fs = std::filesystem;
using export_testing::encrypt_credential;
using export_testing::files_under;
using export_testing::write_connection_ini;
using export_testing::run;
using export_testing::set_param;
using export_testing::shell_quote;

class ImportProgramTest : public testing::DatabaseTest {
 protected:
  void SetUp() override {
    testing::add_request_fixture(m_db.admin());
    set_param(m_db.admin(), "CFolderOCImport", (m_dir / "import").string() + "/");
    set_param(m_db.admin(), "FolderSharingOCIn", (m_dir / "share").string() + "/");
    set_param(m_db.admin(), "FolderExport", (m_dir / "export").string());
    set_param(m_db.admin(), "FolderSharing", (m_dir / "out").string());
    set_param(m_db.admin(), "IsAutoStart", "0");
    set_param(m_db.admin(), "EnableImportEncrypt", "0");
    fs::create_directories(m_dir / "share");
    fs::create_directories(m_dir / "import");
    write_connection_ini(m_dir / "Connection.ini", m_db.settings().server, m_dir / "log");
    const auto row = m_db.admin().rows("SELECT id_emitent, id_filial FROM zun.v_zun_emitent_params");
    m_emitent = row.at(0).at(0);
    m_filial = row.at(0).at(1);
  }

  // A package of the documented example (every kind) in the shared folder; its file name.
  std::string make_package(const fs::path& spec = fs::path(ZUN_SOURCE_DIR) / "docs" / "make-package-example.json") {
    const auto r = run(shell_quote(std::string(ZUN_BIN_DIR) + "/zunctl") + " --config " +
                       shell_quote((m_dir / "none.ini").string()) + " make-package " + shell_quote(spec.string()) +
                       " " + shell_quote((m_dir / "made").string()) + " --emitent " + m_emitent + " --filial " +
                       m_filial);
    EXPECT_EQ(r.status, 0) << r.output;
    const auto made = files_under(m_dir / "made");
    EXPECT_EQ(made.size(), 1u);
    fs::rename(m_dir / "made" / made.at(0), m_dir / "share" / made.at(0));
    return made.at(0);
  }

  crypto_testing::CommandResult program(const char* name) {
    return run(shell_quote(std::string(ZUN_BIN_DIR) + "/" + name) + " --config " +
               shell_quote((m_dir / "Connection.ini").string()) + " --once");
  }

  std::string journal() {
    std::string all;
    for (const auto& f : files_under(m_dir / "log")) {
      std::ifstream in(m_dir / "log" / f);
      all.append(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    return all;
  }
  std::string scalar(const std::string& sql) { return m_db.admin().scalar(sql).value_or("<null>"); }

  testing::TempDir m_dir{"import-prog"};
  std::string m_emitent;
  std::string m_filial;
};

TEST_F(ImportProgramTest, EveryKindIsAppliedOnceAndThePackageMarkedImported) {
  const std::string file = make_package();
  const auto first = program("importsvc");
  ASSERT_EQ(first.status, 0) << first.output << journal();
  EXPECT_EQ(files_under(m_dir / "import" / "Back"), std::vector<std::string>{file});
  EXPECT_TRUE(files_under(m_dir / "share").empty());
  EXPECT_EQ(files_under(m_dir / "import"), std::vector<std::string>{"Back/" + file});
  const std::string log = journal();
  EXPECT_EQ(log.find("Error: "), std::string::npos) << log;
  EXPECT_NE(log.find("RequestsPackage end"), std::string::npos) << log;
  const std::string id = scalar("SELECT package_id FROM zun.inbound_packages WHERE state = 1");
  EXPECT_NE(log.find("Process PackageId = " + id), std::string::npos) << log;
  // One request of each money kind, as the example holds.
  const char* kApplied =
      "SELECT (SELECT count(*) FROM zun.recharge_requests WHERE request_id = 101) || ',' || "
      "       (SELECT count(*) FROM zun.debit_requests WHERE request_id = 201)";
  const std::string applied = scalar(kApplied);
  EXPECT_EQ(applied, "1,1");

  // The same file again (a stop after the commit, before the move, looks the same to the next
  // start): nothing is applied twice, one line says why, and the file goes to "Back", beside the
  // first one under a free name.
  fs::copy_file(m_dir / "import" / "Back" / file, m_dir / "share" / file);
  const std::string sections_before = scalar("SELECT count(*) FROM zun.coupon_requests");
  const auto again = program("importsvc");
  EXPECT_EQ(again.status, 0) << again.output;
  EXPECT_EQ(scalar(kApplied), applied);
  EXPECT_EQ(scalar("SELECT count(*) FROM zun.coupon_requests"), sections_before);
  EXPECT_NE(journal().find("Package " + id + " was imported before"), std::string::npos) << journal();
  EXPECT_EQ(files_under(m_dir / "import"),
            (std::vector<std::string>{"Back/" + file, "Back/" + file.substr(0, file.size() - 4) + "1.zip"}));
  EXPECT_EQ(scalar("SELECT receipt_count FROM zun.inbound_packages WHERE package_id = '" + id + "'"), "2");
}

TEST_F(ImportProgramTest, RechargeResultAndConfirmationComeBackInTheNextExport) {
  make_package();
  ASSERT_EQ(program("importsvc").status, 0) << journal();
  const std::string id = scalar("SELECT package_id FROM zun.inbound_packages WHERE state = 1");
  const auto exported = program("exportsvc");
  ASSERT_EQ(exported.status, 0) << exported.output << journal();
  const auto out = files_under(m_dir / "out");
  ASSERT_EQ(out.size(), 1u);
  // The data document as the web side reads it, through an independent zip reader.
  const auto doc = run("python3 -c " +
                       shell_quote("import sys, zipfile\n"
                                   "z = zipfile.ZipFile(sys.argv[1])\n"
                                   "n = [x for x in z.namelist() if x.startswith('ZUNOCExport_')][0]\n"
                                   "sys.stdout.write(z.read(n, pwd=sys.argv[2].encode()).decode())\n") +
                       " " + shell_quote((m_dir / "out" / out[0]).string()) + " " +
                       shell_quote(crypto::Secrets{}.export_zip_password));
  ASSERT_EQ(doc.status, 0) << doc.output;
  const std::string& xml = doc.output;
  const auto dr = xml.find("<DR_STATE>");
  ASSERT_NE(dr, std::string::npos) << "no request result in the export";
  const auto dr_end = xml.find("</DR_STATE_LIST>", dr);
  EXPECT_NE(xml.substr(dr, dr_end - dr).find(">101<"), std::string::npos) << xml.substr(dr, dr_end - dr);
  const auto confirm = xml.find("<PACKAGE_CONFIRM>");
  ASSERT_NE(confirm, std::string::npos) << "no package confirmation in the export";
  EXPECT_NE(xml.find(id, confirm), std::string::npos);
}

}  // namespace
}  // namespace zun::importing
