// The fifteen inbound request kinds against the reference OC database: a record element of a
// section is read by the kind's record object and applied, and the row or effect the OC
// procedure leaves is checked on the same session, inside the package transaction, which
// every case rolls back. Failing records are in the same table with their messages.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "base/error.hpp"
#include "records/request_factory.hpp"
#include "records/xml_reader.hpp"
#include "support/pg_fixture.hpp"
#include "support/requests.hpp"

namespace {

using namespace zun::records::inbound;
using zun::records::XmlDocument;
using zun::testing::first_row;

// One inbound record. A case either names a check query and the row it must yield, or the exact
// message of the zun::Error that reading, applying or section lookup must throw.
struct RequestCase {
  const char* name;
  const char* section;
  std::string children;  // of the record element
  // Run on the test's own session, so it sees the uncommitted effects of SaveToDB.
  const char* check_sql = nullptr;  // its first row, on the session, after SaveToDB
  const char* expected = nullptr;   // ... joined by "|"; nullptr when the record must fail
  const char* error = nullptr;      // the failure's message (whole)
  // Passed as RequestOptions::export_ppr when the record object is created.
  bool export_ppr = false;
};

// Recharge request 101 with the client elements given raw, so that cases can change their letter
// case or leave one out.
std::string recharge(const std::string& client, const std::string& amount, const std::string& card = "782600000011") {
  return "<Id>101</Id>" + client + "<CardNumber>" + card + "</CardNumber><Amount>" + amount +
         "</Amount><ServiceId>1</ServiceId><DateCreate>2026-03-05T14:05:09Z</DateCreate>";
}

// One column per field of request 101. In the expected rows a NULL column reads "-", as the cancel
// cause of an accepted request does.
const char* kRechargeRow =
    "SELECT request_state_id::text, cancel_cause_id::text, amount::text, card_number, service_id::text, "
    "date_of::text FROM zun.recharge_requests WHERE request_id = 101";

// Online limit request 801. Limit type 2 is stored as 0, and type 4 fails with a message listing
// 1, 2 and 3.
std::string online_limit(int limit_type) {
  return "<Id>801</Id><ClientId>1</ClientId><ClientType>1</ClientType><CardNumber>782600000011</CardNumber>"
         "<DailyLimit>100.5</DailyLimit><WeeklyLimit>500</WeeklyLimit><MonthlyLimit>2000</MonthlyLimit>"
         "<LimitType>" + std::to_string(limit_type) +
         "</LimitType><ServiceId>1</ServiceId><DateCreate>2026-03-05T10:00:00Z</DateCreate><IsIndLimit>1</IsIndLimit>";
}

// Coupon order 901; only type 1 fits this record, and type 2 fails.
std::string create_coupon(int type) {
  return "<Id>901</Id><TypeVCRequestId>" + std::to_string(type) +
         "</TypeVCRequestId><GroupId>G-901</GroupId><OrderId>77</OrderId><ClientId>1</ClientId>"
         "<ClientType>1</ClientType><TypeVCLimitID>2</TypeVCLimitID><ServiceId>1</ServiceId><Price>50.5</Price>"
         "<Nominal>50.5</Nominal><DeclaredAmount>3</DeclaredAmount><DateExpiration>2027-01-01T00:00:00Z</DateExpiration>"
         "<HolderName>Ivan</HolderName><PhoneNumber>+7 900</PhoneNumber><Email>i@example.org</Email>"
         "<NumSecurityCode>1</NumSecurityCode><SecurityCode>1234</SecurityCode>"
         "<DateCreate>2026-03-05T10:00:00Z</DateCreate>";
}

// Coupon request 902. Types 2 and 3 fit, per the failure message, and type 1 fails.
std::string coupon_request(int type) {
  return "<Id>902</Id><TypeVCRequestId>" + std::to_string(type) +
         "</TypeVCRequestId><GroupId>G-1</GroupId><VCGuid>ABC</VCGuid><NumSecurityCode>1</NumSecurityCode>"
         "<SecurityCode>1234</SecurityCode><ClientPetrolId>1</ClientPetrolId><ClientTypePetrolId>1</ClientTypePetrolId>"
         "<DateCreate>2026-03-05T10:00:00Z</DateCreate>";
}

// Operation 1 sets manager 55 for client 1, 2 deletes, and any other value leaves both tables as
// they are.
std::string fleet_manager(int operation) {
  return "<ClientId>1</ClientId><ManaagerId>55</ManaagerId><ManaagerName>Anna</ManaagerName><Phone>+7 901</Phone>"
         "<OperationId>" + std::to_string(operation) + "</OperationId>";
}

// Two columns: fleet_managers, then fleet_managers_ppr, each as manager:client:name ordered by
// client. The unknown-operation case shows the fixture state "55:1:Old|55:1:Old,55:2:Other".
// Without PPR, a set rewrites the first column to "55:1:Anna". With PPR it changes client 1 in the
// second column only.
const char* kFleetRows =
    "SELECT (SELECT string_agg(manager_id || ':' || client_id || ':' || manager_name, ',' ORDER BY client_id) "
    "        FROM zun.fleet_managers), "
    "       (SELECT string_agg(manager_id || ':' || client_id || ':' || manager_name, ',' ORDER BY client_id) "
    "        FROM zun.fleet_managers_ppr)";

// Client 2's card 782600000021. Operation 1 sets the phone, 2 removes the detail, and 0 leaves the
// fixture phone.
std::string card_detail(int operation) {
  return "<ClientId>2</ClientId><ClientType>2</ClientType><CardNumber>782600000021</CardNumber><Phone>+7 902</Phone>"
         "<OperationId>" + std::to_string(operation) + "</OperationId>";
}

// A refused request is still a stored row: an unknown client yields state 3 with cause 1 instead
// of an error, while malformed input throws. Request ids repeat between cases, which works only
// because each case is rolled back.
const RequestCase kCases[] = {
    // Element names in any letter case; the amount with a full stop; dates by the reading rule.
    {"recharge", "RECHARGE_LIST", recharge("<clientid>1</clientid><CLIENTTYPE>1</CLIENTTYPE>", "12.5"), kRechargeRow,
     "1|-|12.5000|782600000011|1|2026-03-05 14:05:09"},
    {"recharge of an unknown client is refused, not failed", "RECHARGE_LIST",
     recharge("<ClientId>999</ClientId><ClientType>1</ClientType>", "12.5"), kRechargeRow,
     "3|1|12.5000|782600000011|1|2026-03-05 14:05:09"},
    {"recharge with a decimal comma", "RECHARGE_LIST", recharge("<ClientId>1</ClientId><ClientType>1</ClientType>", "12,5"),
     nullptr, nullptr, "Element \"Amount\" of \"RECHARGE\" is not a valid number: \"12,5\""},
    {"recharge with an amount that is no number", "RECHARGE_LIST",
     recharge("<ClientId>1</ClientId><ClientType>1</ClientType>", "nan"), nullptr, nullptr,
     "Element \"Amount\" of \"RECHARGE\" is not a finite number"},
    {"recharge without a client type", "RECHARGE_LIST", recharge("<ClientId>1</ClientId>", "12.5"), nullptr, nullptr,
     "Element \"ClientType\" not found in \"RECHARGE\""},
    {"debit of a card of another client", "DEBIT_LIST",
     "<Id>201</Id><ClientId>1</ClientId><ClientType>1</ClientType><CardNumber>782600000021</CardNumber>"
     "<Amount>0.25</Amount><ServiceId>1</ServiceId><DateCreate>2026-03-05T14:05:09Z</DateCreate>",
     "SELECT request_state_id::text, cancel_cause_id::text, amount::text FROM zun.debit_requests WHERE request_id = 201",
     "3|2|0.2500"},
    {"limit change sets the purse quota", "CHANGE_LIMIT_LIST",
     "<Id>301</Id><ClientId>1</ClientId><ClientType>1</ClientType><CardNumber>782600000011</CardNumber>"
     "<Amount>750</Amount><ServiceId>1</ServiceId><DateCreate>2026-03-05T14:05:09Z</DateCreate>"
     "<DateBegin>2026-03-06T00:00:00Z</DateBegin><CurrentLimitType>1</CurrentLimitType>"
     "<CurrentLimitKind>0</CurrentLimitKind><CurrentLimitAmount>50</CurrentLimitAmount>"
     "<CurrentLimitService>1,2</CurrentLimitService>",
     "SELECT r.request_state_id::text, r.date_begin::text, r.current_limit::text, r.current_services, p.quota::text "
     "FROM zun.limit_change_requests r, zun.purses p WHERE r.request_id = 301 AND p.service_id = 1",
     "2|2026-03-06 00:00:00|50.0000|1,2|750.00"},
    {"block card", "BLOCK_CARD_LIST",
     "<Id>401</Id><ClientId>1</ClientId><ClientType>1</ClientType><CardNumber>782600000011</CardNumber>"
     "<DateCreate>2026-03-05T14:05:09Z</DateCreate><Comment>Потеряна</Comment><ReqType>2</ReqType>",
     "SELECT k.state::text, r.result::text, r.lost_comment, r.request_type::text, r.send_state::text "
     "FROM zun.cards_oc k, zun.lost_card_requests r WHERE k.graph_num = '782600000011' AND r.request_id = 401",
     "2|1|Потеряна|2|0"},
    {"block card of an unknown card is recorded with 0", "BLOCK_CARD_LIST",
     "<Id>402</Id><ClientId>1</ClientId><ClientType>1</ClientType><CardNumber>000000000000</CardNumber>"
     "<DateCreate>2026-03-05T14:05:09Z</DateCreate><Comment/><ReqType>1</ReqType>",
     "SELECT result::text FROM zun.lost_card_requests WHERE request_id = 402", "0"},
    {"block card of a loyalty client", "BLOCK_CARD_LIST",
     "<Id>403</Id><ClientId>3</ClientId><ClientType>3</ClientType><CardNumber>964300000030</CardNumber>"
     "<DateCreate>2026-03-05T14:05:09Z</DateCreate><Comment>x</Comment><ReqType>1</ReqType>",
     nullptr, nullptr, "Block card requests not supported client_id= 3 client_type = 3"},
    // Texts reach the OC as the document's UTF-8, unchanged.
    {"holder change", "CHANGE_HOLDER_LIST",
     "<Id>501</Id><ClientId>1</ClientId><ClientType>1</ClientType><CardNumber>782600000011</CardNumber>"
     "<DateCreate>2026-03-05T14:05:09Z</DateCreate><NewHolderName>Пётр Иванов &amp; Co</NewHolderName>",
     "SELECT k.holder, r.applied::text FROM zun.cards_oc k, zun.holder_change_requests r "
     "WHERE k.graph_num = '782600000011' AND r.request_id = 501",
     "Пётр Иванов & Co|true"},
    {"client state", "CHANGE_CLIENT_STATE_LIST",
     "<Id>601</Id><ClientId>2</ClientId><ClientType>2</ClientType><BeforeState>0</BeforeState><NewState>3</NewState>",
     "SELECT c.state::text, r.applied::text FROM zun.clients c, zun.client_state_requests r WHERE c.id = 2",
     "3|true"},
    {"client state needs the state before, though it is not passed", "CHANGE_CLIENT_STATE_LIST",
     "<Id>601</Id><ClientId>2</ClientId><ClientType>2</ClientType><NewState>3</NewState>", nullptr, nullptr,
     "Element \"BeforeState\" not found in \"CHANGE_CLIENT_STATE\""},
    {"status request puts the package on the repeat list", "STATUS_REQUEST_LIST",
     "<Id>{11111111-2222-3333-4444-555555555555}</Id>",
     "SELECT r.package_id, v.reason FROM zun.package_status_requests r "
     "JOIN zun.v_zun_package_list_repeated v USING (package_id)",
     "{11111111-2222-3333-4444-555555555555}|asked about again"},
    {"package confirmation", "PACKAGE_CONFIRM_LIST",
     "<id>{11111111-2222-3333-4444-555555555555}</id><PackagesReceipt>2026-03-02T08:00:00Z</PackagesReceipt>"
     "<PackagesCount>2</PackagesCount><PackagesState>1</PackagesState>",
     "SELECT package_id, datetime_receipt::text, state::text FROM zun.package_confirmations",
     "{11111111-2222-3333-4444-555555555555}|2026-03-02 08:00:00|1"},
    {"package confirmation needs the count, though it is not passed", "PACKAGE_CONFIRM_LIST",
     "<ID>{11111111-2222-3333-4444-555555555555}</ID><PackagesReceipt>2026-03-02T08:00:00Z</PackagesReceipt>"
     "<PackagesState>1</PackagesState>",
     nullptr, nullptr, "Element \"PackagesCount\" not found in \"PACKAGE_CONFIRM\""},
    {"online limit with limit type 2 is stored as 0", "CHANGE_CARD_ONLINE_LIMIT_LIST", online_limit(2),
     "SELECT r.request_state_id::text, r.limit_type::text, l.limit_type::text, l.daily_limit::text, l.ind_limit::text "
     "FROM zun.onl_limit_card_requests r, zun.onl_card_limits l WHERE r.request_id = 801",
     "2|0|0|100.50|1"},
    {"online limit with limit type 4", "CHANGE_CARD_ONLINE_LIMIT_LIST", online_limit(4), nullptr, nullptr,
     "LimitType 4 is not a limit type (1, 2 or 3)"},
    {"coupon order", "CREATE_COUPON_LIST", create_coupon(1),
     "SELECT type_request::text, group_coupons_id, vc_guid, client_id::text, date_create::text, request_state_id::text "
     "FROM zun.coupon_requests WHERE request_id = 901",
     "1|G-901||1|2026-03-05 10:00:00|1"},
    {"coupon order with the type of a block", "CREATE_COUPON_LIST", create_coupon(2), nullptr, nullptr,
     "Coupon request type 2 does not fit a CREATE_COUPON record (1 creates coupons)"},
    {"coupon block request", "COUPON_REQUEST_LIST", coupon_request(2),
     "SELECT type_request::text, group_coupons_id, vc_guid, client_id::text, client_type::text "
     "FROM zun.coupon_requests WHERE request_id = 902",
     "2|G-1|ABC|1|1"},
    {"coupon request with the type of an order", "COUPON_REQUEST_LIST", coupon_request(1), nullptr, nullptr,
     "Coupon request type 1 does not fit a COUPON_REQUEST record (2 blocks, 3 prints coupons)"},
    {"notification subscription", "NOTIFICATION_REQUEST_LIST",
     "<ClientId>1</ClientId><NotificationId>4</NotificationId><IsSubscribed>1</IsSubscribed>",
     "SELECT client_id::text, type_notice_id::text, is_subscribed::text FROM zun.client_notice_subscriptions", "1|4|1"},
    {"fleet manager", "FLEET_MANAGER_LIST", fleet_manager(1), kFleetRows, "55:1:Anna|55:1:Old,55:2:Other"},
    {"fleet manager with PPR", "FLEET_MANAGER_LIST", fleet_manager(1), kFleetRows, "55:1:Old|55:1:Anna,55:2:Other",
     nullptr, true},
    // A delete names the manager alone, or with PPR the client's manager.
    {"fleet manager deleted", "FLEET_MANAGER_LIST", fleet_manager(2), kFleetRows, "-|55:1:Old,55:2:Other"},
    {"fleet manager deleted with PPR", "FLEET_MANAGER_LIST", fleet_manager(2), kFleetRows, "55:1:Old|55:2:Other",
     nullptr, true},
    {"fleet manager of an unknown operation", "FLEET_MANAGER_LIST", fleet_manager(3), kFleetRows,
     "55:1:Old|55:1:Old,55:2:Other"},
    {"card detail set", "CARD_DETAIL_LIST", card_detail(1), "SELECT string_agg(phone, ',') FROM zun.card_details",
     "+7 902"},
    {"card detail removed", "CARD_DETAIL_LIST", card_detail(2), "SELECT count(*)::text FROM zun.card_details", "0"},
    {"card detail of an unknown operation", "CARD_DETAIL_LIST", card_detail(0),
     "SELECT string_agg(phone, ',') FROM zun.card_details", "+7 900 000-00-00"},
    {"card number reservation", "CAN_CREATE_EC_REQUEST_LIST",
     "<ClientId>1</ClientId><ClientType>1</ClientType><CardNumber>7826VC000001</CardNumber>",
     "SELECT card_number, client_id::text FROM zun.reserved_vc_cards", "7826VC000001|1"},
    // Section names are matched exactly.
    {"unknown section", "recharge_list", recharge("<ClientId>1</ClientId><ClientType>1</ClientType>", "1"), nullptr,
     nullptr, "Unknown data type"},
};

// The request fixture is written on the admin connection, so every case starts from it and rolls
// back only its own work.
class RequestsTest : public zun::testing::DatabaseTest {
 protected:
  void SetUp() override {
    zun::testing::add_request_fixture(m_db.admin());
    m_session = m_db.connect();
  }
  std::unique_ptr<zun::db::Session> m_session;
};

TEST_F(RequestsTest, EveryKindAppliedThroughItsProcedure) {
  for (const RequestCase& c : kCases) {
    // Failures name the case they come from.
    SCOPED_TRACE(c.name);
    std::string error;
    std::string row;
    try {
      // Section names are matched exactly; "recharge_list" throws here with "Unknown data type".
      const auto kind = TTypeRequestEnum::TypeOfSection(c.section);
      auto record = TPersistentObjectFactory::CreateRequest(kind, RequestOptions{.export_ppr = c.export_ppr});
      const std::string element(record->ElementName());
      // The root element is the record's own element name, so a mismatch between section and
      // record would show in LoadFromXml.
      const auto doc = XmlDocument::parse("<" + element + ">" + c.children + "</" + element + ">");
      record->LoadFromXml(*doc.root());
      record->SaveToDB(*m_session);
      if (c.check_sql != nullptr) row = first_row(*m_session, c.check_sql);
    } catch (const zun::Error& e) {
      error = e.what();
    }
    if (c.error != nullptr) {
      // The whole message must match, not a part of it.
      EXPECT_EQ(error, c.error);
    } else {
      EXPECT_EQ(error, "");
      EXPECT_EQ(row, c.expected);
    }
    // Rolled back after every case, failing or not; otherwise repeated request ids and changed
    // fixture rows would leak into later cases.
    m_session->rollback();
  }
}

// Every kind has a record object whose element is the one its section carries, and every
// listed section name is found again.
TEST(RequestKinds, SectionsAndElements) {
  // Indexed by kind. The last entry is a section-like name because it is what the factory reports
  // for that kind.
  const char* elements[kRequestKindCount] = {
      "RECHARGE", "DEBIT", "CHANGE_LIMIT", "BLOCK_CARD", "CHANGE_HOLDER", "CHANGE_CLIENT_STATE", "STATUS_REQUEST",
      "PACKAGE_CONFIRM", "CHANGE_CARD_ONLINE_LIMIT", "CREATE_COUPON", "COUPON_REQUEST", "NOTIFICATION_REQUEST",
      "FLEET_MANAGER", "CARD_DETAIL", "CAN_CREATE_EC_REQUEST_LIST"};
  for (int kind = 0; kind < kRequestKindCount; ++kind) {
    const std::string section = TTypeRequestEnum::SectionName(kind);
    // Each kind's section name must map back to the same kind.
    EXPECT_EQ(static_cast<int>(TTypeRequestEnum::TypeOfSection(section)), kind);
    EXPECT_EQ(TPersistentObjectFactory::CreateRequest(kind)->ElementName(), elements[kind]) << section;
  }
  // 15 is one past the last of the fifteen kinds.
  EXPECT_THROW(TTypeRequestEnum::SectionName(15), zun::Error);
  EXPECT_THROW(TPersistentObjectFactory::CreateRequest(-1), zun::Error);
  // An element name is not a section name, so the lookup throws.
  EXPECT_THROW(TTypeRequestEnum::TypeOfSection("RECHARGE"), zun::Error);
}

}  // namespace
