// zunctl inspect on real packages: the worked example zipped with either direction's password,
// encrypted for a container, and damaged in the ways operators meet.
#include <filesystem>
#include <regex>
#include <gtest/gtest.h>

#include "zip/archive.hpp"
#include "crypto/endecrypt.hpp"
#include "crypto/secrets.hpp"
#include "crypto_test_util.hpp"
#include "support/pg_fixture.hpp"

namespace {
namespace fs = std::filesystem;
using namespace zun::crypto_testing;
using zun::testing::read_file;
using zun::testing::TempDir;
using zun::testing::write_file;

// Runs the zunctl binary as a child process against packages built from the test data documents
// and checks its exit code and output. Each test gets a fresh temporary directory. The zunctl
// helper points the tool at a settings file and a key directory inside it, so a container made by
// keygen in one call is found by later calls in the same test. make_zip packs the data document
// and the order list with a given password. The tests then inspect that zip, the bare XML, an
// encrypted copy, or damaged variants, and look for the expected listing or reason in the output.
const fs::path kDocuments = fs::path(ZUN_TEST_DATA_DIR) / "documents";
const char* kDataDoc = "ZUNOCExport_0001203_20261210223115123.xml";

class InspectTest : public ::testing::Test {
 protected:
  zun::testing::TempDir dir;

  // Nothing in this file writes none.ini, so no settings file is read; keys live only in the
  // per-test keys directory.
  CommandResult zunctl(const std::string& args) {
    return run(shell_quote((fs::path(ZUN_BIN_DIR) / "zunctl").string()) + " --config " +
               shell_quote((dir / "none.ini").string()) + " --key-dir " + shell_quote((dir / "keys").string()) + " " + args);
  }

  // The worked example as ExportSvc packs it: data document, then the order list.
  std::string make_zip(const std::string& password) {
    // overwrite_existing matters because make_zip runs more than once in the same directory, for
    // example once per password in the loop below. Without it, std::filesystem::copy_file throws
    // when the target already exists.
    fs::copy_file(kDocuments / kDataDoc, dir / kDataDoc, fs::copy_options::overwrite_existing);
    fs::copy_file(kDocuments / "XmlOrderList.xml", dir / "XmlOrderList.xml", fs::copy_options::overwrite_existing);
    fs::create_directories(dir / "out");
    // Returns the path of the new zip. The first test treats an empty path as a failure.
    return zun::zip::ZipFiles({(dir / kDataDoc).string(), (dir / "XmlOrderList.xml").string()},
                                 (dir / "out").string(), password);
  }
};

// find looks for this whole block at once. A change in line order, in the label padding or in the
// fixed-width section column breaks every test that uses it.
const char* kExpectedListing =
    "package id: {0E8C3B1A-5D2F-4C6B-9A7E-1F2D3C4B5A69}\n"
    "emitent:    12\n"
    "filial:     3\n"
    "created:    2026-12-10T22:31:15\n"
    "version:    2.9.5.0\n"
    "sections:\n"
    "  SERVICE_LIST                     2\n"
    "  POS_LIST                         1\n";

TEST_F(InspectTest, ZipOfEitherDirectionAndBareDocument) {
  const zun::crypto::Secrets secrets;
  // Both passwords must give the same listing. Each round's zip is removed before the next
  // make_zip writes into the same out folder.
  for (const std::string& password : {secrets.export_zip_password, secrets.import_zip_password}) {
    SCOPED_TRACE(password);
    const std::string zip = make_zip(password);
    ASSERT_FALSE(zip.empty());
    const auto r = zunctl("inspect " + shell_quote(zip));
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find(kExpectedListing), std::string::npos) << r.output;
    fs::remove(zip);
  }
  // The plain XML given directly must list exactly like the zipped package.
  const auto bare = zunctl("inspect " + shell_quote((kDocuments / kDataDoc).string()));
  EXPECT_EQ(bare.status, 0) << bare.output;
  EXPECT_NE(bare.output.find(kExpectedListing), std::string::npos) << bare.output;
}

TEST_F(InspectTest, EncryptedPackageNeedsTheReceiversContainer) {
  // The RECEIVER container is created in the per-test key directory, where the later --container
  // RECEIVER finds it.
  ASSERT_EQ(zunctl("keygen RECEIVER --bits 512").status, 0);
  // export-public-key prints the public key; that output is saved as the file encrypt-file reads.
  const auto pub = zunctl("export-public-key RECEIVER");
  write_file(dir / "receiver.pub", pub.output);
  const std::string zip = make_zip(zun::crypto::Secrets{}.import_zip_password);
  const std::string dat = (dir / "out/package.dat").string();
  ASSERT_EQ(zunctl("encrypt-file --public-key " + shell_quote((dir / "receiver.pub").string()) + " " + shell_quote(zip) +
                   " " + shell_quote(dat)).status, 0);
  const auto ok = zunctl("inspect --container RECEIVER " + shell_quote(dat));
  EXPECT_EQ(ok.status, 0) << ok.output;
  EXPECT_NE(ok.output.find(kExpectedListing), std::string::npos) << ok.output;

  ASSERT_EQ(zunctl("keygen OTHER --bits 512").status, 0);
  // OTHER holds a different key, so inspect cannot decrypt the package. It exits 1 with the
  // damaged-package reason and prints no listing.
  const auto wrong = zunctl("inspect --container OTHER " + shell_quote(dat));
  EXPECT_EQ(wrong.status, 1);
  EXPECT_NE(wrong.output.find("damaged package: cannot decrypt"), std::string::npos) << wrong.output;
}

TEST_F(InspectTest, DamagedPackagesGiveOneLineAndExitOne) {
  struct Case {
    const char* name;
    std::string file;
    std::string content;
    const char* reason;
  };
  const std::string good = read_file(kDocuments / kDataDoc);
  std::string other_version = good;
  other_version.replace(other_version.find("Version=\"2.9.5.0\""), 17, "Version=\"2.9.4.0\"");
  std::string bad_id = good;
  // "{0E8C" becomes "0E8C-". The id loses its opening brace and gains an extra dash, so it is no
  // longer a GUID in braces.
  bad_id.replace(bad_id.find("{0E8C"), 5, "0E8C-");
  const std::string zip = make_zip(zun::crypto::Secrets{}.export_zip_password);
  const std::string zip_bytes = read_file(zip);
  // An empty content means the file is made elsewhere; this is only the other-password zip, built
  // in the block below. The record-limit case inserts 2u << 20 = 2097152 'x' characters into each
  // Name. The key-given-twice style checks here are in the import's own wording, so inspect
  // repeats the import's reasons.
  const Case cases[] = {
      {"truncated zip", "cut.zip", zip_bytes.substr(0, zip_bytes.size() / 2), "the archive is damaged"},
      {"zip of another password", "other.zip", "", "damaged package: the archive cannot be opened"},
      {"not XML", "broken.xml", good.substr(0, good.size() / 3), "damaged package:"},
      {"other version", "version.xml", other_version, "package version \"2.9.4.0\" differs"},
      {"package id not a GUID", "id.xml", bad_id, "is not a GUID in braces"},
      {"unknown type", "package.txt", good, "unknown package type .txt"},
      // What the import refuses, inspect refuses with the import's own reason.
      {"empty document", "empty.xml", " ", "damaged package: The package document has no root element"},
      {"comment only", "comment.xml", "<?xml version=\"1.0\"?><!-- nothing -->", "has no root element"},
      {"another root", "root.xml", std::regex_replace(good, std::regex("RequestsData"), "Other"),
       "root element is \"Other\", not \"RequestsData\""},
      {"no creation time", "created.xml", std::regex_replace(good, std::regex(" DateTimeCreate=\"[^\"]*\""), ""),
       "has no DateTimeCreate"},
      {"repeated attribute", "repeated.xml", std::regex_replace(good, std::regex("Filial=\"3\""), "Filial=\"3\" Filial=\"4\""),
       "attribute \"Filial\" repeated"},
      {"undeclared entity", "entity.xml", std::regex_replace(good, std::regex("<Name>"), "<Name>&nbsp;"),
       "an undeclared entity \"&nbsp;\""},
      {"record beyond the import's limit", "long.xml",
       std::regex_replace(good, std::regex("<Name>"), "<Name>" + std::string(2u << 20, 'x')), "a record longer than the limit"},
      {"inbound record the import cannot read", "ZUNWebExport_0001203_20261210223115123.xml",
       "<RequestsData PackageId=\"{0E8C3B1A-5D2F-4C6B-9A7E-1F2D3C4B5A69}\" Emitent=\"12\" Filial=\"3\" "
       "DateTimeCreate=\"2026-12-10T22:31:15Z\" Version=\"2.9.5.0\"><RECHARGE_LIST><RECHARGE><Id>x</Id></RECHARGE>"
       "</RECHARGE_LIST></RequestsData>",
       "the import would refuse the package: section \"RECHARGE_LIST\" record 1: Element \"Id\""},
      {"inbound section the import does not know", "ZUNWebExport_0001203_20261210223115124.xml",
       "<RequestsData PackageId=\"{0E8C3B1A-5D2F-4C6B-9A7E-1F2D3C4B5A69}\" Emitent=\"12\" Filial=\"3\" "
       "DateTimeCreate=\"2026-12-10T22:31:15Z\" Version=\"2.9.5.0\"><SERVICE_LIST/></RequestsData>",
       "the import would refuse the package: section \"SERVICE_LIST\": Unknown data type"},
  };
  {
    fs::create_directories(dir / "other");
    fs::copy_file(kDocuments / kDataDoc, dir / "other" / kDataDoc);
    // This zip holds only the data document and uses a password that is neither secrets' value.
    // The rename puts it at other.zip, the name its case reads.
    const std::string other = zun::zip::ZipFiles({(dir / "other" / kDataDoc).string()}, (dir / "other").string(), "not-ours");
    fs::rename(other, dir / "other.zip");
  }
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Cases with empty content rely on a file that is already in place.
    if (!c.content.empty()) write_file(dir / c.file, c.content);
    const auto r = zunctl("inspect " + shell_quote((dir / c.file).string()));
    EXPECT_EQ(r.status, 1) << r.output;
    EXPECT_NE(r.output.find(c.reason), std::string::npos) << r.output;
    // Exactly one newline: a refusal is a single line with no partial listing before it.
    EXPECT_EQ(std::count(r.output.begin(), r.output.end(), '\n'), 1) << "one line: " << r.output;
  }
}

}  // namespace
