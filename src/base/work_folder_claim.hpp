// WorkFolderClaim: a service's hold on its work folder for as long as it runs, and the removal,
// when it takes the folder, of what a run that was killed left there (the temporary files of
// AtomicFile: half-written documents, zips, copies). Created and destroyed by the worker that
// owns the folder.
#pragma once

#include <string>
#include <vector>

#include "base/log_callback.hpp"
#include "base/unique_fd.hpp"

namespace zun {

class WorkFolderClaim {
 public:
  // Takes `folder` (a lock on the folder itself, held while this object lives) and removes the
  // abandoned temporary files in it and in its `subfolders`, one journal line each. A folder
  // another worker holds is left as it is, with one line naming the `holder` kind ("exporter"):
  // that worker may still be writing.
  WorkFolderClaim(const std::string& folder, const std::vector<std::string>& subfolders, const std::string& holder,
                  const LogCallback& log);
  bool claimed() const { return static_cast<bool>(m_folder); }

 private:
  UniqueFd m_folder;
};

}  // namespace zun
