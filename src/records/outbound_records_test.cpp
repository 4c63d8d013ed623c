// The outbound records by the rules that every type follows: the journal text of a record, the
// element it writes, the elements that reading requires and what reading makes of the others;
// then the few rules that belong to single types.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "records/card_records.hpp"
#include "records/client_records.hpp"
#include "records/coupon_records.hpp"
#include "records/limit_records.hpp"
#include "records/reference_records.hpp"
#include "records/result_records.hpp"
#include "records/tariff_records.hpp"
#include "records/transaction_records.hpp"
#include "records/xml_reader.hpp"
#include "support/record_xml.hpp"

namespace zun::records {
namespace {

using zun::testing::element_text;
using zun::testing::load_record;

// A record of some type for a case, and how to read one of its elements back into the same type.
struct Sample {
  // Builds a new record on each call; the test loops call it once per case, so no record is shared
  // between cases.
  std::function<std::unique_ptr<TPersistentObject>()> make;
  // Whether `element` (one record element as written) reads into a record equal to `original`.
  bool (*reads_back)(const std::string& element, const TPersistentObject& original);
};

// Parses the written element, loads it into a default-constructed R and compares with operator==;
// the reference dynamic_cast throws std::bad_cast if original is not an R, so a Sample must pair
// make and reads_back of the same type.
template <class R>
bool reads_back_equal(const std::string& element, const TPersistentObject& original) {
  const auto doc = XmlDocument::parse(element);
  R back;
  // A field the element does not carry keeps the blank R's value, which is why cases that set such
  // a field, such as a web id, leave reads_back off.
  back.LoadFromXml(*doc.root());
  return back == dynamic_cast<const R&>(original);
}

// A blank R with what `fill` sets.
template <class R>
Sample sample(std::function<void(R&)> fill = {}) {
  // Captures fill by value so the Sample stays usable after sample() returns; an empty function
  // leaves the record as default-constructed, as for TADParams and TRfidParams.
  return {[fill] {
            auto r = std::make_unique<R>();
            if (fill) fill(*r);
            return r;
          },
          reads_back_equal<R>};
}

// An R read from the record element "<R>children</R>".
template <class R>
Sample loaded(std::string children) {
  // The children are parsed only when make() runs inside a test loop, so a load error fails that
  // case's run rather than the building of the case table; children is captured by value so it
  // outlives this call.
  return {[children] { return std::make_unique<R>(load_record<R>(children)); }, reads_back_equal<R>};
}

// Holds exactly the elements TCardLnr requires, so the read-rule cases can check the fallback of
// every optional number and date on top of it; without Operation_Id it becomes a required-element
// case.
const char* const kCardLnr = "<ID>3</ID><Type>3</Type><Num>L</Num><State>0</State><CardHolder>H</CardHolder>"
                             "<Operation_Id>1</Operation_Id>";
// Carries every Mifare element except Card_Number: enough for a tag on a client, one element short
// for a tag on a card, which the required-element cases rely on.
const char* const kMifare =
    "<ID>9</ID><Type>1</Type><MifCrdNum>M</MifCrdNum><MifCrdSerialNum>S</MifCrdSerialNum><MifDays>1</MifDays>"
    "<MifTimeFrom>1</MifTimeFrom><MifTimeTo>2</MifTimeTo><MifPetrolTank>3</MifPetrolTank>"
    "<MifVehicleName>V</MifVehicleName><MifVehicleNumber>N</MifVehicleNumber>";
// Leaves out Type and Phone so each case appends the Type that decides whether Phone is read; its
// TrnCount of 4 lets a case check that a later element still reads.
const char* const kNewClient =
    "<ID>5</ID><Name>N</Name><RptName>R</RptName><EMail>e</EMail><InBL>0</InBL><MaxCrdNum>9</MaxCrdNum>"
    "<SLALFlag>0</SLALFlag><SLINFlag>0</SLINFlag><MLALFlag>0</MLALFlag><MLINFlag>0</MLINFlag><TrnCount>4</TrnCount>";
// The client elements TClientForDataFile needs before ConsigneeID, BuyerFirmID and ClientTarif,
// which the cases add or leave out one at a time.
const char* const kClientData = "<ID>1</ID><Type>1</Type><Name>N</Name><InBL>0</InBL><SLALFlag>0</SLALFlag>"
                                "<SLINFlag>0</SLINFlag><MLALFlag>0</MLALFlag><MLINFlag>0</MLINFlag>";
// The elements a transaction of either card system requires.
const char* const kTrn =
    "<ID>1</ID><Type>1</Type><Trn_GUID>g</Trn_GUID><EmitentID>1</EmitentID><FilialNum>1</FilialNum>"
    "<POSID>1</POSID><TerminalID>1</TerminalID><Card_Number>c</Card_Number><Date_Of>2026-01-01T00:00:00Z</Date_Of>"
    "<ServiceID>1</ServiceID><CurrencyID>1</CurrencyID><Amount>1</Amount><Cost_On_POS>1</Cost_On_POS>"
    "<Cost_Client>1</Cost_Client><Price_On_POS>1</Price_On_POS><Price_Client>1</Price_Client>"
    "<Delta_Price>1</Delta_Price><Delta_Cost>1</Delta_Cost><Pos_Delta_Price>1</Pos_Delta_Price>"
    "<Pos_Delta_Cost>1</Pos_Delta_Cost><Trn_Number>1</Trn_Number>";

// Each expected text fixes the labels and field order of Describe; the failure message names the
// record's element, so a broken case is found without counting rows.
TEST(OutboundRecords, DescribeTexts) {
  struct Case {
    Sample record;
    const char* text;
  };
  // Several types begin with ClientPetrolID, TypeClient and ClientWebID and print 0 for ids the
  // fill leaves unset, as TCardLnr does with only card_number set; TNewClient and
  // TClientForDataFile use other labels and another order.
  const Case cases[] = {
      // Reference data.
      {sample<TEmitent>([](auto& r) { r.emitent_number = 12; r.filial_number = 3; }), "Emitent = 12, Filial = 3"},
      {sample<TServices>([](auto& r) { r.service_id = 5; }), "Service petrol id = 5"},
      {sample<TPos>([](auto& r) { r.emitent_number = 12; r.filial_number = 3; r.pos_number = 7; }),
       "Emitent = 12, Filial = 3, Pos number = 7"},
      {sample<TPosPrices>([](auto& r) { r.pos_number = 7; r.terminal_number = 2; r.service_id = 1; }),
       "Pos number = 7, Terminal number = 2, Service id = 1"},
      {sample<TADParams>(), "AD params"},
      {sample<TRfidParams>(), "RFID params"},
      {sample<TEmitentConfigs>([](auto& r) { r.code = "MAX_CARDS"; }), "Param code = MAX_CARDS"},
      // Clients.
      {sample<TNewClient>([](auto& r) { r.ClientPetrolId = 5; r.ClientType = 2; }),
       "ClientPetrolId = 5, Client type = 2"},
      {sample<TClientForDataFile>([](auto& r) { r.ClientPetrolId = 5; r.ClientType = 1; r.ClientWebId = 77; }),
       "Client web id = 77, ClientPetrolId = 5, Client type = 1"},
      {sample<THolder>([](auto& r) { r.ClientPetrolId = 5; r.ClientType = 2; r.holder_name = "ИВАНОВ"; }),
       "ClientPetrolID = 5, TypeClient = 2, ClientWebID = 0, Holder name = ИВАНОВ"},
      {sample<TAdClientParams>([](auto& r) { r.ClientPetrolId = 6; }),
       "ClientPetrolID = 6, TypeClient = 0, ClientWebID = 0, Client AD params"},
      {sample<TAccount>([](auto& r) { r.ClientPetrolId = 7; r.ClientWebId = 8; r.service_id = 3; }),
       "ClientPetrolID = 7, TypeClient = 0, ClientWebID = 8, Service petrol id = 3"},
      // Cards.
      {sample<TCardOC>([](auto& r) { r.ClientPetrolId = 1; r.ClientType = 1; r.ClientWebId = 5; r.card_number = "7826"; }),
       "ClientPetrolID = 1, TypeClient = 1, ClientWebID = 5, Card number = 7826"},
      {sample<TCardLnr>([](auto& r) { r.card_number = "9643"; }),
       "ClientPetrolID = 0, TypeClient = 0, ClientWebID = 0, Card number = 9643"},
      {sample<TPurse>([](auto& r) { r.card_number = "7826"; r.service_id = 3; }),
       "ClientPetrolID = 0, TypeClient = 0, ClientWebID = 0, Card number = 7826, Service petrol id = 3"},
      {sample<TMifareOnCard>([](auto& r) { r.card_number = "7826"; r.mifare_number = "MC1"; r.mifare_serial_number = "04A1"; }),
       "ClientPetrolID = 0, TypeClient = 0, ClientWebID = 0, Card number = 7826, Mifare number = MC1, "
       "Mifare serial number = 04A1"},
      // Inherited: the card number shows empty.
      {sample<TMifareOnClient>([](auto& r) { r.mifare_number = "ML1"; }),
       "ClientPetrolID = 0, TypeClient = 0, ClientWebID = 0, Card number = , Mifare number = ML1, "
       "Mifare serial number = "},
      // Transactions.
      {sample<TTrnOC>([](auto& r) { r.ClientPetrolId = 5; r.ClientType = 1; r.ClientWebId = 9; r.trn_guid = "{G}"; }),
       "ClientPetrolID = 5, TypeClient = 1, ClientWebID = 9, TrnGuid = {G}"},
      {sample<TTrnLnr>([](auto& r) { r.trn_guid = "{L}"; }),
       "ClientPetrolID = 0, TypeClient = 0, ClientWebID = 0, TrnGuid = {L}"},
      {sample<TIbsTrn>([](auto& r) { r.line_guid = "to_remove"; r.parent_guid = "{P}"; }),
       "Ibs TrnGuid = to_remove, Parent TrnGuid = {P}"},
      // Request results and package control.
      {sample<TDRResult>([](auto& r) { r.request_id = 1; }), "Request id = 1"},
      {sample<TDDResult>([](auto& r) { r.request_id = 2; }), "Request id = 2"},
      {sample<TOILResult>([](auto& r) { r.request_id = 3; }), "Request id = 3"},
      {sample<TOnlCardLimitResult>([](auto& r) { r.request_id = 4; }), "Request id = 4"},
      {sample<TCouponReqResult>([](auto& r) { r.request_id = 5; }), "Request id = 5"},
      {sample<TPackageConfirm>([](auto& r) { r.package_id = "{W}"; }), "Confirm package {W}"},
      {sample<TStatusRequest>([](auto& r) { r.package_id = "{S}"; }), "Status of package = {S}"},
      // Online service, tariffs and coupons.
      {sample<TOnlLimits>([](auto& r) { r.online_client_id = "ONL1"; r.service_id = 2; r.limit_type = 6; }),
       "OnlClient id = ONL1, Service petrol id = 2, Limit type = 6"},
      {sample<TOnlCard>([](auto& r) { r.card_number = "7801"; r.online_client_id = "ONL1"; }),
       "Card number = 7801, OnlClient id = ONL1"},
      {sample<TOnlCardLimit>([](auto& r) { r.card_number = "7801"; r.limit_type = 4; r.service_id = 3; }),
       "Card number = 7801, Limit type = 4, Service petrol id = 3"},
      {sample<TOnlCustBalance>([](auto& r) { r.customer_id = "ONL2"; }), "OnlClient id = ONL2"},
      {sample<TClientTarif>([](auto& r) { r.tarif_id = 301; r.base_tarif_id = 100; }),
       "Tarif id = 301, Base tarif id = 100"},
      {sample<TClientTarifPrices>([](auto& r) { r.tarif_id = 301; r.service_id = 2; }),
       "Tarif id = 301, Service petrol id = 2"},
      {sample<TClientTarifDiscounts>([](auto& r) { r.tarif_id = 302; r.service_id = 1; }),
       "Tarif id = 302, Service petrol id = 1"},
      {sample<TCouponLimits>([](auto& r) { r.online_client_id = "ONL3"; r.limit_type = 5; r.service_id = 4; }),
       "OnlClient id = ONL3, Limit type = 5, Service petrol id = 4"},
      {sample<TCoupons>([](auto& r) { r.coupon_guid = "A"; r.group_guid = "G"; }),
       "VCGuid = A, Group Coupons GUID = G"},
      {sample<TCouponsSettings>([](auto& r) { r.online_client_id = "ONL4"; }), "OnlClient id = ONL4"},
  };
  for (const auto& c : cases) {
    // Describe is taken from the freshly made record directly; nothing is written or read here.
    const auto record = c.record.make();
    EXPECT_EQ(record->Describe(), c.text) << record->ElementName();
  }
}

// The names of the record element's children, in order.
std::vector<std::string> child_names(const std::string& element) {
  std::vector<std::string> names;
  // Searching again from at + 1 moves past the match just found; the loop ends when find returns
  // npos.
  for (auto at = element.find("\t\t\t<"); at != std::string::npos; at = element.find("\t\t\t<", at + 1)) {
    // Takes the characters after the four-character tab-tab-tab-'<' prefix up to the first '>' or
    // '/', so "\t\t\t<ID>0</ID>" gives "ID" and the empty form "\t\t\t<VCID/>" gives "VCID"; the
    // record's own tags carry two tabs and are not matched.
    names.push_back(element.substr(at + 4, element.find_first_of(">/", at + 4) - at - 4));
  }
  return names;
}

// The record element as the data document writes it: element order, value kinds, escaping.
TEST(OutboundRecords, WrittenElements) {
  // Whole pins the exact text including tabs and CRLF line ends, Part only requires the given
  // piece somewhere in the element, ChildNames checks just the order of the child element names.
  enum class Match { Whole, Part, ChildNames };
  struct Case {
    Sample record;
    Match match;
    std::string expected;  // Whole or Part: element text; ChildNames: the names joined by ","
    // Off by default: set only where every field the case fills is also written and read, so that
    // an equal record can come back.
    bool reads_back = false;  // reading the element gives an equal record
  };
  const Case cases[] = {
      // Reference data.
      {sample<TPosPrices>([](auto& r) {
         // Price 0.5 comes out as "0.5" here, a float-15 value, while float-9 fields in other
         // cases write the same number as ".5".
         r.pos_number = 7; r.terminal_number = 2; r.service_id = 1; r.price = 0.5;
         // The start date is a plain string and is written unchanged.
         r.price_start_date = "05.03.2026"; r.status = 1;
       }),
       Match::Whole,
       "\t\t<POS_PRICES>\r\n\t\t\t<POS_Number>7</POS_Number>\r\n\t\t\t<TrmNumber>2</TrmNumber>\r\n"
       "\t\t\t<ServiceID>1</ServiceID>\r\n\t\t\t<Price_On_POS>0.5</Price_On_POS>\r\n"
       "\t\t\t<PosPriceStartDate>05.03.2026</PosPriceStartDate>\r\n\t\t\t<PosPriceStatus>1</PosPriceStatus>\r\n"
       "\t\t</POS_PRICES>\r\n",
       true},
      {sample<TEmitentConfigs>([](auto& r) { r.code = "EMPTY"; }), Match::Whole,
       "\t\t<EMITENT_CONFIGS>\r\n\t\t\t<Code>EMPTY</Code>\r\n\t\t\t<Value/>\r\n\t\t</EMITENT_CONFIGS>\r\n", true},
      {sample<TEmitent>([](auto& r) { r.name = "A&B"; }), Match::Whole,
       "\t\t<EMITENT>\r\n\t\t\t<ID>0</ID>\r\n\t\t\t<FilialNum>0</FilialNum>\r\n\t\t\t<Name>A&amp;B</Name>\r\n"
       "\t\t\t<IsActive>0</IsActive>\r\n\t\t\t<EmitentFirmID>0</EmitentFirmID>\r\n\t\t</EMITENT>\r\n",
       true},
      // Clients: the web id is not in the document.
      {sample<TAccount>([](auto& r) {
         // ClientWebId 99 is set but no element carries it, which is why this case leaves
         // reads_back off.
         r.ClientPetrolId = 2; r.ClientType = 2; r.ClientWebId = 99; r.service_id = 1; r.balance = 0.25;
         // Shows the exponent form of the number writer: 1E15 is written "1E15" and 0.00005 as
         // "5E-5", not as fixed decimals.
         r.dl_inform_barrier = 1E15; r.ml_alarm_barrier = 0.00005; r.operation_id = 1;
       }),
       Match::Whole,
       "\t\t<ACCOUNT>\r\n\t\t\t<ID>2</ID>\r\n\t\t\t<Type>2</Type>\r\n\t\t\t<ServiceID>1</ServiceID>\r\n"
       "\t\t\t<Balance>0.25</Balance>\r\n\t\t\t<DLInformBarrier>1E15</DLInformBarrier>\r\n"
       "\t\t\t<DLAlarmBarrier>0</DLAlarmBarrier>\r\n\t\t\t<MLInformBarrier>0</MLInformBarrier>\r\n"
       "\t\t\t<MLAlarmBarrier>5E-5</MLAlarmBarrier>\r\n\t\t\t<TimeCredit>0</TimeCredit>\r\n"
       "\t\t\t<Overdraft>0</Overdraft>\r\n\t\t\t<LimitOverdraft>0</LimitOverdraft>\r\n"
       "\t\t\t<VCSum>0</VCSum>\r\n\t\t\t<Operation_Id>1</Operation_Id>\r\n\t\t</ACCOUNT>\r\n"},
      // The phone is written for every client type (and read only for some).
      {sample<TNewClient>([](auto& r) { r.ClientPetrolId = 5; r.ClientType = 2; r.client_name = "A & B"; r.phone = "+7"; }),
       Match::Whole,
       "\t\t<NEW_CLIENT>\r\n\t\t\t<ID>5</ID>\r\n\t\t\t<Type>2</Type>\r\n\t\t\t<Name>A &amp; B</Name>\r\n"
       "\t\t\t<RptName/>\r\n\t\t\t<EMail/>\r\n\t\t\t<InBL>0</InBL>\r\n\t\t\t<MaxCrdNum/>\r\n"
       "\t\t\t<SLALFlag>0</SLALFlag>\r\n\t\t\t<SLINFlag>0</SLINFlag>\r\n\t\t\t<MLALFlag>0</MLALFlag>\r\n"
       "\t\t\t<MLINFlag>0</MLINFlag>\r\n\t\t\t<Phone>+7</Phone>\r\n\t\t\t<TrnCount>0</TrnCount>\r\n"
       "\t\t</NEW_CLIENT>\r\n"},
      {sample<THolder>([](auto& r) { r.holder_name = "Ёлкин"; }), Match::Whole,
       "\t\t<HOLDER>\r\n\t\t\t<ID>0</ID>\r\n\t\t\t<Type>0</Type>\r\n\t\t\t<HolderName>Ёлкин</HolderName>\r\n"
       "\t\t</HOLDER>\r\n",
       true},
      // Cards: a tag on a client has no card number, a tag on a card has.
      {loaded<TMifareOnClient>(std::string(kMifare) + "<Card_Number>C</Card_Number>"), Match::Whole,
       "\t\t<MIFARE_CLN>\r\n\t\t\t<ID>9</ID>\r\n\t\t\t<Type>1</Type>\r\n\t\t\t<MifCrdNum>M</MifCrdNum>\r\n"
       "\t\t\t<MifCrdSerialNum>S</MifCrdSerialNum>\r\n\t\t\t<MifDays>1</MifDays>\r\n"
       "\t\t\t<MifTimeFrom>1</MifTimeFrom>\r\n\t\t\t<MifTimeTo>2</MifTimeTo>\r\n"
       "\t\t\t<MifPetrolTank>3</MifPetrolTank>\r\n\t\t\t<MifVehicleName>V</MifVehicleName>\r\n"
       "\t\t\t<MifVehicleNumber>N</MifVehicleNumber>\r\n\t\t</MIFARE_CLN>\r\n",
       true},
      {loaded<TMifareOnCard>(std::string(kMifare) + "<Card_Number>C</Card_Number>"), Match::Part,
       "\t\t\t<Type>1</Type>\r\n\t\t\t<Card_Number>C</Card_Number>\r\n", true},
      // A fuel card's float kinds: float-15 bonus, float-9 consumption and tank, and the VC flag
      // through the float form of its integer.
      {sample<TCardOC>([](auto& r) { r.bonus_size = 0.25; }), Match::Part, "<BonusSize>0.25</BonusSize>", true},
      {sample<TCardOC>([](auto& r) { r.max_consumption = 0.5; r.petrol_tank = -1; r.is_vc_card = 0; }), Match::Part,
       "<Max_Consumption>.5</Max_Consumption>\r\n\t\t\t<PetrolTank>-1</PetrolTank>\r\n\t\t\t<IsVC>0</IsVC>", true},
      {sample<TCardOC>([](auto& r) { r.max_consumption = 120; r.petrol_tank = -1; r.is_vc_card = 1; }), Match::Part,
       "<Max_Consumption>120</Max_Consumption>\r\n\t\t\t<PetrolTank>-1</PetrolTank>\r\n\t\t\t<IsVC>1</IsVC>", true},
      {sample<TCardOC>([](auto& r) { r.max_consumption = 123456789012.0; r.petrol_tank = -1; r.is_vc_card = 1; }),
       Match::Part,
       "<Max_Consumption>1.23456789E11</Max_Consumption>\r\n\t\t\t<PetrolTank>-1</PetrolTank>\r\n"
       "\t\t\t<IsVC>1</IsVC>"},  // float-9 keeps nine digits: the value does not read back whole
      // Transactions.
      {sample<TTrnOC>([](auto& t) {
         // Web id 55 is not carried either, so this case too leaves reads_back off.
         t.ClientPetrolId = 1001; t.ClientType = 2; t.ClientWebId = 55; t.trn_guid = "{G}";  // web id not carried
         t.emitent_number = 12; t.filial_number = 3; t.pos_id = 7; t.terminal_id = 1; t.card_number = "780000000001";
         // from_parts(2026, 12, 10, 8, 5, 0) comes out in the ISO form "2026-12-10T08:05:00Z".
         t.date_of = DateTime::from_parts(2026, 12, 10, 8, 5, 0); t.service_id = 2; t.currency_id = 643;
         t.amount = 45.5; t.cost_on_pos = 2150.1; t.cost_client = 2127.35; t.price_on_pos = 0.5;
         t.price_client = 47.2445; t.delta_price = 0.00005; t.schema_number = -1; t.trn_number = 1;
         // The ampersand in the comment must come out as &amp; while its Cyrillic text is written
         // as it stands; rfid_number 123456789012 is written float-9 as "1.23456789E11", losing
         // its last three digits.
         t.acc_comment = "Заправка & мойка"; t.odometer = 123456.7; t.rfid_number = 123456789012;
         // The angle brackets must come out as &lt; and &gt;.
         t.card_holder = "Petrov <LLC>";
       }),
       Match::Whole,
       "\t\t<TRN_OC>\r\n\t\t\t<ID>1001</ID>\r\n\t\t\t<Type>2</Type>\r\n\t\t\t<Trn_GUID>{G}</Trn_GUID>\r\n"
       "\t\t\t<EmitentID>12</EmitentID>\r\n\t\t\t<FilialNum>3</FilialNum>\r\n\t\t\t<POSID>7</POSID>\r\n"
       "\t\t\t<TerminalID>1</TerminalID>\r\n\t\t\t<Card_Number>780000000001</Card_Number>\r\n"
       "\t\t\t<Date_Of>2026-12-10T08:05:00Z</Date_Of>\r\n\t\t\t<ServiceID>2</ServiceID>\r\n"
       "\t\t\t<CurrencyID>643</CurrencyID>\r\n\t\t\t<Amount>45.5</Amount>\r\n"
       "\t\t\t<Cost_On_POS>2150.1</Cost_On_POS>\r\n\t\t\t<Cost_Client>2127.35</Cost_Client>\r\n"
       "\t\t\t<Price_On_POS>0.5</Price_On_POS>\r\n\t\t\t<Price_Client>47.2445</Price_Client>\r\n"
       "\t\t\t<Delta_Price>5E-5</Delta_Price>\r\n\t\t\t<Delta_Cost>0</Delta_Cost>\r\n"
       "\t\t\t<Pos_Delta_Price>0</Pos_Delta_Price>\r\n\t\t\t<Pos_Delta_Cost>0</Pos_Delta_Cost>\r\n"
       "\t\t\t<Schema_Number>-1</Schema_Number>\r\n\t\t\t<Trn_Number>1</Trn_Number>\r\n"
       "\t\t\t<AccTrnComment>Заправка &amp; мойка</AccTrnComment>\r\n\t\t\t<Odometr>123456.7</Odometr>\r\n"
       "\t\t\t<RfidNum>1.23456789E11</RfidNum>\r\n\t\t\t<CardHolder>Petrov &lt;LLC&gt;</CardHolder>\r\n"
       "\t\t\t<VCID/>\r\n\t\t</TRN_OC>\r\n"},
      {sample<TTrnLnr>(), Match::ChildNames,
       "ID,Type,Trn_GUID,EmitentID,FilialNum,POSID,TerminalID,Card_Number,Date_Of,ServiceID,CurrencyID,Amount,"
       "Cost_On_POS,Cost_Client,Price_On_POS,Price_Client,Delta_Price,Delta_Cost,Pos_Delta_Price,Pos_Delta_Cost,"
       "Trn_Number,Discount_Value,Discount_Type,Trn_Bonus,Current_Bonus",
       true},
      {sample<TTrnLnr>([](auto& t) { t.discount_value = 1.5; t.discount_type = -1; t.trn_bonus = 0.5; }), Match::Part,
       "<Discount_Value>1.5</Discount_Value>\r\n\t\t\t<Discount_Type>-1</Discount_Type>\r\n"
       "\t\t\t<Trn_Bonus>0.5</Trn_Bonus>",
       true},
      // Request results: a debit result carries the recharge's "DR_" elements; a NULL date of
      // answer (the zero date-time) is written as day 0 and a NULL cancel cause as 0; the price
      // is float-9.
      {sample<TDDResult>([](auto& r) {
         // request_id 21 is written under DR_Request_ID and group_id 700 under DR_Group_ID;
         // date_end and date_of_answer are left at the zero date-time.
         r.request_id = 21; r.request_state_id = 2; r.date_begin = DateTime::from_parts(2026, 4, 1, 10, 0, 0);
         // This price is float-9, so 0.5 comes out as ".5".
         r.group_id = 700; r.price = 0.5;
       }),
       Match::Whole,
       "\t\t<DD_STATE>\r\n\t\t\t<DR_Request_ID>21</DR_Request_ID>\r\n\t\t\t<Request_State_ID>2</Request_State_ID>\r\n"
       "\t\t\t<Cancel_Cause_ID>0</Cancel_Cause_ID>\r\n\t\t\t<Date_Begin>2026-04-01T10:00:00Z</Date_Begin>\r\n"
       "\t\t\t<Date_End>1899-12-30T00:00:00Z</Date_End>\r\n\t\t\t<DR_Group_ID>700</DR_Group_ID>\r\n"
       "\t\t\t<DR_ID_In_Group>0</DR_ID_In_Group>\r\n\t\t\t<Price>.5</Price>\r\n"
       "\t\t\t<Date_Of_Answer>1899-12-30T00:00:00Z</Date_Of_Answer>\r\n\t\t</DD_STATE>\r\n",
       true},
      {sample<TOILResult>([](auto& r) { r.request_id = 3; r.cancel_cause_text = "a & b"; }), Match::Whole,
       "\t\t<OIL_STATE>\r\n\t\t\t<RCL_Request_ID>3</RCL_Request_ID>\r\n\t\t\t<Request_State_ID>0</Request_State_ID>\r\n"
       "\t\t\t<Cancel_Cause_ID>0</Cancel_Cause_ID>\r\n\t\t\t<Cancel_Cause_Str>a &amp; b</Cancel_Cause_Str>\r\n"
       "\t\t\t<Date_Begin>1899-12-30T00:00:00Z</Date_Begin>\r\n\t\t\t<Date_End>1899-12-30T00:00:00Z</Date_End>\r\n"
       "\t\t\t<Date_Of_Answer>1899-12-30T00:00:00Z</Date_Of_Answer>\r\n\t\t\t<GUID/>\r\n\t\t</OIL_STATE>\r\n",
       true},
      {sample<TCouponReqResult>([](auto& r) { r.request_id = 5; r.cancel_cause_id = 7; }), Match::Whole,
       "\t\t<COUPON_REQUEST_STATE>\r\n\t\t\t<Request_ID>5</Request_ID>\r\n\t\t\t<Request_State_ID>0</Request_State_ID>\r\n"
       "\t\t\t<Cancel_Cause_ID>7</Cancel_Cause_ID>\r\n\t\t\t<Date_Of_Answer>1899-12-30T00:00:00Z</Date_Of_Answer>\r\n"
       "\t\t</COUPON_REQUEST_STATE>\r\n",
       true},
      {sample<TPackageConfirm>([](auto& r) { r.package_id = "{W}"; r.count = 2; r.state = 1; }), Match::Whole,
       "\t\t<PACKAGE_CONFIRM>\r\n\t\t\t<ID>{W}</ID>\r\n\t\t\t<PackagesReceipt>1899-12-30T00:00:00Z</PackagesReceipt>\r\n"
       "\t\t\t<PackagesCount>2</PackagesCount>\r\n\t\t\t<PackagesState>1</PackagesState>\r\n"
       "\t\t</PACKAGE_CONFIRM>\r\n",
       true},
      {sample<TStatusRequest>([](auto& r) { r.package_id = "{S}"; }), Match::Whole,
       "\t\t<STATUS_REQUEST>\r\n\t\t\t<Id>{S}</Id>\r\n\t\t</STATUS_REQUEST>\r\n", true},
      // Online service and tariffs: the balance is float-9 (".5"), limits and prices float-15.
      {sample<TOnlCustBalance>([](auto& r) { r.customer_id = "ONL1"; r.balance = 0.5; }), Match::Whole,
       "\t\t<ONL_CUSTOMER_BALANCE>\r\n\t\t\t<Customer_ID>ONL1</Customer_ID>\r\n\t\t\t<Balance>.5</Balance>\r\n"
       "\t\t\t<last_transaction>1899-12-30T00:00:00Z</last_transaction>\r\n\t\t</ONL_CUSTOMER_BALANCE>\r\n",
       true},
      {sample<TOnlLimits>([](auto& r) {
         // This type's element names are lower case; daily_limit 0.5 is float-15 and comes out as
         // "0.5", the unset weekly and monthly limits as "0".
         r.online_client_id = "ONL1"; r.limit_type = 6; r.service_id = 2; r.daily_limit = 0.5; r.active = 1;
       }),
       Match::Whole,
       "\t\t<ONL_LIMITS>\r\n\t\t\t<onl_client_id>ONL1</onl_client_id>\r\n\t\t\t<limit_type>6</limit_type>\r\n"
       "\t\t\t<service_id>2</service_id>\r\n\t\t\t<daily_limit>0.5</daily_limit>\r\n"
       "\t\t\t<weekly_limit>0</weekly_limit>\r\n\t\t\t<monthly_limit>0</monthly_limit>\r\n"
       "\t\t\t<active>1</active>\r\n\t\t\t<can_create_vc>0</can_create_vc>\r\n\t\t</ONL_LIMITS>\r\n",
       true},
      {sample<TClientTarifPrices>([](auto& r) {
         // The expected element is spelt Stert_Date, so writer and reader must both keep that
         // spelling for this case to pass and read back.
         r.tarif_id = 301; r.service_id = 2; r.price = 0.5; r.start_date = DateTime::from_parts(2026, 1, 1, 6, 0, 0);
         r.operation_id = 1;
       }),
       Match::Whole,
       "\t\t<CLIENT_TARIFS_PRICES>\r\n\t\t\t<Tarif_Id>301</Tarif_Id>\r\n\t\t\t<Service_Id>2</Service_Id>\r\n"
       "\t\t\t<Stert_Date>2026-01-01T06:00:00Z</Stert_Date>\r\n\t\t\t<Price>0.5</Price>\r\n"
       "\t\t\t<Operation_Id>1</Operation_Id>\r\n\t\t</CLIENT_TARIFS_PRICES>\r\n",
       true},
      {sample<TOnlCard>([](auto& r) {
         // days is a string of digits written unchanged, while time_from 480 and time_to 1200 are
         // integers; the unset last_transaction comes out as the zero date-time.
         r.online_client_id = "ONL1"; r.card_number = "780100000001"; r.days = "1111100"; r.time_from = 480;
         // The plate number's Cyrillic letters are written without escaping.
         r.time_to = 1200; r.card_type = 1; r.plate_number = "А123ВС77"; r.operation_id = 2;
       }),
       Match::Whole,
       "\t\t<ONL_CARDS>\r\n\t\t\t<onl_client_id>ONL1</onl_client_id>\r\n"
       "\t\t\t<Card_Number>780100000001</Card_Number>\r\n\t\t\t<days>1111100</days>\r\n"
       "\t\t\t<time_from>480</time_from>\r\n\t\t\t<time_to>1200</time_to>\r\n\t\t\t<card_type>1</card_type>\r\n"
       "\t\t\t<plate_num>А123ВС77</plate_num>\r\n\t\t\t<last_transaction>1899-12-30T00:00:00Z</last_transaction>\r\n"
       "\t\t\t<Operation_Id>2</Operation_Id>\r\n\t\t</ONL_CARDS>\r\n",
       true},
  };
  for (const auto& c : cases) {
    // make() builds the record anew; for a loaded case this is when its children are parsed.
    const auto record = c.record.make();
    // The whole element text is kept, so a Part case can still be read back in full below.
    const std::string text = element_text(*record);
    switch (c.match) {
      case Match::Whole:
        EXPECT_EQ(text, c.expected);
        break;
      case Match::Part:
        // On a miss the whole text is printed, so the difference shows in the failure.
        EXPECT_NE(text.find(c.expected), std::string::npos) << text;
        break;
      case Match::ChildNames: {
        std::string names;
        // Joins with commas and no leading comma: names "ID" and "Type" become "ID,Type".
        for (const auto& name : child_names(text)) names += (names.empty() ? "" : ",") + name;
        EXPECT_EQ(names, c.expected);
        break;
      }
    }
    if (c.reads_back) {
      // Reads back the written text, not the expected string, so writer and reader are checked
      // together.
      EXPECT_TRUE(c.record.reads_back(text, *record)) << text;
    }
  }
}

// Each case reads a record that lacks one required element or holds a malformed value in one;
// reading must throw zun::Error whose message holds that element's name in double quotes.
TEST(OutboundRecords, RequiredElementsFailNamingTheElement) {
  struct Case {
    std::function<void()> read;
    const char* element;
  };
  // Kept in std::string locals so the lambdas below can capture them by reference; both live until
  // the loop ends.
  const std::string client_data = kClientData;
  const std::string trn = kTrn;
  const Case cases[] = {
      // Reference data.
      {[] { load_record<TADParams>("<AdCalcMonthCount>3</AdCalcMonthCount>"); }, "HasActiveDiscount"},
      {[] { load_record<TServices>("<ID>1</ID><Name>x</Name><Active>1</Active><IsCurrency>0</IsCurrency>"); }, "Unit"},
      {[] { load_record<TPos>("<EmitentID>1</EmitentID><FilialNum>x</FilialNum>"); }, "FilialNum"},
      {[] { load_record<TEmitentConfigs>("<Code>A</Code>"); }, "Value"},
      {[] {
         // "1,5" uses a comma for the decimal point, which the reader refuses: a malformed
         // required number fails like a missing one, where an optional one reads as -1.
         load_record<TPosPrices>("<POS_Number>1</POS_Number><TrmNumber>1</TrmNumber><ServiceID>1</ServiceID>"
                                 "<Price_On_POS>1,5</Price_On_POS>");
       },
       "Price_On_POS"},
      // Clients: the phone only for the client types that register by phone.
      {[] { load_record<TNewClient>(std::string(kNewClient) + "<Type>3</Type>"); }, "Phone"},
      {[] { load_record<TNewClient>("<ID>1</ID><Type>1</Type><Name>N</Name><RptName>R</RptName><InBL>0</InBL>"); },
       "EMail"},
      {[&] { load_record<TClientForDataFile>(client_data + "<ConsigneeID>0</ConsigneeID><ClientTarif>0</ClientTarif>"); },
       "BuyerFirmID"},
      {[&] {
         // ClientTarif "x" is present but not a number, and the error names it rather than any
         // other element.
         load_record<TClientForDataFile>(client_data +
                                         "<ConsigneeID>0</ConsigneeID><BuyerFirmID>0</BuyerFirmID>"
                                         "<ClientTarif>x</ClientTarif>");
       },
       "ClientTarif"},
      {[] { load_record<THolder>("<ID>1</ID><Type>1</Type>"); }, "HolderName"},
      {[] { load_record<TAdClientParams>("<ID>1</ID><Type>2</Type><Ad_birth>1980-01-01</Ad_birth>"); }, "Ad_sex"},
      {[] {
         // Every required account element but Balance is present, so the error can only concern
         // Balance.
         load_record<TAccount>("<ID>1</ID><Type>1</Type><ServiceID>1</ServiceID><DLInformBarrier>0</DLInformBarrier>"
                               "<DLAlarmBarrier>0</DLAlarmBarrier><MLInformBarrier>0</MLInformBarrier>"
                               "<MLAlarmBarrier>0</MLAlarmBarrier><Operation_Id>1</Operation_Id>");
       },
       "Balance"},
      // Cards: an integer written through its float form is still read as an integer.
      {[] {
         // IsVC is written through its float form, yet reading wants a whole number: "1.5" is
         // refused while "1" reads back, as a written-element case shows.
         load_record<TCardOC>("<ID>1</ID><Type>1</Type><Num>C</Num><State>0</State><CardHolder>H</CardHolder>"
                              "<Bonus_Exists>0</Bonus_Exists><BonusSize>0</BonusSize><Bonus_Quota>0</Bonus_Quota>"
                              "<IsVC>1.5</IsVC><OperationId>1</OperationId>");
       },
       "IsVC"},
      {[] { load_record<TCardLnr>("<ID>3</ID><Type>3</Type><Num>L</Num><State>0</State><CardHolder>H</CardHolder>"); },
       "Operation_Id"},
      {[] { load_record<TPurse>("<ID>1</ID><Type>1</Type><Card_Number>C</Card_Number><ServiceID>1</ServiceID>"); },
       "Balance"},
      {[] { load_record<TMifareOnCard>(kMifare); }, "Card_Number"},
      {[] { load_record<TMifareOnClient>("<ID>9</ID><Type>1</Type><MifCrdNum>M</MifCrdNum>"); }, "MifCrdSerialNum"},
      // Transactions.
      {[&] { load_record<TTrnOC>(trn); }, "VCID"},
      {[&] { load_record<TTrnLnr>(trn); }, "Discount_Value"},
      // Package control.
      {[] { load_record<TStatusRequest>(""); }, "Id"},
  };
  for (const auto& c : cases) {
    try {
      // Any exception other than zun::Error leaves the loop and fails the test.
      c.read();
      ADD_FAILURE() << "no error for " << c.element;
    } catch (const zun::Error& e) {
      // Looks for the name between double quotes, so a message that names some other element fails
      // the case.
      EXPECT_NE(std::string(e.what()).find(std::string("\"") + c.element + "\""), std::string::npos) << e.what();
    }
  }
}

// What reading makes of elements that are missing or malformed but not required, and of the
// elements a type reads only in some cases.
TEST(OutboundRecords, ReadRules) {
  struct Case {
    std::string what;
    std::function<void()> check;
  };
  // A case that reads "<R>children</R>" into an R and checks the record.
  const auto reads = []<class R>(std::string children, std::function<void(const R&)> check) {
    // Builds the trace name from a default R's ElementName plus the children, and captures
    // children and check by value so each Case outlives this call; R is given as
    // reads.operator()<R>(...) because it cannot be deduced from a plain lambda passed for a
    // std::function parameter.
    return Case{std::string(R().ElementName()) + " from " + children,
                [children, check] { check(load_record<R>(children)); }};
  };
  const Case cases[] = {
      // Reference data: a missing or malformed month count reads -1; names match in any case.
      reads.operator()<TADParams>("<HasActiveDiscount>1</HasActiveDiscount>",
                                  [](const TADParams& r) {
                                    // The month count reads 1 from HasActiveDiscount's sibling
                                    // rules only; the count itself is missing.
                                    EXPECT_EQ(r.has_active_discount, 1);
                                    // A missing AdCalcMonthCount reads -1, not 0: 0 is a real
                                    // value, as the next case shows.
                                    EXPECT_EQ(r.calc_month_count, -1);
                                  }),
      reads.operator()<TADParams>("<HasActiveDiscount>1</HasActiveDiscount><AdCalcMonthCount>0</AdCalcMonthCount>",
                                  [](const TADParams& r) { EXPECT_EQ(r.calc_month_count, 0); }),
      reads.operator()<TADParams>("<HasActiveDiscount>1</HasActiveDiscount><AdCalcMonthCount>x</AdCalcMonthCount>",
                                  [](const TADParams& r) { EXPECT_EQ(r.calc_month_count, -1); }),
      reads.operator()<TADParams>("<hasactivediscount>1</hasactivediscount><ADCALCMONTHCOUNT>6</ADCALCMONTHCOUNT>",
                                  [](const TADParams& r) {
                                    // Element names match whatever their letter case: the lower-
                                    // and upper-case spellings both read.
                                    EXPECT_EQ(r.has_active_discount, 1);
                                    EXPECT_EQ(r.calc_month_count, 6);
                                  }),
      reads.operator()<TRfidParams>("", [](const TRfidParams& r) { EXPECT_EQ(r.has_rfid, 0); }),
      reads.operator()<TRfidParams>("<HasRFID>1</HasRFID>", [](const TRfidParams& r) { EXPECT_EQ(r.has_rfid, 1); }),
      // Clients: the web side takes a phone only from the client types 3 and 4; for the others
      // it is not read, so not missing either.
      reads.operator()<TNewClient>(std::string(kNewClient) + "<Type>1</Type><Phone>+7 1</Phone>",
                                   [](const TNewClient& r) {
                                     // Type 1 does not read the phone, so the element's "+7 1" is
                                     // ignored.
                                     EXPECT_EQ(r.phone, "");
                                     // TrnCount from kNewClient still reads as 4 after the skipped
                                     // Phone.
                                     EXPECT_EQ(r.trn_count, 4);
                                   }),
      reads.operator()<TNewClient>(std::string(kNewClient) + "<Type>2</Type><Phone>+7 1</Phone>",
                                   [](const TNewClient& r) { EXPECT_EQ(r.phone, ""); }),
      reads.operator()<TNewClient>(std::string(kNewClient) + "<Type>3</Type><Phone>+7 1</Phone>",
                                   [](const TNewClient& r) { EXPECT_EQ(r.phone, "+7 1"); }),
      reads.operator()<TNewClient>(std::string(kNewClient) + "<Type>4</Type><phone>+7 2</phone>",
                                   [](const TNewClient& r) { EXPECT_EQ(r.phone, "+7 2"); }),
      reads.operator()<TNewClient>(std::string(kNewClient) + "<Type>2</Type>",
                                   [](const TNewClient& r) { EXPECT_EQ(r.phone, ""); }),
      reads.operator()<TClientForDataFile>(
          "<ID>1</ID><Type>3</Type><Name>N</Name><InBL>0</InBL><SLALFlag>1</SLALFlag><SLINFlag>0</SLINFlag>"
          "<MLALFlag>0</MLALFlag><MLINFlag>0</MLINFlag><ConsigneeID>0</ConsigneeID><BuyerFirmID>0</BuyerFirmID>"
          "<ClientTarif>0</ClientTarif><WLALFlag>x</WLALFlag><ContractDate>garbage</ContractDate>"
          "<WarrantDate>2025-02-03T04:05:06Z</WarrantDate>",
          [](const TClientForDataFile& r) {
            // WLALFlag "x" reads 0, not -1: this flag falls back differently from the loyalty-card
            // numbers.
            EXPECT_EQ(r.wl_alarm, 0);
            // A malformed date reads as the zero date-time.
            EXPECT_TRUE(r.contract_date.is_zero());
            // A well-formed optional date is read in full, down to the seconds.
            EXPECT_EQ(r.warrant_date, DateTime::from_parts(2025, 2, 3, 4, 5, 6));
            // A missing address reads as the empty string.
            EXPECT_EQ(r.address, "");
          }),
      reads.operator()<TAdClientParams>("<ID>1</ID><Type>2</Type><Ad_sex>M</Ad_sex>",
                                        [](const TAdClientParams& r) { EXPECT_TRUE(r.birth_date.is_zero()); }),
      reads.operator()<TAccount>(
          "<ID>1</ID><Type>1</Type><ServiceID>1</ServiceID><Balance>-5E-5</Balance><DLInformBarrier>0</DLInformBarrier>"
          "<DLAlarmBarrier>0</DLAlarmBarrier><MLInformBarrier>0</MLInformBarrier><MLAlarmBarrier>0</MLAlarmBarrier>"
          "<Operation_Id>2</Operation_Id><Overdraft>12.5</Overdraft>",
          [](const TAccount& r) {
            // The exponent form "-5E-5", the writer's own format for small values, reads back
            // exactly.
            EXPECT_EQ(r.balance, -5E-5);
            // TimeCredit is absent and reads 0.
            EXPECT_EQ(r.time_credit, 0);
            EXPECT_EQ(r.overdraft, 12.5);
            // Operation_Id 2 is read from the element, not left at a default.
            EXPECT_EQ(r.operation_id, 2);
          }),
      // Loyalty cards: -1 for a missing or malformed number, the zero date-time for a missing date.
      reads.operator()<TCardLnr>(kCardLnr,
                                 [](const TCardLnr& r) {
                                   // kCardLnr carries none of the optional numbers, so each reads
                                   // -1 and each date reads as the zero date-time.
                                   EXPECT_EQ(r.lnr_type, -1);
                                   EXPECT_EQ(r.current_bonus, -1);
                                   EXPECT_EQ(r.discont_percent, -1);
                                   EXPECT_EQ(r.max_bonus, -1);
                                   EXPECT_TRUE(r.expiry_date.is_zero());
                                   EXPECT_TRUE(r.ad_begin_of_period.is_zero());
                                 }),
      reads.operator()<TCardLnr>(std::string(kCardLnr) +
                                     "<Lnr_Type>0</Lnr_Type><Current_Bonus>0</Current_Bonus>"
                                     "<Discont_Percent>.5</Discont_Percent>",
                                 [](const TCardLnr& r) {
                                   // An explicit 0 reads 0 and ".5" reads 0.5, so -1 marks only a
                                   // missing or malformed value.
                                   EXPECT_EQ(r.lnr_type, 0);
                                   EXPECT_EQ(r.current_bonus, 0);
                                   EXPECT_EQ(r.discont_percent, 0.5);
                                   EXPECT_EQ(r.max_bonus, -1);
                                   EXPECT_TRUE(r.expiry_date.is_zero());
                                   EXPECT_TRUE(r.ad_begin_of_period.is_zero());
                                 }),
      reads.operator()<TCardLnr>(std::string(kCardLnr) +
                                     "<Lnr_Type>x</Lnr_Type><Current_Bonus>1,5</Current_Bonus>"
                                     "<Expiry_Date>2027-12-31T23:59:59Z</Expiry_Date>",
                                 [](const TCardLnr& r) {
                                   // "x" and the comma form "1,5" are malformed and read -1.
                                   EXPECT_EQ(r.lnr_type, -1);
                                   EXPECT_EQ(r.current_bonus, -1);
                                   EXPECT_EQ(r.discont_percent, -1);
                                   EXPECT_EQ(r.max_bonus, -1);
                                   // The given Expiry_Date is read, while the missing
                                   // Ad_Begin_Of_Period stays at the zero date-time.
                                   EXPECT_FALSE(r.expiry_date.is_zero());
                                   EXPECT_TRUE(r.ad_begin_of_period.is_zero());
                                 }),
      // A tag on a client neither reads nor writes a card number.
      reads.operator()<TMifareOnClient>(std::string(kMifare) + "<Card_Number>C</Card_Number>",
                                        [](const TMifareOnClient& r) {
                                          // Card_Number is in the element, but a tag on a client
                                          // does not read it.
                                          EXPECT_EQ(r.card_number, "");
                                          EXPECT_EQ(r.mifare_number, "M");
                                          // ClientType 1 comes from the Type element of kMifare.
                                          EXPECT_EQ(r.ClientType, 1);
                                        }),
      reads.operator()<TMifareOnCard>(std::string(kMifare) + "<Card_Number>C</Card_Number>",
                                      [](const TMifareOnCard& r) { EXPECT_EQ(r.card_number, "C"); }),
      // Transactions: a malformed number reads as absent.
      reads.operator()<TTrnOC>(std::string(kTrn) + "<VCID>v</VCID><Odometr>x</Odometr>",
                               [](const TTrnOC& r) {
                                 // Schema_Number and RfidNum are absent and Odometr is malformed;
                                 // all three read -1.
                                 EXPECT_EQ(r.schema_number, -1);
                                 EXPECT_EQ(r.odometer, -1);
                                 EXPECT_EQ(r.rfid_number, -1);
                                 // Absent strings read empty, while VCID is taken as written.
                                 EXPECT_EQ(r.acc_comment, "");
                                 EXPECT_EQ(r.card_holder, "");
                                 EXPECT_EQ(r.vc_id, "v");
                               }),
      reads.operator()<TTrnLnr>(std::string(kTrn) + "<Discount_Value>2</Discount_Value>",
                                [](const TTrnLnr& r) {
                                  // With only Discount_Value added to kTrn, the other loyalty
                                  // numbers read -1.
                                  EXPECT_EQ(r.discount_type, -1);
                                  EXPECT_EQ(r.trn_bonus, -1);
                                  EXPECT_EQ(r.current_bonus, -1);
                                }),
      // Request results: an element the web side leaves out reads -1 in a recharge result, 0
      // in the ids of the others.
      reads.operator()<TDRResult>("",
                                  [](const TDRResult& r) {
                                    // An empty element reads every number of a recharge result as
                                    // -1 and the answer date as the zero date-time, with no
                                    // required element to fail.
                                    EXPECT_EQ(r.request_id, -1);
                                    EXPECT_EQ(r.request_state_id, -1);
                                    EXPECT_EQ(r.cancel_cause_id, -1);
                                    EXPECT_EQ(r.group_id, -1);
                                    EXPECT_EQ(r.id_in_group, -1);
                                    EXPECT_EQ(r.price, -1);
                                    EXPECT_TRUE(r.date_of_answer.is_zero());
                                  }),
      // Only the "DR_" name counts, in any letter case.
      reads.operator()<TDDResult>("<DD_Request_ID>4</DD_Request_ID><dr_request_id>5</dr_request_id>",
                                  [](const TDDResult& r) { EXPECT_EQ(r.request_id, 5); }),
      reads.operator()<TOILResult>("",
                                   [](const TOILResult& r) {
                                     // Here the ids fall back to 0 while the cancel cause still
                                     // reads -1.
                                     EXPECT_EQ(r.request_id, 0);
                                     EXPECT_EQ(r.request_state_id, 0);
                                     EXPECT_EQ(r.cancel_cause_id, -1);
                                   }),
      reads.operator()<TOnlCardLimitResult>("<Cancel_Cause_ID>x</Cancel_Cause_ID>",
                                            [](const TOnlCardLimitResult& r) {
                                              EXPECT_EQ(r.request_id, 0);
                                              // The malformed Cancel_Cause_ID "x" reads -1, the
                                              // missing request id 0.
                                              EXPECT_EQ(r.cancel_cause_id, -1);
                                            }),
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The trace adds the case name to any failure inside check.
    c.check();
  }
}

// A reading overwrites the fields the class reads (a defaulted read is a read) and keeps the
// others.
TEST(OutboundRecords, ReadingOverwritesWhatTheClassReads) {
  // Two record elements under one root, the second without AdCalcMonthCount, are read in turn into
  // the same TADParams object.
  const auto doc = XmlDocument::parse(
      "<S><R><HasActiveDiscount>1</HasActiveDiscount><AdCalcMonthCount>3</AdCalcMonthCount></R>"
      "<R><HasActiveDiscount>0</HasActiveDiscount></R></S>");
  const auto records = doc.root()->children();
  TADParams ad;
  // Set before the first read to show that a field the class does not read survives both reads.
  ad.EmitentWebId = 17;
  ad.LoadFromXml(records[0]);
  EXPECT_EQ(ad.calc_month_count, 3);
  ad.LoadFromXml(records[1]);
  EXPECT_EQ(ad.has_active_discount, 0);
  // The second element lacks AdCalcMonthCount, yet the 3 from the first read does not stay: the
  // fallback -1 is stored.
  EXPECT_EQ(ad.calc_month_count, -1);
  EXPECT_EQ(ad.EmitentWebId, 17);  // not read: kept

  // A phone that the client type does not read is cleared, not kept.
  TNewClient client;
  // A stale value that the type-1 read must clear.
  client.phone = "old";
  // The Phone element is present, but type 1 does not read it.
  const auto client_doc = XmlDocument::parse(std::string("<R>") + kNewClient + "<Type>1</Type><Phone>x</Phone></R>");
  client.LoadFromXml(*client_doc.root());
  EXPECT_EQ(client.phone, "");
}

TEST(OutboundRecords, LimitTypeCodes) {
  struct Case {
    // kind and type are 64-bit so a value beyond 32 bits can be passed; online and coupon hold the
    // expected code under each code set, nullopt for none.
    std::int64_t kind, type;
    std::optional<std::int32_t> online, coupon;
  };
  // The two code sets agree for types 0 and 1: (0,0) gives 2, (0,1) gives 1, (1,0) gives 5, (1,1)
  // gives 4; type 2 has a code only for online and card, 3 and 6; a kind outside 0-1 or a type
  // outside 0-2 has none.
  const Case cases[] = {
      {0, 0, 2, 2},  {0, 1, 1, 1},  {0, 2, 3, std::nullopt}, {1, 0, 5, 5},
      {1, 1, 4, 4},  {1, 2, 6, std::nullopt}, {0, 3, std::nullopt, std::nullopt},
      {2, 0, std::nullopt, std::nullopt}, {-1, 0, std::nullopt, std::nullopt},
      {0, -1, std::nullopt, std::nullopt}, {4294967296, 0, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    // 4294967296 is 2 to the 32nd: cut to 32 bits it would become kind 0 and give code 2, so the
    // expected nullopt requires the whole 64-bit kind to be range-checked.
    EXPECT_EQ(limit_type_code(c.kind, c.type, LimitCodes::OnlineAndCard), c.online) << c.kind << "," << c.type;
    EXPECT_EQ(limit_type_code(c.kind, c.type, LimitCodes::Coupon), c.coupon) << c.kind << "," << c.type;
  }
}

}  // namespace
}  // namespace zun::records
