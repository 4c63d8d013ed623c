// Finding package files in a folder: names made of the package prefix and an extension,
// compared without regard to ASCII case as the peers' file searches did. Stateless;
// thread-safe.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace zun::importing {

// True when `name` starts with `prefix` and ends with `extension` (".zip"), ignoring ASCII case
// (the mask prefix + "*" + extension).
bool matches_package_mask(std::string_view name, std::string_view prefix, std::string_view extension);

// Names (not paths) of the entries of `folder` that match the mask with any of `extensions`, in
// the order the file system lists them. Entries of any type are listed; whoever takes one
// checks what it is. Throws zun::Error naming the folder and the reason when it cannot be read.
std::vector<std::string> list_package_files(const std::string& folder, std::string_view prefix,
                                            const std::vector<std::string>& extensions);

// `name` without its last extension ("a.b.dat" -> "a.b").
std::string without_extension(const std::string& name);

}  // namespace zun::importing
