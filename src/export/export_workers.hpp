// The workers of exportsvc as the service host starts them: one TManagerThread with its
// database logger. Called by the host's worker starter on the main thread.
#pragma once

#include <memory>

#include "service/service_host.hpp"

namespace zun::exporting {

// Creates the export manager with a TDBLogger (30-minute heartbeat, the program's status-row
// name), starts it and returns it as the host's worker set.
std::unique_ptr<service::WorkerSet> start_export_workers(service::WorkerContext& ctx);

}  // namespace zun::exporting
