#include "import/file_completeness.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <cerrno>

#include "base/unique_fd.hpp"

namespace zun::importing {

bool CanOpenExclusive(const std::string& path) {
  // Non-blocking, so that a FIFO given a package's name cannot stall the worker.
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!fd) return false;
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  if (::fcntl(fd.get(), F_SETLEASE, F_WRLCK) == 0) {
    ::fcntl(fd.get(), F_SETLEASE, F_UNLCK);
    return true;
  }
  if (errno == EAGAIN || errno == EBUSY) return false;
  // No lease here (EINVAL: the file system has none; EACCES: we do not own the file). A writer
  // that locks its file while writing is still seen.
  if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) return false;
  ::flock(fd.get(), LOCK_UN);
  return true;
}

void CompletenessCheck::next_pass() {
  ++m_pass;
  // A file not looked at in a pass (the manager skips those it has listed) keeps what was
  // seen of it; only files that are gone are forgotten.
  for (auto it = m_seen.begin(); it != m_seen.end();) {
    struct stat st {};
    if (::lstat(it->first.c_str(), &st) != 0)
      it = m_seen.erase(it);
    else
      ++it;
  }
}

bool CompletenessCheck::complete(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
    m_seen.erase(path);
    return false;
  }
  const State now{st.st_dev, st.st_ino, st.st_size,
                  static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec};
  auto [it, added] = m_seen.try_emplace(path, Seen{now, m_pass});
  Seen& seen = it->second;
  if (!added && !(seen.state == now)) {
    seen.state = now;
    seen.since_pass = m_pass;
  }
  if (seen.since_pass == m_pass) return false;
  return CanOpenExclusive(path);
}

}  // namespace zun::importing
