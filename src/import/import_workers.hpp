// The workers of importsvc as the service host starts them: the shared-folder watcher thread and
// the import manager thread (TManagerPackageThread), sharing one TDBLogger; each thread has a
// database session of its own. Created on the main thread by the host's worker starter.
#pragma once

#include <memory>

#include "service/service_host.hpp"

namespace zun::importing {

// Creates the logger (30-minute heartbeat), then the watcher, then the manager, and starts them.
// In once mode the watcher makes its pass and ends before the manager starts its one cycle;
// succeeded() then tells whether every package found ended in "Back" or "Error".
std::unique_ptr<service::WorkerSet> start_import_workers(service::WorkerContext& ctx);

}  // namespace zun::importing
