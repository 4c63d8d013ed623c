// Delivery of a package file into the shared folder that the web side reads. A reader must
// never see a half-written package, nor may a delivery replace a file already there. Free
// functions without state; safe from any thread.
#pragma once

#include <string>

namespace zun::exporting {

struct CopyOutcome {
  bool copied = false;
  std::string target;  // full name of the delivered copy (when copied)
  int error_code = 0;  // errno of the failure (when not copied)
};

// Copies `source` into `folder` as `name`, or as the first free numbered variant of it
// (GetUniqueFileName) when that name is taken. The copy is written under a hidden temporary
// name in the same folder, flushed to disk and then renamed to its final name without
// replacing anything, so it appears complete or not at all. Throws zun::Error only when every
// numbered variant is taken.
CopyOutcome copy_into_folder(const std::string& source, const std::string& folder, const std::string& name);

}  // namespace zun::exporting
