/*
 * Tests the inbound request records by running each request kind through the factory and the XML
 * reader and writer. The main check, for every kind, parses a fixed set of children into a record,
 * compares its journal text from Describe, and requires the writer to give back the same children
 * in the same order. It then reads that written text again and requires the same element text.
 * Further tests pin the exact tab and CRLF layout of one record, the coupon limit-type code on
 * write, and the online limit-type mapping.
 */
#include "records/request_records.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "records/request_coupons.hpp"
#include "records/request_factory.hpp"
#include "records/xml_reader.hpp"
#include "support/record_xml.hpp"

namespace zun::records::inbound {
namespace {

using zun::testing::element_text;

// One record of every kind, as the web side files it: the children of its element.
struct KindCase {
  // Selects the record class through TPersistentObjectFactory::CreateRequest and names the trace
  // section.
  TRequestKind kind;
  // Must equal, character for character, what the record writes back, since the round trip
  // compares them verbatim: empty values stay self-closed, as in the Debit case's CardNumber, and
  // escapes such as &lt; stay escaped.
  std::string children;
  // Expected Describe text; Recharge's has no blank before "Request id", while Debit's has one.
  const char* describe;
};

// ExactLayoutOfOneRecord takes kKinds[8], the OnlineLimitCard entry, so inserting a case above it
// shifts that index. The CreateCoupon case uses TypeVCLimitID 0 because that code is written
// unchanged, which lets its round trip match.
const KindCase kKinds[] = {
    {TRequestKind::Recharge,
     "<Id>7</Id><ClientId>1</ClientId><ClientType>2</ClientType><CardNumber>782600000011</CardNumber>"
     "<Amount>12.5</Amount><ServiceId>1</ServiceId><DateCreate>2026-03-05T14:05:09Z</DateCreate>",
     "Client id = 1, Client type = 2,Request id = 7"},
    {TRequestKind::Debit,
     "<Id>7</Id><ClientId>1</ClientId><ClientType>2</ClientType><CardNumber/><Amount>0.25</Amount>"
     "<ServiceId>1</ServiceId><DateCreate>2026-03-05T14:05:09Z</DateCreate>",
     "Client id = 1, Client type = 2, Request id = 7"},
    {TRequestKind::ChangeLimit,
     "<Id>7</Id><ClientId>1</ClientId><ClientType>2</ClientType><CardNumber>7826</CardNumber><Amount>750</Amount>"
     "<ServiceId>1</ServiceId><DateCreate>2026-03-05T14:05:09Z</DateCreate><DateBegin>2026-03-06T00:00:00Z</DateBegin>"
     "<CurrentLimitType>1</CurrentLimitType><CurrentLimitKind>0</CurrentLimitKind>"
     "<CurrentLimitAmount>50.75</CurrentLimitAmount><CurrentLimitService>1,2</CurrentLimitService>",
     "Client id = 1, Client type = 2, Request id = 7"},
    {TRequestKind::BlockCard,
     "<Id>7</Id><ClientId>1</ClientId><ClientType>2</ClientType><CardNumber>7826</CardNumber>"
     "<DateCreate>2026-03-05T14:05:09Z</DateCreate><Comment>Потеряна &lt;срочно&gt;</Comment><ReqType>2</ReqType>",
     "Client id = 1, Client type = 2, Request id = 7"},
    {TRequestKind::ChangeHolder,
     "<Id>7</Id><ClientId>1</ClientId><ClientType>2</ClientType><CardNumber>7826</CardNumber>"
     "<DateCreate>2026-03-05T14:05:09Z</DateCreate><NewHolderName>Пётр</NewHolderName>",
     "Client id = 1, Client type = 2, Request id = 7"},
    {TRequestKind::ChangeClientState,
     "<Id>7</Id><ClientId>1</ClientId><ClientType>2</ClientType><BeforeState>0</BeforeState><NewState>3</NewState>",
     "Client id = 1, client type = 2"},
    {TRequestKind::StatusRequest, "<Id>{A}</Id>", "Status of package {A}"},
    {TRequestKind::PackageConfirm,
     "<ID>{A}</ID><PackagesReceipt>2026-03-02T08:00:00Z</PackagesReceipt><PackagesCount>2</PackagesCount>"
     "<PackagesState>1</PackagesState>",
     "Confirm package {A}"},
    {TRequestKind::OnlineLimitCard,
     "<Id>7</Id><ClientId>1</ClientId><ClientType>2</ClientType><CardNumber>7826</CardNumber>"
     "<DailyLimit>100.5</DailyLimit><WeeklyLimit>500</WeeklyLimit><MonthlyLimit>0.0001</MonthlyLimit>"
     "<LimitType>3</LimitType><ServiceId>1</ServiceId><DateCreate>2026-03-05T10:00:00Z</DateCreate>"
     "<IsIndLimit>1</IsIndLimit>",
     "Client id = 1, Client type = 2, Request id = 7"},
    {TRequestKind::CreateCoupon,
     "<Id>7</Id><TypeVCRequestId>1</TypeVCRequestId><GroupId>G</GroupId><OrderId>5</OrderId><ClientId>1</ClientId>"
     "<ClientType>2</ClientType><TypeVCLimitID>0</TypeVCLimitID><ServiceId>1</ServiceId><Price>10.5</Price>"
     "<Nominal>10</Nominal><DeclaredAmount>3</DeclaredAmount><DateExpiration>2027-01-01T00:00:00Z</DateExpiration>"
     "<HolderName>Ivan</HolderName><PhoneNumber>+7</PhoneNumber><Email>a@b</Email>"
     "<NumSecurityCode>1</NumSecurityCode><SecurityCode>1234</SecurityCode>"
     "<DateCreate>2026-03-05T10:00:00Z</DateCreate>",
     "Client id = 1, Client type = 2, Request id = 7"},
    {TRequestKind::CouponRequest,
     "<Id>7</Id><TypeVCRequestId>2</TypeVCRequestId><GroupId>G</GroupId><VCGuid>C1</VCGuid>"
     "<NumSecurityCode>1</NumSecurityCode><SecurityCode>1234</SecurityCode><ClientPetrolId>1</ClientPetrolId>"
     "<ClientTypePetrolId>2</ClientTypePetrolId><DateCreate>2026-03-05T10:00:00Z</DateCreate>",
     "Client id = 1, Client type = 2, Request id = 7"},
    {TRequestKind::NotificationRequest,
     "<ClientId>1</ClientId><NotificationId>4</NotificationId><IsSubscribed>0</IsSubscribed>",
     "Firm id = 1, Type notice id = 4"},
    {TRequestKind::FleetManager,
     "<ClientId>1</ClientId><ManaagerId>55</ManaagerId><ManaagerName>Anna</ManaagerName><Phone>+7</Phone>"
     "<OperationId>2</OperationId>",
     "Firm id = 1, Manager id = 55"},
    {TRequestKind::CardDetail,
     "<ClientId>1</ClientId><ClientType>2</ClientType><CardNumber>7826</CardNumber><Phone>+7</Phone>"
     "<OperationId>1</OperationId>",
     "Client id = 1, Client type = 2, Card number = 7826"},
    {TRequestKind::CanCreateEC, "<ClientId>1</ClientId><ClientType>2</ClientType><CardNumber>7826</CardNumber>",
     "Client id = 1, Client type = 2, Card number = 7826"},
};

// Builds an empty record of the kind, then wraps the children in an <R> root so they parse as one
// document, and loads the record from that root.
std::unique_ptr<TPersistentObject> load(TRequestKind kind, const std::string& children) {
  auto record = TPersistentObjectFactory::CreateRequest(kind);
  const auto doc = XmlDocument::parse("<R>" + children + "</R>");
  record->LoadFromXml(*doc.root());
  return record;
}

// The element's children as SaveToXml wrote them, without layout.
std::string written_children(const TPersistentObject& record) {
  // Returns the record's own element with tab indents and CRLF line ends, as
  // ExactLayoutOfOneRecord spells out.
  std::string text = element_text(record);
  std::string out;
  for (char c : text) {
    if (c != '\t' && c != '\r' && c != '\n') out += c;
  }
  // Cuts off the element's own tags after layout is stripped. For CARD_DETAIL the opening tag is
  // 13 characters and the closing tag 14, so substr starts at 13 and keeps size minus 27
  // characters. Tabs, CR and LF inside values are also removed, which none of the cases contain.
  const std::string open = "<" + std::string(record.ElementName()) + ">";
  return out.substr(open.size(), out.size() - 2 * open.size() - 1);
}

// Every kind: its journal text, and the web side's writer gives back the same elements in the
// same order, which read back into the same record. A coupon order's limit type (0 here) is
// the same in both codes.
TEST(RequestRecords, DescribeWriteAndReadBack) {
  // SCOPED_TRACE adds the section name to any failure, so the failing kind is visible.
  for (const KindCase& c : kKinds) {
    SCOPED_TRACE(TTypeRequestEnum::SectionName(c.kind));
    const auto record = load(c.kind, c.children);
    EXPECT_EQ(record->Describe(), c.describe);
    // Written as the web side wrote them: same order, empty texts self-closed.
    EXPECT_EQ(written_children(*record), c.children);
    // Reading the written text back and comparing element texts checks that loading and saving
    // agree for every field, not only for the ones Describe uses.
    const auto again = load(c.kind, written_children(*record));
    EXPECT_EQ(element_text(*again), element_text(*record));
  }
}

TEST(RequestRecords, ExactLayoutOfOneRecord) {
  // Index 8 must stay the OnlineLimitCard case. The expected text puts the record's element at two
  // tabs and its children at three, with each line ending in CRLF.
  const auto record = load(TRequestKind::OnlineLimitCard, kKinds[8].children);
  EXPECT_EQ(element_text(*record),
            "\t\t<CHANGE_CARD_ONLINE_LIMIT>\r\n"
            "\t\t\t<Id>7</Id>\r\n"
            "\t\t\t<ClientId>1</ClientId>\r\n"
            "\t\t\t<ClientType>2</ClientType>\r\n"
            "\t\t\t<CardNumber>7826</CardNumber>\r\n"
            "\t\t\t<DailyLimit>100.5</DailyLimit>\r\n"
            "\t\t\t<WeeklyLimit>500</WeeklyLimit>\r\n"
            "\t\t\t<MonthlyLimit>0.0001</MonthlyLimit>\r\n"
            "\t\t\t<LimitType>3</LimitType>\r\n"
            "\t\t\t<ServiceId>1</ServiceId>\r\n"
            "\t\t\t<DateCreate>2026-03-05T10:00:00Z</DateCreate>\r\n"
            "\t\t\t<IsIndLimit>1</IsIndLimit>\r\n"
            "\t\t</CHANGE_CARD_ONLINE_LIMIT>\r\n");
}

// The OC's code goes out; the record keeps the web side's, so a second write is the same.
TEST(RequestRecords, CouponLimitTypeConvertedOnWrite) {
  struct Case {
    int web;
    int written;
  };
  // Web codes 1, 2 and 3 are written as 2, 1 and 0. Codes 0 and 7 are outside that mapping and are
  // written unchanged.
  for (const Case c : {Case{1, 2}, Case{2, 1}, Case{3, 0}, Case{0, 0}, Case{7, 7}}) {
    TCreateCouponRequest r;
    r.TypeVCLimitID = c.web;
    const std::string text = element_text(r);
    EXPECT_NE(text.find("<TypeVCLimitID>" + std::to_string(c.written) + "</TypeVCLimitID>"), std::string::npos)
        << c.web;
    // The record still holds the web code after writing, so the second write at the next check
    // yields the same text instead of converting twice.
    EXPECT_EQ(r.TypeVCLimitID, c.web);
    EXPECT_EQ(element_text(r), text);
  }
}

TEST(RequestRecords, OnlineLimitTypeCodes) {
  // Web limit types 1, 2 and 3 become OC period types 1, 0 and 2. Any other value, such as 0, 4 or
  // -1, throws zun::Error instead of choosing a period.
  EXPECT_EQ(oc_limit_type(1), 1);
  EXPECT_EQ(oc_limit_type(2), 0);
  EXPECT_EQ(oc_limit_type(3), 2);
  for (int bad : {0, 4, -1}) EXPECT_THROW(oc_limit_type(bad), zun::Error) << bad;
}

}  // namespace
}  // namespace zun::records::inbound
