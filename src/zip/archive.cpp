#include "zip/archive.hpp"
#include "base/unique_fd.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <locale.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>
#include <vector>

#include <fmt/format.h>

#include "base/error.hpp"
#include "base/files.hpp"

namespace zun::zip {

namespace {

constexpr std::size_t kChunkBytes = 64 * 1024;

struct ArchiveWriteFree { void operator()(archive* a) const { archive_write_free(a); } };
struct ArchiveReadFree { void operator()(archive* a) const { archive_read_free(a); } };
struct EntryFree { void operator()(archive_entry* e) const { archive_entry_free(e); } };
using WriteArchive = std::unique_ptr<archive, ArchiveWriteFree>;
using ReadArchive = std::unique_ptr<archive, ArchiveReadFree>;
using Entry = std::unique_ptr<archive_entry, EntryFree>;

// The archive library converts entry names with the thread's locale; under a UTF-8 locale
// names go in unchanged and non-ASCII names carry the zip UTF-8 flag. Set for this thread
// only, so no other thread's text handling changes.
class ScopedUtf8Locale {
 public:
  ScopedUtf8Locale() : m_locale(newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr))) {
    if (m_locale != static_cast<locale_t>(nullptr)) m_previous = uselocale(m_locale);
  }
  ~ScopedUtf8Locale() {
    if (m_locale != static_cast<locale_t>(nullptr)) {
      uselocale(m_previous);
      freelocale(m_locale);
    }
  }
  ScopedUtf8Locale(const ScopedUtf8Locale&) = delete;
  ScopedUtf8Locale& operator=(const ScopedUtf8Locale&) = delete;

 private:
  locale_t m_locale;
  locale_t m_previous = static_cast<locale_t>(nullptr);
};

using Fd = UniqueFd;

bool name_taken(const std::string& name) {
  struct stat st {};
  return ::lstat(name.c_str(), &st) == 0;
}

std::string archive_error(archive* a) {
  const char* text = archive_error_string(a);
  return text != nullptr ? text : "unknown archive error";
}

void check(archive* a, int rc, const std::string& what) {
  if (rc < ARCHIVE_WARN) throw zun::Error(fmt::format("{}: {}", what, archive_error(a)));
}

void add_file(archive* zip, const std::string& path, const std::string& zip_name) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) throw zun::Error(fmt::format("Cannot open file {}: {}", path, std::strerror(errno)));
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) throw zun::Error(fmt::format("Cannot read file {}: {}", path, std::strerror(errno)));
  if (!S_ISREG(st.st_mode)) throw zun::Error(fmt::format("Cannot zip {}: not a regular file", path));
  Entry entry(archive_entry_new());
  if (!entry) throw zun::Error("Out of memory");
  archive_entry_set_pathname_utf8(entry.get(), std::filesystem::path(path).filename().c_str());
  archive_entry_set_filetype(entry.get(), AE_IFREG);
  archive_entry_set_perm(entry.get(), 0644);
  archive_entry_set_size(entry.get(), st.st_size);
  archive_entry_set_mtime(entry.get(), st.st_mtim.tv_sec, st.st_mtim.tv_nsec);
  check(zip, archive_write_header(zip, entry.get()), "Cannot add " + path + " to " + zip_name);
  std::vector<char> buffer(kChunkBytes);
  for (;;) {
    const ssize_t n = ::read(fd.get(), buffer.data(), buffer.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      throw zun::Error(fmt::format("Cannot read file {}: {}", path, std::strerror(errno)));
    }
    if (n == 0) break;
    const la_ssize_t written = archive_write_data(zip, buffer.data(), static_cast<std::size_t>(n));
    if (written != n) throw zun::Error(fmt::format("Cannot write {}: {}", zip_name, archive_error(zip)));
  }
  check(zip, archive_write_finish_entry(zip), "Cannot write " + zip_name);
}

// A name that could leave the destination: absolute, or with a ".." component.
bool unsafe_name(const std::string& name) {
  if (name.empty() || name.front() == '/') return true;
  for (const auto& part : std::filesystem::path(name)) {
    if (part == "..") return true;
  }
  return false;
}

const char* entry_kind(const archive_entry* entry) {
  if (archive_entry_hardlink(const_cast<archive_entry*>(entry)) != nullptr) return "a hard link";
  switch (archive_entry_filetype(const_cast<archive_entry*>(entry))) {
    case AE_IFLNK: return "a symbolic link";
    case AE_IFDIR: return "a folder";
    case AE_IFREG: return "a regular file";
    default: return "a special file";
  }
}

// Copies one entry's data; returns the failure text or empty.
std::string copy_data(archive* in, archive* out) {
  const void* block = nullptr;
  std::size_t size = 0;
  la_int64_t offset = 0;
  for (;;) {
    const int rc = archive_read_data_block(in, &block, &size, &offset);
    if (rc == ARCHIVE_EOF) return {};
    if (rc < ARCHIVE_WARN) return archive_error(in);
    if (size > 0 && archive_write_data_block(out, block, size, offset) < ARCHIVE_WARN) return archive_error(out);
    // A warning here is a checksum that does not match: the file is damaged, or the
    // password was wrong and still passed the one-byte check of the encryption header.
    if (rc == ARCHIVE_WARN) return archive_error(in);
  }
}

}  // namespace

std::string ZipFiles(const std::vector<std::string>& files, const std::string& folder, const std::string& password) {
  if (files.empty()) throw zun::Error("No files to zip");
  ScopedUtf8Locale utf8;
  std::string zip_name = folder;
  if (zip_name.empty() || zip_name.back() != '/') zip_name += '/';
  zip_name += std::filesystem::path(files.front()).filename().replace_extension(".zip").string();
  zip_name = zun::GetUniqueFileName(zip_name);

  Fd fd(::open(zip_name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
  if (fd.get() < 0) throw zun::Error(fmt::format("Cannot create file {}: {}", zip_name, std::strerror(errno)));
  try {
    WriteArchive zip(archive_write_new());
    if (!zip) throw zun::Error("Out of memory");
    check(zip.get(), archive_write_set_format_zip(zip.get()), "Cannot create " + zip_name);
    check(zip.get(), archive_write_set_format_option(zip.get(), "zip", "compression", "deflate"), "Zip option");
    check(zip.get(), archive_write_set_format_option(zip.get(), "zip", "compression-level", "6"), "Zip option");
    if (!password.empty()) {
      check(zip.get(), archive_write_set_format_option(zip.get(), "zip", "encryption", "zipcrypt"), "Zip option");
      check(zip.get(), archive_write_set_passphrase(zip.get(), password.c_str()), "Zip password");
    }
    // Whole blocks of the default 10 KiB would pad the last one with zeros; a zip must end
    // exactly at its end record.
    archive_write_set_bytes_in_last_block(zip.get(), 1);
    check(zip.get(), archive_write_open_fd(zip.get(), fd.get()), "Cannot create " + zip_name);
    for (const auto& file : files) add_file(zip.get(), file, zip_name);
    check(zip.get(), archive_write_close(zip.get()), "Cannot write " + zip_name);
    if (::fsync(fd.get()) != 0 || ::close(fd.release()) != 0) {
      throw zun::Error(fmt::format("Cannot write {}: {}", zip_name, std::strerror(errno)));
    }
  } catch (...) {
    ::unlink(zip_name.c_str());
    throw;
  }
  return name_taken(zip_name) ? zip_name : std::string();
}

bool UnzipFile(const std::string& zip_name, const std::string& destination, const std::string& password,
               const LogCallback& log) noexcept {
  try {
    ScopedUtf8Locale utf8;
    namespace fs = std::filesystem;
    fs::create_directories(destination);
    // Resolved once, so the only links on the way to a written file would come from the
    // archive itself, which the disk writer refuses to follow.
    const fs::path root = fs::canonical(destination);

    ReadArchive in(archive_read_new());
    archive* disk = archive_write_disk_new();
    if (!in || disk == nullptr) {
      if (disk != nullptr) archive_write_free(disk);
      return false;
    }
    WriteArchive out(disk);
    archive_read_support_format_zip(in.get());
    if (!password.empty()) archive_read_add_passphrase(in.get(), password.c_str());
    archive_write_disk_set_options(out.get(), ARCHIVE_EXTRACT_TIME | ARCHIVE_EXTRACT_UNLINK |
                                                  ARCHIVE_EXTRACT_SECURE_NODOTDOT | ARCHIVE_EXTRACT_SECURE_SYMLINKS);
    if (archive_read_open_filename(in.get(), zip_name.c_str(), kChunkBytes) != ARCHIVE_OK) {
      report(log, fmt::format("Cannot open {}: {}", zip_name, archive_error(in.get())));
      return false;
    }
    int extracted = 0;
    for (;;) {
      archive_entry* entry = nullptr;
      const int rc = archive_read_next_header(in.get(), &entry);
      if (rc == ARCHIVE_EOF) break;
      if (rc < ARCHIVE_WARN) {
        report(log, fmt::format("Cannot read {}: {}", zip_name, archive_error(in.get())));
        // A broken archive (cut short, say) is not a package, even when its first entries
        // came out whole: taking it would import part of a package as if it were all of it.
        if (rc == ARCHIVE_FATAL) return false;
        continue;
      }
      const char* utf8_name = archive_entry_pathname_utf8(entry);
      const char* raw_name = archive_entry_pathname(entry);
      const std::string name = utf8_name != nullptr ? utf8_name : raw_name != nullptr ? raw_name : "";
      const bool regular = archive_entry_filetype(entry) == AE_IFREG && archive_entry_hardlink(entry) == nullptr;
      if (archive_entry_filetype(entry) == AE_IFDIR && !unsafe_name(name)) continue;  // made with its files
      if (unsafe_name(name) || !regular) {
        report(log, fmt::format("Refused to extract \"{}\" from {}: {}", name, zip_name,
                                unsafe_name(name) ? "its name leads outside the destination folder" : entry_kind(entry)));
        continue;
      }
      const std::string target = (root / name).string();
      archive_entry_set_pathname_utf8(entry, target.c_str());
      archive_entry_set_perm(entry, 0644);
      if (archive_write_header(out.get(), entry) < ARCHIVE_WARN) {
        report(log, fmt::format("Cannot extract \"{}\" from {}: {}", name, zip_name, archive_error(out.get())));
        continue;
      }
      std::string failure = copy_data(in.get(), out.get());
      if (failure.empty() && archive_write_finish_entry(out.get()) < ARCHIVE_WARN) failure = archive_error(out.get());
      if (!failure.empty()) {
        archive_write_finish_entry(out.get());
        ::unlink(target.c_str());
        report(log, fmt::format("Cannot extract \"{}\" from {}: {}", name, zip_name, failure));
        continue;
      }
      ++extracted;
    }
    return extracted > 0;
  } catch (const std::exception& e) {
    report(log, fmt::format("Cannot extract {}: {}", zip_name, e.what()));
  } catch (...) {
  }
  return false;
}

}  // namespace zun::zip
