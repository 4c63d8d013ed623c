/*
 * Tests the client records against XML text. They check the Describe texts, which elements are
 * read or required, the fallbacks of defaulted elements, and the element order, number forms and
 * escaping of written records. Reading goes through load_record and writing through element_text.
 */
#include "records/client_records.hpp"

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

// The shared NEW_CLIENT elements, with no Type and no phone, so that each case can append its own.
const char* const kNewClient =
    "<ID>5</ID><Name>N</Name><RptName>R</RptName><EMail>e</EMail><InBL>0</InBL><MaxCrdNum>9</MaxCrdNum>"
    "<SLALFlag>0</SLALFlag><SLINFlag>0</SLINFlag><MLALFlag>0</MLALFlag><MLINFlag>0</MLINFlag><TrnCount>4</TrnCount>";

TEST(ClientRecords, DescribeTexts) {
  TNewClient n;
  n.ClientPetrolId = 5;
  n.ClientType = 2;
  TClientForDataFile d;
  d.ClientPetrolId = 5;
  d.ClientType = 1;
  d.ClientWebId = 77;
  THolder h;
  h.ClientPetrolId = 5;
  h.ClientType = 2;
  h.holder_name = "ИВАНОВ";
  TAdClientParams a;
  a.ClientPetrolId = 6;
  TAccount acc;
  acc.ClientPetrolId = 7;
  acc.ClientWebId = 8;
  acc.service_id = 3;
  // TNewClient and TClientForDataFile give the "ClientPetrolId"/"Client type" text. The
  // TClientData-based records give "ClientPetrolID"/"TypeClient" and always include ClientWebID,
  // even when it is 0.
  EXPECT_EQ(n.Describe(), "ClientPetrolId = 5, Client type = 2");
  EXPECT_EQ(d.Describe(), "Client web id = 77, ClientPetrolId = 5, Client type = 1");
  EXPECT_EQ(h.Describe(), "ClientPetrolID = 5, TypeClient = 2, ClientWebID = 0, Holder name = ИВАНОВ");
  EXPECT_EQ(a.Describe(), "ClientPetrolID = 6, TypeClient = 0, ClientWebID = 0, Client AD params");
  EXPECT_EQ(acc.Describe(), "ClientPetrolID = 7, TypeClient = 0, ClientWebID = 8, Service petrol id = 3");
}

TEST(ClientRecords, NewClientPhoneOnlyForTheTypesThatRegisterByPhone) {
  struct Case {
    int type;
    const char* phone_element;
    const char* phone;
  };
  // Only types 3 and 4 take the phone. The type-4 case spells the element in lower case and still
  // expects it read. The last case shows that a missing phone is no error for a type that does not
  // read it.
  const Case cases[] = {
      {1, "<Phone>+7 1</Phone>", ""}, {2, "<Phone>+7 1</Phone>", ""}, {3, "<Phone>+7 1</Phone>", "+7 1"},
      {4, "<phone>+7 2</phone>", "+7 2"}, {2, "", ""},  // not read, so not missing either
  };
  for (const auto& c : cases) {
    const auto r = load_record<TNewClient>(std::string(kNewClient) + "<Type>" + std::to_string(c.type) + "</Type>" +
                                    c.phone_element);
    EXPECT_EQ(r.phone, c.phone) << c.type;
    // The rest of the record is read whatever the type.
    EXPECT_EQ(r.trn_count, 4);
  }
  // Reading overwrites a phone a record had.
  TNewClient r;
  r.phone = "old";
  const auto doc = XmlDocument::parse(std::string("<R>") + kNewClient + "<Type>1</Type><Phone>x</Phone></R>");
  r.LoadFromXml(*doc.root());
  EXPECT_EQ(r.phone, "");
}

TEST(ClientRecords, RequiredElementsFailNamingTheElement) {
  struct Case {
    std::function<void()> read;
    const char* field;
  };
  // The common client elements. Each case below leaves one required element out or makes it
  // malformed.
  const std::string client_data = "<ID>1</ID><Type>1</Type><Name>N</Name><InBL>0</InBL><SLALFlag>0</SLALFlag>"
                                  "<SLINFlag>0</SLINFlag><MLALFlag>0</MLALFlag><MLINFlag>0</MLINFlag>";
  // Type 3 with no Phone element fails, so for that type the phone is required.
  const Case cases[] = {
      {[] { load_record<TNewClient>(std::string(kNewClient) + "<Type>3</Type>"); }, "Phone"},
      {[] { load_record<TNewClient>("<ID>1</ID><Type>1</Type><Name>N</Name><RptName>R</RptName><InBL>0</InBL>"); }, "EMail"},
      {[&] { load_record<TClientForDataFile>(client_data + "<ConsigneeID>0</ConsigneeID><ClientTarif>0</ClientTarif>"); },
       "BuyerFirmID"},
      {[&] {
         // A malformed value of a required element fails like a missing one.
         load_record<TClientForDataFile>(client_data + "<ConsigneeID>0</ConsigneeID><BuyerFirmID>0</BuyerFirmID>"
                                                "<ClientTarif>x</ClientTarif>");
       },
       "ClientTarif"},
      {[] { load_record<THolder>("<ID>1</ID><Type>1</Type>"); }, "HolderName"},
      {[] { load_record<TAdClientParams>("<ID>1</ID><Type>2</Type><Ad_birth>1980-01-01</Ad_birth>"); }, "Ad_sex"},
      {[] {
         load_record<TAccount>("<ID>1</ID><Type>1</Type><ServiceID>1</ServiceID><DLInformBarrier>0</DLInformBarrier>"
                        "<DLAlarmBarrier>0</DLAlarmBarrier><MLInformBarrier>0</MLInformBarrier>"
                        "<MLAlarmBarrier>0</MLAlarmBarrier><Operation_Id>1</Operation_Id>");
       },
       "Balance"},
  };
  for (const auto& c : cases) {
    try {
      c.read();
      // Records the failure and goes on with the remaining cases instead of stopping.
      ADD_FAILURE() << "no error for " << c.field;
    } catch (const zun::Error& e) {
      // The message must name the element in double quotes.
      EXPECT_NE(std::string(e.what()).find(std::string("\"") + c.field + "\""), std::string::npos) << e.what();
    }
  }
}

TEST(ClientRecords, DefaultedElements) {
  // The malformed WLALFlag and ContractDate fall back to 0 and the zero date instead of failing.
  // The missing address falls back to empty, and WarrantDate is read from its "Z" form.
  const auto d = load_record<TClientForDataFile>(
      "<ID>1</ID><Type>3</Type><Name>N</Name><InBL>0</InBL><SLALFlag>1</SLALFlag><SLINFlag>0</SLINFlag>"
      "<MLALFlag>0</MLALFlag><MLINFlag>0</MLINFlag><ConsigneeID>0</ConsigneeID><BuyerFirmID>0</BuyerFirmID>"
      "<ClientTarif>0</ClientTarif><WLALFlag>x</WLALFlag><ContractDate>garbage</ContractDate>"
      "<WarrantDate>2025-02-03T04:05:06Z</WarrantDate>");
  EXPECT_EQ(d.wl_alarm, 0);
  EXPECT_TRUE(d.contract_date.is_zero());
  EXPECT_EQ(d.warrant_date, DateTime::from_parts(2025, 2, 3, 4, 5, 6));
  EXPECT_EQ(d.address, "");

  // A missing Ad_birth gives the zero date, while a missing Ad_sex fails.
  const auto a = load_record<TAdClientParams>("<ID>1</ID><Type>2</Type><Ad_sex>M</Ad_sex>");
  EXPECT_TRUE(a.birth_date.is_zero());

  // Balance in exponent form is read exactly, and the missing TimeCredit takes 0.
  const auto acc = load_record<TAccount>(
      "<ID>1</ID><Type>1</Type><ServiceID>1</ServiceID><Balance>-5E-5</Balance><DLInformBarrier>0</DLInformBarrier>"
      "<DLAlarmBarrier>0</DLAlarmBarrier><MLInformBarrier>0</MLInformBarrier><MLAlarmBarrier>0</MLAlarmBarrier>"
      "<Operation_Id>2</Operation_Id><Overdraft>12.5</Overdraft>");
  EXPECT_EQ(acc.balance, -5E-5);
  EXPECT_EQ(acc.time_credit, 0);
  EXPECT_EQ(acc.overdraft, 12.5);
  EXPECT_EQ(acc.operation_id, 2);
}

TEST(ClientRecords, ElementsInTheirOrderAndKinds) {
  TAccount acc;
  acc.ClientPetrolId = 2;
  acc.ClientType = 2;
  acc.ClientWebId = 99;  // not in the document
  acc.service_id = 1;
  acc.balance = 0.25;
  acc.dl_inform_barrier = 1E15;
  acc.ml_alarm_barrier = 0.00005;
  acc.operation_id = 1;
  // Elements follow the field-table order, indented by tabs with CRLF line ends. Doubles use
  // exponent form for 1E15 and 5E-5, and members left unset are written as 0.
  EXPECT_EQ(element_text(acc),
            "\t\t<ACCOUNT>\r\n\t\t\t<ID>2</ID>\r\n\t\t\t<Type>2</Type>\r\n\t\t\t<ServiceID>1</ServiceID>\r\n"
            "\t\t\t<Balance>0.25</Balance>\r\n\t\t\t<DLInformBarrier>1E15</DLInformBarrier>\r\n"
            "\t\t\t<DLAlarmBarrier>0</DLAlarmBarrier>\r\n\t\t\t<MLInformBarrier>0</MLInformBarrier>\r\n"
            "\t\t\t<MLAlarmBarrier>5E-5</MLAlarmBarrier>\r\n\t\t\t<TimeCredit>0</TimeCredit>\r\n"
            "\t\t\t<Overdraft>0</Overdraft>\r\n\t\t\t<LimitOverdraft>0</LimitOverdraft>\r\n"
            "\t\t\t<VCSum>0</VCSum>\r\n\t\t\t<Operation_Id>1</Operation_Id>\r\n\t\t</ACCOUNT>\r\n");

  TNewClient n;
  n.ClientPetrolId = 5;
  n.ClientType = 2;
  n.client_name = "A & B";
  n.phone = "+7";
  // "&" is escaped. Empty texts and the unset MaxCrdNum are written as empty elements. The phone
  // is written even for type 2, which does not read it.
  EXPECT_EQ(element_text(n),
            "\t\t<NEW_CLIENT>\r\n\t\t\t<ID>5</ID>\r\n\t\t\t<Type>2</Type>\r\n\t\t\t<Name>A &amp; B</Name>\r\n"
            "\t\t\t<RptName/>\r\n\t\t\t<EMail/>\r\n\t\t\t<InBL>0</InBL>\r\n\t\t\t<MaxCrdNum/>\r\n"
            "\t\t\t<SLALFlag>0</SLALFlag>\r\n\t\t\t<SLINFlag>0</SLINFlag>\r\n\t\t\t<MLALFlag>0</MLALFlag>\r\n"
            "\t\t\t<MLINFlag>0</MLINFlag>\r\n\t\t\t<Phone>+7</Phone>\r\n\t\t\t<TrnCount>0</TrnCount>\r\n"
            "\t\t</NEW_CLIENT>\r\n");

  THolder h;
  h.holder_name = "Ёлкин";
  // Cyrillic text is written unchanged, and a default record writes ID and Type as 0.
  EXPECT_EQ(element_text(h), "\t\t<HOLDER>\r\n\t\t\t<ID>0</ID>\r\n\t\t\t<Type>0</Type>\r\n"
                             "\t\t\t<HolderName>Ёлкин</HolderName>\r\n\t\t</HOLDER>\r\n");
}

}  // namespace
}  // namespace zun::records
