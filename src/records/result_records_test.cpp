/*
 * Checks the result records against the text they write and read back. element_text gives a
 * record's element as written, tab-indented with CRLF line ends, and load_record reads a record
 * from the given child elements. The tests cover element names and order, how zero dates and
 * float-9 prices are written, XML escaping, the fallbacks for absent or unreadable elements, a
 * missing required element, and every Describe text.
 */
#include "records/result_records.hpp"

#include <gtest/gtest.h>

#include "base/error.hpp"
#include "records/xml_reader.hpp"
#include "records/xml_writer.hpp"
#include "support/record_xml.hpp"

namespace zun::records {
namespace {

using zun::testing::element_text;
using zun::testing::load_record;

// A debit result is written like a recharge result, "DR_" names included; a NULL date of answer
// (the zero date-time) is written as day 0 and a NULL cancel cause as 0; the price is float-9.
TEST(ResultRecords, DebitResultCarriesTheRechargeElements) {
  // Only some fields are set; the rest keep their defaults, 0 for ids and the zero date-time for
  // dates, and the expected text shows how those defaults are written.
  TDDResult dd;
  dd.request_id = 21;
  dd.request_state_id = 2;
  dd.date_begin = DateTime::from_parts(2026, 4, 1, 10, 0, 0);
  dd.group_id = 700;
  dd.price = 0.5;
  // Price 0.5 is written ".5", with no leading zero, and the unset Date_End comes out as
  // 1899-12-30T00:00:00Z.
  EXPECT_EQ(element_text(dd),
            "\t\t<DD_STATE>\r\n"
            "\t\t\t<DR_Request_ID>21</DR_Request_ID>\r\n"
            "\t\t\t<Request_State_ID>2</Request_State_ID>\r\n"
            "\t\t\t<Cancel_Cause_ID>0</Cancel_Cause_ID>\r\n"
            "\t\t\t<Date_Begin>2026-04-01T10:00:00Z</Date_Begin>\r\n"
            "\t\t\t<Date_End>1899-12-30T00:00:00Z</Date_End>\r\n"
            "\t\t\t<DR_Group_ID>700</DR_Group_ID>\r\n"
            "\t\t\t<DR_ID_In_Group>0</DR_ID_In_Group>\r\n"
            "\t\t\t<Price>.5</Price>\r\n"
            "\t\t\t<Date_Of_Answer>1899-12-30T00:00:00Z</Date_Of_Answer>\r\n"
            "\t\t</DD_STATE>\r\n");
  // Reading the written text back must give a record equal to the original under the defaulted
  // operator==, so every field survives the round trip.
  const auto doc = XmlDocument::parse(element_text(dd));
  TDDResult back;
  back.LoadFromXml(*doc.root());
  EXPECT_EQ(back, dd);
}

TEST(ResultRecords, ElementsOfTheOtherResults) {
  TOILResult oil;
  oil.request_id = 3;
  // The ampersand must come out escaped, and the empty GUID is written as a self-closing element.
  oil.cancel_cause_text = "a & b";
  EXPECT_EQ(element_text(oil),
            "\t\t<OIL_STATE>\r\n"
            "\t\t\t<RCL_Request_ID>3</RCL_Request_ID>\r\n"
            "\t\t\t<Request_State_ID>0</Request_State_ID>\r\n"
            "\t\t\t<Cancel_Cause_ID>0</Cancel_Cause_ID>\r\n"
            "\t\t\t<Cancel_Cause_Str>a &amp; b</Cancel_Cause_Str>\r\n"
            "\t\t\t<Date_Begin>1899-12-30T00:00:00Z</Date_Begin>\r\n"
            "\t\t\t<Date_End>1899-12-30T00:00:00Z</Date_End>\r\n"
            "\t\t\t<Date_Of_Answer>1899-12-30T00:00:00Z</Date_Of_Answer>\r\n"
            "\t\t\t<GUID/>\r\n"
            "\t\t</OIL_STATE>\r\n");
  TCouponReqResult coupon;
  coupon.request_id = 5;
  coupon.cancel_cause_id = 7;
  EXPECT_EQ(element_text(coupon),
            "\t\t<COUPON_REQUEST_STATE>\r\n"
            "\t\t\t<Request_ID>5</Request_ID>\r\n"
            "\t\t\t<Request_State_ID>0</Request_State_ID>\r\n"
            "\t\t\t<Cancel_Cause_ID>7</Cancel_Cause_ID>\r\n"
            "\t\t\t<Date_Of_Answer>1899-12-30T00:00:00Z</Date_Of_Answer>\r\n"
            "\t\t</COUPON_REQUEST_STATE>\r\n");
  TPackageConfirm confirm;
  // count is written as PackagesCount even though no procedure parameter receives it.
  confirm.package_id = "{W}";
  confirm.count = 2;
  confirm.state = 1;
  EXPECT_EQ(element_text(confirm),
            "\t\t<PACKAGE_CONFIRM>\r\n"
            "\t\t\t<ID>{W}</ID>\r\n"
            "\t\t\t<PackagesReceipt>1899-12-30T00:00:00Z</PackagesReceipt>\r\n"
            "\t\t\t<PackagesCount>2</PackagesCount>\r\n"
            "\t\t\t<PackagesState>1</PackagesState>\r\n"
            "\t\t</PACKAGE_CONFIRM>\r\n");
  TStatusRequest status;
  status.package_id = "{S}";
  // EmitentWebId has no element, so the status request's element holds only Id.
  EXPECT_EQ(element_text(status), "\t\t<STATUS_REQUEST>\r\n\t\t\t<Id>{S}</Id>\r\n\t\t</STATUS_REQUEST>\r\n");
}

// What an element the web side leaves out reads as: the recharge's ids -1, the limit change's 0.
TEST(ResultRecords, ReadDefaults) {
  // With no child elements, every DR id and the price fall back to -1, and the dates stay zero.
  const auto dr = load_record<TDRResult>("");
  EXPECT_EQ(dr.request_id, -1);
  EXPECT_EQ(dr.request_state_id, -1);
  EXPECT_EQ(dr.cancel_cause_id, -1);
  EXPECT_EQ(dr.group_id, -1);
  EXPECT_EQ(dr.id_in_group, -1);
  EXPECT_EQ(dr.price, -1);
  EXPECT_TRUE(dr.date_of_answer.is_zero());
  // Both names are given, each with a different value, so the value 5 that is read shows which
  // name wins.
  const auto dd = load_record<TDDResult>("<DD_Request_ID>4</DD_Request_ID><dr_request_id>5</dr_request_id>");
  EXPECT_EQ(dd.request_id, 5);  // only the "DR_" name counts, in any letter case
  const auto oil = load_record<TOILResult>("");
  EXPECT_EQ(oil.request_id, 0);
  EXPECT_EQ(oil.request_state_id, 0);
  EXPECT_EQ(oil.cancel_cause_id, -1);
  // The unreadable Cancel_Cause_ID gets its fallback -1, and the missing Request_ID reads 0
  // because it has no fallback.
  const auto onl = load_record<TOnlCardLimitResult>("<Cancel_Cause_ID>x</Cancel_Cause_ID>");
  EXPECT_EQ(onl.request_id, 0);
  EXPECT_EQ(onl.cancel_cause_id, -1);
  // Id has no read default, so a status request without it fails to load.
  EXPECT_THROW(load_record<TStatusRequest>(""), zun::Error);
}

TEST(ResultRecords, DescribeTexts) {
  TDRResult dr;
  dr.request_id = 1;
  TDDResult dd;
  dd.request_id = 2;
  TOILResult oil;
  oil.request_id = 3;
  TOnlCardLimitResult onl;
  onl.request_id = 4;
  TCouponReqResult coupon;
  coupon.request_id = 5;
  TPackageConfirm confirm;
  confirm.package_id = "{W}";
  TStatusRequest status;
  status.package_id = "{S}";
  EXPECT_EQ(dr.Describe(), "Request id = 1");
  EXPECT_EQ(dd.Describe(), "Request id = 2");
  EXPECT_EQ(oil.Describe(), "Request id = 3");
  EXPECT_EQ(onl.Describe(), "Request id = 4");
  EXPECT_EQ(coupon.Describe(), "Request id = 5");
  EXPECT_EQ(confirm.Describe(), "Confirm package {W}");
  EXPECT_EQ(status.Describe(), "Status of package = {S}");
}

}  // namespace
}  // namespace zun::records
