// The package manager: the life of a received package file in the import folder. It finds the
// package files, decrypts ".dat" files with the receiver's key container, checks from the name
// that a package is this OC's, and processes the packages latest first: unpack into a work
// folder of the package's own under "Temp", hand the document to the importer, then act on the
// outcome: move the file to "Back" (done, or not for this OC) or "Error" (refused,
// undecryptable), or leave it to be tried again after a growing pause while the others go on.
// Used by the import manager's thread only.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "base/date_time.hpp"
#include "base/log_callback.hpp"
#include "base/work_folder_claim.hpp"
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
  // A package that stays is tried again after `first_pause` (a cycle), then after twice the
  // pause before, up to `max_pause`. With `try_once` (importsvc --once) it is not tried again.
  std::chrono::milliseconds first_pause{1000};
  std::chrono::milliseconds max_pause{std::chrono::minutes(10)};
  bool try_once = false;
};

// Removes `folder` with everything in it, links included but never followed. False when
// something could not be removed (the rest is removed all the same).
bool DeleteFolderTree(const std::string& folder);

// The creation time of a package name's 17-digit time part "yyyymmddhhnnsszzz". Throws
// zun::Error "Error date format" for another length, and a conversion error for a part that
// is not a number or a date or time that does not exist.
DateTime ParseFileDate(const std::string& text);

// Where the parts of a package file name are, from the length of the name's prefix: the
// emitent (5 digits), the filial (2), one separator, the creation time (17). What follows the
// time (a number a free name got, the extension) is not part of it.
struct PackageNameParts {
  std::size_t emitent_at, filial_at, time_at, end;
  static constexpr std::size_t kEmitentDigits = 5, kFilialDigits = 2, kTimeDigits = 17;
  explicit PackageNameParts(std::size_t prefix_length)
      : emitent_at(prefix_length),
        filial_at(emitent_at + kEmitentDigits),
        time_at(filial_at + kFilialDigits + 1),
        end(time_at + kTimeDigits) {}
};

// What a file is, to tell it from another that later took its name: its device and inode, and,
// since a file system may give a freed inode number to the next file, its size and time.
struct FileIdentity {
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  std::int64_t mtime_ns = 0;
  // Of the file `path` names (a link itself, not what it points to); none when there is none.
  static std::optional<FileIdentity> of(const std::string& path);
  friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
};

class TPackage {
 public:
  // `settings` (folder with a trailing '/') must outlive the package.
  // `source_file_name` is the ".dat" the package was decrypted from (empty for a plain ".zip"):
  // it stays in the import folder until the package reaches "Back" or "Error", so a stop at
  // any moment loses nothing. `source_identity` is that ".dat" as it was decrypted.
  TPackage(const PackageManagerSettings& settings, std::string file_name, std::string source_file_name,
           LogCallback log, std::optional<FileIdentity> source_identity = {});

  const std::string& FileName() const { return m_file_name; }
  const std::string& SourceFileName() const { return m_source_file_name; }
  DateTime PackageDate() const { return m_package_date; }

  // Reads emitent, filial and creation time from the name. A name that does not parse, or names
  // another emitent or filial, sends the package to "Back" and throws zun::Error with the cause
  // ("Packet from other issuers").
  void CheckName();

  // Unpacks the package into a work folder of its own under "Temp", hands the document to
  // `importer`, removes the work folder and moves the package file where the outcome says:
  // "Back", "Error", or nowhere (Stays: also when it cannot be unpacked, or a move failed).
  // Never throws.
  PackageOutcome Process(const PackageImporter& importer);

  // Unpacks into `work_folder`; the cause when it could not (logged after the file's line).
  std::optional<std::string> Unpack(const std::string& work_folder);
  // Moves the package file (and removes the ".dat" it came from); false after a failure, which
  // is logged. A file of the same name there already is kept: this one takes a free name.
  bool MoveToBack();
  bool MoveToError();
  // After an attempt that stays: removes the ".zip" decrypted from the ".dat", which is
  // decrypted again at the next attempt (the ".zip" is ours; the ".dat" is the package).
  void DropDecrypted();

 private:
  bool move_to(const std::string& subfolder, const std::string& done_text);
  PackageOutcome attempt(const PackageImporter& importer);

  const PackageManagerSettings& m_settings;
  std::string m_file_name;
  std::string m_source_file_name;
  std::optional<FileIdentity> m_source_identity;
  std::optional<FileIdentity> m_identity;  // the package file as it was taken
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

// A package whose last attempt stayed: how often it was tried, why it stays, and when it is
// tried next.
struct WaitingPackage {
  std::string file_name;  // as it lies in the import folder (".dat" or ".zip")
  int attempts = 0;
  std::string last_error;
  DateTime last_try;
  DateTime next_try;
  std::chrono::milliseconds pause{0};
  std::optional<FileIdentity> identity;  // the file when it was last tried
};

class TPackageManager {
 public:
  // `clock` (the time of the pauses) must outlive the manager.
  TPackageManager(PackageManagerSettings settings, PackageImporter importer, LogCallback log,
                  const Clock& clock = SystemClock::instance());
  // Its packages refer to its settings.
  TPackageManager(const TPackageManager&) = delete;
  TPackageManager& operator=(const TPackageManager&) = delete;

  // Takes the import folder for this run and removes what a stopped run left behind: the work
  // folders "$Temp_*", everything in "Temp", and the unfinished temporary files of the folder,
  // "Temp", "Back" and "Error" (one journal line each). A folder another importer holds is
  // left alone. Called once, before the first cycle.
  void CleanTempFolders();

  // One cycle of the import manager: a scan, then the packages one by one, latest first, with a
  // scan after each, until none is left. Each package file is taken at most once per cycle; a
  // package that stays waits its pause (not taken before, whatever the cycles) and never ends
  // the cycle. Throws zun::Error only when the folder cannot be read.
  void RunCycle();

  // Adds the complete package files now in the import folder to the list (decrypting ".dat"
  // files first). Throws zun::Error when the folder cannot be read.
  void ScanFolder();
  // Processes the latest listed package; false when the list is empty.
  bool ProcessNext();

  const TPackageList& Packages() const { return m_packages; }
  // The packages that stay, by name without extension.
  const std::map<std::string, WaitingPackage>& Waiting() const { return m_waiting; }
  // Grows whenever Waiting() changes.
  std::uint64_t waiting_version() const { return m_waiting_version; }
  // The packages that began to stay since the last call (one text each: name and cause), for
  // one status row per spell of a package, not one per attempt.
  std::vector<std::string> take_new_spells() { return std::exchange(m_new_spells, {}); }

 private:
  // The package file of a ".dat": its decrypted ".zip", or empty after a failure (logged; the
  // ".dat" moved to "Error", or staying when the failure was the local disk's).
  std::string decrypt(const std::string& dat_name, std::optional<FileIdentity>& identity);
  void add_package(std::string file_name, std::string source_file_name, std::optional<FileIdentity> source_identity);
  // Whether a listed file may be tried now: not waiting, or its pause is over, or it changed
  // (then its waiting starts over).
  bool due(const std::string& stem, const std::string& name);
  // Records how an attempt at the package `stem` (the file `name`) ended.
  void settle(const std::string& stem, const std::string& name, const PackageOutcome& outcome);

  PackageManagerSettings m_settings;
  PackageImporter m_importer;
  LogCallback m_log;
  const Clock& m_clock;
  TPackageList m_packages;
  CompletenessCheck m_completeness;
  std::set<std::string> m_taken_this_cycle;  // package names without extension
  std::map<std::string, WaitingPackage> m_waiting;
  std::uint64_t m_waiting_version = 0;
  std::vector<std::string> m_new_spells;
  std::optional<WorkFolderClaim> m_claim;  // held while the manager lives
};

}  // namespace zun::importing
