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
  const std::string dir = zun::include_trailing_path_delimiter(folder);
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
    out.target = copy.commit_under_free_name().string();
    out.copied = true;
    return out;
  } catch (const FileError& e) {
    out.error_code = e.code();
  }
  return out;
}

}  // namespace zun::exporting
