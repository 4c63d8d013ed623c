#include "import/package_manager.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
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

// A failure's text for the journal: most are ours, with what came from outside escaped
// already (escaping them again would double their backslashes), but a server's message may
// quote a value of the package raw. Control characters are escaped, and the text is cut.
std::string reason_text(const std::string& reason) {
  std::string out;
  for (const char c : reason.substr(0, 1000)) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7F) {
      static const char kHex[] = "0123456789ABCDEF";
      out += "\\x";
      out += kHex[u >> 4];
      out += kHex[u & 15];
    } else {
      out += c;
    }
  }
  return reason.size() > 1000 ? out + "..." : out;
}

std::string seconds_text(std::chrono::milliseconds span) {
  const auto ms = span.count();
  return ms % 1000 == 0 ? std::to_string(ms / 1000) + " s" : std::to_string(ms) + " ms";
}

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

std::optional<FileIdentity> FileIdentity::of(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return std::nullopt;
  FileIdentity id;
  id.device = st.st_dev;
  id.inode = st.st_ino;
  id.size = st.st_size;
  id.mtime_ns = std::int64_t(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
  return id;
}

// ---------------------------------------------------------------------------------------------
// TPackage

TPackage::TPackage(const PackageManagerSettings& settings, std::string file_name, std::string source_file_name,
                   LogCallback log, std::optional<FileIdentity> source_identity)
    : m_settings(settings),
      m_file_name(std::move(file_name)),
      m_source_file_name(std::move(source_file_name)),
      m_source_identity(source_identity),
      m_temp_folder(settings.folder + "Temp/"),
      m_log(std::move(log)) {}

void TPackage::CheckName() {
  try {
    const PackageNameParts at(m_settings.prefix.size());
    const int emitent = name_number(part(m_file_name, at.emitent_at, PackageNameParts::kEmitentDigits));
    const int filial = name_number(part(m_file_name, at.filial_at, PackageNameParts::kFilialDigits));
    // The time is the 17 characters after the separator: a number that a free name added after
    // them, and the extension, are not part of it. A name too short for them is refused.
    const std::string stem = without_extension(m_file_name);
    m_package_date = ParseFileDate(stem.size() < at.end ? part(stem, at.time_at, std::string::npos)
                                                         : stem.substr(at.time_at, PackageNameParts::kTimeDigits));
    if (emitent != m_settings.emitent || filial != m_settings.filial) throw Error("Packet from other issuers");
  } catch (const std::exception& e) {
    MoveToBack();
    throw Error(e.what());
  }
}

std::optional<std::string> TPackage::Unpack(const std::string& work_folder) {
  const auto result = zip::UnzipFile(m_settings.folder + m_file_name, work_folder, m_settings.zip_password,
                                     m_settings.unzip_limits);
  if (!result) {
    report_error(m_log, "Error while unpack file \"" + printable(m_file_name) + "\"");
    report_error(m_log, printable(m_file_name) + ": " + result.error);
    return result.error;
  }
  report(m_log, "File " + printable(m_file_name) + " successfully unpacked in: " + printable(work_folder), false);
  return std::nullopt;
}

PackageOutcome TPackage::attempt(const PackageImporter& importer) {
  m_identity = FileIdentity::of(m_settings.folder + m_file_name);
  create_folder_if_missing(m_settings.folder + "Temp");
  // A folder of its own, new and empty: nothing another package left can be taken for this
  // one's document or stand in the way of its files.
  std::string pattern = m_temp_folder + "package.XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr) {
    const int code = errno;
    return PackageOutcome::stays("Cannot create a work folder in " + printable(m_temp_folder) + ": " +
                                 std::strerror(code));
  }
  const std::string work_folder = pattern + "/";
  struct WorkFolderRemover {
    std::string path;
    ~WorkFolderRemover() { DeleteFolderTree(path); }
  } remover{work_folder};
  if (const std::optional<std::string> error = Unpack(work_folder)) {
    // The attempt's line names the cause too (a full disk, a cut archive), not only the file.
    PackageOutcome outcome =
        PackageOutcome::stays("Error while unpack file \"" + printable(m_file_name) + "\": " + *error);
    outcome.reported = true;
    return outcome;
  }
  UnpackedPackage unpacked;
  unpacked.folder = work_folder;
  unpacked.xml_file_name = m_file_name.substr(0, PackageNameParts(m_settings.prefix.size()).end) + ".xml";
  unpacked.file_name = m_file_name;
  unpacked.package_date = m_package_date;
  unpacked.emitent = m_settings.emitent;
  unpacked.filial = m_settings.filial;
  report(m_log, printable(work_folder + unpacked.xml_file_name), true);
  try {
    return importer(unpacked);
  } catch (const std::exception& e) {
    return PackageOutcome::stays(e.what());
  } catch (...) {
    return PackageOutcome::stays("unknown failure");
  }
}

PackageOutcome TPackage::Process(const PackageImporter& importer) {
  report(m_log, kSeparatorLine, true);
  report(m_log, "Processing of the packet " + printable(m_file_name) + " started", true);
  PackageOutcome outcome;
  try {
    outcome = attempt(importer);
  } catch (const std::exception& e) {
    outcome = PackageOutcome::stays(e.what());
  }
  // The work folder is gone before the package file moves: a stop between the two leaves a
  // package that is taken again (and not applied twice), never a document nobody removes.
  if (!outcome.reason.empty() && !outcome.reported) report_error(m_log, reason_text(outcome.reason));
  if (outcome.kind == PackageOutcome::Kind::Refused) {
    if (!MoveToError()) outcome = PackageOutcome::stays("the package file could not be moved to \"Error\"");
  } else if (outcome.to_back()) {
    if (!MoveToBack()) outcome = PackageOutcome::stays("the package file could not be moved to \"Back\"");
  }
  return outcome;
}

bool TPackage::move_to(const std::string& subfolder, const std::string& done_text) {
  const std::string folder = m_settings.folder + subfolder;
  create_folder_if_missing(folder);
  const std::string from = m_settings.folder + m_file_name;
  // Only the file that was taken: another that took its name since is a package of its own.
  if (m_identity) {
    const auto now = FileIdentity::of(from);
    if (!now || *now != *m_identity) {
      report_error(m_log, "The file " + printable(m_file_name) + " is no longer the package that was taken: left as it is");
      return false;
    }
  }
  std::string to = folder + "/" + m_file_name;
  try {
    to = GetUniqueFileName(to);
  } catch (const std::exception& e) {
    report_error(m_log, "Moving " + printable(m_file_name) + " file error #" + std::to_string(EEXIST));
    report_error(m_log, e.what());
    return false;
  }
  if (to != folder + "/" + m_file_name) {
    report(m_log, "A file " + printable(m_file_name) + " is in " + printable(folder) + " already: this one is kept as " +
                      printable(to.substr(folder.size() + 1)));
  }
  const int code = move_file(from, to);
  if (code != 0) {
    report_error(m_log, "Moving " + printable(m_file_name) + " file error #" + std::to_string(code));
    report_error(m_log, "Cannot move " + printable(m_file_name) + " to " + printable(folder) + ": " + std::strerror(code));
    return false;
  }
  report(m_log, done_text, false);
  // The encrypted original was kept until now, when its package has reached its last folder;
  // it goes only when it is still the file that was decrypted.
  if (!m_source_file_name.empty()) {
    const std::string source = m_settings.folder + m_source_file_name;
    const auto now = FileIdentity::of(source);
    if (now && m_source_identity && *now != *m_source_identity) {
      report(m_log, "The file " + printable(m_source_file_name) + " was replaced after its decryption: it is kept");
    } else if (now && ::unlink(source.c_str()) != 0 && errno != ENOENT) {
      report_error(m_log, "Cannot delete archive file. Error #" + std::to_string(errno));
    }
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

void TPackage::DropDecrypted() {
  if (m_source_file_name.empty()) return;
  const std::string path = m_settings.folder + m_file_name;
  const auto now = FileIdentity::of(path);
  if (now && m_identity && *now == *m_identity) ::unlink(path.c_str());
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

TPackageManager::TPackageManager(PackageManagerSettings settings, PackageImporter importer, LogCallback log,
                                 const Clock& clock)
    : m_settings(std::move(settings)), m_importer(std::move(importer)), m_log(std::move(log)), m_clock(clock) {
  m_settings.folder = include_trailing_path_delimiter(m_settings.folder);
  report(m_log, "Set DecimalSeparator: .", false);
}

void TPackageManager::CleanTempFolders() {
  m_claim.emplace(m_settings.folder, std::vector<std::string>{"Temp", "Back", "Error"}, "importer", m_log);
  if (!m_claim->claimed()) return;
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
  // "Temp" holds nothing but the work folders of packages being processed, and none is now.
  std::error_code temp_ec;
  for (fs::directory_iterator it(m_settings.folder + "Temp", temp_ec), end; !temp_ec && it != end;
       it.increment(temp_ec)) {
    const std::string path = it->path().string();
    if (DeleteFolderTree(path)) {
      report(m_log, "Removed " + printable(path) + ", left by an earlier run");
    } else {
      report_error(m_log, "Cannot delete " + printable(path));
    }
  }
}

void TPackageManager::RunCycle() {
  m_completeness.next_pass();
  m_taken_this_cycle.clear();
  ScanFolder();
  while (ProcessNext()) ScanFolder();
}

bool TPackageManager::due(const std::string& stem, const std::string& name) {
  const auto it = m_waiting.find(stem);
  if (it == m_waiting.end()) return true;
  const auto identity = FileIdentity::of(m_settings.folder + name);
  if (identity != it->second.identity) {
    // Another file, or the same one written again: its waiting starts over.
    m_waiting.erase(it);
    ++m_waiting_version;
    return true;
  }
  if (m_settings.try_once) return false;
  const DateTime now = m_clock.now();
  // A clock set back must not hold a package for as long as it was set back.
  return now >= it->second.next_try || now < it->second.last_try;
}

void TPackageManager::settle(const std::string& stem, const std::string& name, const PackageOutcome& outcome) {
  const auto it = m_waiting.find(stem);
  if (outcome.kind != PackageOutcome::Kind::Stays) {
    if (it != m_waiting.end()) {
      report(m_log, "Package file " + printable(it->second.file_name) + " no longer waits, after " +
                        std::to_string(it->second.attempts + 1) + " attempts");
      m_waiting.erase(it);
      ++m_waiting_version;
    }
    return;
  }
  WaitingPackage& w = m_waiting[stem];
  w.file_name = name;
  ++w.attempts;
  w.pause = w.attempts == 1 ? m_settings.first_pause : std::min(w.pause * 2, m_settings.max_pause);
  w.last_error = outcome.reason.empty() ? std::string("the import could not run") : outcome.reason;
  w.last_try = m_clock.now();
  w.next_try = w.last_try.plus_ms(w.pause.count());
  w.identity = FileIdentity::of(m_settings.folder + name);
  ++m_waiting_version;
  report(m_log, "Package file " + printable(name) + " stays in the import folder (attempt " +
                    std::to_string(w.attempts) + "): " + reason_text(w.last_error) +
                    (m_settings.try_once ? std::string() : "; next try in " + seconds_text(w.pause)));
  if (w.attempts == 1) m_new_spells.push_back("Package " + printable(name) + " cannot be imported now: " +
                                              reason_text(w.last_error));
}

void TPackageManager::ScanFolder() {
  // With encrypted exchange a ".zip" is what a decrypted ".dat" became: it is taken when its
  // ".dat" is gone (a run stopped before the package reached "Back" or "Error").
  std::vector<std::string> extensions{m_settings.encrypted ? ".dat" : ".zip"};
  if (m_settings.encrypted) extensions.emplace_back(".zip");
  auto names = list_package_files(m_settings.folder, m_settings.prefix, extensions);
  std::set<std::string> dat_stems;
  std::set<std::string> stems;
  for (const auto& name : names) {
    stems.insert(without_extension(name));
    if (is_dat(name)) dat_stems.insert(without_extension(name));
  }
  // A waiting file that is gone (taken away by hand) no longer waits.
  for (auto it = m_waiting.begin(); it != m_waiting.end();) {
    if (stems.count(it->first) == 0) {
      it = m_waiting.erase(it);
      ++m_waiting_version;
    } else {
      ++it;
    }
  }
  for (const auto& name : names) {
    const std::string stem = without_extension(name);
    const bool dat = is_dat(name);
    if (!dat && dat_stems.count(stem) != 0) continue;
    if (m_taken_this_cycle.count(stem) != 0) continue;
    const std::string file_name = dat ? stem + ".zip" : name;
    if (m_packages.contains(file_name)) continue;
    if (!due(stem, name)) continue;
    if (!m_completeness.complete(m_settings.folder + name)) continue;
    if (!dat) {
      add_package(name, {}, std::nullopt);
      continue;
    }
    std::optional<FileIdentity> identity;
    const std::string zip_name = decrypt(name, identity);
    if (zip_name.empty()) {
      m_taken_this_cycle.insert(stem);  // not again in this cycle, whatever became of it
      continue;
    }
    add_package(zip_name, name, identity);
  }
}

std::string TPackageManager::decrypt(const std::string& dat_name, std::optional<FileIdentity>& identity) {
  const std::string zip_name = without_extension(dat_name) + ".zip";
  report(m_log, "Decrypting exchange data files", false);
  identity = FileIdentity::of(m_settings.folder + dat_name);
  crypto::DecryptFileResult result;
  // Decryption holds the whole file in memory; a package may not be larger than what it may
  // unpack to.
  if (identity && static_cast<std::uint64_t>(identity->size) > m_settings.unzip_limits.max_bytes) {
    result.error_text = "the file has " + std::to_string(identity->size) + " bytes, more than the " +
                        std::to_string(m_settings.unzip_limits.max_bytes) + " a package may have";
  } else {
    result = crypto::decrypt_exchange_file(m_settings.folder + dat_name, m_settings.folder + zip_name,
                                           m_settings.container, m_settings.key_dir);
    if (result.ok) {
      report(m_log, "Exchange data files decrypted", false);
      return zip_name;
    }
  }
  report_error(m_log, "Cannot decrypt data from file \"" + printable(dat_name) + "\" : " + printable(result.error_text));
  // A full disk or a failing one says nothing about the file: it is decrypted again later.
  if (result.system_error != 0 && is_transient_errno(result.system_error)) {
    settle(without_extension(dat_name), dat_name, PackageOutcome::stays(result.error_text));
    return {};
  }
  const std::string folder = m_settings.folder + "Error";
  create_folder_if_missing(folder);
  std::string to = folder + "/" + dat_name;
  int code = 0;
  try {
    to = GetUniqueFileName(to);
    code = move_file(m_settings.folder + dat_name, to);
  } catch (const std::exception&) {
    code = EEXIST;
  }
  if (code != 0) {
    report_error(m_log, "Moving " + printable(dat_name) + " file error #" + std::to_string(code));
    settle(without_extension(dat_name), dat_name,
           PackageOutcome::stays("the undecryptable file could not be moved to \"Error\""));
  } else {
    report(m_log, "File " + printable(dat_name) + " moved to " + printable(folder), false);
    settle(without_extension(dat_name), dat_name, PackageOutcome::refused(result.error_text));
  }
  return {};
}

void TPackageManager::add_package(std::string file_name, std::string source_file_name,
                                  std::optional<FileIdentity> source_identity) {
  const std::string listed = source_file_name.empty() ? file_name : source_file_name;
  auto package = std::make_unique<TPackage>(m_settings, std::move(file_name), std::move(source_file_name), m_log,
                                            source_identity);
  try {
    package->CheckName();
  } catch (const std::exception& e) {
    report_error(m_log, e.what());
    // Not moved to "Back" (the move failed): it waits like any package that stays.
    if (FileIdentity::of(m_settings.folder + package->FileName())) {
      package->DropDecrypted();
      settle(without_extension(listed), listed, PackageOutcome::stays(e.what()));
      m_taken_this_cycle.insert(without_extension(listed));
    } else {
      settle(without_extension(listed), listed, PackageOutcome{PackageOutcome::Kind::RolledBack, {}});
    }
    return;
  }
  m_packages.AddSorted(std::move(package));
}

bool TPackageManager::ProcessNext() {
  auto package = m_packages.take_latest();
  if (!package) return false;
  const std::string listed = package->SourceFileName().empty() ? package->FileName() : package->SourceFileName();
  const std::string stem = without_extension(listed);
  m_taken_this_cycle.insert(stem);
  const PackageOutcome outcome = package->Process(m_importer);
  if (outcome.kind == PackageOutcome::Kind::Stays) package->DropDecrypted();
  settle(stem, listed, outcome);
  return true;
}

}  // namespace zun::importing
