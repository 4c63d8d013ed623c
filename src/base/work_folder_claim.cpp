/*
 * Claims a work folder with an exclusive flock on the folder itself. Only after the lock is won
 * does it remove the temporary files of earlier runs, so a worker never deletes files that another
 * live worker is writing.
 */
#include "base/work_folder_claim.hpp"

#include <fcntl.h>
#include <sys/file.h>

#include "base/atomic_file.hpp"
#include "base/files.hpp"

namespace zun {

WorkFolderClaim::WorkFolderClaim(const std::string& folder_name, const std::vector<std::string>& subfolders,
                                 const std::string& holder, const LogCallback& log) {
  const std::string folder = include_trailing_path_delimiter(folder_name);
  // O_CLOEXEC keeps the descriptor, and with it the lock, out of child processes.
  UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd) return;  // a missing folder is created, and its failures shown, where files are written
  // LOCK_NB makes a held folder fail at once instead of waiting for the other worker to finish.
  if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
    report(log, "Work folder " + folder + " is in use by another " + holder + ": its temporary files are left alone");
    return;
  }
  // Moved into m_folder so the lock lasts as long as the object. On the early returns fd closes
  // and claimed() stays false.
  m_folder = std::move(fd);
  std::vector<std::string> folders{folder};
  for (const auto& sub : subfolders) folders.push_back(folder + sub);
  for (const std::string& each : folders) {
    for (const auto& file : remove_abandoned_temp_files(each)) {
      report(log, "Removed " + file.path.string() + " (" + std::to_string(file.size) +
                      " bytes), left unfinished by an earlier run");
    }
  }
}

}  // namespace zun
