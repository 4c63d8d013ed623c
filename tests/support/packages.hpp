// Registers a package in a test database the way the export does: add_entries_to_package in a
// transaction of its own, committed. Header-only; the test's own thread.
#pragma once

#include <string>

#include "base/date_time.hpp"
#include "db/session.hpp"

namespace zun::testing {

inline void register_package(db::Session& session, const std::string& package_id, DateTime created) {
  db::StoredProc proc("zun_export_out_pack.add_entries_to_package");
  proc.declare("P_PACKAGE_ID", db::DataType::Text, db::ParamDirection::Input, 38)
      .declare("P_DATETIME_CREATE", db::DataType::DateTime);
  proc.set_session(session);
  proc.clear_values();
  proc.set("P_PACKAGE_ID", package_id);
  proc.set("P_DATETIME_CREATE", created);
  proc.execute();
  session.commit();
}

}  // namespace zun::testing
