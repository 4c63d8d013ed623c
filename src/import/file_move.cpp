#include "import/file_move.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "base/atomic_file.hpp"
#include "base/unique_fd.hpp"

namespace zun::importing {
namespace {

int copy_across(const std::string& from, const std::string& to) {
  UniqueFd in(::open(from.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!in) return errno;
  struct stat st {};
  if (::fstat(in.get(), &st) != 0) return errno;
  if (!S_ISREG(st.st_mode)) return EINVAL;
  try {
    // The hidden name keeps the copy out of every package mask while it grows.
    AtomicFile copy(to);
    copy.copy_from(in.get(), from);
    ::fchmod(copy.fd(), st.st_mode & 0666);
    const timespec times[2] = {st.st_atim, st.st_mtim};
    ::futimens(copy.fd(), times);
    try {
      copy.commit(Replace::Yes);
    } catch (const FileError&) {
      // In place but perhaps not on disk: the source stays the one copy that counts.
      if (copy.committed()) ::unlink(to.c_str());
      throw;
    }
  } catch (const FileError& e) {
    return e.code();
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
