#include "import/package_manager.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>

#include "base/files.hpp"
#include "base/printable.hpp"
#include "import/file_move.hpp"

namespace zun::importing {
namespace {

namespace fs = std::filesystem;

constexpr const char* kSeparatorLine = "-----------------------";
constexpr std::size_t kPackageIdLength = 38;  // prefix, emitent, filial, separator, time
constexpr const char* kWorkFolderPrefix = "$Temp_";

// Decimal digits only: a sign or a blank in a file name is as wrong as a letter.
int name_number(const std::string& text) {
  if (text.empty() || text.size() > 9 ||
      !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    throw Error("'" + printable(text) + "' is not a valid integer value");
  }
  return std::stoi(text);
}

// Part of a name by position, as much of it as there is.
std::string part(const std::string& text, std::size_t from, std::size_t length) {
  return from < text.size() ? text.substr(from, length) : std::string();
}

bool is_dat(const std::string& name) { return matches_package_mask(name, "", ".dat"); }

}  // namespace

bool DeleteFolderTree(const std::string& folder) {
  std::error_code ec;
  fs::remove_all(folder, ec);
  return !ec;
}

DateTime ParseFileDate(const std::string& text) {
  if (text.size() != 17) throw Error("Error date format");
  return DateTime::from_parts(name_number(text.substr(0, 4)), name_number(text.substr(4, 2)),
                              name_number(text.substr(6, 2)), name_number(text.substr(8, 2)),
                              name_number(text.substr(10, 2)), name_number(text.substr(12, 2)),
                              name_number(text.substr(14, 3)));
}

// ---------------------------------------------------------------------------------------------
// TPackage

TPackage::TPackage(const PackageManagerSettings& settings, std::string file_name, std::string source_file_name,
                   LogCallback log)
    : m_settings(settings),
      m_file_name(std::move(file_name)),
      m_source_file_name(std::move(source_file_name)),
      m_temp_folder(settings.folder + "Temp/"),
      m_log(std::move(log)) {}

void TPackage::CheckName() {
  try {
    const std::size_t prefix = m_settings.prefix.size();
    const int emitent = name_number(part(m_file_name, prefix, 5));
    const int filial = name_number(part(m_file_name, prefix + 5, 2));
    // The time part runs up to the extension, so that a longer one is refused, not cut short.
    const std::string stem = without_extension(m_file_name);
    m_package_date = ParseFileDate(part(stem, prefix + 8, std::string::npos));
    if (emitent != m_settings.emitent || filial != m_settings.filial) throw Error("Packet from other issuers");
  } catch (const std::exception& e) {
    MoveToBack();
    throw Error(e.what());
  }
}

bool TPackage::Unpack() {
  const auto result = zip::UnzipFile(m_settings.folder + m_file_name, m_temp_folder, m_settings.zip_password,
                                     m_settings.unzip_limits);
  if (!result) {
    report_error(m_log, "Error while unpack file \"" + printable(m_file_name) + "\"");
    report_error(m_log, printable(m_file_name) + ": " + result.error);
    return false;
  }
  report(m_log, "File " + printable(m_file_name) + " successfully unpacked in: " + printable(m_settings.folder) + "Temp",
         false);
  return true;
}

void TPackage::Process(const PackageImporter& importer) {
  report(m_log, kSeparatorLine, true);
  report(m_log, "Processing of the packet " + printable(m_file_name) + " started", true);
  if (!Unpack()) return;
  UnpackedPackage unpacked;
  unpacked.folder = m_temp_folder;
  unpacked.xml_file_name = m_file_name.substr(0, kPackageIdLength) + ".xml";
  unpacked.file_name = m_file_name;
  unpacked.package_date = m_package_date;
  unpacked.emitent = m_settings.emitent;
  unpacked.filial = m_settings.filial;
  report(m_log, printable(m_temp_folder + unpacked.xml_file_name), true);
  // The document goes however the import ends, and before the package file moves: a stop
  // between the two then leaves a package that is imported again, never a document that no
  // later package removes. The other files of the archive stay in "Temp" until a later package
  // brings files of the same names.
  struct DocumentRemover {
    std::string path;
    void remove() const { ::unlink(path.c_str()); }
    ~DocumentRemover() { remove(); }
  } document{m_temp_folder + unpacked.xml_file_name};
  try {
    importer(unpacked);
  } catch (const EFatalError&) {
    document.remove();
    MoveToError();
    throw;
  }
  document.remove();
  MoveToBack();
}

bool TPackage::move_to(const std::string& subfolder, const std::string& done_text) {
  const std::string folder = m_settings.folder + subfolder;
  create_folder_if_missing(folder);
  const int code = move_file(m_settings.folder + m_file_name, folder + "/" + m_file_name);
  if (code != 0) {
    report_error(m_log, "Moving " + printable(m_file_name) + " file error #" + std::to_string(code));
    report_error(m_log, "Cannot move " + printable(m_file_name) + " to " + printable(folder) + ": " + std::strerror(code));
    return false;
  }
  report(m_log, done_text, false);
  // The encrypted original was kept until now, when its package has reached its last folder.
  if (!m_source_file_name.empty() && ::unlink((m_settings.folder + m_source_file_name).c_str()) != 0 && errno != ENOENT) {
    report_error(m_log, "Cannot delete archive file. Error #" + std::to_string(errno));
  }
  return true;
}

bool TPackage::MoveToBack() {
  return move_to("Back", "File " + printable(m_file_name) + " moved to " + printable(m_settings.folder) + "Back/");
}

bool TPackage::MoveToError() {
  return move_to("Error",
                 "File " + printable(m_file_name) + " successfully moved to folder " + printable(m_settings.folder) + "Error/");
}

// ---------------------------------------------------------------------------------------------
// TPackageList

void TPackageList::AddUnique(std::unique_ptr<TPackage> package) {
  if (!package || contains(package->FileName())) return;
  m_packages.push_back(std::move(package));
}

void TPackageList::AddSorted(std::unique_ptr<TPackage> package) {
  AddUnique(std::move(package));
  std::stable_sort(m_packages.begin(), m_packages.end(),
                   [](const auto& a, const auto& b) { return a->PackageDate() < b->PackageDate(); });
}

bool TPackageList::contains(const std::string& file_name) const {
  return std::any_of(m_packages.begin(), m_packages.end(), [&](const auto& p) { return p->FileName() == file_name; });
}

std::unique_ptr<TPackage> TPackageList::take_latest() {
  if (m_packages.empty()) return nullptr;
  auto package = std::move(m_packages.back());
  m_packages.pop_back();
  return package;
}

// ---------------------------------------------------------------------------------------------
// TPackageManager

TPackageManager::TPackageManager(PackageManagerSettings settings, PackageImporter importer, LogCallback log)
    : m_settings(std::move(settings)), m_importer(std::move(importer)), m_log(std::move(log)) {
  m_settings.folder = include_trailing_path_delimiter(m_settings.folder);
  report(m_log, "Set DecimalSeparator: .", false);
}

void TPackageManager::CleanTempFolders() {
  std::error_code ec;
  for (fs::directory_iterator it(m_settings.folder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    // Only real folders: a link of that name may point at anything.
    if (name.rfind(kWorkFolderPrefix, 0) != 0 || !it->is_directory() || it->is_symlink()) continue;
    if (!DeleteFolderTree(it->path().string())) {
      report_error(m_log, "Cannot delete the work folder " + printable(it->path().string()));
    }
  }
  if (ec) report_error(m_log, "Cannot read folder " + printable(m_settings.folder) + ": " + ec.message());
}

void TPackageManager::RunCycle() {
  m_completeness.next_pass();
  m_taken_this_cycle.clear();
  ScanFolder();
  while (ProcessNext()) ScanFolder();
}

void TPackageManager::ScanFolder() {
  // With encrypted exchange a ".zip" is what a decrypted ".dat" became: it is taken when its
  // ".dat" is gone (a run stopped before the package reached "Back" or "Error").
  std::vector<std::string> extensions{m_settings.encrypted ? ".dat" : ".zip"};
  if (m_settings.encrypted) extensions.emplace_back(".zip");
  auto names = list_package_files(m_settings.folder, m_settings.prefix, extensions);
  std::set<std::string> dat_stems;
  for (const auto& name : names) {
    if (is_dat(name)) dat_stems.insert(without_extension(name));
  }
  for (const auto& name : names) {
    const std::string stem = without_extension(name);
    const bool dat = is_dat(name);
    if (!dat && dat_stems.count(stem) != 0) continue;
    if (m_taken_this_cycle.count(stem) != 0) continue;
    const std::string file_name = dat ? stem + ".zip" : name;
    if (m_packages.contains(file_name)) continue;
    if (!m_completeness.complete(m_settings.folder + name)) continue;
    if (!dat) {
      add_package(name, {});
      continue;
    }
    const std::string zip_name = decrypt(name);
    if (zip_name.empty()) {
      m_taken_this_cycle.insert(stem);  // its move to "Error" failed: not again in this cycle
      continue;
    }
    add_package(zip_name, name);
  }
}

std::string TPackageManager::decrypt(const std::string& dat_name) {
  const std::string zip_name = without_extension(dat_name) + ".zip";
  report(m_log, "Decrypting exchange data files", false);
  std::string error;
  // Decryption holds the whole file in memory; a package may not be larger than what it may
  // unpack to.
  struct stat st {};
  if (::stat((m_settings.folder + dat_name).c_str(), &st) == 0 &&
      static_cast<std::uint64_t>(st.st_size) > m_settings.unzip_limits.max_bytes) {
    error = "the file has " + std::to_string(st.st_size) + " bytes, more than the " +
            std::to_string(m_settings.unzip_limits.max_bytes) + " a package may have";
  } else if (crypto::DecryptExchangeFile(m_settings.folder + dat_name, m_settings.folder + zip_name,
                                         m_settings.container, error, m_settings.key_dir)) {
    report(m_log, "Exchange data files decrypted", false);
    return zip_name;
  }
  report_error(m_log, "Cannot decrypt data from file \"" + printable(dat_name) + "\" : " + printable(error));
  const std::string folder = m_settings.folder + "Error";
  create_folder_if_missing(folder);
  if (const int code = move_file(m_settings.folder + dat_name, folder + "/" + dat_name); code != 0) {
    report_error(m_log, "Moving " + printable(dat_name) + " file error #" + std::to_string(code));
  } else {
    report(m_log, "File " + printable(dat_name) + " moved to " + printable(folder), false);
  }
  return {};
}

void TPackageManager::add_package(std::string file_name, std::string source_file_name) {
  auto package = std::make_unique<TPackage>(m_settings, std::move(file_name), std::move(source_file_name), m_log);
  try {
    package->CheckName();
  } catch (const std::exception& e) {
    report_error(m_log, e.what());
    return;
  }
  m_packages.AddSorted(std::move(package));
}

bool TPackageManager::ProcessNext() {
  auto package = m_packages.take_latest();
  if (!package) return false;
  m_taken_this_cycle.insert(without_extension(package->FileName()));
  package->Process(m_importer);
  return true;
}

}  // namespace zun::importing
