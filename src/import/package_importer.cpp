/*
 * Sorts a failure into transient or not by its dynamic type: database errors by the database's own
 * test, file and system errors by their errno, and an allocation failure always counts as
 * transient.
 */
#include "import/package_importer.hpp"

#include <cerrno>
#include <filesystem>
#include <system_error>

#include "base/atomic_file.hpp"
#include "db/session.hpp"

namespace zun::importing {

// Any code not listed, such as ENOENT, returns false.
bool is_transient_errno(int code) {
  switch (code) {
    case ENOSPC:
    case EDQUOT:
    case EIO:
    case EACCES:
    case EPERM:
    case EROFS:
    case ENOMEM:
    case EMFILE:
    case ENFILE:
      return true;
    default:
      return false;
  }
}

bool is_transient_fault(const std::exception& error) {
  if (const auto* db_error = dynamic_cast<const db::DatabaseError*>(&error)) return db::is_transient(*db_error);
  if (const auto* file_error = dynamic_cast<const FileError*>(&error)) return is_transient_errno(file_error->code());
  if (const auto* system_error = dynamic_cast<const std::system_error*>(&error)) {
    const std::error_code& code = system_error->code();
    // A code from another category may share a number with an errno, so it is not transient.
    return (code.category() == std::generic_category() || code.category() == std::system_category()) &&
           is_transient_errno(code.value());
  }
  return dynamic_cast<const std::bad_alloc*>(&error) != nullptr;
}

}  // namespace zun::importing
