#include "export/folder_delivery.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "zip/archive.hpp"
#include "settings/params_storage.hpp"
#include "base/files.hpp"

namespace zun::exporting {
namespace {

class Fd {
 public:
  explicit Fd(int fd = -1) : m_fd(fd) {}
  ~Fd() { reset(); }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return m_fd; }
  // Closes now and reports the close's own error (a failed write can surface only here).
  int close_checked() {
    const int fd = m_fd;
    m_fd = -1;
    return fd >= 0 && ::close(fd) != 0 ? errno : 0;
  }
  void reset() {
    if (m_fd >= 0) ::close(m_fd);
    m_fd = -1;
  }

 private:
  int m_fd;
};

// Removes the temporary file unless released: a failed delivery leaves nothing behind.
class TempFile {
 public:
  explicit TempFile(std::string path) : m_path(std::move(path)) {}
  ~TempFile() {
    if (!m_path.empty()) ::unlink(m_path.c_str());
  }
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
  const std::string& path() const { return m_path; }
  void release() { m_path.clear(); }

 private:
  std::string m_path;
};

int copy_bytes(int in, int out) {
  std::vector<char> buf(1 << 16);
  for (;;) {
    const ssize_t n = ::read(in, buf.data(), buf.size());
    if (n == 0) return 0;
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    const char* p = buf.data();
    std::size_t left = static_cast<std::size_t>(n);
    while (left > 0) {
      const ssize_t w = ::write(out, p, left);
      if (w < 0) {
        if (errno == EINTR) continue;
        return errno;
      }
      p += w;
      left -= static_cast<std::size_t>(w);
    }
  }
}

// Gives the temporary file its final name unless that name exists: 0, EEXIST or the errno.
int rename_no_replace(const std::string& from, const std::string& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) return errno;
  // File systems without the no-replace rename (some network shares): a hard link refuses an
  // existing name just as atomically.
  if (::link(from.c_str(), to.c_str()) == 0) {
    ::unlink(from.c_str());
    return 0;
  }
  if (errno == EEXIST) return EEXIST;
  // Neither is supported: check and rename, the best this file system allows.
  struct stat st {};
  if (::lstat(to.c_str(), &st) == 0) return EEXIST;
  return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

void sync_folder(const std::string& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);  // best effort: not every file system syncs folders
  ::close(fd);
}

}  // namespace

CopyOutcome copy_into_folder(const std::string& source, const std::string& folder, const std::string& name) {
  CopyOutcome out;
  const std::string dir = zun::IncludeTrailingPathDelimiter(folder);
  Fd in(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
  if (in.get() < 0) {
    out.error_code = errno;
    return out;
  }
  struct stat st {};
  if (::fstat(in.get(), &st) != 0) {
    out.error_code = errno;
    return out;
  }
  // A leading dot and no package prefix: no reader of the folder takes it for a package.
  std::string pattern = dir + ".zun-partial-XXXXXX";
  Fd tmp(::mkostemp(pattern.data(), O_CLOEXEC));
  if (tmp.get() < 0) {
    out.error_code = errno;
    return out;
  }
  TempFile temp(pattern);
  int err = copy_bytes(in.get(), tmp.get());
  if (err == 0 && ::fchmod(tmp.get(), st.st_mode & 0777) != 0) err = errno;
  if (err == 0 && ::fsync(tmp.get()) != 0) err = errno;
  if (err == 0) err = tmp.close_checked();
  if (err != 0) {
    out.error_code = err;
    return out;
  }
  // Another writer may take the chosen name between the check and the rename: choose again.
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::string target = zun::GetUniqueFileName(dir + name);
    err = rename_no_replace(temp.path(), target);
    if (err == 0) {
      temp.release();
      sync_folder(dir);
      out.copied = true;
      out.target = target;
      return out;
    }
    if (err != EEXIST) break;
  }
  out.error_code = err;
  return out;
}

}  // namespace zun::exporting
