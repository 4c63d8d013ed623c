/*
 * Implements the test file helpers. TempDir makes a folder with mkdtemp under $ZUN_TEST_WORK_DIR,
 * or the system temp folder when that is unset or empty, and removes it with its contents when
 * destroyed. other_file_system picks a second mount for copies across file systems. read_file and
 * write_file move whole files in binary mode and throw std::runtime_error when they fail.
 */
#include "support/files.hpp"

#include <stdlib.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <system_error>

namespace zun::testing {

std::string other_file_system() {
  const char* other = std::getenv("ZUN_TEST_OTHER_FS");
  // An empty value counts as unset, as it does for ZUN_TEST_WORK_DIR below.
  return other != nullptr && *other != '\0' ? other : "/dev/shm";
}

TempDir::TempDir(std::string_view prefix) {
  const char* work = std::getenv("ZUN_TEST_WORK_DIR");
  const std::filesystem::path base =
      work != nullptr && *work != '\0' ? std::filesystem::path(work) : std::filesystem::temp_directory_path();
  std::filesystem::create_directories(base);
  // mkdtemp replaces the trailing six X's in place and creates the folder, so two TempDirs never
  // share a path.
  std::string pattern = (base / (std::string(prefix) + "-XXXXXX")).string();
  if (::mkdtemp(pattern.data()) == nullptr) {
    throw std::runtime_error("Cannot create a temporary folder under " + base.string());
  }
  m_path = pattern;
}

TempDir::~TempDir() {
  // The error_code overload keeps a failed removal from throwing out of a destructor.
  std::error_code ec;
  std::filesystem::remove_all(m_path, ec);
}

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot open " + path.string());
  // The extra parentheses around the first iterator stop the line from parsing as a function
  // declaration.
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void write_file(const std::filesystem::path& path, std::string_view data) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(data.data(), static_cast<std::streamsize>(data.size()));
  // The stream state is checked after the write, so a short or failed write throws as well as a
  // failed open.
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

}  // namespace zun::testing
