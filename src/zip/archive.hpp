// Password-protected zip archives of the packages: deflate level 6 and the traditional
// PKWARE encryption that the peers' zip tools read and write, entries under bare file names.
// Extraction is all or nothing and refuses anything that could land outside the destination
// folder. Thread-safe (no shared state; the UTF-8 locale these calls need is set for the
// calling thread only).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/error.hpp"

namespace zun::zip {

// Zips `files` (in list order, under their bare names) into `folder` as the first file's
// name with the extension ".zip", made unique with zun::GetUniqueFileName. A non-empty password
// encrypts every entry. Returns the zip's full name. Throws zun::Error when a file cannot be
// read or the zip written; a zip left unfinished by a failure is removed.
std::string ZipFiles(const std::vector<std::string>& files, const std::string& folder, const std::string& password);

// Bounds of one extraction. The unpacked bytes of all entries together may reach neither
// `max_bytes` nor `max_ratio` times the zip file's size (the ratio is not applied below
// kRatioFloorBytes, so a small archive of repetitive text still opens).
struct UnzipLimits {
  std::uint64_t max_bytes = 512ull << 20;
  std::uint32_t max_ratio = 100;
  std::uint32_t max_entries = 1000;
  std::uint32_t max_depth = 8;  // folder levels above a file
};
constexpr std::uint64_t kRatioFloorBytes = 1ull << 20;

struct UnzipResult {
  // Empty on success; else the cause, naming the entry where there is one (control characters
  // escaped), without the zip's own name.
  std::string error;
  // The failure came from an encrypted entry that could not be read: a wrong password is the
  // likely cause (damage is the other).
  bool password_failed = false;
  // Extracted files, relative to the destination, in archive order.
  std::vector<std::string> files;
  explicit operator bool() const { return error.empty(); }
};

// Extracts `zip_name` into `destination` (created when missing), recreating stored folders and
// replacing existing files there (a link in the destination is replaced, never followed).
// All or nothing: the entries are first extracted into a work folder "$Temp_XXXXXX" beside
// the destination and moved in only when every one came out whole, so any failure leaves
// nothing of the archive in the destination. Fails on: an entry whose name is empty,
// absolute, or has a "." or ".." part; an entry that is not a regular file or folder (link,
// device, FIFO, socket); the same name twice; an entry that fails its password or CRC check;
// the limits; an archive without files. Files get mode 0644 and their stored time. Never throws.
UnzipResult UnzipFile(const std::string& zip_name, const std::string& destination, const std::string& password,
                      const UnzipLimits& limits = {}) noexcept;

}  // namespace zun::zip
