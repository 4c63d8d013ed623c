// The seam between the export manager and the package exporters: what one export needs to
// know (ExportJob) and the factory the manager creates its exporters with. The manager thread
// creates, runs and frees exporters one after another; none is shared between threads.
#pragma once

#include <memory>
#include <string>

#include "base/date_time.hpp"
#include "base/log_callback.hpp"
#include "settings/params_storage.hpp"
#include "db/session.hpp"
#include "export/package_sender.hpp"
#include "records/mapper.hpp"

namespace zun::exporting {

// The settings an export takes from the exchange parameters (the manager's second reading).
struct ExportSettings {
  int source_data = 0;         // SOURCE_DATA: 0 all, 1 OC, 2 Lnr
  int client_type = 0;         // CLIENT_TYPE_EXPORT: 0 all, 1 firms, 2 private persons
  bool save_to_backup = false;  // SAVE_TO_BACKUP
  bool export_ppr = false;     // ExportPPR
  bool encrypt = false;        // EnableExportEncrypt
  std::string public_key;      // ExportPublicKey: the receiver's key blob as hex
  std::string recipient;       // SMTPGet
  std::string zip_password;    // never logged
  std::string key_dir;         // key containers

  static ExportSettings from(const settings::TParamsStorage& params);
};

// Everything the manager passes to each package export of a cycle.
struct ExportJob {
  db::Session* session = nullptr;
  PackageSender* sender = nullptr;  // mail mode only
  ExportSettings settings;
  int emitent_id = 0;
  int filial_id = 0;
  std::string export_folder;   // FolderExport, with a trailing '/': the work folder
  std::string sharing_folder;  // resolved sharing folder
  bool mail_mode = false;      // TypeChange = 1
  const Clock* clock = &SystemClock::instance();
  LogCallback log;
};

class TEmitentPackageExport;

// Creates the exporters of a cycle. The manager uses this one; tests may derive from it.
class PackageExporterFactory {
 public:
  virtual ~PackageExporterFactory() = default;
  virtual std::unique_ptr<TEmitentPackageExport> new_package(const ExportJob& job,
                                                             records::TdmOCOutDataModule& data_module);
  virtual std::unique_ptr<TEmitentPackageExport> repeated_package(const ExportJob& job,
                                                                  records::TdmOCOutDataModule& data_module,
                                                                  const std::string& package_id);
};

}  // namespace zun::exporting
