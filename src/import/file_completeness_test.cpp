/*
 * Tests CanOpenExclusive, zip_end_agrees and CompletenessCheck against real files in a temporary
 * folder. The fixture writes whole files and appends through an O_APPEND descriptor, so a test can
 * change a file between passes. The pass tests call next_pass() before each round of complete()
 * calls, because a state counts only when an earlier pass saw it. The settle test drives a
 * ManualClock so that the settle time is reached to the millisecond.
 */
#include "import/file_completeness.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "base/unique_fd.hpp"
#include "crypto_test_util.hpp"
#include "support/pg_fixture.hpp"
#include "zip/archive.hpp"

namespace zun::importing {
namespace {

namespace fs = std::filesystem;
using zun::testing::write_file;

class Completeness : public ::testing::Test {
 protected:
  // Returns the full path. The default content is not a zip, which does not matter here because
  // the default rules leave zip_end off.
  std::string file(const std::string& name, const std::string& content = "PK data") {
    write_file(m_dir / name, content);
    return (m_dir / name).string();
  }
  // An ASSERT in a void helper ends only the helper, not the calling test.
  void append(const std::string& path, const std::string& data) {
    UniqueFd fd(::open(path.c_str(), O_WRONLY | O_APPEND));
    ASSERT_TRUE(fd);
    ASSERT_EQ(write_all(fd.get(), data.data(), data.size()), 0);
  }
  zun::testing::TempDir m_dir{"zun-complete"};
};

TEST_F(Completeness, NoProcessMayHoldTheFileOpen) {
  struct Case {
    const char* what;
    std::function<std::string()> make;  // the path; may leave descriptors open in `held`
    bool exclusive;
  };
  // Keeps the descriptors opened by the cases open until every check has run; clearing it
  // afterwards shows that the writer's file becomes free.
  std::vector<UniqueFd> held;
  const Case cases[] = {
      {"closed regular file", [&] { return file("closed.zip"); }, true},
      {"open for writing here",
       [&] {
         const auto p = file("writing.zip");
         held.emplace_back(::open(p.c_str(), O_WRONLY));
         return p;
       },
       false},
      {"open for reading here",
       [&] {
         const auto p = file("reading.zip");
         held.emplace_back(::open(p.c_str(), O_RDONLY));
         return p;
       },
       false},
      {"symbolic link to a closed file",
       [&] {
         // CanOpenExclusive opens with O_NOFOLLOW, so the link is refused even though its target
         // is a closed regular file.
         fs::create_symlink(file("target.zip"), m_dir / "link.zip");
         return (m_dir / "link.zip").string();
       },
       false},
      {"FIFO (never blocks)",
       [&] {
         // Because of O_NONBLOCK, opening the FIFO read-only returns at once instead of waiting
         // for a writer, and the S_ISREG test then refuses it.
         const auto p = (m_dir / "fifo.zip").string();
         ::mkfifo(p.c_str(), 0644);
         return p;
       },
       false},
      {"folder",
       [&] {
         // A directory can be opened read-only; the S_ISREG test is what refuses it.
         fs::create_directory(m_dir / "dir.zip");
         return (m_dir / "dir.zip").string();
       },
       false},
      {"missing", [&] { return (m_dir / "missing.zip").string(); }, false},
  };
  for (const auto& c : cases) EXPECT_EQ(CanOpenExclusive(c.make()), c.exclusive) << c.what;
  held.clear();
  EXPECT_TRUE(CanOpenExclusive((m_dir / "writing.zip").string())) << "free once the writer has closed it";
}

TEST_F(Completeness, AFileIsCompleteWhenAnEarlierPassSawItAsItIs) {
  CompletenessCheck check;
  const auto stable = file("stable.zip");
  const auto growing = file("growing.zip");
  const auto held = file("held.zip");
  // Keeps held.zip open for writing, so no lease can be taken on it until writer.reset().
  UniqueFd writer(::open(held.c_str(), O_WRONLY));

  check.next_pass();
  EXPECT_FALSE(check.complete(stable)) << "first sight";
  EXPECT_FALSE(check.complete(stable)) << "a second look in the same pass proves nothing";
  EXPECT_FALSE(check.complete(growing));
  EXPECT_FALSE(check.complete(held));

  append(growing, "more");
  check.next_pass();
  // Its state was first seen in the previous pass, the settle time is zero and no descriptor is
  // open, so it is complete.
  EXPECT_TRUE(check.complete(stable));
  EXPECT_FALSE(check.complete(growing)) << "its size changed since the previous pass";
  EXPECT_FALSE(check.complete(held)) << "unchanged, but still held open";

  writer.reset();
  check.next_pass();
  // The state after the append was first seen in the previous pass and has not changed since.
  EXPECT_TRUE(check.complete(growing));
  EXPECT_TRUE(check.complete(held)) << "the first pass after its writer closed it";

  // A new file under a known name (same size) starts over.
  fs::remove(stable);
  // The state compared holds inode and modification time as well as size, so the recreated file is
  // seen anew.
  file("stable.zip");
  check.next_pass();
  EXPECT_FALSE(check.complete(stable));
  check.next_pass();
  EXPECT_TRUE(check.complete(stable));

  // A modification time that moves, size unchanged, is a write too.
  const timespec times[2] = {{0, UTIME_OMIT}, {1'000'000'000, 0}};
  // UTIME_OMIT leaves the access time as it is, while the modification time is set to one second
  // past the epoch; mtime_ns changes and the size does not.
  ASSERT_EQ(::utimensat(AT_FDCWD, stable.c_str(), times, 0), 0);
  check.next_pass();
  EXPECT_FALSE(check.complete(stable));
}

TEST_F(Completeness, WhatWasSeenOfAFileLastsUntilItIsGone) {
  CompletenessCheck check;
  const auto path = file("p.zip");
  check.next_pass();
  EXPECT_FALSE(check.complete(path));
  // next_pass() erases only entries whose path lstat no longer finds, so a file skipped for passes
  // keeps its since_pass.
  check.next_pass();  // not looked at in this pass
  check.next_pass();
  EXPECT_TRUE(check.complete(path)) << "unchanged since the pass that saw it";

  // Gone for a pass, then back with the same content and time: a new file all the same.
  const auto held = (m_dir / "held.zip").string();
  fs::rename(path, held);
  // This pass runs while the file is under the other name, so lstat fails and its entry is erased.
  check.next_pass();
  fs::rename(held, path);
  check.next_pass();
  EXPECT_FALSE(check.complete(path));
  check.next_pass();
  EXPECT_TRUE(check.complete(path));
}

TEST_F(Completeness, AZipIsWholeOnlyWhenItsEndRecordAgreesWithItsSize) {
  std::string data(300000, '\0');
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 2654435761u >> 13);
  write_file(m_dir / "ZUNWebExport_0001203_20260305120000123.xml", data);
  const std::string zip_path =
      zip::ZipFiles({(m_dir / "ZUNWebExport_0001203_20260305120000123.xml").string()}, m_dir.path().string(), "pw");
  const std::string zip = zun::testing::read_file(zip_path);
  // The untouched archive must pass, or the failing cases below would prove nothing.
  ASSERT_TRUE(zip_end_agrees(zip_path));

  const auto with = [&](const std::string& bytes) { return zip_end_agrees(file("probe.zip", bytes)); };
  std::string commented = zip;
  // Requires exactly five trailing bytes, so "hello" reaches the end of the file and "hell" leaves
  // the record one byte short.
  commented[commented.size() - 2] = 5;  // the end record's comment length
  const struct {
    const char* what;
    std::string bytes;
    bool whole;
  } cases[] = {
      {"whole", zip, true},
      {"with a comment", commented + "hello", true},
      {"cut in the end record", zip.substr(0, zip.size() - 1), false},
      {"cut in the central directory", zip.substr(0, zip.size() - 30), false},
      {"cut in the data", zip.substr(0, zip.size() / 2), false},
      {"a byte more", zip + "x", false},
      {"comment shorter than its length says", commented + "hell", false},
      {"an end record whose directory is elsewhere", zip.substr(0, 1000) + zip.substr(zip.size() - 200), false},
      {"empty", "", false},
      {"not a zip", "PK\x03\x04 this is not a zip archive", false},
  };
  // For the "elsewhere" case, the end record keeps its recorded offset and size, but it now stands
  // about 1200 bytes in, so offset plus size no longer equals its position.
  for (const auto& c : cases) EXPECT_EQ(with(c.bytes), c.whole) << c.what;
}

TEST_F(Completeness, TheSettleTimeCountsFromTheLastChangeThisProcessSaw) {
  ManualClock clock;
  // A ten-second settle time with the zip test off.
  CompletenessCheck check({std::chrono::seconds(10), false}, clock);
  const auto path = file("p.dat", "one");
  check.next_pass();
  EXPECT_FALSE(check.complete(path));
  // Here now - since_ms is 9999, one millisecond short, because complete() needs at least 10000.
  clock.advance_ms(9999);
  check.next_pass();
  EXPECT_FALSE(check.complete(path));
  clock.advance_ms(1);
  check.next_pass();
  EXPECT_TRUE(check.complete(path));
  append(path, " two");
  // The change resets since_ms to this pass's clock time, so the 60 seconds that passed before it
  // do not count.
  clock.advance_ms(60'000);
  check.next_pass();
  EXPECT_FALSE(check.complete(path)) << "changed: seen anew";
  // Ten seconds after the change was first seen, the file is complete again.
  clock.advance_ms(10'000);
  check.next_pass();
  EXPECT_TRUE(check.complete(path));
}

}  // namespace
}  // namespace zun::importing
