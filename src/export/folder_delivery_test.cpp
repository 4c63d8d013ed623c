/*
 * Tests copy_into_folder on real files in a temporary directory. One test delivers the same
 * package twice into a folder that already holds pkg1.zip, then checks the chosen names, content,
 * mode and that no temporary file is left. The other runs three failing deliveries and checks the
 * errno, the empty target and the untouched folder.
 */
#include "export/folder_delivery.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "support/pg_fixture.hpp"

namespace zun::exporting {
namespace {
namespace fs = std::filesystem;

void write(const fs::path& p, const std::string& text) { std::ofstream(p, std::ios::binary) << text; }
std::string read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}
// Sorted, because directory_iterator gives no fixed order and the test compares whole lists.
std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

TEST(FolderDelivery, CopiesUnderTheNameOrTheFirstFreeNumberedOne) {
  testing::TempDir dir("delivery");
  const std::string content(300'000, 'x');
  write(dir / "pkg.zip", content);
  fs::create_directories(dir / "share");
  // The first delivery keeps the name pkg.zip. For the second, pkg.zip and this pkg1.zip are
  // taken, so it must land as pkg2.zip and leave this file as it is.
  write(dir / "share" / "pkg1.zip", "taken");
  ::chmod((dir / "pkg.zip").c_str(), 0640);

  const CopyOutcome first = copy_into_folder((dir / "pkg.zip").string(), (dir / "share").string(), "pkg.zip");
  ASSERT_TRUE(first.copied) << first.error_code;
  EXPECT_EQ(first.target, (dir / "share" / "pkg.zip").string());
  // The trailing '/' checks that the folder's delimiter is not doubled in the target.
  const CopyOutcome second = copy_into_folder((dir / "pkg.zip").string(), (dir / "share/").string(), "pkg.zip");
  ASSERT_TRUE(second.copied);
  EXPECT_EQ(second.target, (dir / "share" / "pkg2.zip").string()) << "pkg1.zip was taken";

  EXPECT_EQ(read(first.target), content);
  EXPECT_EQ(read(second.target), content);
  EXPECT_EQ(read(dir / "share" / "pkg1.zip"), "taken") << "never replaced";
  // The source was set to 0640, so only owner read, owner write and group read may be set.
  EXPECT_EQ(fs::status(first.target).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read)
      << "the package's own mode, not the temporary file's";
  EXPECT_EQ(names_in(dir / "share"), (std::vector<std::string>{"pkg.zip", "pkg1.zip", "pkg2.zip"}))
      << "no temporary file left";
}

TEST(FolderDelivery, FailuresLeaveNothingBehindAndGiveTheSystemCode) {
  testing::TempDir dir("delivery");
  write(dir / "pkg.zip", "data");
  write(dir / "file", "a file, not a folder");
  fs::create_directories(dir / "share");
  struct Case {
    const char* name;
    fs::path source;
    fs::path folder;
    int error_code;
  };
  // The missing source fails at its open, before anything is created in a folder; the two folder
  // cases fail only after the source is open.
  const Case cases[] = {
      {"missing folder", dir / "pkg.zip", dir / "nowhere", ENOENT},
      {"folder is a file", dir / "pkg.zip", dir / "file", ENOTDIR},
      {"missing source", dir / "gone.zip", dir / "share", ENOENT},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const CopyOutcome out = copy_into_folder(c.source.string(), c.folder.string(), "pkg.zip");
    EXPECT_FALSE(out.copied);
    EXPECT_EQ(out.error_code, c.error_code);
    EXPECT_TRUE(out.target.empty());
  }
  EXPECT_TRUE(fs::is_empty(dir / "share"));
}

}  // namespace
}  // namespace zun::exporting
