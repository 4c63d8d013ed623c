#include "import/file_completeness.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "base/unique_fd.hpp"

namespace zun::importing {
namespace {

constexpr std::size_t kEndRecord = 22;       // end of central directory, without its comment
constexpr std::size_t kMaxComment = 0xFFFF;
constexpr std::size_t kZip64Locator = 20;
constexpr std::size_t kZip64EndRecord = 56;  // without its extensible data

std::uint64_t le(const unsigned char* p, int bytes) {
  std::uint64_t v = 0;
  for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}

bool read_at(int fd, void* into, std::size_t size, std::uint64_t at) {
  auto* out = static_cast<unsigned char*>(into);
  while (size > 0) {
    const ssize_t n = ::pread(fd, out, size, static_cast<off_t>(at));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    out += n;
    size -= static_cast<std::size_t>(n);
    at += static_cast<std::uint64_t>(n);
  }
  return true;
}

// The end record `rec`, found at `pos`: does its central directory end where it begins?
bool end_record_agrees(int fd, const unsigned char* rec, std::uint64_t pos) {
  const std::uint64_t cd_size = le(rec + 12, 4);
  const std::uint64_t cd_offset = le(rec + 16, 4);
  if (cd_size != 0xFFFFFFFF && cd_offset != 0xFFFFFFFF && cd_offset + cd_size == pos) return true;
  // Zip64: the locator stands right before the record and points at the Zip64 record, which
  // stands right after the central directory.
  if (pos < kZip64Locator + kZip64EndRecord) return false;
  unsigned char locator[kZip64Locator];
  if (!read_at(fd, locator, sizeof locator, pos - kZip64Locator) || le(locator, 4) != 0x07064b50) return false;
  const std::uint64_t end64_at = le(locator + 8, 8);
  unsigned char end64[kZip64EndRecord];
  if (end64_at > pos - kZip64Locator - kZip64EndRecord || !read_at(fd, end64, sizeof end64, end64_at) ||
      le(end64, 4) != 0x06064b50) {
    return false;
  }
  const std::uint64_t record_size = le(end64 + 4, 8);
  const std::uint64_t cd64_size = le(end64 + 40, 8);
  const std::uint64_t cd64_offset = le(end64 + 48, 8);
  return end64_at + 12 + record_size == pos - kZip64Locator && cd64_offset <= end64_at &&
         cd64_size == end64_at - cd64_offset;
}

bool has_zip_extension(const std::string& path) {
  if (path.size() < 4) return false;
  std::string ext = path.substr(path.size() - 4);
  for (char& c : ext) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return ext == ".zip";
}

}  // namespace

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

bool zip_end_agrees(const std::string& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!fd) return false;
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  const auto size = static_cast<std::uint64_t>(st.st_size);
  if (size < kEndRecord) return false;
  const std::uint64_t tail_size = std::min<std::uint64_t>(size, kEndRecord + kMaxComment);
  std::vector<unsigned char> tail(tail_size);
  if (!read_at(fd.get(), tail.data(), tail.size(), size - tail_size)) return false;
  // The record is the last one whose comment reaches exactly to the end of the file.
  for (std::size_t at = tail.size() - kEndRecord + 1; at-- > 0;) {
    const unsigned char* rec = tail.data() + at;
    if (le(rec, 4) != 0x06054b50) continue;
    if (at + kEndRecord + le(rec + 20, 2) != tail.size()) continue;
    return end_record_agrees(fd.get(), rec, size - tail_size + at);
  }
  return false;
}

CompletenessCheck::CompletenessCheck(CompletenessRules rules, const Clock& clock) : m_rules(rules), m_clock(clock) {}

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
  const std::int64_t now_ms = m_clock.now().ms();
  auto [it, added] = m_seen.try_emplace(path, Seen{now, m_pass, now_ms});
  Seen& seen = it->second;
  if (!added && !(seen.state == now)) seen = Seen{now, m_pass, now_ms};
  if (seen.since_pass == m_pass) return false;
  // A clock set back would otherwise hold the file until the time it had is reached again.
  if (now_ms < seen.since_ms) seen.since_ms = now_ms;
  if (now_ms - seen.since_ms < m_rules.settle.count()) return false;
  if (!CanOpenExclusive(path)) return false;
  if (m_rules.zip_end && has_zip_extension(path) && !zip_end_agrees(path)) {
    seen.cut_zip = true;
    return false;
  }
  seen.cut_zip = false;
  return true;
}

bool CompletenessCheck::report_cut_zip(const std::string& path) {
  const auto it = m_seen.find(path);
  if (it == m_seen.end() || !it->second.cut_zip || it->second.cut_zip_reported) return false;
  it->second.cut_zip_reported = true;
  return true;
}

}  // namespace zun::importing
