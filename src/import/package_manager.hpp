// The package manager: the life of a received package file in the import folder. It finds the
// package files, decrypts ".dat" files with the receiver's key container, checks from the name
// that a package is this OC's, and processes the packages latest first: unpack into "Temp", hand
// the document to the importer, then move the file to "Back" (done, or not for this OC) or
// "Error" (refused, undecryptable). Used by the import manager's thread only.
#pragma once

#include <cstddef>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "base/date_time.hpp"
#include "base/log_callback.hpp"
#include "crypto/endecrypt.hpp"
#include "import/file_completeness.hpp"
#include "import/package_files.hpp"
#include "records/package_header.hpp"
#include "import/package_importer.hpp"
#include "zip/archive.hpp"

namespace zun::importing {

struct PackageManagerSettings {
  std::string folder;                          // the import folder (CFolderOCImport)
  int emitent = 0;                             // this OC's emitent and filial
  int filial = 0;
  std::string prefix = records::kInboundFilePrefix;
  bool encrypted = false;                      // EnableImportEncrypt: packages arrive as ".dat"
  std::string key_dir = crypto::kDefaultKeyDir;
  std::string container = crypto::kImportContainer;
  std::string zip_password = crypto::Secrets{}.import_zip_password;
  zip::UnzipLimits unzip_limits;
};

// Removes `folder` with everything in it, links included but never followed. False when
// something could not be removed (the rest is removed all the same).
bool DeleteFolderTree(const std::string& folder);

// The creation time of a package name's 17-digit time part "yyyymmddhhnnsszzz". Throws
// zun::Error "Error date format" for another length, and a conversion error for a part that
// is not a number or a date or time that does not exist.
DateTime ParseFileDate(const std::string& text);

class TPackage {
 public:
  // `settings` (folder with a trailing '/') must outlive the package.
  // `source_file_name` is the ".dat" the package was decrypted from (empty for a plain ".zip"):
  // it stays in the import folder until the package reaches "Back" or "Error", so a stop at
  // any moment loses nothing.
  TPackage(const PackageManagerSettings& settings, std::string file_name, std::string source_file_name,
           LogCallback log);

  const std::string& FileName() const { return m_file_name; }
  const std::string& SourceFileName() const { return m_source_file_name; }
  DateTime PackageDate() const { return m_package_date; }

  // Reads emitent, filial and creation time from the name. A name that does not parse, or names
  // another emitent or filial, sends the package to "Back" and throws zun::Error with the cause
  // ("Packet from other issuers").
  void CheckName();

  // Unpacks the package, hands the document to `importer` and moves the package file to "Back",
  // or to "Error" when the importer refuses it (the EFatalError is then thrown on). A package
  // that cannot be unpacked stays where it is and never reaches the importer; an importer that
  // could not run leaves it too, and its exception is thrown on.
  void Process(const PackageImporter& importer);

  bool Unpack();
  // Moves the package file (and removes the ".dat" it came from); false after a failure, which
  // is logged.
  bool MoveToBack();
  bool MoveToError();

 private:
  bool move_to(const std::string& subfolder, const std::string& done_text);

  const PackageManagerSettings& m_settings;
  std::string m_file_name;
  std::string m_source_file_name;
  std::string m_temp_folder;
  DateTime m_package_date;
  LogCallback m_log;
};

// The packages found and not yet processed, ordered by creation time; it owns them.
class TPackageList {
 public:
  // Adds `package` unless one of the same file name is listed already.
  void AddUnique(std::unique_ptr<TPackage> package);
  // AddUnique, keeping the list ordered by creation time (ascending).
  void AddSorted(std::unique_ptr<TPackage> package);
  bool contains(const std::string& file_name) const;
  // Removes and returns the package with the latest creation time; null when empty.
  std::unique_ptr<TPackage> take_latest();
  bool empty() const { return m_packages.empty(); }
  std::size_t size() const { return m_packages.size(); }
  const TPackage& operator[](std::size_t i) const { return *m_packages[i]; }

 private:
  std::vector<std::unique_ptr<TPackage>> m_packages;
};

class TPackageManager {
 public:
  TPackageManager(PackageManagerSettings settings, PackageImporter importer, LogCallback log);
  // Its packages refer to its settings.
  TPackageManager(const TPackageManager&) = delete;
  TPackageManager& operator=(const TPackageManager&) = delete;

  // Removes the work folders "$Temp_*" of the import folder that a stopped run left behind.
  // Called once, before the first cycle.
  void CleanTempFolders();

  // One cycle of the import manager: a scan, then the packages one by one, latest first, with a
  // scan after each, until none is left. Each package file is taken at most once per cycle, so
  // one that cannot be unpacked is tried again only in the next cycle. An error of the importer
  // or of the folder ends the cycle and is thrown on; packages still listed wait for the next.
  void RunCycle();

  // Adds the complete package files now in the import folder to the list (decrypting ".dat"
  // files first). Throws zun::Error when the folder cannot be read.
  void ScanFolder();
  // Processes the latest listed package; false when the list is empty.
  bool ProcessNext();

  const TPackageList& Packages() const { return m_packages; }

 private:
  // The package file of a ".dat": its decrypted ".zip", or empty after a failure (logged, and
  // the ".dat" moved to "Error").
  std::string decrypt(const std::string& dat_name);
  void add_package(std::string file_name, std::string source_file_name);

  PackageManagerSettings m_settings;
  PackageImporter m_importer;
  LogCallback m_log;
  TPackageList m_packages;
  CompletenessCheck m_completeness;
  std::set<std::string> m_taken_this_cycle;  // package names without extension
};

}  // namespace zun::importing
