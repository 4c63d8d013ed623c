// The seam between the export manager and the package exporters: what one export needs to
// know (ExportJob) and the exporter interface. The manager thread creates, runs and frees
// exporters one after another; none is shared between threads.
#pragma once

#include <memory>
#include <string>

#include "config/log_callback.hpp"
#include "config/params_storage.hpp"
#include "config/session.hpp"

namespace zun::exporting {

// Everything the manager passes through to each package export of a cycle.
struct ExportJob {
  config::Session* session = nullptr;
  const config::TParamsStorage* params = nullptr;  // second reading: SOURCE_DATA, CLIENT_TYPE_EXPORT, ...
  int emitent_id = 0;
  int filial_id = 0;
  std::string export_folder;   // FolderExport, with a trailing '/'
  std::string sharing_folder;  // resolved sharing folder
  bool mail_mode = false;      // TypeChange = 1
  LogCallback log;
};

class PackageExport {
 public:
  virtual ~PackageExport() = default;
  // Builds and delivers the package; true when it was delivered. Failures inside are logged
  // by the exporter; what escapes ends the manager's cycle.
  virtual bool Export() = 0;
};

class PackageExporterFactory {
 public:
  virtual ~PackageExporterFactory() = default;
  virtual std::unique_ptr<PackageExport> new_package(const ExportJob& job) = 0;
  virtual std::unique_ptr<PackageExport> repeated_package(const ExportJob& job,
                                                          const std::string& package_id) = 0;
};

}  // namespace zun::exporting
