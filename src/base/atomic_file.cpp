#include "base/atomic_file.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <stdio.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <random>
#include <system_error>

#include "base/files.hpp"
#include "base/unique_fd.hpp"

namespace zun {
namespace fs = std::filesystem;

namespace {

constexpr int kNameAttempts = 100;
constexpr std::size_t kCopyBytes = 1 << 16;

std::string reason(int err) { return std::generic_category().message(err); }

FileError cannot_create(const fs::path& path, int err) {
  return FileError("Cannot create file \"" + path.string() + "\". " + reason(err), path, err);
}

FileError cannot_write(const fs::path& path, int err) {
  return FileError("Cannot write file \"" + path.string() + "\". " + reason(err), path, err);
}

// A leading dot and no part of the final name: no reader of the folder (say, one taking every
// file that starts with a package prefix) mistakes a file being written for a finished one.
constexpr std::string_view kTempPrefix = ".zun-";
constexpr std::string_view kTempSuffix = ".tmp";
constexpr std::size_t kTempRandomChars = 12;

bool is_temp_name(std::string_view name) {
  if (name.size() != kTempPrefix.size() + kTempRandomChars + kTempSuffix.size()) return false;
  if (name.substr(0, kTempPrefix.size()) != kTempPrefix || name.substr(name.size() - kTempSuffix.size()) != kTempSuffix) {
    return false;
  }
  const std::string_view random = name.substr(kTempPrefix.size(), kTempRandomChars);
  return std::all_of(random.begin(), random.end(),
                     [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); });
}

std::string temp_name() {
  static constexpr char kAlphabet[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  unsigned char random[12];
  if (::getrandom(random, sizeof random, 0) != static_cast<ssize_t>(sizeof random)) {
    std::random_device device;
    for (auto& b : random) b = static_cast<unsigned char>(device());
  }
  static_assert(sizeof random == kTempRandomChars);
  std::string name(kTempPrefix);
  for (const unsigned char b : random) name.push_back(kAlphabet[b % (sizeof kAlphabet - 1)]);
  return name.append(kTempSuffix);
}

fs::path folder_of(const fs::path& path) {
  const fs::path parent = path.parent_path();
  return parent.empty() ? fs::path(".") : parent;
}


// The rename lives in the folder's own data: until that is on disk, a crash can undo it.
// Some file systems cannot flush a folder (EINVAL) and a drop folder may not be readable;
// neither makes the delivery fail.
int sync_folder(const fs::path& folder) {
  UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd) return 0;
  if (::fsync(fd.get()) == 0) return 0;
  const int err = errno;
  return err == EINVAL || err == EROFS || err == ENOTSUP ? 0 : err;
}

}  // namespace

int rename_no_replace(const fs::path& from, const fs::path& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) return errno;
  // File systems without the no-replace rename (some network shares): a hard link refuses an
  // existing name just as atomically.
  if (::link(from.c_str(), to.c_str()) == 0) {
    ::unlink(from.c_str());
    return 0;
  }
  if (errno == EEXIST) return EEXIST;
  // Neither is supported: check, then rename, the best such a file system allows.
  struct stat st {};
  if (::lstat(to.c_str(), &st) == 0) return EEXIST;
  return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

AtomicFile::AtomicFile(fs::path target, mode_t mode) : m_target(std::move(target)) {
  const fs::path folder = folder_of(m_target);
  for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
    fs::path candidate = folder / temp_name();
    const int fd = ::open(candidate.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode);
    if (fd >= 0) {
      // Tells remove_abandoned_temp_files that a live writer holds this file; the lock goes
      // with the process, however it ends.
      ::flock(fd, LOCK_EX | LOCK_NB);
      m_fd = fd;
      m_temp = std::move(candidate);
      return;
    }
    if (errno != EEXIST) throw cannot_create(m_target, errno);
  }
  throw cannot_create(m_target, EEXIST);
}

AtomicFile::~AtomicFile() {
  if (m_fd >= 0) ::close(m_fd);
  if (!m_committed) ::unlink(m_temp.c_str());
}

void AtomicFile::write(std::string_view data) {
  if (m_fd < 0) throw cannot_write(m_target, EBADF);
  if (const int err = write_all(m_fd, data.data(), data.size()); err != 0) throw cannot_write(m_target, err);
}

void AtomicFile::copy_from(int source, const fs::path& source_name) {
  std::vector<char> buffer(kCopyBytes);
  for (;;) {
    const ssize_t n = ::read(source, buffer.data(), buffer.size());
    if (n == 0) return;
    if (n < 0) {
      if (errno == EINTR) continue;
      const int err = errno;
      throw FileError("Cannot read file \"" + source_name.string() + "\". " + reason(err), source_name, err);
    }
    write(std::string_view(buffer.data(), static_cast<std::size_t>(n)));
  }
}

void AtomicFile::start_writeback() const noexcept {
  if (m_fd >= 0 && !m_transient) ::sync_file_range(m_fd, 0, 0, SYNC_FILE_RANGE_WRITE);
}

void AtomicFile::sync_and_close() {
  if (m_fd < 0) return;
  int err = m_transient || ::fsync(m_fd) == 0 ? 0 : errno;
  // A network file system may report a failed write only when the file is closed.
  if (::close(m_fd) != 0 && err == 0) err = errno;
  m_fd = -1;
  m_write_error = err;
}

fs::path AtomicFile::commit_under_free_name() {
  for (int attempt = 0;; ++attempt) {
    const fs::path name = GetUniqueFileName(m_target.string());
    try {
      commit_as(name, Replace::No);
      return name;
    } catch (const FileError& e) {
      if (e.code() != EEXIST || attempt == 99) throw;
    }
  }
}

void AtomicFile::commit_as(const fs::path& name, Replace replace) {
  if (m_committed) throw cannot_create(name, EALREADY);
  sync_and_close();
  // A failed flush is not retried: the kernel may already have dropped the unwritten pages.
  if (m_write_error != 0) throw cannot_write(name, m_write_error);
  const int err = replace == Replace::Yes ? (::rename(m_temp.c_str(), name.c_str()) == 0 ? 0 : errno)
                                          : rename_no_replace(m_temp, name);
  if (err != 0) throw cannot_create(name, err);
  m_committed = true;
  if (m_transient) return;
  if (const int sync_err = sync_folder(folder_of(name)); sync_err != 0) throw cannot_write(name, sync_err);
}

// ---- AtomicFileStream ----

AtomicFileStream::Buffer::Buffer(AtomicFile& file, std::size_t bytes) : m_file(file), m_data(bytes < 1 ? 1 : bytes) {
  setp(m_data.data(), m_data.data() + m_data.size());
}

bool AtomicFileStream::Buffer::write_out(std::string_view data) {
  if (error) return false;
  try {
    m_file.write(data);
    return true;
  } catch (const FileError& e) {
    error = e;
    return false;
  }
}

bool AtomicFileStream::Buffer::drain() {
  const auto pending = static_cast<std::size_t>(pptr() - pbase());
  setp(m_data.data(), m_data.data() + m_data.size());
  return pending == 0 || write_out(std::string_view(m_data.data(), pending));
}

AtomicFileStream::Buffer::int_type AtomicFileStream::Buffer::overflow(int_type c) {
  if (!drain()) return traits_type::eof();
  if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
  *pptr() = traits_type::to_char_type(c);
  pbump(1);
  return c;
}

std::streamsize AtomicFileStream::Buffer::xsputn(const char* s, std::streamsize n) {
  const auto size = static_cast<std::size_t>(n);
  if (size <= static_cast<std::size_t>(epptr() - pptr())) {
    std::memcpy(pptr(), s, size);
    pbump(static_cast<int>(n));
    return n;
  }
  // Larger than the room left: whatever is buffered goes first, then the data in one write.
  if (!drain() || !write_out(std::string_view(s, size))) return 0;
  return n;
}

int AtomicFileStream::Buffer::sync() { return drain() ? 0 : -1; }

AtomicFileStream::AtomicFileStream(AtomicFile& file, std::size_t buffer_bytes)
    : std::ostream(nullptr), m_buffer(file, buffer_bytes) {
  rdbuf(&m_buffer);
}

void AtomicFileStream::finish() {
  flush();
  if (m_buffer.error) throw *m_buffer.error;
  // A writer may have set failbit itself (a formatting failure): the content is not complete.
  if (!good()) throw cannot_write(m_buffer.file().target(), EIO);
}

std::vector<RemovedFile> remove_abandoned_temp_files(const fs::path& folder) {
  std::vector<RemovedFile> removed;
  UniqueFd dir_fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir_fd) return removed;
  DIR* dir = ::fdopendir(dir_fd.get());
  if (dir == nullptr) return removed;
  dir_fd.release();
  std::vector<std::string> candidates;
  while (const dirent* entry = ::readdir(dir)) {
    if (is_temp_name(entry->d_name)) candidates.emplace_back(entry->d_name);
  }
  const int at = ::dirfd(dir);
  for (const auto& name : candidates) {
    UniqueFd fd(::openat(at, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!fd) continue;
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    // Held: a writer is alive. The lock is ours until the file is gone, so no writer can
    // take the file over in between.
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) continue;
    if (::unlinkat(at, name.c_str(), 0) == 0) removed.push_back({folder / name, static_cast<std::uint64_t>(st.st_size)});
  }
  ::closedir(dir);
  return removed;
}

}  // namespace zun
