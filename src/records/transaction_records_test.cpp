/*
 * Pins the transaction records' XML text and reading rules to exact values. It checks the element
 * order and number formatting of TTrnOC and TTrnLnr, and the -1 and empty defaults of optional
 * elements. It also checks that a missing required element is refused, and the Describe texts of
 * all three types. element_text renders a record as its indented element block; load_record reads
 * one from a run of child elements.
 */
#include "records/transaction_records.hpp"

#include <gtest/gtest.h>

#include "base/error.hpp"
#include "records/xml_reader.hpp"
#include "records/xml_writer.hpp"
#include "support/record_xml.hpp"

namespace zun::records {
namespace {

using zun::testing::element_text;
using zun::testing::load_record;

// The expected text fixes the child order, CRLF line ends, two-tab record and three-tab child
// indentation, and the escaping of "&", "<" and ">".
TEST(TransactionRecords, TrnOcElementsInTheirOrderAndKinds) {
  TTrnOC t;
  t.ClientPetrolId = 1001;
  t.ClientType = 2;
  t.ClientWebId = 55;  // not carried
  t.trn_guid = "{G}";
  t.emitent_number = 12;
  t.filial_number = 3;
  t.pos_id = 7;
  t.terminal_id = 1;
  t.card_number = "780000000001";
  t.date_of = DateTime::from_parts(2026, 12, 10, 8, 5, 0);
  t.service_id = 2;
  t.currency_id = 643;
  t.amount = 45.5;
  t.cost_on_pos = 2150.1;
  t.cost_client = 2127.35;
  t.price_on_pos = 0.5;
  t.price_client = 47.2445;
  // Below 1E-4, so float15 skips the fixed-decimal path. The shortest digits are "5" with exponent
  // -5, which is below the plain range and gives "5E-5".
  t.delta_price = 0.00005;
  // Still written as -1; the -1 rule only governs how the parameter is applied.
  t.schema_number = -1;
  t.trn_number = 1;
  t.acc_comment = "Заправка & мойка";
  // At nine significant digits 123456.7 scales to 123456700 with six integer digits. The trailing
  // fractional zeros are trimmed to 1234567, which gives "123456.7".
  t.odometer = 123456.7;
  // Twelve integer digits against nine significant ones: it rounds to 123456789 with the point
  // after digit twelve, more than two places past the digits, hence "1.23456789E11".
  t.rfid_number = 123456789012;
  t.card_holder = "Petrov <LLC>";
  // The empty VCID is written self-closed as <VCID/>. Delta_Cost and both Pos_Delta fields keep
  // their zero defaults and print "0".
  EXPECT_EQ(element_text(t),
            "\t\t<TRN_OC>\r\n"
            "\t\t\t<ID>1001</ID>\r\n"
            "\t\t\t<Type>2</Type>\r\n"
            "\t\t\t<Trn_GUID>{G}</Trn_GUID>\r\n"
            "\t\t\t<EmitentID>12</EmitentID>\r\n"
            "\t\t\t<FilialNum>3</FilialNum>\r\n"
            "\t\t\t<POSID>7</POSID>\r\n"
            "\t\t\t<TerminalID>1</TerminalID>\r\n"
            "\t\t\t<Card_Number>780000000001</Card_Number>\r\n"
            "\t\t\t<Date_Of>2026-12-10T08:05:00Z</Date_Of>\r\n"
            "\t\t\t<ServiceID>2</ServiceID>\r\n"
            "\t\t\t<CurrencyID>643</CurrencyID>\r\n"
            "\t\t\t<Amount>45.5</Amount>\r\n"
            "\t\t\t<Cost_On_POS>2150.1</Cost_On_POS>\r\n"
            "\t\t\t<Cost_Client>2127.35</Cost_Client>\r\n"
            "\t\t\t<Price_On_POS>0.5</Price_On_POS>\r\n"
            "\t\t\t<Price_Client>47.2445</Price_Client>\r\n"
            "\t\t\t<Delta_Price>5E-5</Delta_Price>\r\n"
            "\t\t\t<Delta_Cost>0</Delta_Cost>\r\n"
            "\t\t\t<Pos_Delta_Price>0</Pos_Delta_Price>\r\n"
            "\t\t\t<Pos_Delta_Cost>0</Pos_Delta_Cost>\r\n"
            "\t\t\t<Schema_Number>-1</Schema_Number>\r\n"
            "\t\t\t<Trn_Number>1</Trn_Number>\r\n"
            "\t\t\t<AccTrnComment>Заправка &amp; мойка</AccTrnComment>\r\n"
            "\t\t\t<Odometr>123456.7</Odometr>\r\n"
            "\t\t\t<RfidNum>1.23456789E11</RfidNum>\r\n"
            "\t\t\t<CardHolder>Petrov &lt;LLC&gt;</CardHolder>\r\n"
            "\t\t\t<VCID/>\r\n"
            "\t\t</TRN_OC>\r\n");
}

TEST(TransactionRecords, TrnLnrElementsInTheirOrder) {
  TTrnLnr t;
  t.discount_value = 1.5;
  t.discount_type = -1;
  t.trn_bonus = 0.5;
  const std::string text = element_text(t);
  std::vector<std::string> names;
  // Collects the name of each three-tab child. at + 4 skips the three tabs and "<", and
  // find_first_of stops at ">" or "/", so a self-closed element yields its bare name.
  for (auto at = text.find("\t\t\t<"); at != std::string::npos; at = text.find("\t\t\t<", at + 1)) {
    names.push_back(text.substr(at + 4, text.find_first_of(">/", at + 4) - at - 4));
  }
  EXPECT_EQ(names, (std::vector<std::string>{
                       "ID", "Type", "Trn_GUID", "EmitentID", "FilialNum", "POSID", "TerminalID", "Card_Number",
                       "Date_Of", "ServiceID", "CurrencyID", "Amount", "Cost_On_POS", "Cost_Client", "Price_On_POS",
                       "Price_Client", "Delta_Price", "Delta_Cost", "Pos_Delta_Price", "Pos_Delta_Cost", "Trn_Number",
                       "Discount_Value", "Discount_Type", "Trn_Bonus", "Current_Bonus"}));
  // Discount_Type -1 is written as it is, like TTrnOC's Schema_Number.
  EXPECT_NE(text.find("<Discount_Value>1.5</Discount_Value>"), std::string::npos);
  EXPECT_NE(text.find("<Discount_Type>-1</Discount_Type>"), std::string::npos);
  EXPECT_NE(text.find("<Trn_Bonus>0.5</Trn_Bonus>"), std::string::npos);
}

TEST(TransactionRecords, ReadDefaults) {
  // The elements both transaction kinds require and share; each case adds its own kind's required
  // element.
  const std::string required =
      "<ID>1</ID><Type>1</Type><Trn_GUID>g</Trn_GUID><EmitentID>1</EmitentID><FilialNum>1</FilialNum>"
      "<POSID>1</POSID><TerminalID>1</TerminalID><Card_Number>c</Card_Number><Date_Of>2026-01-01T00:00:00Z</Date_Of>"
      "<ServiceID>1</ServiceID><CurrencyID>1</CurrencyID><Amount>1</Amount><Cost_On_POS>1</Cost_On_POS>"
      "<Cost_Client>1</Cost_Client><Price_On_POS>1</Price_On_POS><Price_Client>1</Price_Client>"
      "<Delta_Price>1</Delta_Price><Delta_Cost>1</Delta_Cost><Pos_Delta_Price>1</Pos_Delta_Price>"
      "<Pos_Delta_Cost>1</Pos_Delta_Cost><Trn_Number>1</Trn_Number>";
  // "x" is malformed for Odometr and reads as -1 like an absent one. Schema_Number, RfidNum,
  // AccTrnComment and CardHolder are absent.
  const auto oc = load_record<TTrnOC>(required + "<VCID>v</VCID><Odometr>x</Odometr>");
  EXPECT_EQ(oc.schema_number, -1);
  EXPECT_EQ(oc.odometer, -1);  // malformed reads as absent
  EXPECT_EQ(oc.rfid_number, -1);
  EXPECT_EQ(oc.acc_comment, "");
  EXPECT_EQ(oc.card_holder, "");
  EXPECT_EQ(oc.vc_id, "v");
  EXPECT_THROW(load_record<TTrnOC>(required), zun::Error);  // VCID is required

  const auto lnr = load_record<TTrnLnr>(required + "<Discount_Value>2</Discount_Value>");
  EXPECT_EQ(lnr.discount_type, -1);
  EXPECT_EQ(lnr.trn_bonus, -1);
  EXPECT_EQ(lnr.current_bonus, -1);
  EXPECT_THROW(load_record<TTrnLnr>(required), zun::Error);  // Discount_Value is required
}

TEST(TransactionRecords, DescribeTexts) {
  TTrnOC oc;
  oc.ClientPetrolId = 5;
  oc.ClientType = 1;
  oc.ClientWebId = 9;
  oc.trn_guid = "{G}";
  // TClientData's part lists the petrol id, type and web id in that order.
  EXPECT_EQ(oc.Describe(), "ClientPetrolID = 5, TypeClient = 1, ClientWebID = 9, TrnGuid = {G}");
  TTrnLnr lnr;
  lnr.trn_guid = "{L}";
  EXPECT_EQ(lnr.Describe(), "ClientPetrolID = 0, TypeClient = 0, ClientWebID = 0, TrnGuid = {L}");
  TIbsTrn ibs;
  // The removal marker is described like any other line GUID.
  ibs.line_guid = "to_remove";
  ibs.parent_guid = "{P}";
  EXPECT_EQ(ibs.Describe(), "Ibs TrnGuid = to_remove, Parent TrnGuid = {P}");
}

}  // namespace
}  // namespace zun::records
