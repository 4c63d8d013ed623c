/*
 * Pins the behaviour of the reference records through the shared helpers: the Describe texts, the
 * element text each record writes, how reading treats optional and required elements, and what
 * LoadFromXml leaves on a reused object. element_text renders one record as it sits inside a
 * package, and load_record reads a record from the given child elements, so each case states only
 * the children and the expected values.
 */
#include "records/reference_records.hpp"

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

TEST(ReferenceRecords, DescribeTexts) {
  TEmitent e;
  e.emitent_number = 12;
  e.filial_number = 3;
  TServices s;
  s.service_id = 5;
  TPos p;
  p.emitent_number = 12;
  p.filial_number = 3;
  p.pos_number = 7;
  TPosPrices pp;
  pp.pos_number = 7;
  pp.terminal_number = 2;
  pp.service_id = 1;
  TEmitentConfigs c;
  c.code = "MAX_CARDS";
  EXPECT_EQ(e.Describe(), "Emitent = 12, Filial = 3");
  EXPECT_EQ(s.Describe(), "Service petrol id = 5");
  EXPECT_EQ(p.Describe(), "Emitent = 12, Filial = 3, Pos number = 7");
  EXPECT_EQ(pp.Describe(), "Pos number = 7, Terminal number = 2, Service id = 1");
  EXPECT_EQ(TADParams().Describe(), "AD params");
  EXPECT_EQ(TRfidParams().Describe(), "RFID params");
  EXPECT_EQ(c.Describe(), "Param code = MAX_CARDS");
}

// The written order follows the field table, not the declaration order: price_start_date is
// declared first but comes out fifth, after Price_On_POS. The record sits two tabs deep and its
// children three, every line ends in CRLF, and 0.5 is written with a dot.
TEST(ReferenceRecords, ElementsInTheirOrderAndKinds) {
  TPosPrices pp;
  pp.pos_number = 7;
  pp.terminal_number = 2;
  pp.service_id = 1;
  pp.price = 0.5;
  pp.price_start_date = "05.03.2026";
  pp.status = 1;
  EXPECT_EQ(element_text(pp),
            "\t\t<POS_PRICES>\r\n"
            "\t\t\t<POS_Number>7</POS_Number>\r\n"
            "\t\t\t<TrmNumber>2</TrmNumber>\r\n"
            "\t\t\t<ServiceID>1</ServiceID>\r\n"
            "\t\t\t<Price_On_POS>0.5</Price_On_POS>\r\n"
            "\t\t\t<PosPriceStartDate>05.03.2026</PosPriceStartDate>\r\n"
            "\t\t\t<PosPriceStatus>1</PosPriceStatus>\r\n"
            "\t\t</POS_PRICES>\r\n");
  // An empty string value is written as a self-closing element, not as an open and close pair.
  TEmitentConfigs c;
  c.code = "EMPTY";
  EXPECT_EQ(element_text(c),
            "\t\t<EMITENT_CONFIGS>\r\n"
            "\t\t\t<Code>EMPTY</Code>\r\n"
            "\t\t\t<Value/>\r\n"
            "\t\t</EMITENT_CONFIGS>\r\n");
  // Text is escaped on writing, so A&B becomes A&amp;B, and emitent_number goes out under the
  // element ID.
  TEmitent e;
  e.name = "A&B";
  EXPECT_EQ(element_text(e),
            "\t\t<EMITENT>\r\n"
            "\t\t\t<ID>0</ID>\r\n"
            "\t\t\t<FilialNum>0</FilialNum>\r\n"
            "\t\t\t<Name>A&amp;B</Name>\r\n"
            "\t\t\t<IsActive>0</IsActive>\r\n"
            "\t\t\t<EmitentFirmID>0</EmitentFirmID>\r\n"
            "\t\t</EMITENT>\r\n");
}

// AdCalcMonthCount is optional: a missing element and unparsable text both give -1 rather than an
// error, while an explicit 0 is kept. The last case shows that element names are matched without
// regard to letter case.
TEST(ReferenceRecords, DefaultedElements) {
  struct Case {
    const char* children;
    int month_count;
  };
  const Case cases[] = {
      {"<HasActiveDiscount>1</HasActiveDiscount>", -1},
      {"<HasActiveDiscount>1</HasActiveDiscount><AdCalcMonthCount>0</AdCalcMonthCount>", 0},
      {"<HasActiveDiscount>1</HasActiveDiscount><AdCalcMonthCount>x</AdCalcMonthCount>", -1},
      {"<hasactivediscount>1</hasactivediscount><ADCALCMONTHCOUNT>6</ADCALCMONTHCOUNT>", 6},
  };
  for (const auto& c : cases) {
    const auto ad = load_record<TADParams>(c.children);
    EXPECT_EQ(ad.has_active_discount, 1) << c.children;
    EXPECT_EQ(ad.calc_month_count, c.month_count) << c.children;
  }
  EXPECT_EQ(load_record<TRfidParams>("").has_rfid, 0);
  EXPECT_EQ(load_record<TRfidParams>("<HasRFID>1</HasRFID>").has_rfid, 1);
}

// Each case leaves a required element missing or unreadable, and the error must quote that
// element's name in double quotes. Price_On_POS written with a comma, 1,5, is not accepted as a
// number, and FilialNum x fails here although an unreadable optional element falls back to its
// default.
TEST(ReferenceRecords, RequiredElementsFailNamingTheElement) {
  struct Case {
    std::function<void()> read;
    const char* field;
  };
  const Case cases[] = {
      {[] { load_record<TADParams>("<AdCalcMonthCount>3</AdCalcMonthCount>"); }, "HasActiveDiscount"},
      {[] { load_record<TServices>("<ID>1</ID><Name>x</Name><Active>1</Active><IsCurrency>0</IsCurrency>"); }, "Unit"},
      {[] { load_record<TPos>("<EmitentID>1</EmitentID><FilialNum>x</FilialNum>"); }, "FilialNum"},
      {[] { load_record<TEmitentConfigs>("<Code>A</Code>"); }, "Value"},
      {[] { load_record<TPosPrices>("<POS_Number>1</POS_Number><TrmNumber>1</TrmNumber><ServiceID>1</ServiceID>"
                             "<Price_On_POS>1,5</Price_On_POS>"); },
       "Price_On_POS"},
  };
  for (const auto& c : cases) {
    try {
      c.read();
      ADD_FAILURE() << "no error for " << c.field;
    } catch (const zun::Error& e) {
      EXPECT_NE(std::string(e.what()).find(std::string("\"") + c.field + "\""), std::string::npos) << e.what();
    }
  }
}

// EmitentWebId is set by hand because the field table does not read it, so the second load must
// leave it at 17. The second record lacks AdCalcMonthCount, so the 3 from the first load is
// replaced by the default -1 instead of surviving.
TEST(ReferenceRecords, LoadingOverwritesWhatTheClassReads) {
  TADParams ad;
  ad.EmitentWebId = 17;
  const auto doc = XmlDocument::parse(
      "<S><R><HasActiveDiscount>1</HasActiveDiscount><AdCalcMonthCount>3</AdCalcMonthCount></R>"
      "<R><HasActiveDiscount>0</HasActiveDiscount></R></S>");
  const auto records = doc.root()->children();
  ad.LoadFromXml(records[0]);
  EXPECT_EQ(ad.calc_month_count, 3);
  ad.LoadFromXml(records[1]);
  EXPECT_EQ(ad.has_active_discount, 0);
  EXPECT_EQ(ad.calc_month_count, -1);  // a defaulted read is a read
  EXPECT_EQ(ad.EmitentWebId, 17);      // not read: kept
}

}  // namespace
}  // namespace zun::records
