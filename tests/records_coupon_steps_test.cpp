// The coupon steps against the reference OC procedures, run the way the import runs them: one
// record object per section (ErrorCode carries over between its records), one last order id
// for the whole package, everything in one transaction that each case rolls back.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "records/request_coupons.hpp"
#include "records/request_factory.hpp"
#include "records/xml_reader.hpp"
#include "support/pg_fixture.hpp"
#include "support/requests.hpp"

namespace {

using namespace zun::records::inbound;
using zun::records::XmlDocument;
using zun::testing::first_row;

struct Section {
  TRequestKind kind;
  std::vector<std::string> records;  // children of each record element
};

struct CouponCase {
  const char* name;
  std::vector<Section> sections;
  const char* check_sql;
  const char* expected;
};

// One coupon group of an order. Client 1's code is "1234"; client 2's limit is exhausted.
std::string order(int id, const char* group, int order_id, int client, int amount, const char* code = "1234") {
  return "<Id>" + std::to_string(id) + "</Id><TypeVCRequestId>1</TypeVCRequestId><GroupId>" + group +
         "</GroupId><OrderId>" + std::to_string(order_id) + "</OrderId><ClientId>" + std::to_string(client) +
         "</ClientId><ClientType>" + std::to_string(client) +
         "</ClientType><TypeVCLimitID>1</TypeVCLimitID><ServiceId>1</ServiceId><Price>10</Price><Nominal>10</Nominal>"
         "<DeclaredAmount>" + std::to_string(amount) +
         "</DeclaredAmount><DateExpiration>2027-01-01T00:00:00Z</DateExpiration><HolderName>Ivan</HolderName>"
         "<PhoneNumber>+7</PhoneNumber><Email>i@example.org</Email><NumSecurityCode>1</NumSecurityCode>"
         "<SecurityCode>" + code + "</SecurityCode><DateCreate>2026-03-05T10:00:00Z</DateCreate>";
}

std::string request(int id, int type, const char* guid, const char* code = "1234") {
  return "<Id>" + std::to_string(id) + "</Id><TypeVCRequestId>" + std::to_string(type) +
         "</TypeVCRequestId><GroupId>G-OLD</GroupId><VCGuid>" + guid +
         "</VCGuid><NumSecurityCode>1</NumSecurityCode><SecurityCode>" + code +
         "</SecurityCode><ClientPetrolId>1</ClientPetrolId><ClientTypePetrolId>1</ClientTypePetrolId>"
         "<DateCreate>2026-03-05T10:00:00Z</DateCreate>";
}

// Security-code checks made; coupons per group; each request's outcome (id:state:cause).
const char* kOutcome =
    "SELECT (SELECT count(*) FROM zun.security_code_checks)::text, "
    "       (SELECT coalesce(string_agg(g || '=' || n, ',' ORDER BY g), '')"
    "        FROM (SELECT vc_group_id AS g, count(*) AS n FROM zun.coupons WHERE vc_group_id <> 'G-OLD'"
    "              GROUP BY vc_group_id) s), "
    "       (SELECT string_agg(request_id || ':' || request_state_id || ':' || coalesce(cancel_cause_id::text, '-'),"
    "                          ',' ORDER BY request_id) FROM zun.coupon_requests)";

const char* kOldGroup =
    "SELECT (SELECT count(*) FROM zun.security_code_checks)::text, "
    "       string_agg(vc_id || ':' || vc_state_id || ':' || (printed_at IS NOT NULL), ',' ORDER BY vc_id), "
    "       (SELECT string_agg(request_id || ':' || request_state_id || ':' || coalesce(cancel_cause_id::text, '-'),"
    "                          ',' ORDER BY request_id) FROM zun.coupon_requests) "
    "FROM zun.coupons WHERE vc_group_id = 'G-OLD'";

const CouponCase kCases[] = {
    // 100 stays with the record object: the order's later groups are neither checked nor
    // generated and are reported with 100.
    {"three groups of one order, limit exhausted",
     {{TRequestKind::CreateCoupon, {order(1, "G-1", 5, 2, 1, "5678"), order(2, "G-2", 5, 2, 1, "5678"),
                                    order(3, "G-3", 5, 2, 1, "5678")}}},
     kOutcome, "1||1:3:100,2:3:100,3:3:100"},
    // The refused generation is rolled back to the savepoint; the request row stays. The next
    // group of the order is not checked again, and its code was reset after the first record.
    {"generation refused for the first group of an order",
     {{TRequestKind::CreateCoupon, {order(1, "G-1", 5, 1, 0), order(2, "G-2", 5, 1, 3)}}},
     kOutcome, "1|G-2=3|1:3:7,2:2:-"},
    {"two orders are checked each",
     {{TRequestKind::CreateCoupon, {order(1, "G-1", 5, 1, 2), order(2, "G-2", 6, 1, 1)}}},
     kOutcome, "2|G-1=2,G-2=1|1:2:-,2:2:-"},
    {"a wrong code generates nothing, and only that record is refused",
     {{TRequestKind::CreateCoupon, {order(1, "G-1", 5, 1, 2, "0000"), order(2, "G-2", 6, 1, 1)}}},
     kOutcome, "2|G-2=1|1:3:2,2:2:-"},
    // The last order id spans sections, but a new section starts with ErrorCode 0: its first
    // group of the same order is generated unchecked.
    {"an order continued in the next section",
     {{TRequestKind::CreateCoupon, {order(1, "G-1", 5, 1, 1, "0000")}},
      {TRequestKind::CreateCoupon, {order(2, "G-2", 5, 1, 1, "0000")}}},
     kOutcome, "1|G-2=1|1:3:2,2:2:-"},
    {"an exhausted limit met by the generation itself",
     {{TRequestKind::CreateCoupon, {order(1, "G-1", 5, 1, 200)}}}, kOutcome, "1||1:3:100"},
    {"block one coupon", {{TRequestKind::CouponRequest, {request(1, 2, "C1")}}}, kOldGroup,
     "0|C1:2:false,C2:1:false|1:2:-"},
    {"block a coupon of another group", {{TRequestKind::CouponRequest, {request(1, 2, "X9")}}}, kOldGroup,
     "0|C1:1:false,C2:1:false|1:3:5"},
    {"print a group", {{TRequestKind::CouponRequest, {request(1, 3, "")}}}, kOldGroup,
     "1|C1:1:true,C2:1:true|1:2:-"},
    {"print with a failing check", {{TRequestKind::CouponRequest, {request(1, 3, "", "9999")}}}, kOldGroup,
     "1|C1:1:false,C2:1:false|1:3:2"},
    {"a blocked coupon is not printed",
     {{TRequestKind::CouponRequest, {request(1, 2, "C2"), request(2, 3, "C2")}}}, kOldGroup,
     "1|C1:1:false,C2:2:false|1:2:-,2:3:6"},
    // A block that came before its group is applied when the group is generated.
    {"a block before the generation",
     {{TRequestKind::CouponRequest, {"<Id>1</Id><TypeVCRequestId>2</TypeVCRequestId><GroupId>G-1</GroupId>"
                                     "<VCGuid/><NumSecurityCode>0</NumSecurityCode><SecurityCode/>"
                                     "<ClientPetrolId>1</ClientPetrolId><ClientTypePetrolId>1</ClientTypePetrolId>"
                                     "<DateCreate>2026-03-05T10:00:00Z</DateCreate>"}},
      {TRequestKind::CreateCoupon, {order(2, "G-1", 5, 1, 2)}}},
     "SELECT string_agg(vc_state_id::text, ',') || '|' || (SELECT string_agg(request_id || ':' || "
     "coalesce(cancel_cause_id::text, '-'), ',' ORDER BY request_id) FROM zun.coupon_requests) "
     "FROM zun.coupons WHERE vc_group_id = 'G-1'",
     "2,2|1:4,2:-"},
    // A type outside 1-3 takes no step and is reported as it stands.
    {"an order of an unknown type",
     {{TRequestKind::CreateCoupon, {[] {
         std::string r = order(1, "G-1", 5, 1, 1);
         r.replace(r.find("<TypeVCRequestId>1<"), 19, "<TypeVCRequestId>4<");
         return r;
       }()}}},
     kOutcome, "0||1:2:-"},
};

class CouponStepsTest : public zun::testing::DatabaseTest {
 protected:
  void SetUp() override {
    zun::testing::add_request_fixture(m_db.admin());
    m_session = m_db.connect();
  }
  std::unique_ptr<zun::db::Session> m_session;
};

TEST_F(CouponStepsTest, OrdersBlocksAndPrints) {
  for (const CouponCase& c : kCases) {
    SCOPED_TRACE(c.name);
    CouponImport import;
    try {
      for (const Section& s : c.sections) {
        auto record = TPersistentObjectFactory::CreateRequest(s.kind);
        auto& coupon = dynamic_cast<TCouponRequestMain&>(*record);
        const std::string element(record->ElementName());
        for (const std::string& children : s.records) {
          const auto doc = XmlDocument::parse("<" + element + ">" + children + "</" + element + ">");
          record->LoadFromXml(*doc.root());
          record->SaveToDB(*m_session);
          coupon.ProcessCoupons(*m_session, import);
        }
      }
      EXPECT_EQ(first_row(*m_session, c.check_sql), c.expected);
    } catch (const std::exception& e) {
      ADD_FAILURE() << e.what();
    }
    m_session->rollback();
  }
}

}  // namespace
