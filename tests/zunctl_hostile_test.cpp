// zunctl on hostile files (tests/data/hostile, made by make_hostile.py there): every refusal
// names its real cause in one line and exits 1, text from a package is printed escaped and
// cut, and commands that only read never create a key container or its folder.
#include <algorithm>
#include <filesystem>
#include <gtest/gtest.h>

#include "crypto_test_util.hpp"
#include "support/files.hpp"

namespace {
namespace fs = std::filesystem;
using namespace zun::crypto_testing;
using zun::testing::read_file;
using zun::testing::write_file;

const fs::path kHostile = fs::path(ZUN_TEST_DATA_DIR) / "hostile";

// Each test gets its own temporary folder; keys() names a folder inside it that the tests create
// only themselves, so its existence shows what zunctl made.
class HostileFilesTest : public ::testing::Test {
 protected:
  zun::testing::TempDir dir;
  fs::path keys() const { return dir / "keys"; }

  // Every path is shell-quoted, the config points at none.ini in the temporary folder, which no
  // test here writes, and the key folder is the one in the temporary folder.
  CommandResult zunctl(const std::string& args) {
    return run(shell_quote((fs::path(ZUN_BIN_DIR) / "zunctl").string()) + " --config " +
               shell_quote((dir / "none.ini").string()) + " --key-dir " + shell_quote(keys().string()) + " " + args);
  }
};

// Output that a terminal shows as it is: no control character but the line end, no
// right-to-left override, nothing that is not UTF-8.
void expect_plain_text(const std::string& output) {
  // Bytes from 0x80 up pass this loop, since UTF-8 letters use them; only controls other than the
  // line feed, and DEL, fail here.
  for (const char c : output) {
    const auto b = static_cast<unsigned char>(c);
    EXPECT_FALSE(b < 0x20 && b != '\n') << "control character " << int(b) << " in: " << output;
    EXPECT_NE(b, 0x7F) << output;
  }
  // The UTF-8 bytes of U+202E, the right-to-left override, must not appear raw; 0xFF never occurs
  // in UTF-8.
  EXPECT_EQ(output.find("\xE2\x80\xAE"), std::string::npos) << output;
  EXPECT_EQ(output.find('\xFF'), std::string::npos) << output;
}

TEST_F(HostileFilesTest, RefusedPackagesNameTheirCause) {
  struct Case {
    const char* file;
    const char* cause;
  };
  const Case cases[] = {
      {"traversal.zip", "damaged package: entry \"../escaped.xml\" leads outside the destination folder"},
      {"absolute.zip", "damaged package: entry \"/tmp/zun-absolute.xml\" has an absolute name"},
      {"symlink.zip", "damaged package: entry \"link.xml\" is a symbolic link"},
      {"fifo.zip", "damaged package: entry \"pipe\" is a FIFO"},
      {"device.zip", "damaged package: entry \"disk\" is a character device"},
      {"long_name.zip", "damaged package: cannot create the file of entry \"nnnnnnnnnn"},
      {"empty.zip", "damaged package: the archive holds no file"},
      {"size_mismatch.zip", "damaged package: entry \"data.xml\""},
      {"order_list_folder.zip", "damaged package: the order list names \"data\", which is a folder of the package, not a document"},
      {"long_id.zip", "damaged package: entry \"data.xml\" declares 10485959 bytes: the archive may unpack to at most"},
      // A terminal escape is no character of XML: refused like the import refuses it.
      {"version_escape.xml",
       "damaged package: Document is not well-formed XML: a control character (0x1B) that XML does not allow"},
      {"id_escape.xml",
       "damaged package: Document is not well-formed XML: a control character (0x1B) that XML does not allow"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    const auto r = zunctl("inspect " + shell_quote((kHostile / c.file).string()));
    EXPECT_EQ(r.status, 1) << r.output;
    // rfind(..., 0) == 0 tests that the output starts with "zunctl: " plus the cause, so entries
    // such as size_mismatch.zip fix only the start of their message.
    EXPECT_EQ(r.output.rfind(std::string("zunctl: ") + c.cause, 0), 0u) << r.output;
    // A damaged package must not be reported with the password hint, whatever its cause.
    EXPECT_EQ(r.output.find("either direction's password"), std::string::npos) << r.output;
    // Exactly one line feed: the whole refusal is one line ending in a line feed.
    EXPECT_EQ(std::count(r.output.begin(), r.output.end(), '\n'), 1) << "one line: " << r.output;
    EXPECT_LT(r.output.size(), 600u) << "long values are cut";
    expect_plain_text(r.output);
  }
  // The entry with an absolute name must not have been written at that path.
  EXPECT_FALSE(fs::exists("/tmp/zun-absolute.xml"));
}

TEST_F(HostileFilesTest, LongPackageIdIsCut) {
  std::string document = read_file(kHostile / "version_escape.xml");
  const auto version = document.find("Version=\"");
  // Everything from Version=" to the tag's '>' becomes a plain version, dropping any later
  // attributes of that tag.
  document.replace(version, document.find('>', version) - version, "Version=\"2.9.5.0\"");
  const auto id = document.find("{0E8C3B1A-5D2F-4C6B-9A7E-1F2D3C4B5A69}");
  ASSERT_NE(id, std::string::npos);
  // Within the import's bound of a tag, the id is shown cut; beyond it, the bound is the cause.
  document.replace(id, 38, "{" + std::string(30000, 'A') + "}");
  write_file(dir / "long_id.xml", document);
  const auto r = zunctl("inspect " + shell_quote((dir / "long_id.xml").string()));
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.output.rfind("zunctl: damaged package: package id \"{AAAAAAAA", 0), 0u) << r.output.substr(0, 300);
  EXPECT_NE(r.output.find("AAA...\" is not a GUID in braces"), std::string::npos) << r.output.substr(0, 300);
  EXPECT_LT(r.output.size(), 600u);

  // The id now spans 30002 characters and becomes 10 << 20 = 10485760 letters in braces, beyond
  // the import's bound of a tag, so the bound becomes the cause.
  document.replace(id, 30002, "{" + std::string(10 << 20, 'A') + "}");
  write_file(dir / "longer_id.xml", document);
  const auto longer = zunctl("inspect " + shell_quote((dir / "longer_id.xml").string()));
  EXPECT_EQ(longer.status, 1);
  EXPECT_NE(longer.output.find("a tag longer than the limit"), std::string::npos) << longer.output.substr(0, 300);
  EXPECT_LT(longer.output.size(), 600u);
}

TEST_F(HostileFilesTest, PackageIdOfTheRightShapeIsShownEscaped) {
  // A right-to-left override is a character XML allows: the id is read, and shown escaped.
  std::string document = read_file(kHostile / "id_escape.xml");
  const auto id = document.find("PackageId=\"");
  // 11 is the length of PackageId=", so the search finds the closing quote, and +1 replaces it
  // too.
  document.replace(id, document.find('"', id + 11) - id + 1,
                   "PackageId=\"{\xE2\x80\xAE" "000000000000000000000000000000000}\"");
  write_file(dir / "id_override.xml", document);
  const auto r = zunctl("inspect " + shell_quote((dir / "id_override.xml").string()));
  EXPECT_EQ(r.status, 0) << r.output;
  EXPECT_NE(r.output.find("package id: {\\u202E000"), std::string::npos) << r.output;
  expect_plain_text(r.output);
}

TEST_F(HostileFilesTest, SectionNamesAreShownEscaped) {
  const auto r = zunctl("inspect " + shell_quote((kHostile / "section_names.xml").string()));
  EXPECT_EQ(r.status, 0) << r.output;
  EXPECT_NE(r.output.find("  A\\u202Egpj.exe"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("  B\\xFF\\xFE\\x9B"), std::string::npos) << r.output;
  expect_plain_text(r.output);
}

TEST_F(HostileFilesTest, ReadingCommandsCreateNoKeyContainer) {
  const std::string dat = shell_quote((kHostile / "any.dat").string());
  const std::string out = shell_quote((dir / "out.zip").string());
  const std::string missing = "no key container \"NOPE\" in " + keys().string();
  const std::pair<std::string, std::string> cases[] = {
      {"inspect --container NOPE " + dat, missing},
      {"decrypt-file --container NOPE " + dat + " " + out, missing},
      {"inspect " + dat, "no key container \"ZUN_OC_IMPORT\" in " + keys().string()},
      {"decrypt-file --container ../x " + dat + " " + out, "key container \"../x\": "},
  };
  for (const auto& [args, message] : cases) {
    SCOPED_TRACE(args);
    const auto r = zunctl(args);
    EXPECT_EQ(r.status, 1) << r.output;
    EXPECT_NE(r.output.find(message), std::string::npos) << r.output;
    // Checked after each case, so the first command to create the folder is the one reported.
    EXPECT_FALSE(fs::exists(keys())) << "the key folder was created";
    EXPECT_FALSE(fs::exists(dir / "out.zip"));
  }
  // In a key folder that exists, no container file appears either.
  fs::create_directories(keys());
  EXPECT_EQ(zunctl("decrypt-file --container NOPE " + dat + " " + out).status, 1);
  EXPECT_TRUE(fs::is_empty(keys()));
}

TEST_F(HostileFilesTest, DecryptFileIntoAFolder) {
  const fs::path vectors = vectors_dir() / "exchange";
  write_file(dir / "receiver.hex", read_file(vectors / "keys/receiver_512_priv.hex"));
  ASSERT_EQ(zunctl("import-private-key RECEIVER " + shell_quote((dir / "receiver.hex").string())).status, 0);
  const std::string dat = shell_quote((vectors / "dat/k512_default_497.dat").string());
  fs::create_directories(dir / "into");
  // The trailing "/" names a folder: the output takes the input's name with .zip,
  // k512_default_497.dat giving k512_default_497.zip.
  const auto r = zunctl("decrypt-file --container RECEIVER " + dat + " " + shell_quote((dir / "into").string() + "/"));
  ASSERT_EQ(r.status, 0) << r.output;
  EXPECT_EQ(read_file(dir / "into/k512_default_497.zip"), read_file(vectors / "plain/plain_497.bin"));

  // A missing folder is refused by name, not created.
  const auto missing = zunctl("decrypt-file --container RECEIVER " + dat + " " + shell_quote((dir / "nowhere").string() + "/"));
  EXPECT_EQ(missing.status, 1);
  EXPECT_NE(missing.output.find("no such folder: " + (dir / "nowhere").string() + "/"), std::string::npos) << missing.output;

  fs::copy_file(vectors / "dat/k512_default_497.dat", dir / "self.zip");
  // The folder is named without a trailing "/"; the output would be self.zip in it, the input
  // itself, so zunctl refuses and the file must stay as copied.
  const auto self = zunctl("decrypt-file --container RECEIVER " + shell_quote((dir / "self.zip").string()) + " " +
                           shell_quote(dir.path().string()));
  EXPECT_EQ(self.status, 1);
  EXPECT_NE(self.output.find("would replace the exchange file"), std::string::npos) << self.output;
  EXPECT_EQ(read_file(dir / "self.zip"), read_file(vectors / "dat/k512_default_497.dat"));
}

}  // namespace
