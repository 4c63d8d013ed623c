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

namespace zun::importing {
namespace {

namespace fs = std::filesystem;
using crypto_testing::write_file;

class Completeness : public ::testing::Test {
 protected:
  std::string file(const std::string& name, const std::string& content = "PK data") {
    write_file(m_dir / name, content);
    return (m_dir / name).string();
  }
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
         fs::create_symlink(file("target.zip"), m_dir / "link.zip");
         return (m_dir / "link.zip").string();
       },
       false},
      {"FIFO (never blocks)",
       [&] {
         const auto p = (m_dir / "fifo.zip").string();
         ::mkfifo(p.c_str(), 0644);
         return p;
       },
       false},
      {"folder",
       [&] {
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
  UniqueFd writer(::open(held.c_str(), O_WRONLY));

  check.next_pass();
  EXPECT_FALSE(check.complete(stable)) << "first sight";
  EXPECT_FALSE(check.complete(stable)) << "a second look in the same pass proves nothing";
  EXPECT_FALSE(check.complete(growing));
  EXPECT_FALSE(check.complete(held));

  append(growing, "more");
  check.next_pass();
  EXPECT_TRUE(check.complete(stable));
  EXPECT_FALSE(check.complete(growing)) << "its size changed since the previous pass";
  EXPECT_FALSE(check.complete(held)) << "unchanged, but still held open";

  writer.reset();
  check.next_pass();
  EXPECT_TRUE(check.complete(growing));
  EXPECT_TRUE(check.complete(held)) << "the first pass after its writer closed it";

  // A new file under a known name (same size) starts over.
  fs::remove(stable);
  file("stable.zip");
  check.next_pass();
  EXPECT_FALSE(check.complete(stable));
  check.next_pass();
  EXPECT_TRUE(check.complete(stable));

  // A modification time that moves, size unchanged, is a write too.
  const timespec times[2] = {{0, UTIME_OMIT}, {1'000'000'000, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, stable.c_str(), times, 0), 0);
  check.next_pass();
  EXPECT_FALSE(check.complete(stable));
}

TEST_F(Completeness, WhatWasSeenOfAFileLastsUntilItIsGone) {
  CompletenessCheck check;
  const auto path = file("p.zip");
  check.next_pass();
  EXPECT_FALSE(check.complete(path));
  check.next_pass();  // not looked at in this pass
  check.next_pass();
  EXPECT_TRUE(check.complete(path)) << "unchanged since the pass that saw it";

  // Gone for a pass, then back with the same content and time: a new file all the same.
  const auto held = (m_dir / "held.zip").string();
  fs::rename(path, held);
  check.next_pass();
  fs::rename(held, path);
  check.next_pass();
  EXPECT_FALSE(check.complete(path));
  check.next_pass();
  EXPECT_TRUE(check.complete(path));
}

}  // namespace
}  // namespace zun::importing
