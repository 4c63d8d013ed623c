/*
 * Lists the entries of a folder whose names fit a package mask, and strips a last extension. The
 * directory handle is closed by a unique_ptr, so a thrown read error still releases it.
 */
#include "import/package_files.hpp"

#include <dirent.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "base/error.hpp"
#include "base/printable.hpp"
#include "base/text.hpp"

namespace zun::importing {
namespace {

struct DirClose {
  void operator()(DIR* d) const { ::closedir(d); }
};

}  // namespace

bool matches_package_mask(std::string_view name, std::string_view prefix, std::string_view extension) {
  // The length test comes first so both substr calls stay in range; a name shorter than prefix
  // plus extension never matches.
  return name.size() >= prefix.size() + extension.size() && iequals(name.substr(0, prefix.size()), prefix) &&
         iequals(name.substr(name.size() - extension.size()), extension);
}

std::vector<std::string> list_package_files(const std::string& folder, std::string_view prefix,
                                            const std::vector<std::string>& extensions) {
  std::unique_ptr<DIR, DirClose> dir(::opendir(folder.c_str()));
  if (!dir) throw Error("Cannot read folder " + printable(folder) + ": " + std::strerror(errno));
  std::vector<std::string> names;
  for (;;) {
    // readdir returns null both at the end of the listing and on failure; only errno set during
    // this call tells them apart.
    errno = 0;
    const dirent* entry = ::readdir(dir.get());
    if (entry == nullptr) {
      if (errno != 0) throw Error("Cannot read folder " + printable(folder) + ": " + std::strerror(errno));
      break;
    }
    const std::string_view name = entry->d_name;
    for (const auto& extension : extensions) {
      if (matches_package_mask(name, prefix, extension)) {
        names.emplace_back(name);
        // A name that fits several extensions is listed once.
        break;
      }
    }
  }
  return names;
}

std::string without_extension(const std::string& name) {
  const auto dot = name.rfind('.');
  return dot == std::string::npos ? name : name.substr(0, dot);
}

}  // namespace zun::importing
