#include "zip/zip_stream.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>

#include "crypto_test_util.hpp"
#include "zip/archive.hpp"

namespace zun::zip {
namespace {

using crypto_testing::run;
using crypto_testing::shell_quote;
using zun::testing::read_file;
using zun::testing::TempDir;
using zun::testing::write_file;
namespace fs = std::filesystem;

// Text shaped like a data document: repeated element names around varying values, so it
// compresses about as a real one does and a misplaced byte shows.
std::string document(std::size_t bytes, std::uint32_t seed = 1) {
  std::string out;
  out.reserve(bytes + 256);
  std::uint32_t x = seed;
  while (out.size() < bytes) {
    x = x * 1664525u + 1013904223u;
    out += "\t\t<TRN_OC>\r\n\t\t\t<ID>" + std::to_string(x % 1000003) + "</ID>\r\n\t\t\t<Amount>" +
           std::to_string((x >> 8) % 99991) + "." + std::to_string(x % 100) + "</Amount>\r\n\t\t</TRN_OC>\r\n";
  }
  out.resize(bytes);
  return out;
}

// Feeds `data` in pieces of awkward sizes, as the document writer's buffers arrive.
void feed(ZipStream& zip, std::string_view data) {
  std::size_t piece = 1;
  while (!data.empty()) {
    const std::size_t n = std::min(piece, data.size());
    zip.append(data.substr(0, n));
    data.remove_prefix(n);
    piece = piece * 7 + 12345;
  }
}

// Equal texts, or where they part: a document's worth of text would drown the report.
::testing::AssertionResult same_text(const std::string& got, const std::string& want) {
  if (got == want) return ::testing::AssertionSuccess();
  std::size_t at = 0;
  while (at < got.size() && at < want.size() && got[at] == want[at]) ++at;
  return ::testing::AssertionFailure() << "got " << got.size() << " bytes, want " << want.size()
                                       << ", first difference at " << at << ": \""
                                       << got.substr(at > 20 ? at - 20 : 0, 80) << "\"";
}

class ZipStreamTest : public ::testing::Test {
 protected:
  // An entry as Info-ZIP unzip and Python's zipfile read it (both check the CRC and the
  // encryption header's check byte; zipfile also the listed size), or why the reader refused.
  std::string unzip_entry(const std::string& zip, const std::string& entry, const std::string& password) {
    const auto out = run("unzip -p " + (password.empty() ? std::string() : "-P " + shell_quote(password) + " ") +
                         shell_quote(zip) + " " + shell_quote(entry) + " > " + shell_quote(m_dir / "unzipped"));
    if (out.status != 0) return "unzip failed: " + out.output;
    return read_file(m_dir / "unzipped");
  }
  std::string python_entry(const std::string& zip, const std::string& entry, const std::string& password) {
    const auto out = run("python3 -c " +
                         shell_quote("import sys, zipfile\nz = zipfile.ZipFile(sys.argv[1])\n"
                                     "data = z.read(sys.argv[2], pwd=sys.argv[3].encode() or None)\n"
                                     "info = z.getinfo(sys.argv[2])\n"
                                     "if info.file_size != len(data): sys.exit(f'size {info.file_size} listed, {len(data)} read')\n"
                                     "open(sys.argv[4], 'wb').write(data)\n") +
                         " " + shell_quote(zip) + " " + shell_quote(entry) + " " + shell_quote(password) + " " +
                         shell_quote(m_dir / "python-read"));
    if (out.status != 0) return "zipfile failed: " + out.output;
    return read_file(m_dir / "python-read");
  }
  TempDir m_dir;
};

TEST_F(ZipStreamTest, IndependentReadersGetBackEveryEntryByteForByte) {
  struct Case {
    const char* what;
    std::size_t bytes;
    const char* password;
    unsigned threads;
  };
  const Case cases[] = {
      {"empty document, encrypted", 0, "pw-1", 2},
      {"a few bytes, plain", 10, "", 1},
      {"several blocks, encrypted, one helper", (3 << 20) + 4321, "Export \xd0\x9f pw", 1},
      {"several blocks, encrypted, helpers", (5 << 20) + 17, "pw-2", 3},
      {"exactly one block, plain", 1 << 20, "", 2},
  };
  const std::string order_list = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<XmlOrderList/>\r\n";
  write_file(m_dir / "XmlOrderList.xml", order_list);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string content = document(c.bytes);
    std::string zip_name;
    {
      ZipStream zip(m_dir / "ZUNOCExport_1.zip", c.password, c.threads);
      zip.begin_entry("ZUNOCExport_1.xml", 1700000000);
      feed(zip, content);
      EXPECT_EQ(zip.entry_size(), content.size());
      zip.end_entry();
      zip.add_file(m_dir / "XmlOrderList.xml");
      zip_name = zip.commit_under_free_name();
    }
    EXPECT_TRUE(same_text(unzip_entry(zip_name, "ZUNOCExport_1.xml", c.password), content));
    EXPECT_TRUE(same_text(unzip_entry(zip_name, "XmlOrderList.xml", c.password), order_list));
    EXPECT_TRUE(same_text(python_entry(zip_name, "ZUNOCExport_1.xml", c.password), content));
    const auto listed = run("unzip -Z1 " + shell_quote(zip_name));
    EXPECT_EQ(listed.output, "ZUNOCExport_1.xml\nXmlOrderList.xml\n");
    const auto ours = UnzipFile(zip_name, m_dir / "ours", c.password);
    ASSERT_TRUE(ours) << ours.error;
    EXPECT_TRUE(same_text(read_file(m_dir / "ours" / "ZUNOCExport_1.xml"), content));
    if (*c.password != '\0') {
      EXPECT_FALSE(UnzipFile(zip_name, m_dir / "wrong", "not-the-password"));
    }
    fs::remove(zip_name);
    fs::remove_all(m_dir / "ours");
  }
}

// A cut-off section takes its bytes back out of the zip: the entry must hold exactly what the
// document holds, whether the cut falls in a block already compressed and written, in one
// still in flight, or in the bytes not yet handed to a block.
TEST_F(ZipStreamTest, TruncateTakesBytesBackWhereverTheCutFalls) {
  const std::string source = document(9 << 20, 7);
  std::string expected;
  ZipStream zip(m_dir / "cut.zip", "pw", 2);
  zip.begin_entry("cut.xml", 1700000000);
  std::size_t at = 0;
  auto add = [&](std::size_t n) {
    feed(zip, std::string_view(source).substr(at, n));
    expected.append(source, at, n);
    at += n;
  };
  auto cut = [&](std::uint64_t size) {
    const std::uint64_t held = zip.truncate(size);
    ASSERT_LE(held, size);
    // The caller puts back what the zip had to give up beyond the cut.
    zip.append(std::string_view(expected).substr(static_cast<std::size_t>(held), static_cast<std::size_t>(size - held)));
    expected.resize(static_cast<std::size_t>(size));
    EXPECT_EQ(zip.entry_size(), size);
  };
  add(3 << 20);
  cut((1 << 20) + 999);  // inside the second block, long written
  add((2 << 20) + 5);
  cut(expected.size() - 10);  // in the bytes not yet in a block
  add(1 << 20);
  cut(100);  // back into the first block
  add(4 << 20);
  cut(expected.size());  // nothing to take back
  zip.end_entry();
  const std::string name = zip.commit_under_free_name();
  EXPECT_TRUE(same_text(unzip_entry(name, "cut.xml", "pw"), expected));
  EXPECT_TRUE(same_text(python_entry(name, "cut.xml", "pw"), expected));
}

TEST_F(ZipStreamTest, CompressesAsWellAsGzip6) {
  const std::string content = document(16 << 20, 3);
  write_file(m_dir / "doc.xml", content);
  const auto gzip = run("gzip -6 -c " + shell_quote(m_dir / "doc.xml") + " | wc -c");
  ASSERT_EQ(gzip.status, 0) << gzip.output;
  ZipStream zip(m_dir / "doc.zip", "pw", 2);
  zip.add_file(m_dir / "doc.xml");
  const std::string name = zip.commit_under_free_name();
  const auto zip_size = static_cast<double>(fs::file_size(name));
  EXPECT_LE(zip_size, 1.05 * std::stod(gzip.output)) << "gzip -6: " << gzip.output;
}

TEST_F(ZipStreamTest, AnUncommittedZipLeavesNothing) {
  {
    ZipStream zip(m_dir / "gone.zip", "pw", 2);
    zip.begin_entry("gone.xml", 1700000000);
    feed(zip, document(3 << 20));
  }
  EXPECT_TRUE(fs::is_empty(m_dir.path()));
}

}  // namespace
}  // namespace zun::zip
