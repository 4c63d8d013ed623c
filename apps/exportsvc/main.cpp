// exportsvc: the export service. The host does start-up and shutdown; the workers come from here.
#include "service/service_host.hpp"

int main(int argc, char** argv) {
  using namespace zun::service;
  return run_service(ServiceIdentity::export_service(), argc, argv,
                     [](WorkerContext& ctx) -> std::unique_ptr<WorkerSet> {
                       zun::report(ctx.log, "Start permitted: the export manager (TManagerThread) is not built yet");
                       return nullptr;
                     });
}
