#include "zip/archive.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>

#include "crypto_test_util.hpp"

namespace zun::zip {
namespace {

using crypto_testing::read_file;
using crypto_testing::ScratchDir;
using crypto_testing::write_file;
namespace fs = std::filesystem;

// The general-purpose flags of the first local header of a zip.
unsigned first_entry_flags(const std::string& zip) {
  return static_cast<unsigned char>(zip[6]) | (static_cast<unsigned>(static_cast<unsigned char>(zip[7])) << 8);
}

class Zip : public ::testing::Test {
 protected:
  std::string make(const std::string& name, const std::string& content) {
    write_file(m_dir / name, content);
    return m_dir / name;
  }
  ScratchDir m_dir;
};

TEST_F(Zip, RoundTripsEntriesUnderTheirBareNamesInListOrder) {
  fs::create_directory(m_dir / "src");
  std::string document;
  for (int i = 0; i < 20000; ++i) document += "<CLIENT ID=\"" + std::to_string(i) + "\" NAME=\"Иванов\"/>\r\n";
  const auto doc = make("src/ZUNOCExport_12_03_20260305120000.xml", document);
  const auto order = make("src/XmlOrderList.xml", "<ORDER/>");
  fs::create_directory(m_dir / "out");
  const auto zip = ZipFiles({doc, order}, m_dir / "out", "HBX_EQ_NRK");
  EXPECT_EQ(zip, m_dir / "out/ZUNOCExport_12_03_20260305120000.zip");
  const std::string bytes = read_file(zip);
  EXPECT_EQ(bytes.substr(0, 4), "PK\x03\x04");
  EXPECT_EQ(first_entry_flags(bytes) & 1u, 1u) << "entries are encrypted";
  EXPECT_LT(bytes.size(), document.size() / 5) << "deflated";
  EXPECT_EQ(bytes.find("Иванов"), std::string::npos);
  // Entry names are stored bare, in list order.
  const auto first = bytes.find("ZUNOCExport_12_03_20260305120000.xml");
  const auto second = bytes.find("XmlOrderList.xml");
  ASSERT_NE(first, std::string::npos);
  ASSERT_NE(second, std::string::npos);
  EXPECT_LT(first, second);
  EXPECT_EQ(bytes.find("src/"), std::string::npos);

  std::vector<std::string> log;
  ASSERT_TRUE(UnzipFile(zip, m_dir / "Temp", "HBX_EQ_NRK", [&](const std::string& m, bool) { log.push_back(m); }));
  EXPECT_TRUE(log.empty());
  EXPECT_EQ(read_file(m_dir / "Temp/ZUNOCExport_12_03_20260305120000.xml"), document);
  EXPECT_EQ(read_file(m_dir / "Temp/XmlOrderList.xml"), "<ORDER/>");
  struct stat st {};
  ASSERT_EQ(::stat((m_dir / "Temp/XmlOrderList.xml").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07111, 0u) << "no executable or set-id bits";
}

TEST_F(Zip, SecondZipOfTheSameFileGetsANumber) {
  const auto file = make("name.xml", "<A/>");
  EXPECT_EQ(ZipFiles({file}, m_dir.path().string(), "pw"), m_dir / "name.zip");
  EXPECT_EQ(ZipFiles({file}, m_dir.path().string() + "/", "pw"), m_dir / "name1.zip");
}

TEST_F(Zip, NonAsciiNamesCarryTheUtf8Flag) {
  const auto file = make("Пакет.xml", "<A/>");
  const auto zip = ZipFiles({file}, m_dir.path().string(), "");
  EXPECT_EQ(zip, m_dir / "Пакет.zip");
  const std::string bytes = read_file(zip);
  EXPECT_NE(first_entry_flags(bytes) & 0x800u, 0u);
  EXPECT_EQ(first_entry_flags(bytes) & 1u, 0u) << "no password, no encryption";
  EXPECT_NE(bytes.find("Пакет.xml"), std::string::npos);
  ASSERT_TRUE(UnzipFile(zip, m_dir / "x", ""));
  EXPECT_EQ(read_file(m_dir / "x/Пакет.xml"), "<A/>");
}

TEST_F(Zip, EmptyAndMissingInputs) {
  const auto empty = make("empty.xml", "");
  const auto zip = ZipFiles({empty}, m_dir.path().string(), "pw");
  ASSERT_TRUE(UnzipFile(zip, m_dir / "x", "pw"));
  EXPECT_EQ(read_file(m_dir / "x/empty.xml"), "");
  // A missing second file fails the zip and leaves nothing behind.
  EXPECT_THROW(ZipFiles({empty, m_dir / "missing.xml"}, m_dir.path().string(), "pw"), zun::Error);
  EXPECT_FALSE(fs::exists(m_dir / "empty1.zip"));
  EXPECT_THROW(ZipFiles({}, m_dir.path().string(), "pw"), zun::Error);
  EXPECT_THROW(ZipFiles({empty}, m_dir / "no-such-folder", "pw"), zun::Error);
  EXPECT_THROW(ZipFiles({m_dir.path().string()}, m_dir.path().string(), "pw"), zun::Error);
}

TEST_F(Zip, UnzipFailuresExtractNothingAndNeverThrow) {
  const auto file = make("a.xml", std::string(5000, 'a'));
  fs::create_directory(m_dir / "z");
  const auto zip = ZipFiles({file}, m_dir / "z", "DQF_MAZ_RYL");
  struct Case {
    const char* what;
    std::string zip;
    std::string password;
  };
  make("garbage.zip", "this is not a zip");
  const Case cases[] = {
      {"wrong password", zip, "HBX_EQ_NRK"},
      {"no password", zip, ""},
      {"missing zip", m_dir / "missing.zip", "pw"},
      {"not a zip", m_dir / "garbage.zip", "pw"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> log;
    EXPECT_FALSE(UnzipFile(c.zip, m_dir / "out", c.password, [&](const std::string& m, bool) { log.push_back(m); })) << c.what;
    EXPECT_FALSE(log.empty()) << c.what;
    EXPECT_FALSE(fs::exists(m_dir / "out/a.xml")) << c.what;
  }
  // A damaged zip: the entry's data no longer checks out.
  std::string bytes = read_file(zip);
  bytes[bytes.size() / 3] = static_cast<char>(bytes[bytes.size() / 3] ^ 0x40);
  make("damaged.zip", bytes);
  EXPECT_FALSE(UnzipFile(m_dir / "damaged.zip", m_dir / "out", "DQF_MAZ_RYL"));
  EXPECT_FALSE(fs::exists(m_dir / "out/a.xml"));
}

TEST_F(Zip, AnArchiveCutShortIsAFailureEvenWithWholeFirstEntries) {
  // Incompressible contents, so that three quarters of the archive end inside the second entry.
  auto noise = [](unsigned seed) {
    std::string s(20000, '\0');
    for (auto& c : s) c = static_cast<char>((seed = seed * 1103515245u + 12345u) >> 24);
    return s;
  };
  const auto first = make("data.xml", noise(1));
  const auto second = make("XmlOrderList.xml", noise(2));
  fs::create_directory(m_dir / "cut");
  const auto zip = ZipFiles({first, second}, m_dir / "cut", "DQF_MAZ_RYL");
  const std::string bytes = read_file(zip);
  // Keep the whole first entry and the start of the second one.
  make("short.zip", bytes.substr(0, bytes.size() * 3 / 4));
  EXPECT_FALSE(UnzipFile(m_dir / "short.zip", m_dir / "cut_out", "DQF_MAZ_RYL"));
}

TEST_F(Zip, AChecksumMismatchIsAFailure) {
  // Random bytes deflate to stored blocks, so a changed byte damages only the data, which
  // nothing but the checksum can notice.
  std::string noise;
  std::uint32_t x = 12345;
  for (int i = 0; i < 20000; ++i) {
    x = x * 1103515245u + 12345u;
    noise.push_back(static_cast<char>(x >> 24));
  }
  const auto file = make("noise.bin", noise);
  fs::create_directory(m_dir / "z");
  const auto zip = ZipFiles({file}, m_dir / "z", "");
  std::string bytes = read_file(zip);
  const auto at = bytes.find(noise.substr(10000, 16));
  ASSERT_NE(at, std::string::npos) << "data stored as is";
  bytes[at] = static_cast<char>(bytes[at] ^ 0x01);
  make("crc.zip", bytes);
  std::vector<std::string> log;
  EXPECT_FALSE(UnzipFile(m_dir / "crc.zip", m_dir / "out", "", [&](const std::string& m, bool) { log.push_back(m); }));
  ASSERT_EQ(log.size(), 1u);
  EXPECT_NE(log[0].find("CRC"), std::string::npos) << log[0];
  EXPECT_FALSE(fs::exists(m_dir / "out/noise.bin"));
}

TEST_F(Zip, UnzipReplacesExistingFilesWithoutFollowingLinks) {
  const auto file = make("a.xml", "new");
  fs::create_directory(m_dir / "z");
  const auto zip = ZipFiles({file}, m_dir / "z", "pw");
  fs::create_directory(m_dir / "dest");
  write_file(m_dir / "outside.txt", "keep");
  // A hard link and a symbolic link in the destination must not carry the write outside.
  fs::create_hard_link(m_dir / "outside.txt", m_dir / "dest/a.xml");
  ASSERT_TRUE(UnzipFile(zip, m_dir / "dest", "pw"));
  EXPECT_EQ(read_file(m_dir / "dest/a.xml"), "new");
  EXPECT_EQ(read_file(m_dir / "outside.txt"), "keep");
  fs::remove(m_dir / "dest/a.xml");
  fs::create_symlink(m_dir / "outside.txt", m_dir / "dest/a.xml");
  UnzipFile(zip, m_dir / "dest", "pw");
  EXPECT_EQ(read_file(m_dir / "outside.txt"), "keep");
}

}  // namespace
}  // namespace zun::zip
