// AtomicFile: a new file that appears under its final name complete or not at all, the one way
// every module writes a file that someone else may read. It grows under a hidden unique name in
// the final name's folder; commit() flushes it to disk, renames it into place (replacing a file
// there, or refusing to) and flushes the folder. Destroyed uncommitted (a failure, an
// exception unwinding) it removes the temporary file. One thread uses an AtomicFile at a time;
// its owner may lend fd() to a helper thread for writing while it does not touch the file.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <ostream>
#include <streambuf>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"

namespace zun {

// A file could not be created or written. The message names the file and the system's reason
// ("Cannot write file "/x/y.zip". No space left on device"); code() is the errno, for callers
// that react to a particular cause (a name already taken).
class FileError : public Error {
 public:
  FileError(const std::string& message, std::filesystem::path path, int code)
      : Error(message), m_path(std::move(path)), m_code(code) {}
  const std::filesystem::path& path() const { return m_path; }
  int code() const { return m_code; }

 private:
  std::filesystem::path m_path;
  int m_code;
};

enum class Replace { No, Yes };

// Moves `from` to `to` within one file system unless `to` exists (a file, link or folder):
// 0, EEXIST or the errno. Atomic where the file system has a no-replace rename or hard links.
int rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to);

class AtomicFile {
 public:
  // Creates the temporary file in `target`'s folder with `mode` (less the umask, as for any new
  // file). Throws FileError "Cannot create file "<target>". <reason>" when the folder cannot
  // take it (missing, not a folder, no rights).
  explicit AtomicFile(std::filesystem::path target, mode_t mode = 0666);
  ~AtomicFile();
  AtomicFile(const AtomicFile&) = delete;
  AtomicFile& operator=(const AtomicFile&) = delete;

  const std::filesystem::path& target() const { return m_target; }
  const std::filesystem::path& temp_path() const { return m_temp; }
  // Open for writing (and reading) until the first commit attempt; -1 after.
  int fd() const { return m_fd; }

  // Appends `data`. Throws FileError "Cannot write file "<target>". <reason>".
  void write(std::string_view data);
  // Appends everything still to be read from `source` (named `source_name` in errors).
  void copy_from(int source, const std::filesystem::path& source_name);
  // Starts writing what has been written so far out to disk without waiting for it, so that
  // the flush of a large file at commit finds little left to do. Failures show at commit.
  // Callable from the thread that has been lent fd().
  void start_writeback() const noexcept;

  // Flushes the file to disk, gives it its final name and flushes the folder. With Replace::No
  // an existing file (or link, or folder) of that name is left alone and FileError with code
  // EEXIST is thrown; the file stays uncommitted, so commit_as may try another name. A failure
  // to flush the folder is reported although the file is then in place (it might not survive
  // a crash). Throws FileError naming the final name.
  void commit(Replace replace = Replace::Yes) { commit_as(m_target, replace); }
  // The same under another final name, in any folder of the same file system (EXDEV otherwise).
  void commit_as(const std::filesystem::path& name, Replace replace);
  // Commits under target(), or under the first free numbered name (GetUniqueFileName) when
  // that is taken, never replacing a file; another writer taking the chosen name between the
  // choice and the rename only makes it choose again. Returns the name given.
  std::filesystem::path commit_under_free_name();
  bool committed() const { return m_committed; }

  // For a working file that need not outlive a crash of the machine (made again after one, and
  // removed soon after it has been used): commit neither waits for it to reach the disk nor
  // flushes its folder, and start_writeback does nothing, so a file removed soon enough may
  // never be written to disk at all. It still appears under its name complete or not at all.
  void set_transient() noexcept { m_transient = true; }

 private:
  void sync_and_close();

  std::filesystem::path m_target;
  std::filesystem::path m_temp;
  int m_fd = -1;
  int m_write_error = 0;  // errno of a failed flush or close: the content can no longer be trusted
  bool m_committed = false;
  bool m_transient = false;
};

// A temporary file of an AtomicFile that nobody is writing any more: its writer ended without
// committing or removing it (killed, or the machine went down). Removed from `folder` (not
// below it): only names of AtomicFile's own form, only regular files, and only those that no
// live AtomicFile holds (each holds a lock on its file while it lives). Returns what was
// removed with its size; a folder that cannot be read gives nothing. The caller makes sure
// no writer is about to create a file there (a new file is locked a moment after it appears).
struct RemovedFile {
  std::filesystem::path path;
  std::uint64_t size;
};
std::vector<RemovedFile> remove_abandoned_temp_files(const std::filesystem::path& folder);

// A buffered std::ostream onto an AtomicFile, for writers that speak streams. A failed write
// sets badbit; finish() writes out the buffer and throws the first failure's FileError. What
// finish() has not written out is dropped with the stream.
class AtomicFileStream : public std::ostream {
 public:
  explicit AtomicFileStream(AtomicFile& file, std::size_t buffer_bytes = 64 * 1024);
  AtomicFileStream(const AtomicFileStream&) = delete;
  AtomicFileStream& operator=(const AtomicFileStream&) = delete;

  void finish();

 private:
  class Buffer : public std::streambuf {
   public:
    Buffer(AtomicFile& file, std::size_t bytes);
    AtomicFile& file() const { return m_file; }
    std::optional<FileError> error;  // the first failed write; nothing is written after it

   protected:
    int_type overflow(int_type c) override;
    std::streamsize xsputn(const char* s, std::streamsize n) override;
    int sync() override;

   private:
    bool write_out(std::string_view data);
    bool drain();
    AtomicFile& m_file;
    std::vector<char> m_data;
  };
  Buffer m_buffer;
};

}  // namespace zun
