// The step of the package manager that applies one unpacked package document to the database.
// The manager hands it the document it unpacked and reacts to how it ends; the importer itself
// (TEmitentPackageImport) lives apart, so the manager's file handling needs no database. Called
// on the import manager's thread only.
#pragma once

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

struct UnpackedPackage {
  std::string folder;          // the work folder "Temp", with a trailing '/'
  std::string xml_file_name;   // the document: first 38 characters of the package name + ".xml"
  std::string file_name;       // the package file (".zip") in the import folder
  DateTime package_date;       // creation time from the file name
  int emitent = 0;             // this OC's emitent and filial, which the header must carry
  int filial = 0;
};

// Imports the document folder + xml_file_name. Returning means the import ran, committed or
// rolled back (the package file goes to "Back"); EFatalError refuses the package (to "Error");
// any other exception means the import could not run (the file stays in the import folder for a
// later cycle, and the exception reaches the manager's caller). The manager removes the
// document afterwards in every case.
using PackageImporter = std::function<void(const UnpackedPackage&)>;

}  // namespace zun::importing
