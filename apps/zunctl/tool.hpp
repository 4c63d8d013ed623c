// The operator tool's command registry: each command group lives in its own cmd_*.cpp and
// registers itself with a static ZUNCTL_COMMANDS(...) block, so groups never edit main.cpp.
// Single-threaded.
#pragma once

#include <CLI/CLI.hpp>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "crypto/secrets.hpp"

namespace zunctl {

// Options every command may use; filled by the global options before the command runs.
struct ToolContext {
  std::string config_path;  // --config: Connection.ini (default: see settings_path)
  std::string key_dir;      // --key-dir (default: the settings file's KeyDir)

  // The settings file that applies: --config, else Connection.ini beside the program, else the
  // package's /etc/zun-exchange/Connection.ini when that exists.
  std::string settings_path() const;
  // The shared secrets of the settings file ([SECURITY]), else the built-in values.
  zun::crypto::Secrets secrets() const;
  // --key-dir, else the settings file's KeyDir, else the default key folder.
  std::string key_folder() const;
};

// A command group adds its subcommands to the app. A command reports failure by throwing
// zun::Error (message printed, exit code 1) or by calling fail().
using CommandGroup = std::function<void(CLI::App& app, ToolContext& ctx)>;

std::vector<CommandGroup>& command_groups();

struct RegisterCommands {
  explicit RegisterCommands(CommandGroup group) { command_groups().push_back(std::move(group)); }
};

// A private folder of the running command under the system's temp folder, removed with
// everything in it when the command ends; fail()s when it cannot be made.
class WorkFolder {
 public:
  explicit WorkFolder(const std::string& prefix);
  WorkFolder(const WorkFolder&) = delete;
  WorkFolder& operator=(const WorkFolder&) = delete;
  ~WorkFolder();
  const std::filesystem::path& path() const { return m_path; }

 private:
  std::filesystem::path m_path;
};

// Ends the running command with exit code 1 after printing `message` to stderr.
[[noreturn]] void fail(const std::string& message);

// Thrown by a command whose exit code is its answer (a check: 0, 1, 2), after its output.
struct CommandExit {
  int code;
};

// For commands that only read keys: fail()s, naming the container and the key folder, unless
// the container exists. The services' decryption creates a missing container (empty), which
// must not happen behind an operator who only looks at a file.
void require_container(const std::string& key_dir, const std::string& container);

// The display form of text that came from a file: control characters escaped, at most
// kShownBytes bytes.
constexpr std::size_t kShownBytes = 200;
std::string shown(std::string_view text);

}  // namespace zunctl

#define ZUNCTL_CONCAT_INNER(a, b) a##b
#define ZUNCTL_CONCAT(a, b) ZUNCTL_CONCAT_INNER(a, b)
#define ZUNCTL_COMMANDS(...) \
  static const ::zunctl::RegisterCommands ZUNCTL_CONCAT(zunctl_registration_, __LINE__)(__VA_ARGS__)
