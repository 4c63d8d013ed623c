#include "zip/archive.hpp"
#include "zip/zip_stream.hpp"
#include "base/unique_fd.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <locale.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <vector>

#include <fmt/format.h>

#include "base/error.hpp"
#include "base/atomic_file.hpp"
#include "base/files.hpp"
#include "base/printable.hpp"

namespace zun::zip {

namespace {

constexpr std::size_t kChunkBytes = 64 * 1024;

struct ArchiveReadFree { void operator()(archive* a) const { archive_read_free(a); } };
using ReadArchive = std::unique_ptr<archive, ArchiveReadFree>;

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



std::string archive_error(archive* a) {
  const char* text = archive_error_string(a);
  return text != nullptr ? text : "unknown archive error";
}


// A failure of one extraction: the cause for the caller, and whether a password is to blame.
struct UnzipFailure {
  std::string message;
  bool password = false;
};

[[noreturn]] void refuse(std::string message, bool password = false) { throw UnzipFailure{std::move(message), password}; }

// Names are cut: an entry name may be 65,535 bytes long.
std::string shown(std::string_view name) { return "\"" + zun::printable(name, 200) + "\""; }

// The parts of an entry name, or a refusal: the name must stay below the destination.
std::vector<std::string> name_parts(const std::string& name, bool folder, const UnzipLimits& limits) {
  if (name.empty()) refuse("an entry has an empty name");
  if (name.front() == '/') refuse("entry " + shown(name) + " has an absolute name");
  std::vector<std::string> parts;
  std::size_t begin = 0;
  for (;;) {
    const std::size_t slash = name.find('/', begin);
    parts.push_back(name.substr(begin, slash == std::string::npos ? std::string::npos : slash - begin));
    if (slash == std::string::npos) break;
    begin = slash + 1;
  }
  // A folder's name ends with its delimiter.
  if (folder && parts.size() > 1 && parts.back().empty()) parts.pop_back();
  for (const auto& part : parts) {
    if (part.empty() || part == "." || part == "..") {
      refuse("entry " + shown(name) + " leads outside the destination folder (its name has an empty, \".\" or \"..\" part)");
    }
  }
  if (parts.size() - 1 > limits.max_depth) {
    refuse(fmt::format("entry {} lies {} folders deep; at most {} are allowed", shown(name), parts.size() - 1, limits.max_depth));
  }
  return parts;
}

const char* special_kind(archive_entry* entry) {
  if (archive_entry_hardlink(entry) != nullptr) return "a hard link";
  switch (archive_entry_filetype(entry)) {
    case AE_IFLNK: return "a symbolic link";
    case AE_IFCHR: return "a character device";
    case AE_IFBLK: return "a block device";
    case AE_IFIFO: return "a FIFO";
    case AE_IFSOCK: return "a socket";
    default: return "not a regular file";
  }
}

std::string errno_text(int code) { return std::strerror(code); }

std::uint32_t le(const unsigned char* p, int bytes) {
  std::uint32_t v = 0;
  for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}

// The names of the entries that the central directory records as a Unix FIFO or socket. The
// archive library reads those as regular files, so this is the only place where they show; an
// archive that holds one is refused like one that holds a device. Best effort: an archive whose
// directory cannot be read here (zip64, damage) is left to the library's own checks.
std::map<std::string, const char*> unix_special_entries(int fd, std::uint64_t file_size) {
  std::map<std::string, const char*> out;
  constexpr std::uint64_t kEndRecord = 22;
  if (file_size < kEndRecord) return out;
  const std::uint64_t tail_size = std::min<std::uint64_t>(file_size, kEndRecord + 0xFFFF);
  std::vector<unsigned char> tail(tail_size);
  if (::pread(fd, tail.data(), tail.size(), static_cast<off_t>(file_size - tail_size)) != static_cast<ssize_t>(tail_size))
    return out;
  std::size_t end = std::string::npos;
  for (std::size_t i = tail_size - kEndRecord + 1; i-- > 0;) {
    if (le(&tail[i], 4) == 0x06054b50) {
      end = i;
      break;
    }
  }
  if (end == std::string::npos) return out;
  const std::uint64_t dir_size = le(&tail[end + 12], 4);
  const std::uint64_t dir_offset = le(&tail[end + 16], 4);
  if (dir_offset + dir_size > file_size || dir_size > (64u << 20)) return out;
  std::vector<unsigned char> dir(dir_size);
  if (::pread(fd, dir.data(), dir.size(), static_cast<off_t>(dir_offset)) != static_cast<ssize_t>(dir_size)) return out;
  for (std::size_t at = 0; at + 46 <= dir.size() && le(&dir[at], 4) == 0x02014b50;) {
    const std::size_t name_length = le(&dir[at + 28], 2);
    const std::size_t next = at + 46 + name_length + le(&dir[at + 30], 2) + le(&dir[at + 32], 2);
    if (next > dir.size()) break;
    const unsigned host = dir[at + 5];
    const std::uint32_t type = (le(&dir[at + 38], 4) >> 16) & S_IFMT;
    if (host == 3 && (type == S_IFIFO || type == S_IFSOCK))
      out.emplace(std::string(reinterpret_cast<const char*>(&dir[at + 46]), name_length),
                  type == S_IFIFO ? "a FIFO" : "a socket");
    at = next;
  }
  return out;
}

// A folder of its own for one extraction, removed with whatever is left in it.
class WorkFolder {
 public:
  explicit WorkFolder(const std::filesystem::path& beside) {
    std::string pattern = (beside / "$Temp_XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) {
      refuse(fmt::format("cannot create a work folder in {}: {}", zun::printable(beside.string()), errno_text(errno)));
    }
    m_path = pattern;
  }
  ~WorkFolder() {
    std::error_code ec;
    std::filesystem::remove_all(m_path, ec);
  }
  WorkFolder(const WorkFolder&) = delete;
  WorkFolder& operator=(const WorkFolder&) = delete;
  const std::filesystem::path& path() const { return m_path; }

 private:
  std::filesystem::path m_path;
};

// Makes the folders of `parts` (all but the last when `file`) below `root`. Each level must be a
// real folder: a link there, even one planted in the destination by someone else, would carry
// the write elsewhere.
void make_folders(const std::filesystem::path& root, const std::vector<std::string>& parts, bool file,
                  const std::string& name) {
  std::filesystem::path at = root;
  const std::size_t levels = file ? parts.size() - 1 : parts.size();
  for (std::size_t i = 0; i < levels; ++i) {
    at /= parts[i];
    if (::mkdir(at.c_str(), 0755) == 0) continue;
    const int code = errno;
    struct stat st {};
    if (code == EEXIST && ::lstat(at.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) continue;
    refuse(fmt::format("cannot create the folder of entry {}: {}", shown(name),
                       code == EEXIST ? "a file or link of that name is in the way" : errno_text(code)));
  }
}

// Copies one regular entry into `target`, counting its bytes against the budget.
void extract_file(archive* in, archive_entry* entry, const std::string& name, const std::filesystem::path& target,
                  std::uint64_t& total, std::uint64_t budget, const std::string& budget_text) {
  if (archive_entry_size_is_set(entry) && archive_entry_size(entry) > 0 &&
      static_cast<std::uint64_t>(archive_entry_size(entry)) > budget - total) {
    refuse(fmt::format("entry {} declares {} bytes: {}", shown(name), archive_entry_size(entry), budget_text));
  }
  UniqueFd fd(::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
  if (!fd) {
    const int code = errno;
    refuse(code == EEXIST ? "entry " + shown(name) + " occurs twice in the archive"
                          : fmt::format("cannot create the file of entry {}: {}", shown(name), errno_text(code)));
  }
  const bool encrypted = archive_entry_is_encrypted(entry) != 0;
  std::uint64_t entry_bytes = 0;
  for (;;) {
    const void* block = nullptr;
    std::size_t size = 0;
    la_int64_t offset = 0;
    const int rc = archive_read_data_block(in, &block, &size, &offset);
    if (rc == ARCHIVE_EOF) break;
    if (rc < ARCHIVE_WARN) {
      // The file ending inside an entry is damage whatever the password: with the sizes after
      // the data, a cut archive fails here rather than at the next header.
      if (archive_error(in).rfind("Truncated", 0) == 0) {
        refuse(fmt::format("entry {} is cut short, the archive is damaged: {}", shown(name), archive_error(in)));
      }
      refuse(fmt::format("entry {} cannot be read{}: {}", shown(name), encrypted ? " (wrong password?)" : "", archive_error(in)),
             encrypted);
    }
    if (size > 0) {
      if (offset < 0) refuse("entry " + shown(name) + " is damaged: data at a negative offset");
      const auto end = static_cast<std::uint64_t>(offset) + size;
      if (end > entry_bytes && end - entry_bytes > budget - total) {
        refuse(fmt::format("entry {} unpacks to more than its share: {}", shown(name), budget_text));
      }
      if (::lseek(fd.get(), offset, SEEK_SET) < 0) refuse(fmt::format("cannot write entry {}: {}", shown(name), errno_text(errno)));
      if (const int code = write_all(fd.get(), static_cast<const char*>(block), size); code != 0) {
        refuse(fmt::format("cannot write entry {}: {}", shown(name), errno_text(code)));
      }
      if (end > entry_bytes) {
        total += end - entry_bytes;
        entry_bytes = end;
      }
    }
    // A warning is a checksum that does not match: the entry is damaged, or a wrong password
    // passed the one-byte check of the encryption header.
    if (rc == ARCHIVE_WARN) {
      refuse(fmt::format("entry {} fails its check{}: {}", shown(name), encrypted ? " (wrong password?)" : "", archive_error(in)),
             encrypted);
    }
  }
  if (archive_entry_mtime_is_set(entry)) {
    const timespec times[2] = {{0, UTIME_OMIT}, {archive_entry_mtime(entry), archive_entry_mtime_nsec(entry)}};
    ::futimens(fd.get(), times);  // the time is a courtesy; a failure loses no data
  }
  if (::close(fd.release()) != 0) refuse(fmt::format("cannot write entry {}: {}", shown(name), errno_text(errno)));
}

std::uint64_t budget_of(const UnzipLimits& limits, std::uint64_t zip_size) {
  const std::uint64_t by_ratio =
      zip_size > UINT64_MAX / std::max<std::uint64_t>(limits.max_ratio, 1) ? UINT64_MAX : zip_size * limits.max_ratio;
  return std::min(limits.max_bytes, std::max(kRatioFloorBytes, by_ratio));
}

// Extracts everything into `work`; the names of the files, relative to it.
std::vector<std::vector<std::string>> extract_all(const std::string& zip_name, const std::string& password,
                                                  const UnzipLimits& limits, const std::filesystem::path& work) {
  struct stat st {};
  if (::stat(zip_name.c_str(), &st) != 0) refuse("the archive cannot be opened: " + errno_text(errno));
  if (!S_ISREG(st.st_mode)) refuse("the archive cannot be opened: not a regular file");
  const std::uint64_t budget = budget_of(limits, static_cast<std::uint64_t>(st.st_size));
  const std::string budget_text =
      fmt::format("the archive may unpack to at most {} bytes ({} times its {} bytes, not over {})", budget,
                  limits.max_ratio, static_cast<std::uint64_t>(st.st_size), limits.max_bytes);

  std::map<std::string, const char*> special;
  if (UniqueFd fd(::open(zip_name.c_str(), O_RDONLY | O_CLOEXEC)); fd)
    special = unix_special_entries(fd.get(), static_cast<std::uint64_t>(st.st_size));

  ReadArchive in(archive_read_new());
  if (!in) refuse("out of memory");
  archive_read_support_format_zip(in.get());
  if (!password.empty()) archive_read_add_passphrase(in.get(), password.c_str());
  if (archive_read_open_filename(in.get(), zip_name.c_str(), kChunkBytes) != ARCHIVE_OK) {
    refuse("the archive cannot be opened: " + archive_error(in.get()));
  }
  std::vector<std::vector<std::string>> files;
  std::uint64_t total = 0;
  std::uint32_t entries = 0;
  for (;;) {
    archive_entry* entry = nullptr;
    const int rc = archive_read_next_header(in.get(), &entry);
    if (rc == ARCHIVE_EOF) break;
    // Even a warning fails: what the reader could not make sense of may be a part of the package.
    if (rc != ARCHIVE_OK) refuse("the archive is damaged: " + archive_error(in.get()));
    if (++entries > limits.max_entries) refuse(fmt::format("the archive holds more than {} entries", limits.max_entries));
    const char* utf8_name = archive_entry_pathname_utf8(entry);
    const char* raw_name = archive_entry_pathname(entry);
    const std::string name = utf8_name != nullptr ? utf8_name : raw_name != nullptr ? raw_name : "";
    const bool hard_link = archive_entry_hardlink(entry) != nullptr;
    const auto type = archive_entry_filetype(entry);
    const bool folder = type == AE_IFDIR && !hard_link;
    auto parts = name_parts(name, folder, limits);
    if (raw_name != nullptr) {
      if (const auto it = special.find(raw_name); it != special.end()) refuse("entry " + shown(name) + " is " + it->second);
    }
    if (folder) {
      make_folders(work, parts, false, name);
      continue;
    }
    if (type != AE_IFREG || hard_link) refuse("entry " + shown(name) + " is " + special_kind(entry));
    make_folders(work, parts, true, name);
    std::filesystem::path target = work;
    for (const auto& part : parts) target /= part;
    extract_file(in.get(), entry, name, target, total, budget, budget_text);
    files.push_back(std::move(parts));
  }
  if (files.empty()) refuse("the archive holds no file");
  return files;
}

std::string joined(const std::vector<std::string>& parts) {
  std::string out;
  for (const auto& part : parts) out += (out.empty() ? "" : "/") + part;
  return out;
}

}  // namespace

std::string ZipFiles(const std::vector<std::string>& files, const std::string& folder, const std::string& password) {
  if (files.empty()) throw zun::Error("No files to zip");
  std::string zip_name = folder;
  if (zip_name.empty() || zip_name.back() != '/') zip_name += '/';
  zip_name += std::filesystem::path(files.front()).filename().replace_extension(".zip").string();
  // The same writer as the exporter's, so every zip of ours has one form.
  ZipStream zip(zip_name, password);
  for (const auto& entry : files) zip.add_file(entry);
  return zip.commit_under_free_name();
}

UnzipResult UnzipFile(const std::string& zip_name, const std::string& destination, const std::string& password,
                      const UnzipLimits& limits) noexcept {
  UnzipResult result;
  try {
    namespace fs = std::filesystem;
    ScopedUtf8Locale utf8;
    std::error_code ec;
    fs::create_directories(destination, ec);
    // Resolved once: from here on the only links on the way to a written file would be ones
    // that make_folders refuses.
    const fs::path root = fs::canonical(destination, ec);
    if (ec) refuse(fmt::format("cannot use the folder {}: {}", zun::printable(destination), ec.message()));
    // Beside the destination, so that moving the files in is a rename on one file system.
    WorkFolder work(root.has_parent_path() ? root.parent_path() : root);
    const auto files = extract_all(zip_name, password, limits, work.path());

    std::vector<fs::path> moved;
    try {
      for (const auto& parts : files) {
        const std::string name = joined(parts);
        make_folders(root, parts, true, name);
        const fs::path from = work.path() / name;
        const fs::path to = root / name;
        if (::rename(from.c_str(), to.c_str()) != 0) {
          refuse(fmt::format("cannot move entry {} into {}: {}", shown(name), zun::printable(root.string()), errno_text(errno)));
        }
        moved.push_back(to);
        result.files.push_back(name);
      }
    } catch (...) {
      // What came in before the failure belongs to the failed archive too.
      for (const auto& path : moved) ::unlink(path.c_str());
      result.files.clear();
      throw;
    }
  } catch (const UnzipFailure& failure) {
    result.error = failure.message;
    result.password_failed = failure.password;
  } catch (const std::exception& e) {
    result.error = zun::printable(e.what());
  } catch (...) {
    result.error = "unknown failure";
  }
  if (!result.error.empty()) result.files.clear();
  return result;
}

}  // namespace zun::zip
