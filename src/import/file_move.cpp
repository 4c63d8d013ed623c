#include "import/file_move.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/atomic_file.hpp"
#include "base/files.hpp"
#include "base/unique_fd.hpp"

namespace zun::importing {
namespace {

bool same_file(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size &&
         a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec;
}

// Is `path` still the file that `began` described, unchanged? Looked at through the open
// descriptor (a write since) and by name (a new file put in its place).
bool unchanged(int fd, const std::string& path, const struct stat& began) {
  struct stat now {};
  struct stat named {};
  return ::fstat(fd, &now) == 0 && same_file(now, began) && ::lstat(path.c_str(), &named) == 0 &&
         same_file(named, began);
}

int copy_across(const std::string& from, const std::string& to, bool free_name, std::string& moved_to) {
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
    // A writer on another machine may have written more meanwhile: the copy would be a cut.
    if (!unchanged(in.get(), from, st)) return kSourceChanged;
    try {
      moved_to = free_name ? copy.commit_under_free_name().string() : (copy.commit(Replace::Yes), to);
    } catch (const FileError&) {
      // In place but perhaps not on disk: the source stays the one copy that counts.
      if (copy.committed()) ::unlink(to.c_str());
      throw;
    }
  } catch (const FileError& e) {
    return e.code();
  } catch (const std::exception&) {
    return EEXIST;  // no free name left
  }
  if (!unchanged(in.get(), from, st)) {
    ::unlink(moved_to.c_str());
    return kSourceChanged;
  }
  if (::unlink(from.c_str()) != 0) {
    const int code = errno;
    ::unlink(moved_to.c_str());
    return code;
  }
  return 0;
}

}  // namespace

int move_file(const std::string& from, const std::string& to) {
  if (::rename(from.c_str(), to.c_str()) == 0) return 0;
  if (errno != EXDEV) return errno;
  std::string moved_to;
  return copy_across(from, to, false, moved_to);
}

int move_file_to_free_name(const std::string& from, const std::string& to, std::string& moved_to) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    try {
      moved_to = GetUniqueFileName(to);
    } catch (const std::exception&) {
      return EEXIST;
    }
    const int code = rename_no_replace(from, moved_to);
    if (code == 0) return 0;
    if (code == EXDEV) return copy_across(from, to, true, moved_to);
    if (code != EEXIST) return code;
    // Taken between the choice and the rename: choose again.
  }
  return EEXIST;
}

}  // namespace zun::importing
