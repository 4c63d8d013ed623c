// Small helpers of the crypto and archive tests: the reference vectors' location and running an
// external tool. Test-only.
#pragma once

#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>

#include "support/files.hpp"

namespace zun::crypto_testing {

// The reference data of real Windows peers, copied into the project.
inline std::filesystem::path vectors_dir() { return std::filesystem::path(ZUN_TEST_DATA_DIR) / "cryptoapi"; }

// Hex text of a vector file, without line ends.
inline std::string vector_hex(const std::string& relative) {
  std::string text = zun::testing::read_file(vectors_dir() / relative);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return text;
}

inline std::string shell_quote(const std::string& text) {
  std::string out = "'";
  for (const char c : text) {
    if (c == '\'') out += "'\\''";
    else out.push_back(c);
  }
  return out + "'";
}

struct CommandResult {
  int status = -1;     // exit code, or -1 when the command did not exit normally
  std::string output;  // stdout and stderr together
};

inline CommandResult run(const std::string& command) {
  CommandResult result;
  FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
  if (pipe == nullptr) return result;
  char buffer[4096];
  std::size_t n = 0;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) result.output.append(buffer, n);
  const int status = ::pclose(pipe);
  if (WIFEXITED(status)) result.status = WEXITSTATUS(status);
  return result;
}

}  // namespace zun::crypto_testing
