/*
 * File-system helpers: the path of the running executable and its folder, a trailing-slash rule,
 * folder creation, and choosing a free file name by numbering. A name counts as taken when lstat
 * finds any entry there.
 */
#include "base/files.hpp"

#include <sys/stat.h>

#include <filesystem>
#include <system_error>

#include "base/error.hpp"

namespace zun {

namespace fs = std::filesystem;

namespace {

constexpr int kMaxNumberedNames = 1000;

bool name_taken(const std::string& name) {
  struct stat st {};
  // lstat does not follow links, so a dangling symbolic link also takes a name.
  return ::lstat(name.c_str(), &st) == 0;
}

}  // namespace

std::string ModuleFileName() {
  std::error_code ec;
  // Reads the running process's link under /proc, which is Linux-specific; on error it returns an
  // empty string.
  auto p = fs::read_symlink("/proc/self/exe", ec);
  return ec ? std::string() : p.string();
}

std::string module_folder() {
  return include_trailing_path_delimiter(fs::path(ModuleFileName()).parent_path().string());
}

std::string include_trailing_path_delimiter(const std::string& path) {
  if (!path.empty() && path.back() == '/') return path;
  return path + "/";
}

void create_folder_if_missing(const std::string& folder) {
  std::error_code ec;
  // Errors go to ec and are dropped: neither call throws, and only the last level is created.
  if (!fs::exists(folder, ec)) fs::create_directory(folder, ec);
}

std::string GetUniqueFileName(const std::string& name) {
  if (!name_taken(name)) return name;
  const auto slash = name.rfind('/');
  const std::string folder = slash == std::string::npos ? std::string() : name.substr(0, slash);
  const std::string file = slash == std::string::npos ? name : name.substr(slash + 1);
  const auto dot = file.rfind('.');
  const std::string base = dot == std::string::npos ? file : file.substr(0, dot);
  const std::string extension = dot == std::string::npos ? std::string() : file.substr(dot);
  const std::string prefix = slash == std::string::npos ? std::string() : folder + "/";
  // Example: if "/data/log.txt" is taken, it tries "/data/log1.txt" up to "/data/log1000.txt". The
  // extension starts at the last dot of the file part only, so "report" becomes "report1".
  for (int n = 1; n <= kMaxNumberedNames; ++n) {
    std::string candidate = prefix + base + std::to_string(n) + extension;
    if (!name_taken(candidate)) return candidate;
  }
  // Reached when all 1000 numbered names are taken; it throws zun::Error naming the folder.
  throw zun::Error("В папке " + folder + "''содержится большое количество файлов!");
}

}  // namespace zun
