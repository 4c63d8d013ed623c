/*
 * Gives each fuzz target process a private scratch folder, made on first use with mkdtemp and
 * removed with all its contents at exit, and writes an input to a file whole, aborting on any
 * failure.
 */
#include "fuzz_support.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <system_error>

namespace zun::fuzzing {
namespace {

// A function-local static, so it is constructed on first call whatever the order of static
// initialization.
std::filesystem::path& scratch_path() {
  static std::filesystem::path path;
  return path;
}

void remove_scratch() {
  std::error_code ec;
  std::filesystem::remove_all(scratch_path(), ec);
}

}  // namespace

const std::filesystem::path& scratch() {
  auto& path = scratch_path();
  if (path.empty()) {
    const char* tmp = std::getenv("TMPDIR");
    // An unset or empty TMPDIR falls back to /tmp; mkdtemp fills in the six X's in place.
    std::string pattern = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/zun-fuzz-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) {
      std::perror("zun-fuzz: cannot make a scratch folder");
      std::abort();
    }
    path = pattern;
    std::atexit(remove_scratch);
  }
  return path;
}

void write_input(const std::filesystem::path& path, std::string_view data) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) {
    std::perror("zun-fuzz: cannot write the input file");
    std::abort();
  }
  std::size_t done = 0;
  while (done < data.size()) {
    // write may take only part of the data, so the loop resumes at the first unwritten byte.
    const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n <= 0) {
      std::perror("zun-fuzz: cannot write the input file");
      std::abort();
    }
    done += static_cast<std::size_t>(n);
  }
  ::close(fd);
}

}  // namespace zun::fuzzing
