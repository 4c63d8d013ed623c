/*
 * Builds the fixed identities of the export and import services. The braces fill the
 * ServiceIdentity fields by position, so the values must stay in the order of that struct's
 * members.
 */
#include "service/service_identity.hpp"

namespace zun::service {

ServiceIdentity ServiceIdentity::export_service() {
  return {settings::Program::Export,
          "srvExportSvc",
          "ExportSvc",
          "ZUN OC Out Srvc",
          "Utility \"ZUN OC Out Srvc\" finished...",
          29,
          "ZUN OC Out Srvc - Data export from OC to Web",
          "ZUNWebOutSrvc - Data export from OC to Web",
          "ZUNOCOut"};
}

// Here the description and the title are the same text, unlike in the export identity.
ServiceIdentity ServiceIdentity::import_service() {
  return {settings::Program::Import,
          "srvImportSvc",
          "ImportSvc",
          "ZUN OC In Srvc",
          "Utility \"ZUN OC in Srvc\" finished...",
          22,
          "ZUN OC In Srvc - Data import from Web to OC",
          "ZUN OC In Srvc - Data import from Web to OC",
          "ZUNOCIn"};
}

}  // namespace zun::service
