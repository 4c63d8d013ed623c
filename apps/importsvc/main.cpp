// importsvc: the import service. The host does start-up and shutdown; the workers come from here.
#include <signal.h>

#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include "base/files.hpp"
#include "import/import_workers.hpp"
#include "service/event_log.hpp"
#include "service/service_host.hpp"
#include "settings/params_storage.hpp"

namespace {

// importsvc --once: the start-up checks, one watcher pass and one manager cycle, then exit 0
// when every package found ended in "Back" or "Error", else 1.
int run_once(const std::string& config_path) {
  using namespace zun::service;
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGTERM);
  sigaddset(&stop_signals, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
  HostOptions options;
  options.program_folder = zun::ModuleFolder();
  options.config_path = config_path.empty() ? zun::settings::DefaultConnectionIniPath() : config_path;
  options.once = true;
  const ServiceIdentity identity = ServiceIdentity::import_service();
  SyslogEventLog events(identity.service_name);
  ServiceHost host(identity, options, events, zun::importing::start_import_workers);
  host.process_init();
  if (!host.start()) {
    host.process_end();
    return 1;
  }
  const timespec step{0, 100'000'000};
  for (;;) {
    const int sig = sigtimedwait(&stop_signals, nullptr, &step);
    if (sig == SIGTERM || sig == SIGINT) break;
    host.poll();
    if (host.no_workers_started() || host.workers_finished()) break;
  }
  host.stop();
  const bool succeeded = host.workers_succeeded();
  const std::string journal = host.params().LogPath.empty() ? options.program_folder : host.params().LogPath;
  host.process_end();
  std::cerr << (succeeded ? "importsvc --once: every package found ended in \"Back\" or \"Error\"\n"
                          : "importsvc --once: packages are left in the import folder or the cycle failed; see the "
                            "journal in " + journal + "\n");
  return succeeded ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  // The host's command line knows --once for the export only; the import's one-shot run is
  // driven from here with the same host.
  bool once = false;
  std::string config;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--once") == 0) once = true;
    if (std::strcmp(argv[i], "--config") == 0 && i + 1 < argc) config = argv[i + 1];
  }
  if (once) {
    for (int i = 1; i < argc; ++i) {
      const std::string arg = argv[i];
      if (arg == "--once") continue;
      if (arg == "--config" && i + 1 < argc) {
        ++i;
        continue;
      }
      std::cerr << "Unknown argument with --once: " << arg << "\n";
      return 2;
    }
    return run_once(config);
  }
  return zun::service::run_service(zun::service::ServiceIdentity::import_service(), argc, argv,
                                   zun::importing::start_import_workers);
}
