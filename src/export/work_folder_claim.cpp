/*
 * Claims an exporter's work folder by taking a non-blocking exclusive flock on the folder's own
 * descriptor, which m_folder keeps for the object's lifetime. Only once the lock is held does it
 * remove the abandoned temporary files in the folder and in its "Outbox", logging each one with
 * its size.
 */
#include "export/work_folder_claim.hpp"

#include <fcntl.h>
#include <sys/file.h>

#include "base/atomic_file.hpp"
#include "base/files.hpp"

namespace zun::exporting {

WorkFolderClaim::WorkFolderClaim(const std::string& export_folder, const LogCallback& log) {
  const std::string folder = zun::include_trailing_path_delimiter(export_folder);
  UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd) return;  // a missing folder is created, and its failures shown, where files are written
  // With LOCK_NB, a lock held by another exporter fails at once instead of waiting; m_folder stays
  // empty and claimed() is false.
  if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
    report(log, "Work folder " + folder + " is in use by another exporter: its temporary files are left alone");
    return;
  }
  m_folder = std::move(fd);
  for (const std::string& sub : {folder, folder + "Outbox"}) {
    for (const auto& file : zun::remove_abandoned_temp_files(sub)) {
      report(log, "Removed " + file.path.string() + " (" + std::to_string(file.size) +
                      " bytes), left unfinished by an earlier run");
    }
  }
}

}  // namespace zun::exporting
