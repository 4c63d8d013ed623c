// The step of the package manager that applies one unpacked package document to the database,
// and the one type every attempt at a package ends in. The manager hands the importer the
// document it unpacked and acts on the outcome alone; the importer itself
// (TEmitentPackageImport) lives apart, so the manager's file handling needs no database. Called
// on the import manager's thread only.
#pragma once

#include <exception>
#include <functional>
#include <string>

#include "base/date_time.hpp"
#include "base/error.hpp"

namespace zun::importing {

// A package this service must refuse for good (its version is not ours): the package file goes
// to the folder "Error".
class EFatalError : public Error {
 public:
  using Error::Error;
};

// How one attempt at a package ended, and so where its file goes.
struct PackageOutcome {
  enum class Kind {
    Imported,        // applied and committed: to "Back"
    ImportedBefore,  // its id was imported already, nothing applied again: to "Back"
    RolledBack,      // the package's own data failed a record: nothing applied, to "Back"
    Refused,         // not for this service (another format version), or undecryptable: to "Error"
    Stays,           // could not be done now: the file stays and is tried again later
  };
  Kind kind = Kind::Stays;
  std::string reason;  // Refused and Stays: the cause, as the journal gives it
  bool reported = false;  // the cause is in the journal already

  static PackageOutcome stays(std::string why) { return {Kind::Stays, std::move(why)}; }
  static PackageOutcome refused(std::string why) { return {Kind::Refused, std::move(why)}; }
  bool to_back() const { return kind == Kind::Imported || kind == Kind::ImportedBefore || kind == Kind::RolledBack; }
};

// Whether `error` is a fault of the moment rather than of the package: a database failure of a
// transient class (see db::is_transient_sqlstate) or a lost connection, or a local file-system
// failure of our own folders (no space, an I/O error, no permission, a read-only file system,
// a quota). Such a failure never decides a package's fate: the package stays.
bool is_transient_fault(const std::exception& error);
bool is_transient_errno(int code);

struct UnpackedPackage {
  std::string folder;          // the package's own work folder under "Temp", with a trailing '/'
  std::string xml_file_name;   // the document: first 38 characters of the package name + ".xml"
  std::string file_name;       // the package file (".zip") in the import folder
  DateTime package_date;       // creation time from the file name
  int emitent = 0;             // this OC's emitent and filial, which the header must carry
  int filial = 0;
};

// Imports the document folder + xml_file_name and tells how it ended; never throws (an error
// that escapes all the same is taken as Stays). The manager removes the work folder afterwards
// in every case.
using PackageImporter = std::function<PackageOutcome(const UnpackedPackage&)>;

}  // namespace zun::importing
