// exportsvc: the export service. The host does start-up and shutdown; the workers come from here.
#include "export/export_workers.hpp"

int main(int argc, char** argv) {
  return zun::service::run_service(zun::service::ServiceIdentity::export_service(), argc, argv,
                                   zun::exporting::start_export_workers);
}
