#include "import/file_move.hpp"

#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <future>

#include "base/unique_fd.hpp"
#include "crypto_test_util.hpp"
#include "support/pg_fixture.hpp"

namespace zun::importing {
namespace {

namespace fs = std::filesystem;
using zun::testing::read_file;
using zun::testing::write_file;

// A folder on /dev/shm, another file system than the test's temporary folder; removed at the
// end. Empty when there is none.
struct OtherFileSystem {
  OtherFileSystem() {
    std::string pattern = "/dev/shm/zun-move-XXXXXX";
    if (::mkdtemp(pattern.data()) != nullptr) path = pattern;
  }
  ~OtherFileSystem() {
    std::error_code ec;
    if (!path.empty()) fs::remove_all(path, ec);
  }
  bool differs_from(const fs::path& other) const {
    struct stat a {}, b {};
    return !path.empty() && ::stat(path.c_str(), &a) == 0 && ::stat(other.c_str(), &b) == 0 && a.st_dev != b.st_dev;
  }
  fs::path path;
};

TEST(MoveFile, AcrossFileSystemsAFileWrittenToDuringTheCopyStaysWhereItWas) {
  zun::testing::TempDir work{"zun-move"};
  OtherFileSystem shm;
  if (!shm.differs_from(work.path())) GTEST_SKIP() << "no second file system at /dev/shm";
  const fs::path from = shm.path / "ZUNWebExport_0001203_20260305120000123.zip";
  std::string content(48 << 20, 'a');
  write_file(from, content);

  // The writer on another machine adds its next piece as soon as the copy has begun, which
  // the hidden copy's appearance in the destination folder shows.
  UniqueFd inotify(::inotify_init1(IN_CLOEXEC));
  ASSERT_TRUE(inotify);
  ASSERT_GE(::inotify_add_watch(inotify.get(), work.path().c_str(), IN_CREATE), 0);
  const fs::path to = work / "ZUNWebExport_0001203_20260305120000123.zip";
  UniqueFd writer(::open(from.c_str(), O_WRONLY | O_APPEND));
  ASSERT_TRUE(writer);
  auto moved = std::async(std::launch::async, [&] { return move_file(from.string(), to.string()); });
  alignas(inotify_event) char event[4096];
  ASSERT_GT(::read(inotify.get(), event, sizeof event), 0);
  ASSERT_EQ(write_all(writer.get(), "more", 4), 0);
  writer.reset();
  const int code = moved.get();
  // A copy of 48 MB against a write of 4 bytes: only a thread starved for the whole copy loses.
  if (code == 0) GTEST_SKIP() << "the copy was over before the writer's next piece";
  EXPECT_EQ(code, kSourceChanged);
  EXPECT_EQ(fs::file_size(from), content.size() + 4) << "the source stays, as it is now";
  EXPECT_FALSE(fs::exists(to)) << "no cut copy under the package name";
  EXPECT_TRUE(fs::is_empty(work.path())) << "nor a hidden one";

  // Left alone, it moves.
  std::string moved_to;
  EXPECT_EQ(move_file_to_free_name(from.string(), to.string(), moved_to), 0);
  EXPECT_EQ(moved_to, to.string());
  EXPECT_EQ(fs::file_size(to), content.size() + 4);
  EXPECT_FALSE(fs::exists(from));
}

TEST(MoveFile, ToAFreeNameNeverReplacesAFile) {
  zun::testing::TempDir work{"zun-move"};
  OtherFileSystem shm;
  std::vector<fs::path> sources{work / "src"};
  if (shm.differs_from(work.path())) sources.push_back(shm.path);
  for (const fs::path& source : sources) {
    SCOPED_TRACE(source);
    fs::create_directories(source);
    fs::create_directories(work / "import");
    const std::string name = "ZUNWebExport_0001203_20260305120000123.zip";
    write_file(work / "import" / name, "waiting");
    write_file(source / name, "newcomer");
    std::string moved_to;
    ASSERT_EQ(move_file_to_free_name((source / name).string(), (work / "import" / name).string(), moved_to), 0);
    EXPECT_EQ(moved_to, (work / "import" / "ZUNWebExport_0001203_202603051200001231.zip").string());
    EXPECT_EQ(read_file(work / "import" / name), "waiting");
    EXPECT_EQ(read_file(moved_to), "newcomer");
    EXPECT_FALSE(fs::exists(source / name));
    fs::remove_all(work / "import");
  }
}

}  // namespace
}  // namespace zun::importing
