/*
 * Checks the limit code lookup against every in-range pair and several out-of-range ones, and the
 * exact XML and Describe() text of the online records together with the tariff and coupon records.
 * Element text is compared byte for byte, including the tab indentation and CRLF line ends, so any
 * change of field order, element name or number form shows up here.
 */
#include "records/limit_records.hpp"

#include <gtest/gtest.h>

#include "records/coupon_records.hpp"
#include "records/tariff_records.hpp"
#include "records/xml_reader.hpp"
#include "records/xml_writer.hpp"
#include "support/record_xml.hpp"

namespace zun::records {
namespace {

using zun::testing::element_text;

TEST(LimitRecords, LimitTypeCodes) {
  struct Case {
    std::int64_t kind, type;
    std::optional<std::int32_t> online, coupon;
  };
  // Each case gives both lookups. The coupon result is nullopt where the coupon table holds 0,
  // which is limit_type 2, and every pair outside 0..1 by 0..2 is nullopt for both. 4294967296 is
  // 2^32; cut to 32 bits it would become 0, a valid row, so it checks that the lookup still
  // returns nullopt.
  const Case cases[] = {
      {0, 0, 2, 2},  {0, 1, 1, 1},  {0, 2, 3, std::nullopt}, {1, 0, 5, 5},
      {1, 1, 4, 4},  {1, 2, 6, std::nullopt}, {0, 3, std::nullopt, std::nullopt},
      {2, 0, std::nullopt, std::nullopt}, {-1, 0, std::nullopt, std::nullopt},
      {0, -1, std::nullopt, std::nullopt}, {4294967296, 0, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    // The streamed pair names the failing case, which the loop alone would not show.
    EXPECT_EQ(limit_type_code(c.kind, c.type, LimitCodes::OnlineAndCard), c.online) << c.kind << "," << c.type;
    EXPECT_EQ(limit_type_code(c.kind, c.type, LimitCodes::Coupon), c.coupon) << c.kind << "," << c.type;
  }
}

// The balance is float-9 (".5"), limits, prices and discounts float-15 ("0.5").
TEST(LimitRecords, FloatForms) {
  // Only customer_id and balance are set; the unset last_transaction is still written, as
  // 1899-12-30T00:00:00Z.
  TOnlCustBalance balance;
  balance.customer_id = "ONL1";
  balance.balance = 0.5;
  EXPECT_EQ(element_text(balance),
            "\t\t<ONL_CUSTOMER_BALANCE>\r\n"
            "\t\t\t<Customer_ID>ONL1</Customer_ID>\r\n"
            "\t\t\t<Balance>.5</Balance>\r\n"
            "\t\t\t<last_transaction>1899-12-30T00:00:00Z</last_transaction>\r\n"
            "\t\t</ONL_CUSTOMER_BALANCE>\r\n");
  TOnlLimits limits;
  limits.online_client_id = "ONL1";
  limits.limit_type = 6;
  limits.service_id = 2;
  limits.daily_limit = 0.5;
  limits.active = 1;
  // Zero limits and can_create_vc still get elements, while EmitentWebId, which has no element, is
  // absent.
  EXPECT_EQ(element_text(limits),
            "\t\t<ONL_LIMITS>\r\n"
            "\t\t\t<onl_client_id>ONL1</onl_client_id>\r\n"
            "\t\t\t<limit_type>6</limit_type>\r\n"
            "\t\t\t<service_id>2</service_id>\r\n"
            "\t\t\t<daily_limit>0.5</daily_limit>\r\n"
            "\t\t\t<weekly_limit>0</weekly_limit>\r\n"
            "\t\t\t<monthly_limit>0</monthly_limit>\r\n"
            "\t\t\t<active>1</active>\r\n"
            "\t\t\t<can_create_vc>0</can_create_vc>\r\n"
            "\t\t</ONL_LIMITS>\r\n");
  TClientTarifPrices price;
  price.tarif_id = 301;
  price.service_id = 2;
  price.price = 0.5;
  price.start_date = DateTime::from_parts(2026, 1, 1, 6, 0, 0);
  price.operation = 1;
  // Stert_Date is the element name that the price table uses and is matched as it stands; the
  // start date is written with a trailing Z.
  EXPECT_EQ(element_text(price),
            "\t\t<CLIENT_TARIFS_PRICES>\r\n"
            "\t\t\t<Tarif_Id>301</Tarif_Id>\r\n"
            "\t\t\t<Service_Id>2</Service_Id>\r\n"
            "\t\t\t<Stert_Date>2026-01-01T06:00:00Z</Stert_Date>\r\n"
            "\t\t\t<Price>0.5</Price>\r\n"
            "\t\t\t<Operation_Id>1</Operation_Id>\r\n"
            "\t\t</CLIENT_TARIFS_PRICES>\r\n");
}

TEST(LimitRecords, OnlineCardElements) {
  TOnlCard card;
  card.online_client_id = "ONL1";
  card.card_number = "780100000001";
  card.days = "1111100";
  card.time_from = 480;
  card.time_to = 1200;
  card.card_type = 1;
  // Non-ASCII text in the plate number is written unchanged.
  card.plate_number = "А123ВС77";
  // The operation set here is what the element shows as Operation_Id.
  card.operation = 2;
  EXPECT_EQ(element_text(card),
            "\t\t<ONL_CARDS>\r\n"
            "\t\t\t<onl_client_id>ONL1</onl_client_id>\r\n"
            "\t\t\t<Card_Number>780100000001</Card_Number>\r\n"
            "\t\t\t<days>1111100</days>\r\n"
            "\t\t\t<time_from>480</time_from>\r\n"
            "\t\t\t<time_to>1200</time_to>\r\n"
            "\t\t\t<card_type>1</card_type>\r\n"
            "\t\t\t<plate_num>А123ВС77</plate_num>\r\n"
            "\t\t\t<last_transaction>1899-12-30T00:00:00Z</last_transaction>\r\n"
            "\t\t\t<Operation_Id>2</Operation_Id>\r\n"
            "\t\t</ONL_CARDS>\r\n");
}

// Each record is built with only the members its Describe() names, so the expected texts show
// exactly which members each one uses.
TEST(LimitRecords, DescribeTexts) {
  TOnlLimits limits;
  limits.online_client_id = "ONL1";
  limits.service_id = 2;
  limits.limit_type = 6;
  TOnlCard card;
  card.card_number = "7801";
  card.online_client_id = "ONL1";
  TOnlCardLimit card_limit;
  card_limit.card_number = "7801";
  card_limit.limit_type = 4;
  card_limit.service_id = 3;
  TOnlCustBalance balance;
  balance.customer_id = "ONL2";
  TClientTarif tarif;
  tarif.tarif_id = 301;
  tarif.base_tarif_id = 100;
  TClientTarifPrices price;
  price.tarif_id = 301;
  price.service_id = 2;
  TClientTarifDiscounts discount;
  discount.tarif_id = 302;
  discount.service_id = 1;
  TCouponLimits coupon_limit;
  coupon_limit.online_client_id = "ONL3";
  coupon_limit.limit_type = 5;
  coupon_limit.service_id = 4;
  TCoupons coupon;
  coupon.coupon_guid = "A";
  coupon.group_guid = "G";
  TCouponsSettings settings;
  settings.online_client_id = "ONL4";
  // Describe() includes the limit type, which RowText() leaves out.
  EXPECT_EQ(limits.Describe(), "OnlClient id = ONL1, Service petrol id = 2, Limit type = 6");
  EXPECT_EQ(card.Describe(), "Card number = 7801, OnlClient id = ONL1");
  EXPECT_EQ(card_limit.Describe(), "Card number = 7801, Limit type = 4, Service petrol id = 3");
  EXPECT_EQ(balance.Describe(), "OnlClient id = ONL2");
  EXPECT_EQ(tarif.Describe(), "Tarif id = 301, Base tarif id = 100");
  EXPECT_EQ(price.Describe(), "Tarif id = 301, Service petrol id = 2");
  EXPECT_EQ(discount.Describe(), "Tarif id = 302, Service petrol id = 1");
  // The coupon limit puts its limit type before the service, unlike TOnlLimits.
  EXPECT_EQ(coupon_limit.Describe(), "OnlClient id = ONL3, Limit type = 5, Service petrol id = 4");
  EXPECT_EQ(coupon.Describe(), "VCGuid = A, Group Coupons GUID = G");
  EXPECT_EQ(settings.Describe(), "OnlClient id = ONL4");
}

}  // namespace
}  // namespace zun::records
