// Password-protected zip archives of the packages: deflate level 6 and the traditional
// PKWARE encryption that the peers' zip tools read and write, entries under bare file names.
// Extraction refuses anything that could land outside the destination folder. Thread-safe
// (no shared state; the UTF-8 locale these calls need is set for the calling thread only).
#pragma once

#include <string>
#include <vector>

#include "base/error.hpp"
#include "base/log_callback.hpp"

namespace zun::zip {

// Zips `files` (in list order, under their bare names) into `folder` as the first file's
// name with the extension ".zip", made unique with zun::GetUniqueFileName. A non-empty password
// encrypts every entry. Returns the zip's full name. Throws zun::Error when a file cannot be
// read or the zip written; a zip left unfinished by a failure is removed.
std::string ZipFiles(const std::vector<std::string>& files, const std::string& folder, const std::string& password);

// Extracts every regular file of `zip_name` into `destination` (created when missing),
// recreating stored folders and replacing existing files. Entries with an absolute name, a
// ".." component, or that are not regular files (links, devices) are refused and reported
// through `log`; set-user-ID and executable bits are never applied. A file whose data fails
// (wrong password, damage) is removed again. Returns true when at least one file was
// extracted. Never throws.
bool UnzipFile(const std::string& zip_name, const std::string& destination, const std::string& password,
               const LogCallback& log = {}) noexcept;

}  // namespace zun::zip
