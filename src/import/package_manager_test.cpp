/*
 * Tests the package manager against a real import folder in a temporary directory. Packages are
 * zipped into that folder the way the sending side writes them, and encrypted into ".dat" files
 * for encrypted exchange. A StandInImporter decides each package's outcome by file name and
 * records what it was handed. Most tests build a TPackageManager on a ManualClock and run RunCycle
 * twice, since the first cycle only looks at the files. They then check which folder each file
 * ended in, the journal lines, the Waiting() records and what is left in "Temp". The clock is
 * moved by hand to step through the pauses of packages that stay.
 */
#include "import/package_manager.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "base/hex.hpp"
#include "crypto/cryptoapi_blob.hpp"
#include "crypto/endecrypt.hpp"
#include "crypto/key_store.hpp"
#include "crypto_test_util.hpp"
#include "support/pg_fixture.hpp"
#include "zip/archive.hpp"

namespace zun::importing {
namespace {

namespace fs = std::filesystem;
using zun::testing::read_file;
using zun::testing::write_file;

// The OC every test manager is set up as; names built with other values are the ones CheckName
// refuses.
constexpr int kEmitent = 12;
constexpr int kFilial = 3;

// Package names of this OC, by creation time.
std::string package_stem(const std::string& time17, int emitent = kEmitent, int filial = kFilial) {
  // For emitent 12 and filial 3 the head is "0001203_": five digits, two digits, then the
  // separator, matching the positions PackageNameParts expects right after the prefix.
  char head[16];
  std::snprintf(head, sizeof head, "%05d%02d_", emitent, filial);
  return std::string(records::kInboundFilePrefix) + head + time17;
}

// What the stand-in importer does with a package, by package file name.
enum class Outcome { Import, Refuse, CannotRun, Throws };

// A real importer's contract without the database: it reads the unpacked document and ends as
// told. Records what it saw.
struct StandInImporter {
  // A file name with no entry here is imported, so a test only lists the packages that must end
  // otherwise.
  std::map<std::string, Outcome> outcomes;
  std::vector<std::string> calls;                  // package file names, in order
  std::map<std::string, std::string> documents;    // package file name → document text
  // Runs inside the import, after the document was read and before the outcome is chosen, so a
  // test can scan, check the folder or replace a file while a package is being processed.
  std::function<void(const UnpackedPackage&)> on_call;

  // The returned lambda captures `this`, so the StandInImporter must outlive every manager built
  // from it; the fixture keeps it as a member for that reason.
  PackageImporter importer() {
    return [this](const UnpackedPackage& p) {
      calls.push_back(p.file_name);
      // Reading the document here proves it was unpacked into `p.folder` under its XML name before
      // the importer was called.
      documents[p.file_name] = read_file(p.folder + p.xml_file_name);
      if (on_call) on_call(p);
      const auto it = outcomes.find(p.file_name);
      const Outcome outcome = it == outcomes.end() ? Outcome::Import : it->second;
      if (outcome == Outcome::Refuse) return PackageOutcome::refused("Version of the package and services are not the same.");
      if (outcome == Outcome::CannotRun) return PackageOutcome::stays("Can not connect to database");
      // Checks that Process never throws: the escaping error must leave the package staying, as an
      // importer that could not run would.
      if (outcome == Outcome::Throws) throw Error("an error the importer did not catch");
      return PackageOutcome{PackageOutcome::Kind::Imported, {}};
    };
  }
};

class PackageManagerTest : public ::testing::Test {
 protected:
  // Only the import folder is made; "Temp", "Back" and "Error" are left for the manager to create,
  // except where a test makes them to plant files.
  void SetUp() override { fs::create_directories(m_import); }

  PackageManagerSettings settings(bool encrypted = false) const {
    PackageManagerSettings s;
    s.folder = m_import.string();
    s.emitent = kEmitent;
    s.filial = kFilial;
    s.encrypted = encrypted;
    // Keys live inside the test's temporary directory, so make_receiver_key and the managers
    // decrypting share one key store.
    s.key_dir = (m_dir / "keys").string();
    return s;
  }
  // Every manager built here shares the fixture's log, importer and clock. So a second manager, as
  // in the restart and claim tests, appends to the same journal and sees the same time.
  std::unique_ptr<TPackageManager> manager(bool encrypted = false) {
    return std::make_unique<TPackageManager>(settings(encrypted), m_importer.importer(),
                                             [this](const std::string& m, bool) { m_log.push_back(m); }, m_clock);
  }
  std::vector<std::string> temp_entries() const {
    std::vector<std::string> out;
    std::error_code ec;
    // The error_code form yields nothing rather than throwing when "Temp" does not exist, so
    // "empty" covers both a missing folder and a cleared one.
    for (const auto& e : fs::directory_iterator(m_import / "Temp", ec)) out.push_back(e.path().filename().string());
    return out;
  }

  // A package as the web side writes it: document named after the package, then the order
  // list, zipped with the import password into the import folder. Returns the file name.
  std::string make_package(const std::string& stem, const std::string& extra_file = {}) {
    const fs::path src = m_dir / ("src-" + stem);
    fs::create_directories(src);
    // The document's name is the first 38 characters of the stem: prefix, emitent, filial,
    // separator and the 17-digit time. A stem that carries a free-name number after the time still
    // gets a document named without it.
    const std::string document = src / (stem.substr(0, 38) + ".xml");
    write_file(document, "<PACKAGE Name=\"" + stem + "\"/>");
    write_file(src / "XmlOrderList.xml", "<ORDER_LIST/>");
    std::vector<std::string> files{document, (src / "XmlOrderList.xml").string()};
    if (!extra_file.empty()) {
      write_file(src / extra_file, "extra");
      files.push_back((src / extra_file).string());
    }
    // The zip is written straight into the import folder under a name ZipFiles chooses. It is
    // renamed to the stem when that differs, so the test controls which package name the manager
    // sees.
    const std::string zip = zip::ZipFiles(files, m_import.string(), crypto::Secrets{}.import_zip_password);
    const std::string name = stem + ".zip";
    if (fs::path(zip).filename() != name) fs::rename(zip, m_import / name);
    return name;
  }

  // The receiver's key pair in the container the service decrypts with; the public half as the
  // web side holds it.
  std::string make_receiver_key() {
    // A 512-bit key keeps key generation quick in tests. Only the container the service decrypts
    // with gets the private half; the hex public blob is what `encrypt` hands the sender.
    const auto key = crypto::generate_rsa_key(512);
    crypto::KeyStore(settings().key_dir).store_key(crypto::kImportContainer, key.get());
    return BytesToHex(crypto::export_public_key_blob(key.get()));
  }
  // Encrypts a package of the import folder into its ".dat" and removes the ".zip".
  std::string encrypt(const std::string& zip_name, const std::string& public_hex) {
    const std::string dat = without_extension(zip_name) + ".dat";
    std::string error;
    // The sender side uses its own container and key folder, so only the receiver's key can open
    // the ".dat".
    EXPECT_TRUE(crypto::EncryptExchangeFile((m_import / zip_name).string(), (m_import / dat).string(), public_hex,
                                            crypto::kExportContainer, error, (m_dir / "sender-keys").string()))
        << error;
    // Only the ".dat" is left, as a package arrives in encrypted exchange.
    fs::remove(m_import / zip_name);
    return dat;
  }

  bool in(const std::string& folder, const std::string& name) const {
    // An empty `folder` means the import folder itself; `in("", name)` is how tests see that a
    // package stayed.
    return fs::exists(folder.empty() ? m_import / name : m_import / folder / name);
  }
  // Counts whole journal lines that match exactly, while `logged` only needs a substring; tests
  // use `count` where a line must appear a set number of times.
  std::size_t count(const std::string& line) const { return std::count(m_log.begin(), m_log.end(), line); }
  bool logged(const std::string& text) const {
    return std::any_of(m_log.begin(), m_log.end(), [&](const auto& l) { return l.find(text) != std::string::npos; });
  }

  zun::testing::TempDir m_dir{"zun-pkg"};
  fs::path m_import = m_dir / "import";
  StandInImporter m_importer;
  std::vector<std::string> m_log;
  // ManualClock only moves when a test advances it, so a pause ends exactly where the test puts
  // it.
  ManualClock m_clock;
};

TEST_F(PackageManagerTest, ImportsLatestFirstAndMovesToBack) {
  const auto t1 = make_package(package_stem("20260305120000001"));
  // The extra file checks that a package with more entries than the document and the order list is
  // still unpacked and imported.
  const auto t3 = make_package(package_stem("20260305130000000"), "extra.txt");
  const auto t2 = make_package(package_stem("20260305120000002"));
  auto pm = manager();
  // The first cycle only notes the files, so nothing is imported yet.
  pm->RunCycle();
  EXPECT_TRUE(m_importer.calls.empty()) << "the first cycle only looks at the files";
  pm->RunCycle();
  // Latest first by the 17-digit time: the time ending 130000000 comes before 120000002, then
  // 120000001, whatever order the files were written in.
  EXPECT_EQ(m_importer.calls, (std::vector<std::string>{t3, t2, t1}));
  for (const auto& name : {t1, t2, t3}) {
    EXPECT_TRUE(in("Back", name)) << name;
    EXPECT_FALSE(in("", name)) << name;
    EXPECT_EQ(m_importer.documents[name], "<PACKAGE Name=\"" + without_extension(name) + "\"/>");
  }
  // Each package is unpacked into its own "Temp/package.*" folder, which is removed before the
  // next package is taken.
  EXPECT_EQ(temp_entries(), std::vector<std::string>{}) << "each package's work folder goes with it";
  EXPECT_EQ(count("Processing of the packet " + t3 + " started"), 1u);
  EXPECT_TRUE(logged("File " + t3 + " successfully unpacked in: " + m_import.string() + "/Temp/package."));
  EXPECT_TRUE(logged("/" + t3.substr(0, 38) + ".xml"));
  EXPECT_EQ(count("File " + t3 + " moved to " + m_import.string() + "/Back/"), 1u);
  // One separator line per processed package: three packages, three lines.
  EXPECT_EQ(count("-----------------------"), 3u);
}

TEST_F(PackageManagerTest, NameChecks) {
  struct Case {
    const char* what;
    std::string name;
    std::string error;  // empty: the package is taken
  };
  // Bad names are written as plain text, not zips. They are refused by CheckName before anything
  // is unpacked, so the error text comes from the name alone.
  const Case cases[] = {
      {"this OC's package", package_stem("20260305120000000") + ".zip", ""},
      {"another emitent", package_stem("20260305120000000", 13) + ".zip", "Error: Packet from other issuers"},
      {"another filial", package_stem("20260305120000000", kEmitent, 4) + ".zip", "Error: Packet from other issuers"},
      {"letter in the emitent", "ZUNWebExport_000A203_20260305120000000.zip", "Error: '000A2' is not a valid integer value"},
      {"sign in the filial", "ZUNWebExport_00012+3_20260305120000000.zip", "Error: '+3' is not a valid integer value"},
      {"time part too short", "ZUNWebExport_0001203_2026030512000000.zip", "Error: Error date format"},
      // A name that a free name's number made longer: the time is positions 22-38 all the same.
      {"a numbered free name", "ZUNWebExport_0001203_202603051200000001.zip", ""},
      {"month 13", "ZUNWebExport_0001203_20261305120000000.zip", "Error: Invalid date-time 2026-13-05 12:00:00.000"},
      {"hour 24", "ZUNWebExport_0001203_20260305240000000.zip", "Error: Invalid date-time 2026-03-05 24:00:00.000"},
      {"nothing after the prefix", "ZUNWebExport_.zip", "Error: '.zip' is not a valid integer value"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case starts from an empty import folder with a fresh manager, so a file moved to "Back"
    // by one case does not reach the next.
    fs::remove_all(m_import);
    fs::create_directories(m_import);
    m_log.clear();
    m_importer.calls.clear();
    if (c.error.empty())
      make_package(without_extension(c.name));
    else
      write_file(m_import / c.name, "not even a zip: a bad name never gets that far");
    auto pm = manager();
    // Two cycles: the first only sees the file; the second takes it, or sends it to "Back" when
    // its name is refused.
    pm->RunCycle();
    pm->RunCycle();
    if (c.error.empty()) {
      EXPECT_EQ(m_importer.calls, std::vector<std::string>{c.name});
      continue;
    }
    EXPECT_TRUE(m_importer.calls.empty());
    EXPECT_TRUE(in("Back", c.name)) << "refused by name: to Back at once";
    EXPECT_TRUE(logged(c.error));
    EXPECT_EQ(count("File " + c.name + " moved to " + m_import.string() + "/Back/"), 1u);
  }
}

// Two checks: a package already listed is never listed again by further scans, and the list hands
// out the latest first.
TEST_F(PackageManagerTest, AListedPackageIsListedOnceAndLatestIsTakenFirst) {
  const auto older = make_package(package_stem("20260305120000000"));
  const auto newer = make_package(package_stem("20260305120000001"));
  auto pm = manager();
  std::vector<std::string> listed;
  m_importer.on_call = [&](const UnpackedPackage& p) {
    if (p.file_name != newer) return;
    // Called while the newer package is imported. It has left the list by then, so the two scans
    // may list only the older one, once.
    pm->ScanFolder();
    pm->ScanFolder();
    for (std::size_t i = 0; i < pm->Packages().size(); ++i) listed.push_back(pm->Packages()[i].FileName());
    // Packages()[0] is the older package, whose time part parses to twelve o'clock exactly with
    // zero milliseconds.
    EXPECT_EQ(pm->Packages()[0].PackageDate(), DateTime::from_parts(2026, 3, 5, 12, 0, 0, 0));
  };
  pm->RunCycle();  // looks
  pm->RunCycle();
  EXPECT_EQ(listed, std::vector<std::string>{older}) << "seen by every scan, the older one is listed once";
  EXPECT_EQ(m_importer.calls, (std::vector<std::string>{newer, older}));

  TPackageList list;
  const auto s = settings();
  // The time ending 0005 appears twice; AddSorted keeps only the first of the same file name,
  // leaving three.
  for (const char* time : {"20260305120000005", "20260305120000001", "20260305120000009", "20260305120000005"}) {
    auto package = std::make_unique<TPackage>(s, package_stem(time) + ".zip", "", LogCallback{});
    package->CheckName();
    list.AddSorted(std::move(package));
  }
  ASSERT_EQ(list.size(), 3u);
  std::vector<std::string> order;
  while (auto package = list.take_latest()) order.push_back(package->FileName());
  EXPECT_EQ(order, (std::vector<std::string>{package_stem("20260305120000009") + ".zip", package_stem("20260305120000005") + ".zip",
                                             package_stem("20260305120000001") + ".zip"}));
}

// A package that cannot be imported now never holds up the others, and is tried again after a
// pause that doubles up to its limit; a file written again starts its waiting over.
TEST_F(PackageManagerTest, APackageThatStaysWaitsAGrowingPauseWhileTheOthersGoOn) {
  // Four packages, one per outcome. Ordered latest first they are tried refused, stays, thrown,
  // good, which shows the ones that stay do not stop the cycle reaching the last.
  const auto refused = make_package(package_stem("20260305120000003"));
  const auto stays = make_package(package_stem("20260305120000002"));
  const auto thrown = make_package(package_stem("20260305120000001"));
  const auto good = make_package(package_stem("20260305120000000"));
  m_importer.outcomes[refused] = Outcome::Refuse;
  m_importer.outcomes[stays] = Outcome::CannotRun;
  m_importer.outcomes[thrown] = Outcome::Throws;
  auto s = settings();
  // With a 1 s start and a 5 s limit the doubling reaches the limit within the loop below: 1, 2,
  // 4, then 8 cut to 5.
  s.first_pause = std::chrono::seconds(1);
  s.max_pause = std::chrono::seconds(5);
  TPackageManager pm(s, m_importer.importer(), [this](const std::string& m, bool) { m_log.push_back(m); }, m_clock);
  pm.RunCycle();
  pm.RunCycle();
  EXPECT_EQ(m_importer.calls, (std::vector<std::string>{refused, stays, thrown, good}));
  EXPECT_TRUE(in("Error", refused));
  EXPECT_EQ(count("File " + refused + " successfully moved to folder " + m_import.string() + "/Error/"), 1u);
  EXPECT_TRUE(in("Back", good)) << "the cycle went on past the packages that stay";
  EXPECT_TRUE(in("", stays));
  // Process catches the importer's error, so the thrown package waits like the one whose importer
  // could not run.
  EXPECT_TRUE(in("", thrown)) << "an error that escapes the importer keeps the package too";
  EXPECT_EQ(count("Error: Can not connect to database"), 1u);
  EXPECT_EQ(temp_entries(), std::vector<std::string>{});
  ASSERT_EQ(pm.Waiting().size(), 2u);
  // Two wait: `stays` and `thrown`. The refused package went to "Error", so it has no waiting
  // record.
  EXPECT_EQ(pm.Waiting().at(without_extension(stays)).attempts, 1);
  EXPECT_EQ(pm.Waiting().at(without_extension(stays)).last_error, "Can not connect to database");
  EXPECT_EQ(pm.take_new_spells().size(), 2u) << "one status row per package that began to stay";

  // Attempt n+1 comes 1, 2, 4, 5, 5 s after attempt n.
  const auto attempts_of = [&] { return std::count(m_importer.calls.begin(), m_importer.calls.end(), stays); };
  std::vector<int> seconds_between;
  int waited = 0;
  // One second per cycle for 20 s. Attempts land 1, 2, 4, 5 and 5 s apart, 17 s in all; the next
  // would come at 22 s, beyond the loop.
  for (int second = 0; second < 20; ++second) {
    m_clock.advance_ms(1000);
    ++waited;
    const auto before = attempts_of();
    pm.RunCycle();
    if (attempts_of() > before) {
      seconds_between.push_back(waited);
      waited = 0;
    }
  }
  EXPECT_EQ(seconds_between, (std::vector<int>{1, 2, 4, 5, 5})) << ::testing::PrintToString(seconds_between);
  EXPECT_EQ(pm.take_new_spells().size(), 0u) << "no new status row while the spell lasts";
  // Six attempts: the one in the second cycle plus the five in the loop, each logging its own
  // start line.
  EXPECT_EQ(count("Processing of the packet " + stays + " started"), 6u) << "one attempt's lines per attempt";

  // Written again: tried in the next cycle, whatever was left of the pause.
  m_importer.outcomes[stays] = Outcome::Import;
  const auto waiting_before = attempts_of();
  // Removing and rewriting the file gives it another identity (inode, size or time), so `due`
  // starts its waiting over instead of keeping the 5 s pause.
  fs::remove(m_import / stays);
  make_package(without_extension(stays));
  // A file written again is not complete until a later scan sees it again, so this cycle only
  // looks.
  pm.RunCycle();  // sees the new file
  pm.RunCycle();
  EXPECT_EQ(attempts_of(), waiting_before + 1);
  EXPECT_TRUE(in("Back", stays));
  // Only the thrown package still waits; the rewritten one was imported and its record dropped.
  EXPECT_EQ(pm.Waiting().size(), 1u);
  EXPECT_EQ(pm.Waiting().count(without_extension(stays)), 0u);
}

TEST_F(PackageManagerTest, TryingOnceNeverTakesAPackageThatStayedAgain) {
  const auto stays = make_package(package_stem("20260305120000002"));
  m_importer.outcomes[stays] = Outcome::CannotRun;
  auto s = settings();
  s.try_once = true;
  TPackageManager pm(s, m_importer.importer(), [this](const std::string& m, bool) { m_log.push_back(m); }, m_clock);
  // A minute between cycles is far beyond first_pause, so the single call shows try_once, not the
  // pause, keeps the package from being taken again.
  for (int cycle = 0; cycle < 4; ++cycle) {
    pm.RunCycle();
    m_clock.advance_ms(60'000);
  }
  EXPECT_EQ(m_importer.calls, std::vector<std::string>{stays});
  // The package stays recorded as waiting even though it will not be tried again.
  EXPECT_EQ(pm.Waiting().size(), 1u);
}

// "Back" and "Error" keep every package: a later one of the same name takes a free name.
TEST_F(PackageManagerTest, AFileOfTheSameNameInBackIsNeverReplaced) {
  const std::string stem = package_stem("20260305120000000");
  fs::create_directories(m_import / "Back");
  write_file(m_import / "Back" / (stem + ".zip"), "an earlier package of this name");
  const auto name = make_package(stem);
  auto pm = manager();
  pm->RunCycle();
  pm->RunCycle();
  EXPECT_EQ(read_file(m_import / "Back" / (stem + ".zip")), "an earlier package of this name");
  // The free name puts a number before the extension: "<stem>1.zip". A numbered name still parses,
  // since the time is read from fixed positions.
  EXPECT_TRUE(in("Back", stem + "1.zip"));
  EXPECT_FALSE(in("", name));
  EXPECT_TRUE(logged("this one is kept as " + stem + "1.zip"));
}

TEST_F(PackageManagerTest, AnUnpackablePackageIsTriedOncePerCycle) {
  // With plain exchange the scan after each package finds it again; it must not be retried in
  // the same cycle, nor given up.
  const std::string broken = package_stem("20260305120000009") + ".zip";
  // A zip signature with nothing valid after it: listed like any ".zip", but unpacking fails.
  write_file(m_import / broken, "PK\x03\x04 cut short");
  const auto good1 = make_package(package_stem("20260305120000001"));
  const auto good2 = make_package(package_stem("20260305120000002"));
  auto pm = manager();
  pm->RunCycle();
  pm->RunCycle();
  // The broken file is the latest, yet only the two good ones reach the importer, still latest
  // first.
  EXPECT_EQ(m_importer.calls, (std::vector<std::string>{good2, good1}));
  // Plain exchange rescans after each package and finds the broken file every time. The per-cycle
  // set of taken names keeps it to one attempt in this cycle.
  EXPECT_EQ(count("Error: Error while unpack file \"" + broken + "\""), 1u);
  EXPECT_TRUE(logged("Error: " + broken + ": the archive ")) << ::testing::PrintToString(m_log);
  // The attempt's line says why, not only which file: a full disk and a cut archive differ.
  EXPECT_TRUE(logged("Package file " + broken + " stays in the import folder (attempt 1): Error while unpack file \"" +
                     broken + "\": the archive "))
      << ::testing::PrintToString(m_log);
  EXPECT_TRUE(in("", broken));
  pm->RunCycle();
  // The default first_pause is 1000 ms and the clock has not moved, so a third cycle skips it.
  EXPECT_EQ(count("Error: Error while unpack file \"" + broken + "\""), 1u) << "not before its pause is over";
  m_clock.advance_ms(1000);
  pm->RunCycle();
  EXPECT_EQ(count("Error: Error while unpack file \"" + broken + "\""), 2u) << "tried again once it is";
  EXPECT_EQ(m_importer.calls.size(), 2u) << "never handed to the importer";
}

TEST_F(PackageManagerTest, AHostilePackageNeverReachesTheImporterAndLeavesNothingInTemp) {
  // A whole document, then an order list that fails its check: the document must not be imported.
  const std::string stem = package_stem("20260305120000000");
  const auto name = make_package(stem);
  std::string bytes = read_file(m_import / name);
  // The search starts past the first local header at offset 0, so this finds the second entry's
  // header, which the next assert confirms is the order list.
  const auto header = bytes.find("PK\x03\x04", 4);
  ASSERT_NE(header, std::string::npos);
  ASSERT_EQ(bytes.substr(header + 30, 16), "XmlOrderList.xml");
  // In the ZIP local header the file name starts at byte 30 and the extra-field length is the
  // little-endian 16-bit value at bytes 28 and 29. Name (16 bytes) and extra field are skipped to
  // reach the entry's data.
  const auto extra = static_cast<unsigned char>(bytes[header + 28]) | static_cast<unsigned char>(bytes[header + 29]) << 8;
  const auto data = header + 30 + 16 + extra + 12;  // past the encryption header
  // Flips one bit inside the order list's encrypted data. The document entry before it stays
  // whole, so the test shows a failure in a later entry still keeps the document from being
  // imported.
  bytes[data + 2] = static_cast<char>(bytes[data + 2] ^ 0x20);
  write_file(m_import / name, bytes);
  fs::create_directories(m_import / "Temp");
  // A file in "Temp" before the run: only CleanTempFolders clears "Temp", and it is not called
  // here, so the file must survive Process.
  write_file(m_import / "Temp/earlier.txt", "from an earlier package");
  auto pm = manager();
  pm->RunCycle();
  pm->RunCycle();
  EXPECT_TRUE(m_importer.calls.empty());
  EXPECT_TRUE(in("", name));
  EXPECT_TRUE(logged("Error: Error while unpack file \"" + name + "\""));
  EXPECT_TRUE(logged("Error: " + name + ": entry \"XmlOrderList.xml\""));
  std::vector<std::string> temp;
  for (const auto& e : fs::directory_iterator(m_import / "Temp")) temp.push_back(e.path().filename().string());
  // Process removed only the package's own work folder; the planted file is all that remains.
  EXPECT_EQ(temp, std::vector<std::string>{"earlier.txt"});
  // No "$Temp_" work folder is left directly under the import folder either.
  for (const auto& e : fs::directory_iterator(m_import)) {
    EXPECT_NE(e.path().filename().string().rfind("$Temp_", 0), 0u) << "work folder left: " << e.path();
  }
}

TEST_F(PackageManagerTest, EncryptedPackagesAreDecryptedAndTheDatKeptUntilTheirLastFolder) {
  const std::string public_hex = make_receiver_key();
  const auto zip = make_package(package_stem("20260305120000000"));
  const auto dat = encrypt(zip, public_hex);
  // A ".zip" with an earlier time and no ".dat", as a run stopped after decrypting leaves it;
  // encrypted exchange still takes plain ".zip" files.
  const auto stray = make_package(package_stem("20260305110000000"));  // as a stopped run leaves it
  m_importer.outcomes[zip] = Outcome::CannotRun;
  bool dat_present_during_import = false;
  m_importer.on_call = [&](const UnpackedPackage& p) {
    // Records, during the attempt, whether the ".dat" is still beside the decrypted ".zip".
    if (p.file_name == zip) dat_present_during_import = in("", dat);
  };
  auto pm = manager(true);
  pm->RunCycle();
  EXPECT_TRUE(m_importer.calls.empty());
  pm->RunCycle();
  EXPECT_TRUE(dat_present_during_import);
  EXPECT_TRUE(in("", dat)) << "a stop now loses nothing: the .dat is still there";
  // DropDecrypted removed the ".zip" after the attempt stayed; the next attempt decrypts the
  // ".dat" again.
  EXPECT_FALSE(in("", zip)) << "what was decrypted for the attempt goes with it";
  EXPECT_TRUE(in("Back", stray)) << "the package that stays held up nothing";
  // One decrypting pass for the one ".dat", logged before and after.
  EXPECT_EQ(count("Decrypting exchange data files"), 1u);
  EXPECT_EQ(count("Exchange data files decrypted"), 1u);

  // The next run (a fresh manager: the service was restarted) takes it again.
  m_importer.outcomes[zip] = Outcome::Import;
  // A new manager has no waiting records, so the kept ".dat" is decrypted and tried at once, in
  // its second cycle.
  auto restarted = manager(true);
  restarted->RunCycle();
  restarted->RunCycle();
  EXPECT_TRUE(in("Back", zip));
  EXPECT_FALSE(in("", zip));
  EXPECT_FALSE(in("", dat)) << "removed once its package reached Back";
  EXPECT_FALSE(in("Back", dat));
  EXPECT_EQ(m_importer.documents[zip], "<PACKAGE Name=\"" + without_extension(zip) + "\"/>");
  // A ".zip" without its ".dat" (left by a run that stopped after decrypting) is taken too.
  EXPECT_EQ(m_importer.calls, (std::vector<std::string>{zip, stray, zip}));
}

// A newer file that took the ".dat"'s name while its package was imported is another package:
// it is not deleted with the one that was decrypted.
TEST_F(PackageManagerTest, OnlyTheDatThatWasDecryptedIsDeleted) {
  const std::string public_hex = make_receiver_key();
  const auto zip = make_package(package_stem("20260305120000000"));
  const auto dat = encrypt(zip, public_hex);
  m_importer.on_call = [&](const UnpackedPackage&) {
    // Replaced while its package is imported, so the file under the ".dat" name no longer matches
    // the identity taken at decryption.
    fs::remove(m_import / dat);
    write_file(m_import / dat, "a newer package of the same name");
  };
  auto pm = manager(true);
  pm->RunCycle();
  pm->RunCycle();
  EXPECT_TRUE(in("Back", zip));
  ASSERT_TRUE(in("", dat));
  // MoveToBack removes the source ".dat" only when its identity still matches, so the newer
  // content survives.
  EXPECT_EQ(read_file(m_import / dat), "a newer package of the same name");
  EXPECT_TRUE(logged("The file " + dat + " was replaced after its decryption: it is kept"));
}

TEST_F(PackageManagerTest, APackageThatCannotBeDecryptedGoesToError) {
  make_receiver_key();
  // Encrypted for another receiver.
  const auto other_key = crypto::generate_rsa_key(512);
  const auto zip = make_package(package_stem("20260305120000000"));
  const auto dat = encrypt(zip, BytesToHex(crypto::export_public_key_blob(other_key.get())));
  const std::string junk = package_stem("20260305120000001") + ".dat";
  // Four bytes that are not an encrypted file the key container can read.
  write_file(m_import / junk, std::string("\x02\0\0\0", 4));
  const std::string huge = package_stem("20260305120000002") + ".dat";
  write_file(m_import / huge, std::string(5000, 'x'));
  auto s = settings(true);
  // The 5000-byte ".dat" is over this limit and is refused before decryption, with the sizes in
  // the message.
  s.unzip_limits.max_bytes = 4096;
  TPackageManager pm(s, m_importer.importer(), [this](const std::string& m, bool) { m_log.push_back(m); }, m_clock);
  pm.RunCycle();
  pm.RunCycle();
  EXPECT_TRUE(m_importer.calls.empty());
  for (const auto& name : {dat, junk, huge}) {
    EXPECT_TRUE(in("Error", name)) << name;
    EXPECT_EQ(count("File " + name + " moved to " + m_import.string() + "/Error"), 1u) << name;
  }
  EXPECT_TRUE(logged("Error: Cannot decrypt data from file \"" + dat + "\" : Error CryptImportKey: "));
  EXPECT_TRUE(logged("Error: Cannot decrypt data from file \"" + junk + "\" : Error Crypt"));
  EXPECT_TRUE(logged("Error: Cannot decrypt data from file \"" + huge + "\" : the file has 5000 bytes, more than the 4096"));
  // A failed decryption leaves no ".zip" behind in the import folder.
  EXPECT_FALSE(in("", without_extension(dat) + ".zip"));
}

TEST_F(PackageManagerTest, EachExchangeModeTakesOnlyItsOwnFiles) {
  // With plain exchange a ".dat" is never touched.
  const auto zip = make_package(package_stem("20260305120000000"));
  // A ".dat" with a later time, which would be taken first if plain exchange listed ".dat" files
  // at all.
  write_file(m_import / (package_stem("20260305120000001") + ".dat"), "encrypted");
  auto pm = manager(false);
  pm->RunCycle();
  pm->RunCycle();
  EXPECT_EQ(m_importer.calls, std::vector<std::string>{zip});
  EXPECT_TRUE(in("", package_stem("20260305120000001") + ".dat"));
}

TEST_F(PackageManagerTest, CleanTempFoldersRemovesWhatAStoppedRunLeft) {
  // A "$Temp_" work folder with nested folders, one whose name contains a dot, which has to go as
  // a whole.
  fs::create_directories(m_import / "$Temp_a1b2c3/sub.dir/deeper");
  write_file(m_import / "$Temp_a1b2c3/sub.dir/deeper/x.xml", "left by a stopped unpack");
  write_file(m_import / "$Temp_a1b2c3/y.xml", "y");
  // Named like a work folder but a file: CleanTempFolders leaves it.
  write_file(m_import / "$Temp_file", "a file, not a folder");
  fs::create_directories(m_dir / "outside");
  write_file(m_dir / "outside/keep.txt", "keep");
  // A link named like a work folder that points outside the import folder. Removing it must not
  // follow the link, so the outside file is kept.
  fs::create_directory_symlink(m_dir / "outside", m_import / "$Temp_link");
  fs::create_directories(m_import / "Temp/package.abc123");
  write_file(m_import / "Temp/package.abc123/z.xml", "z");
  fs::create_directories(m_import / "Back");
  // The unfinished temporary file is removed with its size logged: "half a copy" is 11 bytes. The
  // finished package beside it stays.
  write_file(m_import / "Back/.zun-abcdefghijkl.tmp", "half a copy");
  write_file(m_import / "Back/kept.zip", "a package");
  auto pm = manager();
  pm->CleanTempFolders();
  EXPECT_FALSE(fs::exists(m_import / "$Temp_a1b2c3"));
  EXPECT_TRUE(fs::exists(m_import / "$Temp_file"));
  EXPECT_EQ(read_file(m_dir / "outside/keep.txt"), "keep");
  EXPECT_EQ(temp_entries(), std::vector<std::string>{});
  EXPECT_FALSE(fs::exists(m_import / "Back/.zun-abcdefghijkl.tmp"));
  EXPECT_TRUE(fs::exists(m_import / "Back/kept.zip"));
  EXPECT_TRUE(logged("Removed " + (m_import / "Back/.zun-abcdefghijkl.tmp").string() + " (11 bytes)"));
  EXPECT_TRUE(logged("Removed " + (m_import / "Temp/package.abc123").string()));

  // Another importer holding the folder: nothing of it is touched.
  write_file(m_import / "Back/.zun-abcdefghijkm.tmp", "another's copy");
  // `pm` still holds the folder's claim, so this second manager finds it in use and cleans
  // nothing.
  auto second = manager();
  m_log.clear();
  second->CleanTempFolders();
  EXPECT_TRUE(fs::exists(m_import / "Back/.zun-abcdefghijkm.tmp"));
  EXPECT_TRUE(logged("is in use by another importer"));
}

TEST(ParseFileDate, Table) {
  struct Case {
    const char* text;
    bool valid;
    DateTime expected;
  };
  const Case cases[] = {
      {"20260305143015123", true, DateTime::from_parts(2026, 3, 5, 14, 30, 15, 123)},
      {"20240229235959999", true, DateTime::from_parts(2024, 2, 29, 23, 59, 59, 999)},
      {"20250229000000000", false, {}},
      {"20261301000000000", false, {}},
      {"20260305246000000", false, {}},
      {"2026030514301512", false, {}},
      {"202603051430151234", false, {}},
      {"2026-03-05T14:30:1", false, {}},
      {"", false, {}},
  };
  for (const auto& c : cases) {
    if (c.valid) {
      EXPECT_EQ(ParseFileDate(c.text), c.expected) << c.text;
    } else {
      EXPECT_THROW(ParseFileDate(c.text), Error) << c.text;
    }
  }
  // Checks the exact message, not only the type: a 4-character text fails the length check, which
  // throws "Error date format".
  try {
    ParseFileDate("2026");
    ADD_FAILURE() << "a short date was read";
  } catch (const Error& e) {
    EXPECT_STREQ(e.what(), "Error date format");
  }
}

}  // namespace
}  // namespace zun::importing
