// zunctl: the operator tool. Global options, then one subcommand from the registered groups.
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <system_error>
#include <iostream>

#include "base/error.hpp"
#include "settings/params_storage.hpp"
#include "tool.hpp"

namespace zunctl {

// A function-local static is built on first use, so groups registering from static objects in
// other files find the vector constructed, whatever the order in which those files are
// initialised.
std::vector<CommandGroup>& command_groups() {
  static std::vector<CommandGroup> groups;
  return groups;
}

namespace {
// Used only when --config is not given and no Connection.ini lies beside the program.
const char* const kPackageSettings = "/etc/zun-exchange/Connection.ini";

// Because it lives in this file's anonymous namespace, only main below can catch it; main prints
// the message after "zunctl: " and exits with 1.
struct CommandFailed {
  std::string message;
};
}  // namespace

void fail(const std::string& message) { throw CommandFailed{message}; }

WorkFolder::WorkFolder(const std::string& prefix) {
  std::string pattern = (std::filesystem::temp_directory_path() / (prefix + "-XXXXXX")).string();
  // mkdtemp replaces the six X's in place and creates the folder with access for its owner only,
  // so pattern becomes the real path.
  if (::mkdtemp(pattern.data()) == nullptr) fail("cannot create a temporary folder");
  m_path = pattern;
}

WorkFolder::~WorkFolder() {
  std::error_code ec;
  // The error_code overload keeps the destructor from throwing; a folder that cannot be removed is
  // left behind silently.
  std::filesystem::remove_all(m_path, ec);
}

std::string ToolContext::settings_path() const {
  if (!config_path.empty()) return config_path;
  // Beside the program, as the services look for it; an installed package keeps its settings
  // under /etc, and an operator at a site should not have to name them on every command.
  const std::string beside = zun::settings::default_connection_ini_path();
  std::error_code ec;
  // A failed exists() check counts as absent, so the path beside the program wins unless it is
  // missing and the package file is present; with neither file, the path beside the program is
  // returned.
  if (!std::filesystem::exists(beside, ec) && std::filesystem::exists(kPackageSettings, ec)) return kPackageSettings;
  return beside;
}

zun::crypto::Secrets ToolContext::secrets() const {
  // Each call reads the settings file again; nothing is cached between calls.
  return zun::settings::read_security_settings(settings_path()).secrets;
}

std::string ToolContext::key_folder() const {
  return key_dir.empty() ? zun::settings::read_security_settings(settings_path()).key_dir : key_dir;
}

}  // namespace zunctl

int main(int argc, char** argv) {
  CLI::App app{"zunctl - operator tool of the OC/web data exchange services"};
  app.require_subcommand(1);
  zunctl::ToolContext ctx;
  app.add_option("--config", ctx.config_path, "settings file (default: Connection.ini beside the program, else /etc/zun-exchange/Connection.ini)");
  app.add_option("--key-dir", ctx.key_dir, "key container folder (default: the services' setting)");
  // Groups are added before parsing, because CLI11 runs a subcommand's callback inside app.parse,
  // so a command's exceptions reach the catches below.
  for (const auto& group : zunctl::command_groups()) group(app, ctx);
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    // Also covers --help, for which app.exit prints the help and returns 0.
    return app.exit(e);
  } catch (const zunctl::CommandExit& e) {
    // The command has already printed its answer; only its exit code is left to return.
    return e.code;
  } catch (const zunctl::CommandFailed& e) {
    std::cerr << "zunctl: " << e.message << "\n";
    return 1;
  } catch (const zun::Error& e) {
    std::cerr << "zunctl: " << e.what() << "\n";
    return 1;
  } catch (const std::exception& e) {
    std::cerr << "zunctl: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
