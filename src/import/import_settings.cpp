/*
 * Maps the program-wide parameters onto the package manager's and the shared-folder watcher's
 * settings structs. Unpack limits and the settle time keep their built-in defaults when the
 * parameter is not positive or not set.
 */
#include "import/import_settings.hpp"

#include <algorithm>

namespace zun::importing {

zip::UnzipLimits unzip_limits(const settings::TParamsStorage& params) {
  zip::UnzipLimits limits;
  // Megabytes become bytes by a 20-bit shift, so UnpackMaxMB=64 gives 67108864. Zero or negative
  // keeps the unpacker's own bound.
  if (params.UnpackMaxMB > 0) limits.max_bytes = static_cast<std::uint64_t>(params.UnpackMaxMB) << 20;
  if (params.UnpackMaxRatio > 0) limits.max_ratio = static_cast<std::uint32_t>(params.UnpackMaxRatio);
  if (params.UnpackMaxEntries > 0) limits.max_entries = static_cast<std::uint32_t>(params.UnpackMaxEntries);
  return limits;
}

// Only copies fields. The container and prefix are not set here and keep the struct's defaults.
PackageManagerSettings package_manager_settings(const settings::TParamsStorage& params, int emitent, int filial) {
  PackageManagerSettings s;
  s.folder = params.CFolderOCImport;
  s.emitent = emitent;
  s.filial = filial;
  s.encrypted = params.EnableImportEncrypt;
  s.key_dir = params.KeyDir;
  s.zip_password = params.secrets.import_zip_password;
  s.unzip_limits = unzip_limits(params);
  return s;
}

// A negative settle value keeps the struct's default, 0 is kept as zero, and 999999999 is capped
// to 86400 seconds.
SharingFolderSettings sharing_folder_settings(const settings::TParamsStorage& params) {
  SharingFolderSettings s;
  s.shared_folder = params.FolderSharingOCIn;
  s.import_folder = params.CFolderOCImport;
  s.encrypted = params.EnableImportEncrypt;
  // A day is more than any writer pauses; a larger value is a typing error, not a wish.
  if (params.ImportSettleSeconds >= 0) s.settle = std::chrono::seconds(std::min(params.ImportSettleSeconds, 86400));
  return s;
}

}  // namespace zun::importing
