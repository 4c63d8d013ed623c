/*
 * Tests for ZipFiles and UnzipFile. The Zip fixture writes source files into a scratch folder and
 * checks round trips, output naming, the encryption and UTF-8 flags, and failures that leave
 * nothing behind. The HostileArchive fixture builds archives with python3's zipfile and the
 * Info-ZIP zip command through run and shell_quote, so both tools must be on the path. Each
 * hostile case then checks that UnzipFile fails with a cause naming the entry, and that a snapshot
 * of the scratch folder taken before the call is unchanged afterwards.
 */
#include "zip/archive.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>

#include <filesystem>
#include <functional>
#include <map>

#include "crypto_test_util.hpp"

namespace zun::zip {
namespace {

using zun::testing::read_file;
using crypto_testing::run;
using zun::testing::TempDir;
using crypto_testing::shell_quote;
using zun::testing::write_file;
namespace fs = std::filesystem;

// The general-purpose flags of the first local header of a zip.
unsigned first_entry_flags(const std::string& zip) {
  // Bytes 6 and 7 of a local file header hold the general-purpose flags, little-endian: bit 0 (1)
  // marks encryption and bit 11 (0x800) marks UTF-8 names. For example, 0x09 0x08 gives 0x0809,
  // with both bits set. The zip must be at least 8 bytes long; nothing checks this.
  return static_cast<unsigned char>(zip[6]) | (static_cast<unsigned>(static_cast<unsigned char>(zip[7])) << 8);
}

class Zip : public ::testing::Test {
 protected:
  // The name is relative to the fixture folder and may include a subfolder, which the caller must
  // create first (see the round-trip test). Returns the full path as a string.
  std::string make(const std::string& name, const std::string& content) {
    write_file(m_dir / name, content);
    return m_dir / name;
  }
  TempDir m_dir;
};

TEST_F(Zip, RoundTripsEntriesUnderTheirBareNamesInListOrder) {
  fs::create_directory(m_dir / "src");
  std::string document;
  // About 20,000 lines of repeated text with Cyrillic in it. This is large enough for the deflate
  // ratio check below, and lets the search for the plain name show the data is not stored
  // readable.
  for (int i = 0; i < 20000; ++i) document += "<CLIENT ID=\"" + std::to_string(i) + "\" NAME=\"Иванов\"/>\r\n";
  const auto doc = make("src/ZUNOCExport_12_03_20260305120000.xml", document);
  const auto order = make("src/XmlOrderList.xml", "<ORDER/>");
  fs::create_directory(m_dir / "out");
  // The output name comes from the first file's name with ".zip", so the test expects
  // ZUNOCExport_…zip and not XmlOrderList.zip.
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
  // No "src/" anywhere in the archive proves that the source folder was dropped from the entry
  // names.
  EXPECT_EQ(bytes.find("src/"), std::string::npos);

  // "Temp" does not exist yet; UnzipFile creates it.
  const auto result = UnzipFile(zip, m_dir / "Temp", "HBX_EQ_NRK");
  ASSERT_TRUE(result) << result.error;
  EXPECT_EQ(result.files, (std::vector<std::string>{"ZUNOCExport_12_03_20260305120000.xml", "XmlOrderList.xml"}));
  EXPECT_EQ(read_file(m_dir / "Temp/ZUNOCExport_12_03_20260305120000.xml"), document);
  EXPECT_EQ(read_file(m_dir / "Temp/XmlOrderList.xml"), "<ORDER/>");
  struct stat st {};
  ASSERT_EQ(::stat((m_dir / "Temp/XmlOrderList.xml").c_str(), &st), 0);
  // 07111 covers the set-user-id, set-group-id and sticky bits plus execute for owner, group and
  // others. Extracted files are opened with mode 0644, so all of these must be clear.
  EXPECT_EQ(st.st_mode & 07111, 0u) << "no executable or set-id bits";
}

TEST_F(Zip, SecondZipOfTheSameFileGetsANumber) {
  const auto file = make("name.xml", "<A/>");
  EXPECT_EQ(ZipFiles({file}, m_dir.path().string(), "pw"), m_dir / "name.zip");
  // The first call took name.zip, so the same file zipped again becomes name1.zip. Passing the
  // folder with a trailing slash must give the same folder.
  EXPECT_EQ(ZipFiles({file}, m_dir.path().string() + "/", "pw"), m_dir / "name1.zip");
}

TEST_F(Zip, NonAsciiNamesCarryTheUtf8Flag) {
  const auto file = make("Пакет.xml", "<A/>");
  const auto zip = ZipFiles({file}, m_dir.path().string(), "");
  EXPECT_EQ(zip, m_dir / "Пакет.zip");
  const std::string bytes = read_file(zip);
  // The UTF-8 flag must be set for a non-ASCII name even though no password means no encryption.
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
  // A zero-byte file round-trips as an empty entry. The extraction loop ends on EOF without
  // writing anything.
  EXPECT_EQ(read_file(m_dir / "x/empty.xml"), "");
  // A missing second file fails the zip and leaves nothing behind.
  EXPECT_THROW(ZipFiles({empty, m_dir / "missing.xml"}, m_dir.path().string(), "pw"), zun::Error);
  // empty.zip already exists, so the failed zip would have been named empty1.zip. Its absence
  // shows the unfinished zip was removed.
  EXPECT_FALSE(fs::exists(m_dir / "empty1.zip"));
  EXPECT_THROW(ZipFiles({}, m_dir.path().string(), "pw"), zun::Error);
  EXPECT_THROW(ZipFiles({empty}, m_dir / "no-such-folder", "pw"), zun::Error);
  // A folder given as an input file cannot be read as a file and must throw.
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
    bool password_failed;
  };
  make("garbage.zip", "this is not a zip");
  // Both password cases set password_failed, because the entry is encrypted. A missing or non-zip
  // file fails before any entry is read, so the flag stays false.
  const Case cases[] = {
      {"wrong password", zip, "HBX_EQ_NRK", true},
      {"no password", zip, "", true},
      {"missing zip", m_dir / "missing.zip", "pw", false},
      {"not a zip", m_dir / "garbage.zip", "pw", false},
  };
  for (const auto& c : cases) {
    // Every case reuses the same "out" folder. Because each case fails, a.xml must never appear in
    // it.
    const auto result = UnzipFile(c.zip, m_dir / "out", c.password);
    EXPECT_FALSE(result) << c.what;
    EXPECT_EQ(result.password_failed, c.password_failed) << c.what << ": " << result.error;
    EXPECT_FALSE(result.error.empty()) << c.what;
    EXPECT_TRUE(result.files.empty()) << c.what;
    EXPECT_FALSE(fs::exists(m_dir / "out/a.xml")) << c.what;
  }
  // A damaged zip: the entry's data no longer checks out.
  std::string bytes = read_file(zip);
  // This flips one bit a third of the way into the archive. password_failed is not checked here,
  // since damage inside an encrypted entry can read just like a wrong password.
  bytes[bytes.size() / 3] = static_cast<char>(bytes[bytes.size() / 3] ^ 0x40);
  make("damaged.zip", bytes);
  EXPECT_FALSE(UnzipFile(m_dir / "damaged.zip", m_dir / "out", "DQF_MAZ_RYL"));
  EXPECT_FALSE(fs::exists(m_dir / "out/a.xml"));
}

TEST_F(Zip, AnArchiveCutShortIsAFailureEvenWithWholeFirstEntries) {
  // Incompressible contents, so that three quarters of the archive end inside the second entry.
  auto noise = [](unsigned seed) {
    std::string s(20000, '\0');
    // A linear congruential generator; its top byte gives data that deflate cannot shrink, so
    // sizes in the archive track sizes on disk.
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
  // 16 bytes from the middle of the noise, found verbatim in the archive. Flipping the lowest bit
  // of the first one corrupts only stored data, which leaves only the CRC to detect it.
  const auto at = bytes.find(noise.substr(10000, 16));
  ASSERT_NE(at, std::string::npos) << "data stored as is";
  bytes[at] = static_cast<char>(bytes[at] ^ 0x01);
  make("crc.zip", bytes);
  const auto result = UnzipFile(m_dir / "crc.zip", m_dir / "out", "");
  EXPECT_FALSE(result);
  // "CRC" comes from the archive library's error text. The quoted name comes from the entry-name
  // quoting in archive.cpp.
  EXPECT_NE(result.error.find("CRC"), std::string::npos) << result.error;
  EXPECT_NE(result.error.find("\"noise.bin\""), std::string::npos) << result.error;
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
  // The result is not checked for the symlink case. Only the link's target must stay unchanged.
  UnzipFile(zip, m_dir / "dest", "pw");
  EXPECT_EQ(read_file(m_dir / "outside.txt"), "keep");
}

// Every entry kind and trick that an archive from another machine could use against the
// destination, built by independent writers (Python's zipfile, Info-ZIP). Each must fail the
// whole unpack with a cause that names the entry, and leave the destination as it was: no file
// of the archive, not even the whole first entry, and no work folder beside it.
class HostileArchive : public ::testing::Test {
 protected:
  // Runs a Python script on the zip file object `z` (deflate), then closes the archive.
  std::string python_zip(const std::string& name, const std::string& statements) {
    // Every archive starts with a whole good.xml entry, so a hostile entry that follows proves
    // that an earlier, successful entry is thrown away too.
    const std::string zip = m_dir / name;
    const auto made = run("python3 -c " +
                          shell_quote("import sys, zipfile\nz = zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_DEFLATED)\n"
                                      "z.writestr('good.xml', '<NEW/>')\n" + statements + "\nz.close()") +
                          " " + shell_quote(zip));
    EXPECT_EQ(made.status, 0) << name << ": " << made.output;
    return zip;
  }

  // Every path under the scratch folder, except the archives, with the content of its files.
  std::map<std::string, std::string> snapshot() const {
    // Keys are full paths. Folders and symbolic links map to "", and files map to their content.
    // is_regular_file follows links, so the !is_symlink check keeps a link's target from being
    // read. Zip files are skipped because the cases create them after the destination is prepared.
    std::map<std::string, std::string> paths;
    for (const auto& entry : fs::recursive_directory_iterator(m_dir.path())) {
      if (entry.path().extension() == ".zip") continue;
      paths[entry.path().string()] = entry.is_regular_file() && !entry.is_symlink() ? read_file(entry.path()) : "";
    }
    return paths;
  }

  TempDir m_dir;
};

TEST_F(HostileArchive, FailsTheWholeUnpackAndLeavesTheDestinationAsItWas) {
  const std::string abs_target = m_dir / "abs-evil.txt";
  // An entry as a Unix zip tool stores its file type: in the high half of the external attributes.
  auto unix_entry = [](const std::string& name, const std::string& mode, const std::string& data) {
    // create_system 3 marks a Unix host. The mode goes in the high 16 bits of external_attr, which
    // is where archive.cpp reads the type and checks for host byte 3.
    return "i = zipfile.ZipInfo(" + name + "); i.create_system = 3; i.external_attr = (" + mode + " << 16); z.writestr(i, " + data + ")";
  };
  struct Case {
    const char* what;
    std::function<std::string()> build;  // makes the zip, returns its name
    std::vector<std::string> cause;      // texts the failure must name
    std::string password = {};
    UnzipLimits limits = {};
    bool password_failed = false;
  };
  UnzipLimits three_entries;
  three_entries.max_entries = 3;
  UnzipLimits small;
  // 4096 bytes caps the budget: it is the smaller of max_bytes and the larger of the 1 MiB floor
  // and 100 times the zip size.
  small.max_bytes = 4096;
  const Case cases[] = {
      {"zip bomb: 16 MiB of zeros in a few KiB",
       [&] { return python_zip("bomb.zip", "with z.open('bomb.xml', 'w') as f:\n  for i in range(16): f.write(bytes(1 << 20))"); },
       {"\"bomb.xml\"", "100 times its"}},
      {"zip bomb that declares a small size",
       [&] {
         // 16 MiB of zeros deflate to some KiB, so the budget is the 1 MiB floor or 100 times the
         // zip size. Either is far below 16 MiB.
         const std::string zip = python_zip("liar.zip", "with z.open('bomb.xml', 'w') as f:\n  for i in range(16): f.write(bytes(1 << 20))");
         // Both headers of the entry claim 100 bytes; only the data tells the truth.
         std::string bytes = read_file(zip);
         // A local header is 30 bytes before its name, so searching from 40 bytes before
         // "bomb.xml" finds that entry's header.
         const auto local = bytes.find("PK\x03\x04", bytes.find("bomb.xml") - 40);
         const auto central = bytes.rfind("PK\x01\x02");
         // Offset 22 in a local header and offset 24 in a central header hold the uncompressed
         // size. Writing 100 there lets the declared-size check pass, so only the running count in
         // extract_file can stop the entry.
         bytes.replace(local + 22, 4, std::string("\x64\0\0\0", 4));
         bytes.replace(central + 24, 4, std::string("\x64\0\0\0", 4));
         write_file(zip, bytes);
         return zip;
       },
       {"\"bomb.xml\"", "more than its share", "100 times its"}},
      {"more than the size limit", [&] { return python_zip("big.zip", "z.writestr('big.xml', bytes(range(256)) * 64)"); },
       {"\"big.xml\"", "not over 4096"}, "", small},
      {"entry named .", [&] { return python_zip("dot.zip", "z.writestr('.', 'x')"); }, {"\".\"", "outside the destination"}},
      {"folder named ./", [&] { return python_zip("dotdir.zip", "z.writestr('./', '')"); }, {"\"./\"", "outside the destination"}},
      {"parent folder", [&] { return python_zip("up.zip", "z.writestr('../x', 'x')"); }, {"\"../x\"", "outside the destination"}},
      {"parent folder deeper down", [&] { return python_zip("up2.zip", "z.writestr('sub/../../x', 'x')"); },
       {"\"sub/../../x\"", "outside the destination"}},
      {"absolute name", [&] { return python_zip("abs.zip", "z.writestr(" + shell_quote(abs_target) + ", 'x')"); },
       {"\"" + abs_target + "\"", "absolute"}},
      {"symbolic link",
       [&] { return python_zip("link.zip", unix_entry("'link'", "0o120777", shell_quote(m_dir.path().string()))); },
       {"\"link\"", "symbolic link"}},
      {"socket", [&] { return python_zip("sock.zip", unix_entry("'sock'", "0o140644", "''")); }, {"\"sock\"", "socket"}},
      {"character device", [&] { return python_zip("chr.zip", unix_entry("'tty'", "0o020666", "''")); },
       {"\"tty\"", "character device"}},
      {"block device", [&] { return python_zip("blk.zip", unix_entry("'disk'", "0o060660", "''")); },
       {"\"disk\"", "block device"}},
      {"order list fails its CRC check after a whole first entry",
       [&] {
         // Stored without compression, so "0123456789" appears verbatim, and changing one byte
         // breaks only the CRC.
         const std::string zip = python_zip("crc.zip", "z.writestr('XmlOrderList.xml', '<ORDER_LIST>0123456789</ORDER_LIST>', zipfile.ZIP_STORED)");
         std::string bytes = read_file(zip);
         const auto at = bytes.find("0123456789");
         bytes[at] = 'X';
         write_file(zip, bytes);
         return zip;
       },
       {"\"XmlOrderList.xml\"", "CRC"}},
      {"entries under two passwords",
       [&] {
         write_file(m_dir / "good.xml", "<NEW/>");
         write_file(m_dir / "XmlOrderList.xml", "<ORDER_LIST/>");
         const std::string zip = m_dir / "two.zip";
         const auto cd = "cd " + shell_quote(m_dir.path().string()) + " && ";
         // The second zip call adds XmlOrderList.xml under a different password. Unpacking with
         // the first password reads good.xml and then fails on the second entry, with
         // password_failed set.
         EXPECT_EQ(run(cd + "zip -q -P DQF_MAZ_RYL two.zip good.xml && zip -q -P OTHER_PASS two.zip XmlOrderList.xml").status, 0);
         fs::remove(m_dir / "good.xml");
         fs::remove(m_dir / "XmlOrderList.xml");
         return zip;
       },
       {"\"XmlOrderList.xml\"", "wrong password"}, "DQF_MAZ_RYL", {}, true},
      {"more entries than allowed", [&] { return python_zip("many.zip", "for n in range(5): z.writestr('f%d.xml' % n, 'x')"); },
       {"more than 3 entries"}, "", three_entries},
      {"folders too deep", [&] { return python_zip("deep.zip", "z.writestr('a/b/c/d/e/f/g/h/i/x.xml', 'x')"); },
       {"\"a/b/c/d/e/f/g/h/i/x.xml\"", "9 folders deep"}},
      {"the same name twice", [&] { return python_zip("twice.zip", "z.writestr('good.xml', '<OTHER/>')"); },
       {"\"good.xml\"", "twice"}},
      {"control characters in a name", [&] { return python_zip("ctl.zip", "z.writestr('a\\x1b[2J/../../x', 'x')"); },
       {"\"a\\x1B[2J/../../x\"", "outside the destination"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string zip = c.build();
    // The destination already holds a file of the same name from an earlier package.
    const fs::path temp = m_dir.path() / "work/Temp";
    fs::create_directories(temp);
    write_file(temp / "good.xml", "<OLD/>");
    const auto before = snapshot();
    const auto result = UnzipFile(zip, temp.string(), c.password, c.limits);
    EXPECT_FALSE(result);
    EXPECT_TRUE(result.files.empty());
    for (const auto& text : c.cause) EXPECT_NE(result.error.find(text), std::string::npos) << result.error;
    EXPECT_EQ(std::count_if(result.error.begin(), result.error.end(), [](char ch) { return static_cast<unsigned char>(ch) < 0x20; }), 0)
        << result.error;
    EXPECT_EQ(result.password_failed, c.password_failed) << result.error;
    EXPECT_EQ(snapshot(), before);
    EXPECT_TRUE(fs::is_directory(temp));
    // This clears the destination and the folder beside it, so every case starts from the same
    // state.
    fs::remove_all(m_dir.path() / "work");
  }
}

TEST_F(HostileArchive, LimitsLeaveRoomForOrdinaryPackages) {
  // A document that deflates well, as repetitive XML does, within the ratio's floor.
  std::string document;
  // Each line is about 42 bytes, giving roughly 840,000 bytes in all. That is under the 1 MiB
  // floor, so the budget is at least 1 MiB even though the ratio exceeds 100.
  for (int i = 0; i < 20000; ++i) document += "<RECHARGE><CARD_ID>" + std::to_string(i % 7) + "</CARD_ID></RECHARGE>\n";
  write_file(m_dir / "doc.xml", document);
  const std::string zip = python_zip("ok.zip", "z.write(" + shell_quote(m_dir / "doc.xml") + ", 'folder/doc.xml')");
  const auto result = UnzipFile(zip, m_dir / "Temp", "");
  ASSERT_TRUE(result) << result.error;
  // good.xml comes first from python_zip. folder/doc.xml needs its folder made both in the work
  // folder and in the destination.
  EXPECT_EQ(result.files, (std::vector<std::string>{"good.xml", "folder/doc.xml"}));
  EXPECT_EQ(read_file(m_dir / "Temp/folder/doc.xml"), document);
  EXPECT_GT(document.size() / fs::file_size(zip), 100u) << "the ratio alone would have refused it";
}


TEST_F(HostileArchive, AFifoOrSocketEntryIsRefusedByName) {
  // The zip reader itself turns such an entry into a plain file; only the central directory
  // still says what it was. A package holding one is refused like one holding a device.
  const std::pair<const char*, const char*> kinds[] = {{"0o010644", "a FIFO"}, {"0o140644", "a socket"}};
  for (const auto& [mode, kind] : kinds) {
    SCOPED_TRACE(kind);
    const std::string zip = python_zip("special.zip", std::string("i = zipfile.ZipInfo('fifo'); "
                                                                  "i.create_system = 3; i.external_attr = (") +
                                                          mode + " << 16); z.writestr(i, '')");
    const auto result = UnzipFile(zip, m_dir / "Temp", "");
    EXPECT_FALSE(result);
    // The exact message must match. The entry is refused from the central-directory scan before
    // any file of it is created.
    EXPECT_EQ(result.error, std::string("entry \"fifo\" is ") + kind);
    // symlink_status checks the name itself, without following a link, so any kind of file left
    // under that name counts.
    EXPECT_FALSE(fs::exists(fs::symlink_status(m_dir / "Temp/fifo")));
    EXPECT_FALSE(fs::exists(m_dir / "Temp/good.xml"));
  }
  // The same mode from a system other than Unix means nothing.
  const std::string zip = python_zip(
      "dos.zip", "i = zipfile.ZipInfo('plain'); i.create_system = 0; i.external_attr = (0o010644 << 16); z.writestr(i, 'x')");
  EXPECT_TRUE(UnzipFile(zip, m_dir / "Temp", ""));
}

}  // namespace
}  // namespace zun::zip
