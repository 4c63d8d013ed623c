// Registration of a service program with systemd: INSTALL writes the unit file and reloads
// systemd, UNINSTALL removes it. The unit folder is /etc/systemd/system unless the environment
// variable ZUN_SYSTEMD_UNIT_DIR names another (tests, packaging). Where the Debian package's
// unit is installed (/lib/systemd/system, or ZUN_SYSTEMD_PACKAGE_UNIT_DIR), INSTALL writes
// nothing and says how to enable that unit. Main thread only.
#pragma once

#include <string>

#include "service/service_identity.hpp"

namespace zun::service {

std::string unit_folder();
// The unit text for the program at `program_path` reading `config_path`.
std::string unit_text(const ServiceIdentity& identity, const std::string& program_path,
                      const std::string& config_path);
// Both return the confirmation text; throw zun::Error on failure.
std::string install_unit(const ServiceIdentity& identity, const std::string& config_path);
std::string uninstall_unit(const ServiceIdentity& identity);

}  // namespace zun::service
