// importsvc: the import service. The host does start-up and shutdown; the workers come from here.
#include "service/service_host.hpp"

int main(int argc, char** argv) {
  using namespace zun::service;
  return run_service(ServiceIdentity::import_service(), argc, argv,
                     [](WorkerContext& ctx) -> std::unique_ptr<WorkerSet> {
                       zun::report(ctx.log,
                                   "Start permitted: this build has no import workers, so no package "
                                   "is taken from the exchange folders");
                       return nullptr;
                     });
}
