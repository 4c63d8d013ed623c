// File and folder helpers shared by every module: the program's own place, folder names, and
// free names for new files. Stateless; thread-safe.
#pragma once

#include <string>

namespace zun {

std::string ModuleFileName();     // full path of the running program
std::string module_folder();       // its folder, with a trailing '/'
std::string include_trailing_path_delimiter(const std::string& path);
// Creates the folder when it is missing, its last level only (a missing parent, say an unmounted
// share, is not made up); a failure is left for the first use of the folder to report.
void create_folder_if_missing(const std::string& folder);

// `name` itself when no file (not even a dangling link) has it; else the first free name of
// folder/base + n + extension for n = 1..1000, the number going before the last extension
// ("pkg.tar.zip" → "pkg.tar1.zip"). Throws zun::Error when all are taken.
std::string GetUniqueFileName(const std::string& name);

}  // namespace zun
