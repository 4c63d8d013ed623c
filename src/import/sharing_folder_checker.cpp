#include "import/sharing_folder_checker.hpp"

#include <cstring>

#include "base/files.hpp"
#include "base/printable.hpp"
#include "import/file_move.hpp"

namespace zun::importing {

TCheckerSharingFolder::TCheckerSharingFolder(SharingFolderSettings settings, LogCallback log)
    : m_settings(std::move(settings)), m_log(std::move(log)) {
  m_settings.shared_folder = IncludeTrailingPathDelimiter(m_settings.shared_folder);
  m_settings.import_folder = IncludeTrailingPathDelimiter(m_settings.import_folder);
}

void TCheckerSharingFolder::pass() {
  m_completeness.next_pass();
  const auto names = list_package_files(m_settings.shared_folder, m_settings.prefix,
                                        {m_settings.encrypted ? ".dat" : ".zip"});
  for (const auto& name : names) {
    const std::string from = m_settings.shared_folder + name;
    if (!m_completeness.complete(from)) continue;
    const std::string to = m_settings.import_folder + name;
    if (const int code = move_file(from, to); code != 0) {
      report_error(m_log, "Moving file error #" + std::to_string(code));
      report_error(m_log, "Cannot move " + printable(from) + " to " + printable(m_settings.import_folder) + ": " +
                              std::strerror(code));
      continue;
    }
    report(m_log, printable(from) + " moved to folder " + printable(to), true);
  }
}

}  // namespace zun::importing
