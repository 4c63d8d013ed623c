// The settings of the import workers' file side, taken from the program-wide TParamsStorage
// (exchange parameters and Connection.ini) after the start-up checks. Stateless; call from the
// thread that creates the workers.
#pragma once

#include "import/package_manager.hpp"
#include "import/sharing_folder_checker.hpp"
#include "settings/params_storage.hpp"
#include "zip/archive.hpp"

namespace zun::importing {

// The unpacker's built-in bounds, replaced by those [LIMITS] of Connection.ini sets.
zip::UnzipLimits unzip_limits(const settings::TParamsStorage& params);

// Import folder, encrypted exchange, key folder, archive password and limits; `emitent` and
// `filial` are this OC's, read from the database at the manager's start.
PackageManagerSettings package_manager_settings(const settings::TParamsStorage& params, int emitent, int filial);

SharingFolderSettings sharing_folder_settings(const settings::TParamsStorage& params);

}  // namespace zun::importing
