// Fuzz target: a received zip opened and extracted as the import service does: entry names,
// types, sizes, passwords and the limits. Checks that nothing lands outside the destination
// and that a failure leaves the destination as it was.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "crypto/secrets.hpp"
#include "fuzz_support.hpp"
#include "zip/archive.hpp"

namespace fs = std::filesystem;

namespace {

std::size_t count_entries(const fs::path& folder) {
  std::size_t n = 0;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(folder, fs::directory_options::none, ec), end; !ec && it != end; it.increment(ec))
    ++n;
  return n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const fs::path& root = zun::fuzzing::scratch();
  const fs::path zip = root / "package.zip";
  const fs::path box = root / "box";
  const fs::path destination = box / "Temp";
  std::error_code ec;
  fs::remove_all(box, ec);
  fs::create_directories(destination);
  zun::fuzzing::write_input(zip, zun::fuzzing::as_text(data, size));
  zun::zip::UnzipLimits limits;
  limits.max_bytes = 4u << 20;
  limits.max_entries = 64;
  const auto result = zun::zip::UnzipFile(zip.string(), destination.string(), zun::crypto::Secrets{}.import_zip_password, limits);
  // Only the destination and nothing else in the box may have changed; a failure leaves the
  // destination empty.
  for (const auto& e : fs::directory_iterator(box)) {
    if (e.path() != destination) {
      std::fprintf(stderr, "extraction left %s beside the destination\n", e.path().c_str());
      std::abort();
    }
  }
  if (!result && count_entries(destination) != 0) {
    std::fprintf(stderr, "a failed extraction left files in the destination: %s\n", result.error.c_str());
    std::abort();
  }
  if (result && result.files.empty()) std::abort();
  return 0;
}
