// File helpers of the tests: a folder of their own that goes with everything in it, and whole-file
// reads and writes. Test-only; each object is used by one thread.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace zun::testing {

// A folder of its own under $ZUN_TEST_WORK_DIR (else the system temp folder), removed with
// everything in it when the object goes.
class TempDir {
 public:
  explicit TempDir(std::string_view prefix = "zun");
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  ~TempDir();

  const std::filesystem::path& path() const { return m_path; }
  std::filesystem::path operator/(std::string_view name) const { return m_path / name; }

 private:
  std::filesystem::path m_path;
};

// A folder on another file system than TempDir's, for copies across file systems:
// $ZUN_TEST_OTHER_FS (scripts/test.sh mounts a tmpfs there when it runs as root), else /dev/shm.
std::string other_file_system();

// The whole file; throws std::runtime_error when it cannot be read.
std::string read_file(const std::filesystem::path& path);
// Creates or replaces the file with `data`; throws std::runtime_error on failure.
void write_file(const std::filesystem::path& path, std::string_view data);

}  // namespace zun::testing
