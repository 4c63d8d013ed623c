// Shared pieces of the fuzz targets: a private scratch folder for targets whose parser reads
// files, and the input as text. One target runs in one thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace zun::fuzzing {

// A folder of this process under $TMPDIR (or /tmp), made on first use and removed at exit.
const std::filesystem::path& scratch();

// Writes `data` to `path` whole; aborts when it cannot (the target cannot run without it).
void write_input(const std::filesystem::path& path, std::string_view data);

inline std::string_view as_text(const std::uint8_t* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

// The project's test data (seed corpora, fixed keys).
inline std::filesystem::path test_data() { return ZUN_FUZZ_TEST_DATA; }

}  // namespace zun::fuzzing
