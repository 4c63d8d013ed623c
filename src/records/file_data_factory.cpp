#include "records/file_data_factory.hpp"

#include <cstdio>

#include "base/error.hpp"
#include "db/session.hpp"

namespace zun::records {

TFileDataFactory::~TFileDataFactory() {
  if (DeleteOnFree) std::remove(FullFileName().c_str());
}

void TFileDataFactory::Import() { Log("TFileDataFactory.Import"); }
void TFileDataFactory::Export() { Log("TFileDataFactory.Export"); }

void TFileDataFactory::HandleDBError(db::Session& session, const std::exception& error) {
  try {
    if (session.connected() && session.in_transaction()) session.rollback();
    if (!session.connected()) throw zun::Error(error.what());
  } catch (const std::exception& e) {
    throw zun::Error(e.what());
  }
}

}  // namespace zun::records
