/*
 * Moves each complete package file of the shared folder into the import folder, one pass at a
 * time. The constructor adds a trailing delimiter to both folders so that file names can be
 * appended directly. pass() first advances the completeness check, then lists the matching files,
 * leaves the unfinished ones and moves the rest under a free name, logging renames and failures.
 * The files left over are counted, so the caller learns how many wait for a later pass.
 */
#include "import/sharing_folder_checker.hpp"

#include <cstring>

#include "base/files.hpp"
#include "base/printable.hpp"
#include "import/file_move.hpp"

namespace zun::importing {

TCheckerSharingFolder::TCheckerSharingFolder(SharingFolderSettings settings, LogCallback log, const Clock& clock)
    : m_settings(std::move(settings)),
      m_log(std::move(log)),
      m_completeness(CompletenessRules{m_settings.settle, true}, clock) {
  m_settings.shared_folder = include_trailing_path_delimiter(m_settings.shared_folder);
  m_settings.import_folder = include_trailing_path_delimiter(m_settings.import_folder);
}

std::size_t TCheckerSharingFolder::pass() {
  // Starts a new observation round before any file is asked about; the tests show that a file is
  // taken at the earliest on the second pass after it appears.
  m_completeness.next_pass();
  const auto names = list_package_files(m_settings.shared_folder, m_settings.prefix,
                                        {m_settings.encrypted ? ".dat" : ".zip"});
  std::size_t left = 0;
  for (const auto& name : names) {
    const std::string from = m_settings.shared_folder + name;
    if (!m_completeness.complete(from)) {
      if (m_completeness.report_cut_zip(from)) {
        report(m_log, printable(from) + " has stayed unchanged but is not a whole zip archive: waiting for the rest", true);
      }
      ++left;
      continue;
    }
    const std::string to = m_settings.import_folder + name;
    std::string moved_to;
    // moved_to receives the name actually used. A nonzero code other than kSourceChanged is an
    // errno value, as the strerror call below reads it.
    const int code = move_file_to_free_name(from, to, moved_to);
    if (code == kSourceChanged) {
      report(m_log, printable(from) + " changed while it was copied: taken later", false);
      ++left;
      continue;
    }
    if (code != 0) {
      report_error(m_log, "Moving file error #" + std::to_string(code));
      report_error(m_log, "Cannot move " + printable(from) + " to " + printable(m_settings.import_folder) + ": " +
                              std::strerror(code));
      ++left;
      continue;
    }
    if (moved_to != to) {
      report(m_log, "A file " + printable(name) + " is already waiting in the import folder: the new one takes the name " +
                        printable(moved_to.substr(m_settings.import_folder.size())), true);
    }
    report(m_log, printable(from) + " moved to folder " + printable(moved_to), true);
  }
  return left;
}

}  // namespace zun::importing
