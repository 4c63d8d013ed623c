// TCheckerSharingFolder: the shared-folder watcher's work. Each pass moves the complete package
// files of the shared folder (FolderSharingOCIn) into the import folder, where the package
// manager takes them. The thread that runs it calls pass() once a second; it owns the object
// (not thread-safe).
#pragma once

#include <string>

#include "base/log_callback.hpp"
#include "import/file_completeness.hpp"
#include "import/package_files.hpp"
#include "records/package_header.hpp"

namespace zun::importing {

struct SharingFolderSettings {
  std::string shared_folder;  // FolderSharingOCIn
  std::string import_folder;  // CFolderOCImport
  bool encrypted = false;     // EnableImportEncrypt: ".dat" files, else ".zip"
  std::string prefix = records::kInboundFilePrefix;
};

class TCheckerSharingFolder {
 public:
  TCheckerSharingFolder(SharingFolderSettings settings, LogCallback log);

  // One pass: every file of the shared folder named prefix + "*.dat" (encrypted exchange) or
  // "*.zip" that is complete (CompletenessCheck) is moved to the import folder under its name,
  // replacing a file there. A file that is not complete yet is left for a later pass without a
  // message; a move that fails is logged and left for a later pass. Throws zun::Error when the
  // shared folder cannot be read.
  void pass();

 private:
  SharingFolderSettings m_settings;
  LogCallback m_log;
  CompletenessCheck m_completeness;
};

}  // namespace zun::importing
