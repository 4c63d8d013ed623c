// WorkFolderClaim: an exporter's hold on its work folder for as long as it runs, and the
// removal, when it takes the folder, of what a run that was killed left there (half-written
// data documents and zips). Created and destroyed by the manager thread.
#pragma once

#include <string>

#include "base/log_callback.hpp"
#include "base/unique_fd.hpp"

namespace zun::exporting {

class WorkFolderClaim {
 public:
  // Takes `export_folder` (a lock on the folder itself, held while this object lives) and
  // removes the abandoned temporary files in it and in its "Outbox", one journal line each.
  // A folder another exporter holds is left as it is: that exporter may still be writing.
  WorkFolderClaim(const std::string& export_folder, const LogCallback& log);
  bool claimed() const { return static_cast<bool>(m_folder); }

 private:
  UniqueFd m_folder;
};

}  // namespace zun::exporting
