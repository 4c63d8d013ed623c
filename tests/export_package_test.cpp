// Package exports against the reference database: what lands in the sharing folder (read back
// by an independent reader), the order of the sections for every setting, repeated packages,
// encryption, the send date, and what happens to the files when a step fails.
#include <fmt/format.h>

#include <filesystem>
#include <set>

#include "crypto/cryptoapi_blob.hpp"
#include "crypto/endecrypt.hpp"
#include "base/hex.hpp"
#include "crypto/key_store.hpp"
#include "crypto/secrets.hpp"
#include "export/emitent_package_export.hpp"
#include "export/smtp_sender.hpp"
#include "mail_test_util.hpp"
#include "export_test_util.hpp"
#include "records/mapper_factory.hpp"

namespace zun::exporting {
namespace {
namespace fs = std::filesystem;
using export_testing::CollectedJournal;
using export_testing::files_under;
using export_testing::read_package;
using records::TExchangeDataType;
using records::TTypeRequestEnum;

// A package id from the demo history that has been sent once: a repeat export raises its
// send_count to 2.
const char* const kUnconfirmed = "{DE3A0000-0000-4000-8000-000000000002}";  // demo history
// The zip password from the default secrets. The independent reader opens packages with the same
// value.
const std::string kPassword = crypto::Secrets{}.export_zip_password;

// Runs exporters directly, without the manager, on one session of the fixture's database with the
// demo data loaded.
class ExportPackageTest : public testing::DatabaseTest {
 protected:
  // Captured while the exporter is alive, because freeing it deletes the data file.
  struct Outcome {
    bool delivered = false;
    std::string file;  // where the package went
    std::string package_id;
    std::string data_file;
  };

  void SetUp() override {
    m_db.admin().exec("SELECT zun_demo.generate(1)");
    m_session = m_db.connect();
    m_job.session = m_session.get();
    m_job.emitent_id = 12;
    m_job.filial_id = 3;
    // The export folder ends in '/' because paths such as export_folder + "Back" are joined
    // without a separator.
    m_job.export_folder = (m_dir / "export").string() + "/";
    // The sharing folder has no trailing '/', so delivered paths are built as sharing_folder + "/"
    // + name.
    m_job.sharing_folder = (m_dir / "share").string();
    fs::create_directories(m_job.sharing_folder);
    m_job.settings.zip_password = kPassword;
    m_job.settings.key_dir = (m_dir / "keys").string();
    m_job.settings.save_to_backup = true;
    // A manual clock makes every package name and time fixed for the test.
    m_job.clock = &m_clock;
    m_job.log = m_journal.callback();
  }

  // Runs one exporter as the manager does: create, Export, free (which deletes the data file).
  Outcome run(std::unique_ptr<TEmitentPackageExport> exporter) {
    Outcome o;
    // The id and data file name are read before Export, so they are known even when the export
    // fails.
    o.package_id = exporter->PackageId();
    o.data_file = exporter->FileName;
    // An Export that throws leaves run's caller with the exception. The lost-session test
    // therefore drives its exporter by hand.
    exporter->Export();
    o.delivered = exporter->Delivered();
    o.file = exporter->DeliveredFile();
    return o;
  }
  Outcome export_new() { return run(std::make_unique<TEmitentPackageExport>(m_job, m_data_module)); }
  Outcome export_repeated(const std::string& id) {
    return run(std::make_unique<TRepeatedPackageExport>(m_job, m_data_module, id));
  }

  // A NULL result becomes "<null>", so a missing send date or repeat reason can be compared as
  // text.
  std::string db(const std::string& sql) { return m_db.admin().scalar(sql).value_or("<null>"); }
  std::string send_date(const std::string& id) {
    return db("SELECT send_date FROM zun.packages WHERE package_id = '" + id + "'");
  }
  std::string repeat_reason(const std::string& id) {
    // The reason is read from the repeat view, so "<null>" means the package is not on the repeat
    // list.
    return db("SELECT reason FROM zun.v_zun_package_list_repeated WHERE package_id = '" + id + "'");
  }

  // The section names the journal shows, in order: every type the export asked for.
  std::vector<std::string> journal_sections() const {
    // Only journal lines equal to a section name are kept, in journal order, with duplicates
    // preserved. This turns the journal into the sequence of requested sections.
    std::set<std::string> all;
    for (int t = 0; t < records::kExchangeDataTypeCount; ++t) all.insert(TTypeRequestEnum::SectionName(t));
    std::vector<std::string> names;
    for (const auto& l : m_journal.lines())
      if (all.count(l) != 0) names.push_back(l);
    return names;
  }

  testing::TempDir m_dir{"export-pkg"};
  // The clock is fixed down to 123 ms, which is why every package name here ends in 123.
  ManualClock m_clock{DateTime::from_parts(2026, 3, 5, 10, 15, 0, 123)};
  CollectedJournal m_journal;
  std::unique_ptr<db::Session> m_session;
  records::TdmOCOutDataModule m_data_module;
  std::unique_ptr<PackageSender> m_sender;
  ExportJob m_job;
};

TEST_F(ExportPackageTest, NewPackageLandsInTheSharingFolderAndItsSendDateIsRecorded) {
  // The name the fixed clock gives this package. The data document, the zip and the backup all
  // share it.
  const std::string name = "ZUNOCExport_0001203_20260305101500123";
  for (const bool backup : {true, false}) {
    SCOPED_TRACE(backup ? "save to backup" : "no backup");
    m_job.settings.save_to_backup = backup;
    m_journal.clear();
    fs::remove_all(m_job.sharing_folder);
    fs::create_directories(m_job.sharing_folder);
    fs::remove_all(m_job.export_folder);
    // Removes the packages written by earlier iterations and leaves the demo history's ids, so
    // each iteration exports from the same state.
    m_db.admin().exec("DELETE FROM zun.packages WHERE package_id NOT LIKE '{DE3A%'");  // all rows again

    const Outcome o = export_new();
    ASSERT_TRUE(o.delivered) << m_journal.text();
    EXPECT_EQ(o.data_file, name + ".xml");
    EXPECT_EQ(o.file, m_job.sharing_folder + "/" + name + ".zip");
    // Only the finished zip is in the sharing folder, with no temporary or partial file beside it.
    EXPECT_EQ(files_under(m_job.sharing_folder), std::vector<std::string>{name + ".zip"}) << "nothing half-written";
    // With backup on, the delivered zip is also kept in export_folder's Back folder. Without
    // backup, nothing remains in the work folder.
    EXPECT_EQ(files_under(m_job.export_folder),
              backup ? std::vector<std::string>{"Back/" + name + ".zip"} : std::vector<std::string>{});

    const auto view = read_package(o.file, kPassword);
    ASSERT_TRUE(view.error.empty()) << view.error;
    // The zip holds the data document and XmlOrderList.xml, and the order list names that
    // document.
    EXPECT_EQ(view.entries, (std::vector<std::string>{name + ".xml", "XmlOrderList.xml"}));
    EXPECT_EQ(view.data_root, "RequestsData");
    EXPECT_EQ(view.package_id, o.package_id);
    EXPECT_EQ(view.emitent, "12");
    EXPECT_EQ(view.filial, "3");
    EXPECT_EQ(view.order_root, "XmlOrderList");
    EXPECT_EQ(view.order_files, std::vector<std::string>{name + ".xml"});
    EXPECT_GT(view.records("POS_LIST"), 0);
    // zunctl is a second, independent reader. It must agree on the id, the emitent, the filial and
    // the record counts per section.
    const auto inspected = export_testing::zunctl_inspect("inspect " + export_testing::shell_quote(o.file));
    EXPECT_EQ(inspected.status, 0) << inspected.output;
    EXPECT_EQ(inspected.package_id, o.package_id);
    EXPECT_EQ(inspected.emitent, "12");
    EXPECT_EQ(inspected.filial, "3");
    EXPECT_EQ(inspected.sections, export_testing::summed_sections(view)) << inspected.output;

    EXPECT_NE(send_date(o.package_id), "<null>");
    // The first delivery records a send date and a send count of 1.
    EXPECT_EQ(db("SELECT send_count FROM zun.packages WHERE package_id = '" + o.package_id + "'"), "1");
    EXPECT_EQ(repeat_reason(o.package_id), "<null>") << "a delivered package is not repeated";

    EXPECT_TRUE(m_journal.has("Packageid = " + o.package_id));
    EXPECT_TRUE(m_journal.has("New data PackageID =  " + o.package_id + " PackageName = " + name + ".xml"));
    EXPECT_TRUE(m_journal.has("Pack and send to: " + m_job.sharing_folder + "/" + name + ".zip PackageID = " +
                              o.package_id));
    // The journal line depends on the backup setting: moved to Back, or deleted from the work
    // folder.
    EXPECT_TRUE(m_journal.has(backup ? "File " + name + ".zip moved to " + m_job.export_folder + "Back"
                                     : "File " + name + ".zip deleted from work directory"));
    // A new package's export ends its journal with the dash line.
    EXPECT_EQ(m_journal.lines().back(), std::string(23, '-'));
    EXPECT_EQ(m_journal.count_prefix("Error: "), 0) << m_journal.text();
  }
}

// The section order of each setting, as the exchange format defines it.
const std::vector<std::string> kBlockA = {"PACKAGE_CONFIRM_LIST", "STATUS_REQUEST_LIST"};
// In PPR mode a new package follows block A with the emitent configs and the coupon sections.
const std::vector<std::string> kPprNew = {"EMITENT_CONFIGS_LIST", "COUPON_REQUEST_STATE_LIST", "COUPON_SETTING_LIST",
                                          "COUPON_LIMIT_LIST", "COUPON_LIST"};
const std::vector<std::string> kPprRepeated = {"COUPON_REQUEST_STATE_LIST", "COUPON_SETTING_LIST",
                                               "COUPON_LIMIT_LIST", "COUPON_LIST"};
const std::vector<std::string> kBlockENew = {
    "SERVICE_LIST", "EMITENT_LIST", "EMITENT_CONFIGS_LIST", "POS_LIST", "CLIENT_TARIF_LIST",
    "CLIENT_TARIF_PRICE_LIST", "CLIENT_TARIF_DISCOUNT_LIST", "AD_PARAMS_LIST", "POS_PRICES_LIST", "RFID_PARAMS_LIST"};
const std::vector<std::string> kBlockERepeated = {"POS_PRICES_LIST", "POS_LIST", "CLIENT_TARIF_LIST",
                                                  "CLIENT_TARIF_PRICE_LIST", "CLIENT_TARIF_DISCOUNT_LIST"};
const std::vector<std::string> kOcTail = {
    "TRN_OC_LIST", "IBS_TRN_OC_LIST", "DR_STATE_LIST", "DD_STATE_LIST", "OIL_STATE_LIST",
    "ONL_LIM_CARD_REQ_STATE_LIST", "ONL_LIMITS_LIST", "ONL_CARD_LIST", "ONL_CARD_LIMIT_LIST",
    "COUPON_REQUEST_STATE_LIST", "COUPON_SETTING_LIST", "COUPON_LIMIT_LIST", "COUPON_LIST",
    "ONL_CUSTOMER_BALANCE_LIST"};

// Concatenates the lists in the order given.
std::vector<std::string> join(std::initializer_list<std::vector<std::string>> parts) {
  std::vector<std::string> all;
  for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

// Builds the expected order. PPR gives only the coupon sections, and a new package adds block A
// and the emitent configs. Otherwise a new package starts with block A and its new-client lists,
// then the emitent block. OC sections follow for source 0 or 1, and LNR sections for source 0 or
// 2. Example: a repeated package with source 1 gives kBlockERepeated, then the OC lists without
// the MIFARE ones, then kOcTail.
std::vector<std::string> expected_order(bool repeated, bool ppr, int source) {
  const bool oc = source == 0 || source == 1;
  const bool lnr = source == 0 || source == 2;
  // PPR ignores the source setting entirely.
  if (ppr) return repeated ? kPprRepeated : join({kBlockA, kPprNew});
  // A repeated package has no block A and no new-client lists.
  std::vector<std::string> order = repeated ? std::vector<std::string>{} : kBlockA;
  if (!repeated && oc) order.push_back("NEW_CLIENT_LIST_OC");
  if (!repeated && lnr) order.push_back("NEW_CLIENT_LIST_LNR");
  order = join({order, repeated ? kBlockERepeated : kBlockENew});
  if (oc) {
    order = join({order, {"CLIENT_EXPORT_OC_LIST", "HOLDER_OC_LIST", "ACCOUNT_LIST", "CARD_OC_LIST", "PURSE_LIST"}});
    if (!repeated) order = join({order, {"MIFARE_CARD_LIST", "MIFARE_CLN_LIST"}});
    order = join({order, kOcTail});
  }
  if (lnr) {
    order = join({order, {"CLIENT_EXPORT_LNR_LIST", "HOLDER_LNR_LIST", "CARD_LNR_LIST"}});
    if (!repeated) order.push_back("AD_CLIENT_PARAMS_LIST");
    order = join({order, {"TRN_LNR_LIST", "IBS_TRN_LNR_LIST"}});
  }
  return order;
}

// Maps a section name back to its type number, or -1 when no type has that name.
int type_of(const std::string& section) {
  for (int t = 0; t < records::kExchangeDataTypeCount; ++t)
    if (TTypeRequestEnum::SectionName(t) == section) return t;
  return -1;
}

// Covers all nine new-package combinations of source and client type, plus two new PPR packages,
// two repeated packages and one repeated PPR package.
TEST_F(ExportPackageTest, SectionsFollowTheOrderOfEachSetting) {
  struct Case {
    bool repeated;
    bool ppr;
    int source;
    int client_type;
  };
  std::vector<Case> cases;
  for (int source = 0; source <= 2; ++source)
    for (int client = 0; client <= 2; ++client) cases.push_back({false, false, source, client});
  cases.push_back({false, true, 0, 0});
  cases.push_back({false, true, 2, 1});  // PPR ignores source and client type
  cases.push_back({true, false, 0, 0});
  cases.push_back({true, false, 1, 2});
  cases.push_back({true, true, 0, 0});

  for (const auto& c : cases) {
    SCOPED_TRACE(fmt::format("{} package, PPR {}, source {}, client type {}", c.repeated ? "repeated" : "new", c.ppr,
                             c.source, c.client_type));
    m_db.admin().exec("DELETE FROM zun.packages WHERE package_id NOT LIKE '{DE3A%'");  // all rows again
    m_journal.clear();
    // Moving the clock by a second gives each case's package a name of its own.
    m_clock.advance_ms(1000);
    m_job.settings.export_ppr = c.ppr;
    m_job.settings.source_data = c.source;
    m_job.settings.client_type = c.client_type;
    const auto expected = expected_order(c.repeated, c.ppr, c.source);

    // The exporter's own section list for this setting must be as long as the expected order. The
    // journal check below compares the order itself.
    ASSERT_EQ(section_order(c.repeated, c.ppr, c.source).size(), expected.size());
    const Outcome o = c.repeated ? export_repeated(kUnconfirmed) : export_new();
    ASSERT_TRUE(o.delivered) << m_journal.text();
    EXPECT_EQ(journal_sections(), expected) << "every section is asked for, in order";

    // The document holds the sections that have records: with the demo data, every type
    // built so far that applies to the client type.
    std::vector<std::string> present;
    // The expected document drops the types that have no mapper yet, and the two client-specific
    // types for the client type each one does not apply to.
    for (const auto& section : expected) {
      const int type = type_of(section);
      // A null mapper means the type is not built, so the export asks for it but writes no
      // section.
      if (!records::TMapperFactory::CreateMapper(type, *m_session, m_data_module)) continue;
      if (type == 14 && c.client_type == 1) continue;  // AD_CLIENT_PARAMS_LIST: types 0 and 2 only
      if (type == 27 && c.client_type == 2) continue;  // MIFARE_CLN_LIST: types 0 and 1 only
      present.push_back(section);
    }
    const auto view = read_package(o.file, kPassword);
    ASSERT_TRUE(view.error.empty()) << view.error;
    EXPECT_EQ(view.section_names(), present);
    // Every section in the document has at least one record.
    for (const auto& [name, records] : view.sections) EXPECT_GT(records, 0) << name;
    if (c.repeated) {
      // A repeated package carries only package-bound types.
      for (const auto& name : view.section_names())
        EXPECT_TRUE(TTypeRequestEnum::IsPackageBound(type_of(name))) << name;
    }
    EXPECT_EQ(m_journal.count_prefix("Error: "), 0) << m_journal.text();
  }
}

// A repeated package gets a new name from the current clock but keeps its id and the rows entered
// for it. It logs no "Packageid =" registration line and no dash line, and its send count rises to
// 2.
TEST_F(ExportPackageTest, RepeatedPackageKeepsItsIdAndIsNotRegisteredAgain) {
  m_clock.set(DateTime::from_parts(2026, 3, 6, 8, 0, 0, 5));
  const Outcome o = export_repeated(kUnconfirmed);
  ASSERT_TRUE(o.delivered) << m_journal.text();
  EXPECT_EQ(o.data_file, "ZUNOCExport_0001203_20260306080000005.xml") << "the new creation time";
  const auto view = read_package(o.file, kPassword);
  EXPECT_EQ(view.package_id, kUnconfirmed);
  EXPECT_EQ(view.records("POS_LIST"), 3) << "the rows entered for it, not the current changes";
  EXPECT_TRUE(m_journal.has(std::string("Repeated Export PackageID =  ") + kUnconfirmed +
                            " PackageName = " + o.data_file));
  EXPECT_EQ(m_journal.count_prefix("Packageid = "), 0);
  EXPECT_EQ(m_journal.count_prefix("-----"), 0);
  EXPECT_EQ(db(std::string("SELECT send_count FROM zun.packages WHERE package_id = '") + kUnconfirmed + "'"), "2");
  EXPECT_EQ(repeat_reason(kUnconfirmed), "<null>") << "sent again just now: not due before the deadline";
}

TEST_F(ExportPackageTest, EncryptedPackageOpensWithTheReceiversPrivateKey) {
  // With encryption on, the zip is encrypted with the receiver's public key. The share and Back
  // then get a .dat file, and the zip itself is deleted.
  m_job.settings.encrypt = true;
  m_job.settings.public_key = crypto_testing::vector_hex("exchange/keys/receiver_768_pub.hex");
  const std::string receiver_keys = (m_dir / "receiver-keys").string();
  // The receiver's private key goes into a separate key store under the container name "RECEIVER".
  // The exporter's key folder never holds it.
  crypto::KeyStore(receiver_keys)
      .store_key("RECEIVER", crypto::import_private_key_blob(zun::HexToBytes(
                                 crypto_testing::vector_hex("exchange/keys/receiver_768_priv.hex")))
                                 .get());

  const Outcome o = export_new();
  ASSERT_TRUE(o.delivered) << m_journal.text();
  const std::string name = "ZUNOCExport_0001203_20260305101500123";
  EXPECT_EQ(files_under(m_job.sharing_folder), std::vector<std::string>{name + ".dat"});
  EXPECT_EQ(files_under(m_job.export_folder), std::vector<std::string>{"Back/" + name + ".dat"}) << "archive deleted";
  EXPECT_TRUE(m_journal.has("Crypting exchange data files"));
  EXPECT_TRUE(m_journal.has("Exchange data files crypted"));

  std::string error;
  const std::string zip = (m_dir / "received.zip").string();
  // Decrypting with the receiver's key gives back a zip that opens with the export password and
  // holds the same two entries.
  ASSERT_TRUE(crypto::DecryptExchangeFile(o.file, zip, "RECEIVER", error, receiver_keys)) << error;
  const auto view = read_package(zip, kPassword);
  ASSERT_TRUE(view.error.empty()) << view.error;
  EXPECT_EQ(view.package_id, o.package_id);
  EXPECT_EQ(view.entries, (std::vector<std::string>{name + ".xml", "XmlOrderList.xml"}));
  // zunctl decrypts through the receiver's key store and container, then reads the package like
  // the reader does.
  const auto inspected = export_testing::zunctl_inspect("--key-dir " + export_testing::shell_quote(receiver_keys) +
                                                        " inspect --container RECEIVER " +
                                                        export_testing::shell_quote(o.file));
  EXPECT_EQ(inspected.status, 0) << inspected.output;
  EXPECT_EQ(inspected.package_id, o.package_id);
  EXPECT_EQ(inspected.sections, export_testing::summed_sections(view)) << inspected.output;
}

// A package that did not reach the sharing folder is not recorded as sent: the repeat list
// picks it up, and its files stay where the operator can find them.
TEST_F(ExportPackageTest, UndeliveredPackageKeepsItsFilesAndStaysOnTheRepeatList) {
  const std::string name = "ZUNOCExport_0001203_20260305101500123";
  struct Case {
    const char* name;
    bool encrypt;
    std::string public_key;
    bool sharing_is_a_file;
    std::string error_line;  // prefix
    std::vector<std::string> work_files;
  };
  // The first three cases fail at encryption and leave the order list and the zip in the work
  // folder. The last fails while moving to the sharing folder and leaves only the zip.
  const Case cases[] = {
      {"no public key", true, "", false, "Error: Cannot crypt data: ", {"XmlOrderList.xml", name + ".zip"}},
      {"key is not hex", true, "not a key", false, "Error: Cannot crypt data: ", {"XmlOrderList.xml", name + ".zip"}},
      {"key is not a key blob", true, "0602000000A40000", false, "Error: Cannot crypt data: ",
       {"XmlOrderList.xml", name + ".zip"}},
      {"sharing folder cannot be written", false, "", true, "Error: Moving file error #20", {name + ".zip"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    m_journal.clear();
    fs::remove_all(m_job.export_folder);
    fs::remove_all(m_job.sharing_folder);
    if (c.sharing_is_a_file) {
      zun::testing::write_file(m_job.sharing_folder, "not a folder");
    } else {
      fs::create_directories(m_job.sharing_folder);
    }
    m_job.settings.encrypt = c.encrypt;
    m_job.settings.public_key = c.public_key;

    const Outcome o = export_new();
    EXPECT_FALSE(o.delivered);
    EXPECT_EQ(m_journal.count_prefix(c.error_line), 1) << m_journal.text();
    if (c.sharing_is_a_file) {
      // The plain file standing in for the sharing folder is not overwritten.
      EXPECT_EQ(zun::testing::read_file(m_job.sharing_folder), "not a folder");
    } else {
      EXPECT_EQ(files_under(m_job.sharing_folder), std::vector<std::string>{});
    }
    EXPECT_EQ(files_under(m_job.export_folder), c.work_files);
    // An undelivered package gets no send date, lands on the repeat list as "never delivered", and
    // the journal says why.
    EXPECT_EQ(send_date(o.package_id), "<null>");
    EXPECT_EQ(repeat_reason(o.package_id), "never delivered");
    EXPECT_TRUE(m_journal.has("Send date not recorded: package " + o.package_id + " was not delivered"));
  }
}

// A name already taken in the sharing folder gives the copy a "1" before the extension. The
// earlier file is left as it was, and the backup takes the new name too.
TEST_F(ExportPackageTest, NameTakenInTheSharingFolderGivesTheCopyAFreeName) {
  const std::string name = "ZUNOCExport_0001203_20260305101500123";
  zun::testing::write_file(fs::path(m_job.sharing_folder) / (name + ".zip"), "an earlier package");
  const Outcome o = export_new();
  ASSERT_TRUE(o.delivered);
  EXPECT_EQ(o.file, m_job.sharing_folder + "/" + name + "1.zip");
  EXPECT_EQ(zun::testing::read_file(fs::path(m_job.sharing_folder) / (name + ".zip")), "an earlier package");
  EXPECT_TRUE(read_package(o.file, kPassword).error.empty());
  EXPECT_EQ(files_under(m_job.export_folder), std::vector<std::string>{"Back/" + name + "1.zip"});
}

// Replaces get_service_list (the first procedure of the common block) for one test.
std::string service_list_replacement(const std::string& body) {
  // Wraps a SQL body in a replacement of get_service_list with the same result columns, so the
  // exporter's call still matches.
  return "CREATE OR REPLACE FUNCTION zun_export_out_pack.get_service_list() "
         "RETURNS TABLE (srv_id integer, srv_name text, srv_mes text, srv_active integer, srv_is_currency integer) "
         "LANGUAGE sql VOLATILE AS $$ " +
         body + " $$";
}

// The package is compressed while its document is written: for a document of many blocks,
// Info-ZIP's unzip under the export password gives back the data file byte for byte, and the
// independent reader and zunctl open it.
TEST_F(ExportPackageTest, LargeDocumentPackageUnzipsByteForByteWithInfoZip) {
  // Enough transactions that the document exceeds 64 MiB, which is checked below.
  m_db.admin().exec("SELECT zun_demo.generate_transactions(80)");
  m_job.settings.save_to_backup = false;
  auto exporter = std::make_unique<TEmitentPackageExport>(m_job, m_data_module);
  exporter->Export();
  ASSERT_TRUE(exporter->Delivered()) << m_journal.text();
  // Read while the exporter is alive: the exporter stays alive to the end because freeing it
  // deletes this file.
  const std::string data_file = exporter->FullFileName();
  // 64u << 20 is 64 MiB.
  ASSERT_GT(fs::file_size(data_file), 64u << 20) << "the document spans many compressed blocks";
  const std::string zip = exporter->DeliveredFile();
  // Pipes the entry extracted by unzip -p into cmp against the data file. The status is 0 only
  // when the two are byte-identical.
  const auto same = export_testing::run("unzip -p -P " + export_testing::shell_quote(kPassword) + " " +
                                        export_testing::shell_quote(zip) + " " +
                                        export_testing::shell_quote(exporter->FileName) + " | cmp - " +
                                        export_testing::shell_quote(data_file));
  EXPECT_EQ(same.status, 0) << same.output;
  const auto view = read_package(zip, kPassword);
  ASSERT_TRUE(view.error.empty()) << view.error;
  EXPECT_EQ(view.entries, (std::vector<std::string>{exporter->FileName, "XmlOrderList.xml"}));
  EXPECT_GE(view.records("TRN_OC_LIST"), 80000);
  const auto inspected = export_testing::zunctl_inspect("inspect " + export_testing::shell_quote(zip));
  EXPECT_EQ(inspected.status, 0) << inspected.output;
  EXPECT_EQ(inspected.package_id, exporter->PackageId());
}

TEST_F(ExportPackageTest, FailingMapperLeavesItsSectionOutAndThePackageStillGoesOut) {
  // 1 / (2500 - g) divides by zero at g = 2500, so the query fails partway through its 3000 rows.
  // SERVICE_LIST is left out, the export goes on with EMITENT_LIST, one error is logged and the
  // send date is still recorded.
  m_db.admin().exec(service_list_replacement(
      "SELECT g, 'S' || g, 'l', 1 / (2500 - g) + 1, 0 FROM generate_series(1, 3000) g"));
  const Outcome o = export_new();
  ASSERT_TRUE(o.delivered) << m_journal.text();
  const auto view = read_package(o.file, kPassword);
  const auto names = view.section_names();
  EXPECT_EQ(std::count(names.begin(), names.end(), "SERVICE_LIST"), 0);
  EXPECT_EQ(std::count(names.begin(), names.end(), "EMITENT_LIST"), 1) << "the export went on";
  EXPECT_EQ(m_journal.count_prefix("Error: "), 1) << m_journal.text();
  EXPECT_EQ(m_journal.count_prefix("Error: division by zero"), 1);
  EXPECT_NE(send_date(o.package_id), "<null>");
}

TEST_F(ExportPackageTest, LostSessionDuringTheSectionsAbortsTheExport) {
  // The replacement ends its own session, so the connection is lost at the first section of the
  // common block.
  m_db.admin().exec(service_list_replacement(
      "SELECT 1, 'S', 'l', 1, 0 FROM (SELECT pg_terminate_backend(pg_backend_pid())) t"));
  std::string package_id;
  std::string data_file;
  {
    TEmitentPackageExport exporter(m_job, m_data_module);
    package_id = exporter.PackageId();
    data_file = exporter.FullFileName();
    try {
      exporter.Export();
      ADD_FAILURE() << "the export went on without its session";
    } catch (const zun::Error& e) {
      // A lost session surfaces as "connect err" and aborts Export, unlike a failing mapper.
      EXPECT_STREQ(e.what(), "connect err");
    }
    EXPECT_FALSE(exporter.Delivered());
  }
  EXPECT_FALSE(fs::exists(data_file)) << "freeing the exporter deletes the data file";
  EXPECT_EQ(files_under(m_job.sharing_folder), std::vector<std::string>{});
  EXPECT_EQ(send_date(package_id), "<null>");
  // The package was registered before the session was lost, so it is on the repeat list.
  EXPECT_EQ(repeat_reason(package_id), "never delivered") << "registered before the session was lost";
  // Nothing in the work folder is a spool file or a hidden temporary file left by the aborted
  // write.
  for (const auto& f : files_under(m_job.export_folder)) EXPECT_EQ(f.find(".spool"), std::string::npos) << f;
  for (const auto& f : files_under(m_job.export_folder)) EXPECT_NE(f.rfind(".ZUNOCExport_", 0), 0u) << f;
  for (const auto& f : files_under(m_job.export_folder)) {
    EXPECT_NE(fs::path(f).filename().string().front(), '.') << "no spool left behind: " << f;
  }
}

TEST_F(ExportPackageTest, FailedRegistrationIsLoggedAndTheExportGoesOn) {
  // The same id twice is refused by the database.
  TEmitentPackageExport again(m_job, m_data_module);
  const std::string id = again.PackageId();
  // Inserts the exporter's own id first, so the exporter's registration of that id is refused.
  m_db.admin().exec("INSERT INTO zun.packages (package_id, datetime_create, send_date, send_count) VALUES ('" + id +
                    "', now(), now(), 1)");
  again.Export();
  EXPECT_TRUE(m_journal.has("Error: Packageid = " + id));
  // Exactly two error lines, one of them the refused registration: the export does not stop at
  // either.
  EXPECT_EQ(m_journal.count_prefix("Error: "), 2) << m_journal.text();
  EXPECT_TRUE(again.Delivered()) << "delivered, and its send date recorded on the row that was there";
}

// Mail mode against the test mail servers: the send date is recorded only once the server has
// accepted the letter; a letter that does not go out leaves the package in the outbox, without a
// send date, on the repeat list.
TEST_F(ExportPackageTest, MailModeRecordsTheSendDateOnlyWhenTheServerAcceptedTheLetter) {
  const auto mail = mail_testing::MailServers::from_environment();
  // The mail servers come from the environment, and the test is skipped when they are not running.
  if (!mail) GTEST_SKIP() << "test mail servers not started (scripts/mailservers.sh)";
  struct Case {
    const char* name;
    int port;
    bool accepted;
  };
  // closed_port gives a port where nothing listens, so the letter cannot go out.
  const Case cases[] = {{"plain SMTP", mail->smtp_port, true}, {"nothing listens", mail->closed_port(), false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SmtpSettings smtp;
    smtp.server = mail->host;
    smtp.port = c.port;
    smtp.sender_address = "oc@localhost";
    smtp.export_folder = m_job.export_folder;
    smtp.subject_key = crypto::Secrets{}.subject_key;
    smtp.ca_file = mail->ca_file;  // the plain port offers STARTTLS, which is taken and verified
    // The callback records the send date on a session of its own, and the sender calls it only
    // once the server has accepted the letter.
    TSMTPSender sender(smtp, m_journal.callback(), [&](const std::string& id) {
      auto session = m_db.connect();
      record_send_date(*session, id);
    });
    m_job.mail_mode = true;
    m_job.sender = &sender;
    m_job.settings.recipient = mail->address();
    fs::remove_all(m_job.export_folder);
    m_journal.clear();
    const Outcome o = export_new();
    // Delivered here means handed to the sender, whether or not the letter later goes out.
    EXPECT_TRUE(o.delivered) << "handed over";
    // WaitIdle's result is 0 when the server accepted the letter and 1 when it did not go out.
    EXPECT_EQ(sender.WaitIdle(), c.accepted ? 0u : 1u) << m_journal.text();
    const std::string name = "ZUNOCExport_0001203_20260305101500123.zip";
    // An accepted letter's zip moves to Back. A letter that did not go out stays in Outbox.
    EXPECT_EQ(files_under(m_job.export_folder), std::vector<std::string>{(c.accepted ? "Back/" : "Outbox/") + name});
    EXPECT_EQ(m_journal.count_prefix("SendPackage mail "), 1) << m_journal.text();
    EXPECT_EQ(send_date(o.package_id) != "<null>", c.accepted) << m_journal.text();
    if (!c.accepted) {
      EXPECT_NE(repeat_reason(o.package_id), "<null>");
    }
  }
}

}  // namespace
}  // namespace zun::exporting
