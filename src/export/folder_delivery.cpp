#include "export/folder_delivery.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <string>

#include "base/atomic_file.hpp"
#include "base/files.hpp"
#include "base/unique_fd.hpp"

namespace zun::exporting {

CopyOutcome copy_into_folder(const std::string& source, const std::string& folder, const std::string& name) {
  CopyOutcome out;
  const std::string dir = zun::IncludeTrailingPathDelimiter(folder);
  UniqueFd in(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
  if (!in) {
    out.error_code = errno;
    return out;
  }
  struct stat st {};
  if (::fstat(in.get(), &st) != 0) {
    out.error_code = errno;
    return out;
  }
  try {
    AtomicFile copy(dir + name);
    copy.copy_from(in.get(), source);
    // The copy carries the package's own rights, whatever the umask.
    if (::fchmod(copy.fd(), st.st_mode & 0777) != 0) {
      out.error_code = errno;
      return out;
    }
    // Another writer may take the chosen name between the check and the rename: choose again.
    for (int attempt = 0;; ++attempt) {
      const std::string target = zun::GetUniqueFileName(dir + name);
      try {
        copy.commit_as(target, Replace::No);
        out.copied = true;
        out.target = target;
        return out;
      } catch (const FileError& e) {
        if (e.code() != EEXIST || attempt == 99) throw;
      }
    }
  } catch (const FileError& e) {
    out.error_code = e.code();
  }
  return out;
}

}  // namespace zun::exporting
