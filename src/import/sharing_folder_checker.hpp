// TCheckerSharingFolder: the shared-folder watcher's work. Each pass moves the complete package
// files of the shared folder (FolderSharingOCIn) into the import folder, where the package
// manager takes them. The thread that runs it calls pass() once a second; it owns the object
// (not thread-safe).
#pragma once

#include <chrono>
#include <cstddef>
#include <string>

#include "base/date_time.hpp"
#include "base/log_callback.hpp"
#include "import/file_completeness.hpp"
#include "import/package_files.hpp"
#include "records/package_header.hpp"

namespace zun::importing {

// How long a file of the shared folder must stay unchanged before it is taken, unless
// [IMPORT] SettleSeconds of Connection.ini says otherwise: longer than a writer on another
// machine usually pauses between two writes.
inline constexpr std::chrono::seconds kDefaultSettle{5};

struct SharingFolderSettings {
  std::string shared_folder;  // FolderSharingOCIn
  std::string import_folder;  // CFolderOCImport
  bool encrypted = false;     // EnableImportEncrypt: ".dat" files, else ".zip"
  std::string prefix = records::kInboundFilePrefix;
  std::chrono::milliseconds settle = kDefaultSettle;
};

class TCheckerSharingFolder {
 public:
  // The settle time is measured on `clock`, which must outlive the watcher.
  TCheckerSharingFolder(SharingFolderSettings settings, LogCallback log, const Clock& clock = SystemClock::instance());

  // One pass: every file of the shared folder named prefix + "*.dat" (encrypted exchange) or
  // "*.zip" that is complete (CompletenessCheck: unchanged for the settle time, a ".zip" whole
  // up to its end record) is moved to the import folder under its name. A file of that name
  // there is never replaced: the newcomer takes the first free numbered name, with a journal
  // line. A file that is not complete yet is left for a later pass without a message (a ".zip"
  // that has settled but is still cut short gets one line); a move that fails is logged and
  // left for a later pass. Returns how many package files were left for a later pass. Throws
  // zun::Error when the shared folder cannot be read.
  std::size_t pass();

  std::chrono::milliseconds settle() const { return m_settings.settle; }

 private:
  SharingFolderSettings m_settings;
  LogCallback m_log;
  CompletenessCheck m_completeness;
};

}  // namespace zun::importing
