/*
 * Tests GetUniqueFileName with files made in a fresh TempDir for each case: where the number goes,
 * which number is picked, what counts as a taken name, and the limit of 1000 numbered names.
 */
#include "base/files.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "crypto_test_util.hpp"

namespace zun {
namespace {

using zun::testing::TempDir;
using zun::testing::write_file;
namespace fs = std::filesystem;

TEST(GetUniqueFileName, NumbersBeforeTheLastExtension) {
  struct Case {
    const char* what;
    std::vector<std::string> existing;
    std::string name;
    std::string expected;
  };
  const Case cases[] = {
      {"free name", {}, "pkg.zip", "pkg.zip"},
      {"no extension", {"data", "data1"}, "data", "data2"},
      {"two extensions", {"pkg.tar.zip"}, "pkg.tar.zip", "pkg.tar1.zip"},
      {"gap is reused", {"pkg.zip", "pkg2.zip"}, "pkg.zip", "pkg1.zip"},
      {"a folder takes the name too", {"dir.zip/"}, "dir.zip", "dir1.zip"},
  };
  for (const auto& c : cases) {
    TempDir dir;
    for (const auto& name : c.existing) {
      // A trailing '/' in `existing` marks a folder to create instead of a file, so "dir.zip/"
      // makes the folder dir.zip.
      if (name.back() == '/') fs::create_directory(dir / name.substr(0, name.size() - 1));
      else write_file(dir / name, "x");
    }
    // Full paths are compared, so the answer must also stay in the given folder.
    EXPECT_EQ(zun::GetUniqueFileName(dir / c.name), dir / c.expected) << c.what;
  }
}

TEST(GetUniqueFileName, ADanglingLinkTakesItsName) {
  TempDir dir;
  // The link's target is never created, so pkg.zip exists only as a dangling link.
  fs::create_symlink(dir / "nowhere", dir / "pkg.zip");
  EXPECT_EQ(zun::GetUniqueFileName(dir / "pkg.zip"), dir / "pkg1.zip");
}

TEST(GetUniqueFileName, GivesUpAfterAThousandNumberedNames) {
  TempDir dir;
  write_file(dir / "p.zip", "");
  // With p.zip and p1 to p999 taken, p1000 is the last free name; once it exists too, the next
  // call must throw.
  for (int n = 1; n <= 999; ++n) write_file(dir / ("p" + std::to_string(n) + ".zip"), "");
  EXPECT_EQ(zun::GetUniqueFileName(dir / "p.zip"), dir / "p1000.zip");
  write_file(dir / "p1000.zip", "");
  try {
    zun::GetUniqueFileName(dir / "p.zip");
    FAIL();
  } catch (const zun::Error& e) {
    EXPECT_EQ(std::string(e.what()), "В папке " + dir.path().string() + "''содержится большое количество файлов!");
  }
}

}  // namespace
}  // namespace zun
