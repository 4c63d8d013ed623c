// Change tracking of the reference OC database: every tracked row changed goes into exactly one
// package, also when the transaction that changed it was still open while a package was made
// (the import's transaction of a web package, say, while the export registers its next one).
#include <string>
#include <vector>

#include "support/packages.hpp"
#include "support/pg_fixture.hpp"

namespace zun::testing {
namespace {

class PackageEntriesTest : public DatabaseTest {
 protected:
  // The packages whose entries hold the recharge request `request_id`.
  std::vector<std::string> packages_of(int request_id) {
    std::vector<std::string> out;
    for (const auto& row : m_db.admin().rows(
             "SELECT pe.package_id FROM zun.package_entries pe JOIN zun.recharge_requests r ON r.id = pe.row_id "
             "WHERE pe.type_name = 'DR_STATE_LIST' AND r.request_id = " + std::to_string(request_id) +
             " ORDER BY 1")) {
      out.push_back(row.at(0));
    }
    return out;
  }
};

TEST_F(PackageEntriesTest, ARowOfATransactionStillOpenGoesIntoTheNextPackage) {
  const std::string first = "{00000000-0000-0000-0000-000000000001}";
  const std::string second = "{00000000-0000-0000-0000-000000000002}";
  auto export_session = m_db.connect();
  m_db.admin().exec("INSERT INTO zun.recharge_requests (request_id) VALUES (1)");
  // The row of request 2 takes its change time now, but its transaction commits only after
  // the first package has been registered.
  AdminConnection importer(m_db.name());
  importer.exec("BEGIN; INSERT INTO zun.recharge_requests (request_id) VALUES (2)");
  register_package(*export_session, first, DateTime::from_parts(2026, 12, 10, 10, 0, 0));
  importer.exec("COMMIT");
  m_db.admin().exec("INSERT INTO zun.recharge_requests (request_id) VALUES (3)");
  register_package(*export_session, second, DateTime::from_parts(2026, 12, 10, 10, 0, 5));

  EXPECT_EQ(packages_of(1), std::vector<std::string>{first});
  EXPECT_EQ(packages_of(2), std::vector<std::string>{second}) << "a row committed late is never lost";
  EXPECT_EQ(packages_of(3), std::vector<std::string>{second});
  EXPECT_EQ(m_db.admin().scalar("SELECT count(*) FROM zun.packages a JOIN zun.packages b "
                                "ON a.package_id = '" + first + "' AND b.package_id = '" + second +
                                "' WHERE b.entered_at >= a.entered_at"),
            "1")
      << "package boundaries never go back";
}

}  // namespace
}  // namespace zun::testing
