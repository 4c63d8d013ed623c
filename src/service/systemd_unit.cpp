#include "service/systemd_unit.hpp"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <vector>
#include <sys/wait.h>
#include <unistd.h>

#include "base/error.hpp"

namespace zun::service {
namespace fs = std::filesystem;

namespace {

// systemd reads a path with blanks or specials only when quoted; backslashes and quotes are
// escaped so the path arrives as one argument, whatever it holds.
std::string quote_arg(const std::string& s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') out += '\\';
    if (c == '%') {
      out += "%%";
      continue;
    }
    out += c;
  }
  return out + "\"";
}

void reload_systemd() {
  // Only when systemd runs here; a unit folder of a test or a chroot needs no reload.
  if (std::getenv("ZUN_SYSTEMD_UNIT_DIR") || !fs::exists("/run/systemd/system")) return;
  const pid_t pid = fork();
  if (pid == 0) {
    execlp("systemctl", "systemctl", "daemon-reload", static_cast<char*>(nullptr));
    _exit(127);
  }
  if (pid > 0) {
    int status = 0;
    waitpid(pid, &status, 0);
  }
}

std::string unit_path(const ServiceIdentity& identity) {
  return unit_folder() + "/" + identity.service_name + ".service";
}

// The Debian package installs its own unit, sandboxed and running as zun. A unit written into
// /etc/systemd/system would override it and run the service as root without the sandbox.
std::string packaged_unit(const ServiceIdentity& identity) {
  const char* dir = std::getenv("ZUN_SYSTEMD_PACKAGE_UNIT_DIR");
  std::vector<std::string> folders;
  if (dir && *dir) {
    folders.emplace_back(dir);
  } else {
    folders = {"/lib/systemd/system", "/usr/lib/systemd/system"};
  }
  std::error_code ec;
  for (const auto& folder : folders) {
    const std::string path = folder + "/" + identity.service_name + ".service";
    if (fs::exists(path, ec)) return path;
  }
  return {};
}

}  // namespace

std::string unit_folder() {
  const char* dir = std::getenv("ZUN_SYSTEMD_UNIT_DIR");
  return dir && *dir ? dir : "/etc/systemd/system";
}

std::string unit_text(const ServiceIdentity& identity, const std::string& program_path,
                      const std::string& config_path) {
  return "[Unit]\n"
         "Description=" + identity.description + "\n"
         "After=network-online.target postgresql.service\n"
         "Wants=network-online.target\n\n"
         "[Service]\n"
         "Type=notify\n"
         "ExecStart=" + quote_arg(program_path) + " --config " + quote_arg(config_path) + "\n"
         "Restart=on-failure\n"
         "RestartSec=10\n"
         "TimeoutStopSec=infinity\n"
         "UMask=0027\n\n"
         "[Install]\n"
         "WantedBy=multi-user.target\n";
}

std::string install_unit(const ServiceIdentity& identity, const std::string& config_path) {
  if (const std::string packaged = packaged_unit(identity); !packaged.empty()) {
    return "The package's unit " + packaged + " is installed: no second unit written.\n"
           "Enable and start it with: systemctl enable --now " + identity.service_name;
  }
  std::error_code ec;
  const std::string program = fs::read_symlink("/proc/self/exe", ec).string();
  if (ec) throw Error("Cannot determine the program file: " + ec.message());
  const std::string config = fs::absolute(config_path, ec).string();
  const std::string path = unit_path(identity);
  {
    std::ofstream out(path, std::ios::trunc);
    if (!out) throw Error("Cannot write the unit file " + path);
    out << unit_text(identity, program, config);
    if (!out.flush()) throw Error("Cannot write the unit file " + path);
  }
  reload_systemd();
  return "Service " + identity.service_name + " installed as " + path;
}

std::string uninstall_unit(const ServiceIdentity& identity) {
  const std::string path = unit_path(identity);
  std::error_code ec;
  if (!fs::remove(path, ec) && ec) throw Error("Cannot remove the unit file " + path + ": " + ec.message());
  reload_systemd();
  return "Service " + identity.service_name + " uninstalled";
}

}  // namespace zun::service
