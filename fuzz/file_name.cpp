// Fuzz target: the name of a received package file, read for its emitent, filial and time.
// The names come from a folder listing, so they never hold '/' or NUL.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

#include "base/error.hpp"
#include "fuzz_support.hpp"
#include "import/package_manager.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string name(zun::fuzzing::as_text(data, size));
  for (auto& c : name)
    if (c == '/' || c == '\0') c = '_';
  try {
    (void)zun::importing::ParseFileDate(name);
  } catch (const zun::Error&) {
  }
  // An empty folder: the name's file does not exist, so the refusal's move to "Back" fails
  // harmlessly.
  static const zun::importing::PackageManagerSettings settings = [] {
    zun::importing::PackageManagerSettings s;
    s.folder = (zun::fuzzing::scratch() / "import").string() + "/";
    std::filesystem::create_directories(s.folder);
    s.emitent = 1203;
    s.filial = 1;
    return s;
  }();
  zun::importing::TPackage package(settings, name, {}, {});
  try {
    package.CheckName();
  } catch (const zun::Error&) {
  }
  return 0;
}
