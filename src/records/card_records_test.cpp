/*
 * Tests for the card records against their field tables. They cover the Describe texts, the
 * loyalty card's fallbacks for missing or malformed optional elements, and the errors for missing
 * required elements. They also cover how the two Mifare kinds handle the card number, and the
 * Float9 and Float15 text of a fuel card. Records are loaded from element snippets with
 * load_record and written back with element_text.
 */
#include "records/card_records.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "base/error.hpp"
#include "records/xml_reader.hpp"
#include "records/xml_writer.hpp"
#include "support/record_xml.hpp"

namespace zun::records {
namespace {

using zun::testing::element_text;
using zun::testing::load_record;

// Only the loyalty card's required elements; each case appends optional ones.
const char* const kCardLnr = "<ID>3</ID><Type>3</Type><Num>L</Num><State>0</State><CardHolder>H</CardHolder>"
                             "<Operation_Id>1</Operation_Id>";
// A complete tag without Card_Number: a TMifareOnClient load of it succeeds and a TMifareOnCard
// load fails.
const char* const kMifare =
    "<ID>9</ID><Type>1</Type><MifCrdNum>M</MifCrdNum><MifCrdSerialNum>S</MifCrdSerialNum><MifDays>1</MifDays>"
    "<MifTimeFrom>1</MifTimeFrom><MifTimeTo>2</MifTimeTo><MifPetrolTank>3</MifPetrolTank>"
    "<MifVehicleName>V</MifVehicleName><MifVehicleNumber>N</MifVehicleNumber>";

// Unset numbers show as 0 in the client part, as l and p expect.
TEST(CardRecords, DescribeTexts) {
  TCardOC c;
  c.ClientPetrolId = 1;
  c.ClientType = 1;
  c.ClientWebId = 5;
  c.card_number = "7826";
  TCardLnr l;
  l.card_number = "9643";
  TPurse p;
  p.card_number = "7826";
  p.service_id = 3;
  TMifareOnCard m;
  m.card_number = "7826";
  m.mifare_number = "MC1";
  m.mifare_serial_number = "04A1";
  TMifareOnClient mc;
  mc.mifare_number = "ML1";
  EXPECT_EQ(c.Describe(), "ClientPetrolID = 1, TypeClient = 1, ClientWebID = 5, Card number = 7826");
  EXPECT_EQ(l.Describe(), "ClientPetrolID = 0, TypeClient = 0, ClientWebID = 0, Card number = 9643");
  EXPECT_EQ(p.Describe(), "ClientPetrolID = 0, TypeClient = 0, ClientWebID = 0, Card number = 7826, "
                          "Service petrol id = 3");
  EXPECT_EQ(m.Describe(), "ClientPetrolID = 0, TypeClient = 0, ClientWebID = 0, Card number = 7826, "
                          "Mifare number = MC1, Mifare serial number = 04A1");
  // Inherited: the card number shows empty.
  EXPECT_EQ(mc.Describe(), "ClientPetrolID = 0, TypeClient = 0, ClientWebID = 0, Card number = , "
                           "Mifare number = ML1, Mifare serial number = ");
}

// The loyalty card's "not supplied" values: -1 for a missing or malformed number, the zero
// date-time for a missing date.
TEST(CardRecords, LoyaltyCardDefaults) {
  struct Case {
    const char* extra;
    int lnr_type;
    double current_bonus;
    double discont_percent;
    bool expiry_zero;
  };
  // The third case shows that malformed values ("x", or "1,5" with a comma) fall back exactly like
  // missing ones, while a supplied Expiry_Date makes the date non-zero.
  const Case cases[] = {
      {"", -1, -1, -1, true},
      {"<Lnr_Type>0</Lnr_Type><Current_Bonus>0</Current_Bonus><Discont_Percent>.5</Discont_Percent>", 0, 0, 0.5,
       true},
      {"<Lnr_Type>x</Lnr_Type><Current_Bonus>1,5</Current_Bonus><Expiry_Date>2027-12-31T23:59:59Z</Expiry_Date>", -1,
       -1, -1, false},
  };
  for (const auto& c : cases) {
    const auto r = load_record<TCardLnr>(std::string(kCardLnr) + c.extra);
    EXPECT_EQ(r.lnr_type, c.lnr_type) << c.extra;
    EXPECT_EQ(r.current_bonus, c.current_bonus) << c.extra;
    EXPECT_EQ(r.discont_percent, c.discont_percent) << c.extra;
    // No case supplies Max_Bonus, so it stays -1 throughout.
    EXPECT_EQ(r.max_bonus, -1) << c.extra;
    EXPECT_EQ(r.expiry_date.is_zero(), c.expiry_zero) << c.extra;
    EXPECT_TRUE(r.ad_begin_of_period.is_zero()) << c.extra;
  }
}

// Each case leaves out or spoils one required element, and the error must quote that element's
// name.
TEST(CardRecords, RequiredElementsFailNamingTheElement) {
  struct Case {
    std::function<void()> read;
    const char* field;
  };
  const Case cases[] = {
      {[] {
         load_record<TCardOC>("<ID>1</ID><Type>1</Type><Num>C</Num><State>0</State><CardHolder>H</CardHolder>"
                       "<Bonus_Exists>0</Bonus_Exists><BonusSize>0</BonusSize><Bonus_Quota>0</Bonus_Quota>"
                       "<IsVC>1.5</IsVC><OperationId>1</OperationId>");
       },
       "IsVC"},
      {[] { load_record<TCardLnr>("<ID>3</ID><Type>3</Type><Num>L</Num><State>0</State><CardHolder>H</CardHolder>"); },
       "Operation_Id"},
      {[] { load_record<TPurse>("<ID>1</ID><Type>1</Type><Card_Number>C</Card_Number><ServiceID>1</ServiceID>"); }, "Balance"},
      {[] { load_record<TMifareOnCard>(kMifare); }, "Card_Number"},
      {[] { load_record<TMifareOnClient>("<ID>9</ID><Type>1</Type><MifCrdNum>M</MifCrdNum>"); }, "MifCrdSerialNum"},
  };
  for (const auto& c : cases) {
    try {
      c.read();
      // This is reached only when read() returned without throwing.
      ADD_FAILURE() << "no error for " << c.field;
    } catch (const zun::Error& e) {
      // The name is searched for within double quotes, for example "\"IsVC\"".
      EXPECT_NE(std::string(e.what()).find(std::string("\"") + c.field + "\""), std::string::npos) << e.what();
    }
  }
}

// A tag on a client has no card number: it neither writes nor reads one.
TEST(CardRecords, MifareOnClientHasNoCardNumber) {
  // The extra Card_Number is ignored because the client-tag table has no entry for it.
  const auto r = load_record<TMifareOnClient>(std::string(kMifare) + "<Card_Number>C</Card_Number>");
  EXPECT_EQ(r.card_number, "");
  EXPECT_EQ(r.mifare_number, "M");
  // This 1 comes from the Type element of kMifare, not from the mapper.
  EXPECT_EQ(r.ClientType, 1);
  // Written with tab indents and CRLF line ends, in table order, with neither Card_Number nor a
  // web id element.
  EXPECT_EQ(element_text(r),
            "\t\t<MIFARE_CLN>\r\n\t\t\t<ID>9</ID>\r\n\t\t\t<Type>1</Type>\r\n\t\t\t<MifCrdNum>M</MifCrdNum>\r\n"
            "\t\t\t<MifCrdSerialNum>S</MifCrdSerialNum>\r\n\t\t\t<MifDays>1</MifDays>\r\n"
            "\t\t\t<MifTimeFrom>1</MifTimeFrom>\r\n\t\t\t<MifTimeTo>2</MifTimeTo>\r\n"
            "\t\t\t<MifPetrolTank>3</MifPetrolTank>\r\n\t\t\t<MifVehicleName>V</MifVehicleName>\r\n"
            "\t\t\t<MifVehicleNumber>N</MifVehicleNumber>\r\n\t\t</MIFARE_CLN>\r\n");
  const auto on_card = load_record<TMifareOnCard>(std::string(kMifare) + "<Card_Number>C</Card_Number>");
  EXPECT_EQ(on_card.card_number, "C");
  EXPECT_NE(element_text(on_card).find("\t\t\t<Type>1</Type>\r\n\t\t\t<Card_Number>C</Card_Number>\r\n"),
            std::string::npos);
}

// Float9 text of a fuel card: .5, 120 and 1.23456789E11. The -1 of petrol_tank is written as is,
// and IsVC is written through its float form as "0" or "1".
TEST(CardRecords, FloatKindsOfAFuelCard) {
  struct Case {
    double max_consumption;
    int is_vc;
    const char* written;
  };
  const Case cases[] = {
      {0.5, 0, "<Max_Consumption>.5</Max_Consumption>\r\n\t\t\t<PetrolTank>-1</PetrolTank>\r\n\t\t\t<IsVC>0</IsVC>"},
      {120, 1, "<Max_Consumption>120</Max_Consumption>\r\n\t\t\t<PetrolTank>-1</PetrolTank>\r\n\t\t\t<IsVC>1</IsVC>"},
      {123456789012.0, 1,
       "<Max_Consumption>1.23456789E11</Max_Consumption>\r\n\t\t\t<PetrolTank>-1</PetrolTank>\r\n\t\t\t<IsVC>1</IsVC>"},
  };
  for (const auto& c : cases) {
    TCardOC card;
    card.bonus_size = 0.25;  // float-15
    card.max_consumption = c.max_consumption;
    card.petrol_tank = -1;
    card.is_vc_card = c.is_vc;
    const std::string text = element_text(card);
    EXPECT_NE(text.find("<BonusSize>0.25</BonusSize>"), std::string::npos);
    EXPECT_NE(text.find(c.written), std::string::npos) << text;
  }
}

}  // namespace
}  // namespace zun::records
