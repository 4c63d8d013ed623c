#include "import/file_move.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <vector>

#include "base/unique_fd.hpp"

namespace zun::importing {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kChunkBytes = 1 << 20;

// Removes its file unless released.
class HiddenCopy {
 public:
  explicit HiddenCopy(std::string path) : m_path(std::move(path)) {}
  ~HiddenCopy() {
    if (!m_path.empty()) ::unlink(m_path.c_str());
  }
  HiddenCopy(const HiddenCopy&) = delete;
  HiddenCopy& operator=(const HiddenCopy&) = delete;
  void release() { m_path.clear(); }

 private:
  std::string m_path;
};

int sync_folder(const std::string& folder) {
  UniqueFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir) return errno;
  return ::fsync(dir.get()) == 0 ? 0 : errno;
}

int copy_across(const std::string& from, const std::string& to) {
  UniqueFd in(::open(from.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!in) return errno;
  struct stat st {};
  if (::fstat(in.get(), &st) != 0) return errno;
  if (!S_ISREG(st.st_mode)) return EINVAL;

  const fs::path target(to);
  const std::string folder = target.has_parent_path() ? target.parent_path().string() : ".";
  // A leading dot keeps the copy out of every package mask while it grows.
  std::string temp = folder + "/." + target.filename().string() + ".XXXXXX";
  UniqueFd out(::mkostemp(temp.data(), O_CLOEXEC));
  if (!out) return errno;
  HiddenCopy guard(temp);
  std::vector<char> buffer(kChunkBytes);
  for (;;) {
    const ssize_t n = ::read(in.get(), buffer.data(), buffer.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (n == 0) break;
    if (const int code = write_all(out.get(), buffer.data(), static_cast<std::size_t>(n)); code != 0) return code;
  }
  ::fchmod(out.get(), st.st_mode & 0666);
  const timespec times[2] = {st.st_atim, st.st_mtim};
  ::futimens(out.get(), times);
  if (::fsync(out.get()) != 0) return errno;
  if (::close(out.release()) != 0) return errno;
  if (::rename(temp.c_str(), to.c_str()) != 0) return errno;
  guard.release();
  if (const int code = sync_folder(folder); code != 0) {
    ::unlink(to.c_str());
    return code;
  }
  if (::unlink(from.c_str()) != 0) {
    const int code = errno;
    ::unlink(to.c_str());
    return code;
  }
  return 0;
}

}  // namespace

int move_file(const std::string& from, const std::string& to) {
  if (::rename(from.c_str(), to.c_str()) == 0) return 0;
  if (errno != EXDEV) return errno;
  return copy_across(from, to);
}

}  // namespace zun::importing
