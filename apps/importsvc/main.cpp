// importsvc: the import service. The host does start-up and shutdown; the workers come from here.
#include "import/import_workers.hpp"
#include "service/service_host.hpp"

int main(int argc, char** argv) {
  return zun::service::run_service(zun::service::ServiceIdentity::import_service(), argc, argv,
                                   zun::importing::start_import_workers);
}
