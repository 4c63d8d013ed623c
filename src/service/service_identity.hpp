// The fixed names and texts of each service program. Immutable.
#pragma once

#include <string>

#include "settings/params_storage.hpp"

namespace zun::service {

struct ServiceIdentity {
  settings::Program program;
  std::string service_name;     // systemd unit and syslog identity: "srvExportSvc"
  std::string display_name;     // journal file prefix: "ExportSvc"
  std::string utility_name;     // "ZUN OC Out Srvc"
  std::string finished_line;    // the stop handler's last journal line
  int dash_count;               // the separator line written at start
  std::string description;      // of the systemd unit
  std::string title;            // shown by --help
  std::string db_service_name;  // P_SERVICE_NAME of the status rows

  static ServiceIdentity export_service();
  static ServiceIdentity import_service();
};

// The version of the services and of the database schema they require.
inline constexpr const char* kServiceVersion = "2.9.5.0";

}  // namespace zun::service
