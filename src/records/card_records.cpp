/*
 * Card-side records are bound to three outside forms through one constant Field table per type:
 * XML elements, the columns of the rows they are mapped from, and the parameters of the stored
 * procedure that applies them. Each table entry names only the sides its member takes part in.
 * Entries are listed in the order their elements are written. The static accessors hand these
 * tables and procedure descriptors to the shared record code. Both card kinds share one update and
 * one delete procedure, and the loyalty card's ApplyUpdate gives fixed values for the fuel-only
 * parameters. Purses have their own pair of procedures, each Mifare kind has one procedure, and
 * the client-tag mapper fills in the client type that the row lacks.
 */
#include "records/card_records.hpp"

namespace zun::records {

namespace {

// upd_card serves both kinds of card, each leaving the other's parameters NULL.
const WebProcedure kUpdCard{"zun_exp_utils.upd_card"};
// Operation 2 of either card kind calls this procedure, binding only the card number.
const WebProcedure kDelCard{"zun_exp_utils.del_card"};

// Operation 2 of a card: the card number alone.
template <class Card>
const Field<Card> kDelCardFields[] = {
    {.member = &Card::card_number, .kind = Kind::Text, .param = "P_CARD_NUMBER"},
};

}  // namespace

// ---- TCardOC ----

namespace {
using CO = TCardOC;
// The fuel-card table. ID, Type and OperationId have a column but no parameter, so they are loaded
// but never passed to upd_card; ClientWebId is the reverse. Entries without a read mode are
// required: a missing or malformed one fails the load naming the element, for example IsVC given
// as 1.5. Float9 writes at most nine significant digits, so 0.5 is written as .5 and 123456789012
// as 1.23456789E11, while Float15 writes 0.25 as 0.25.
const Field<CO> kCardOCFields[] = {
    {.member = &CO::ClientPetrolId, .element = "ID", .column = "client_id"},
    {.member = &CO::ClientType, .element = "Type", .column = "client_type"},
    {.member = &CO::ClientWebId, .param = "P_CLIENT_WEB_ID"},
    {.member = &CO::card_number, .element = "Num", .kind = Kind::Text, .column = "CRD_GRAPHNUM",
     .param = "P_ZUN_CARD_NUM"},
    {.member = &CO::state, .element = "State", .column = "CRD_STATE", .param = "P_ZUN_CARD_STATE"},
    {.member = &CO::card_holder, .element = "CardHolder", .kind = Kind::Unicode, .column = "CRD_HOLDER",
     .param = "P_ZUN_CARD_HOLDER"},
    {.member = &CO::bonus_exists, .element = "Bonus_Exists", .column = "PRS_BNS_EXIST", .param = "P_ZUN_BONUS_EXISTS"},
    {.member = &CO::bonus_size, .element = "BonusSize", .kind = Kind::Float15, .column = "PRS_BONUS_SIZE",
     .param = "P_ZUN_BONUS_SIZE"},
    {.member = &CO::bonus_quota, .element = "Bonus_Quota", .kind = Kind::Float15, .column = "PRS_BONUS_QUOTA",
     .param = "P_ZUN_BONUS_QUOTA"},
    {.member = &CO::max_consumption, .element = "Max_Consumption", .kind = Kind::Float9, .read = Read::Default,
     .fallback = -1, .column = "MAX_CONSUMPTION", .param = "P_MAX_CONSUMPTION", .when = When::NotMinusOne},
    {.member = &CO::petrol_tank, .element = "PetrolTank", .kind = Kind::Float9, .read = Read::Default,
     .fallback = -1, .column = "PETROLTANK", .param = "P_PETROLTANK", .when = When::NotMinusOne},
    // Written through the float form of the integer ("0", "1"), read back as an integer.
    {.member = &CO::is_vc_card, .element = "IsVC", .kind = Kind::Float9, .column = "is_vc_card",
     .param = "P_IS_VC_CARD"},
    {.member = &CO::operation_id, .element = "OperationId", .column = "operation_id"},
};
}  // namespace

FieldTable<TCardOC> TCardOC::fields() { return kCardOCFields; }
const WebProcedure& TCardOC::web_procedure() { return kUpdCard; }
// Appends the card number to the client text, for example "ClientPetrolID = 1, TypeClient = 1,
// ClientWebID = 5, Card number = 7826".
std::string TCardOC::Describe() const { return TClientData::Describe() + ", Card number = " + card_number; }

// This is the TCardOC instantiation of the shared variable template, so both card kinds are
// deleted through P_CARD_NUMBER alone.
FieldTable<TCardOC> TCardOC::delete_fields() { return kDelCardFields<TCardOC>; }
const WebProcedure& TCardOC::delete_procedure() { return kDelCard; }
// A fuel card executes the shared preparation unchanged, and no loyalty-only parameter is set
// here.
void TCardOC::ApplyUpdate(db::Session& session) {
  prepare_shared_procedure<TCardOC, TCardLnr>(*this, kUpdCard, session).execute();
}

// ---- TCardLnr ----

namespace {
using CL = TCardLnr;
// The loyalty-card table. Each optional number falls back to -1 when its element is missing or
// does not parse, such as "x" or "1,5", and each optional date falls back to the zero date-time.
// NotMinusOne and NotZero then keep those values out of the call. ID, Type, Num, State, CardHolder
// and Operation_Id have no read mode, so they are required.
const Field<CL> kCardLnrFields[] = {
    {.member = &CL::ClientPetrolId, .element = "ID", .column = "client_id"},
    {.member = &CL::ClientType, .element = "Type", .column = "client_type"},
    {.member = &CL::ClientWebId, .param = "P_CLIENT_WEB_ID"},
    {.member = &CL::card_number, .element = "Num", .kind = Kind::Text, .column = "CRD_GRAPHNUM",
     .param = "P_ZUN_CARD_NUM"},
    {.member = &CL::state, .element = "State", .column = "CRD_STATE", .param = "P_ZUN_CARD_STATE"},
    {.member = &CL::card_holder, .element = "CardHolder", .kind = Kind::Unicode, .column = "CRD_HOLDER",
     .param = "P_ZUN_CARD_HOLDER"},
    {.member = &CL::lnr_type, .element = "Lnr_Type", .read = Read::Default, .fallback = -1, .column = "LNR_TYPE",
     .param = "P_ZUN_LNR_TYPES_ID", .when = When::NotMinusOne},
    {.member = &CL::current_bonus, .element = "Current_Bonus", .kind = Kind::Float15, .read = Read::Default,
     .fallback = -1, .column = "CURRENT_BONUS", .param = "P_ZUN_CURRENT_BONUS", .when = When::NotMinusOne},
    {.member = &CL::max_bonus, .element = "Max_Bonus", .kind = Kind::Float15, .read = Read::Default,
     .fallback = -1, .column = "MAX_BONUS", .param = "P_ZUN_MAX_BONUS", .when = When::NotMinusOne},
    {.member = &CL::old_bonus, .element = "Old_Bonus", .kind = Kind::Float15, .read = Read::Default,
     .fallback = -1, .column = "OLD_BONUS", .param = "P_ZUN_OLD_BONUS", .when = When::NotMinusOne},
    {.member = &CL::discont_percent, .element = "Discont_Percent", .kind = Kind::Float9, .read = Read::Default,
     .fallback = -1, .column = "DISCONT_PERCENT", .param = "P_ZUN_DISCONT_PERCENT", .when = When::NotMinusOne},
    {.member = &CL::expiry_date, .element = "Expiry_Date", .kind = Kind::DateTime, .read = Read::Default,
     .column = "EXPIRY_DATE", .param = "P_ZUN_EXPIRY_DATE", .when = When::NotZero},
    {.member = &CL::ad_bonus, .element = "Ad_bonus", .kind = Kind::Float15, .read = Read::Default, .fallback = -1,
     .column = "Ad_bonus", .param = "P_AD_BONUS", .when = When::NotMinusOne},
    {.member = &CL::ad_begin_of_period, .element = "Ad_begin_of_period", .kind = Kind::DateTime,
     .read = Read::Default, .column = "Ad_begin_of_period", .param = "P_AD_BEGIN_OF_PERIOD", .when = When::NotZero},
    {.member = &CL::operation_id, .element = "Operation_Id", .column = "Operation_Id"},
};
}  // namespace

FieldTable<TCardLnr> TCardLnr::fields() { return kCardLnrFields; }
const WebProcedure& TCardLnr::web_procedure() { return kUpdCard; }
// Same text as the fuel card: the client part, then ", Card number = 9643".
std::string TCardLnr::Describe() const { return TClientData::Describe() + ", Card number = " + card_number; }

FieldTable<TCardLnr> TCardLnr::delete_fields() { return kDelCardFields<TCardLnr>; }
const WebProcedure& TCardLnr::delete_procedure() { return kDelCard; }
void TCardLnr::ApplyUpdate(db::Session& session) {
  // The prepared call is kept in proc because the fuel-only parameters must be overwritten between
  // preparation and execute().
  db::StoredProc proc = prepare_shared_procedure<TCardOC, TCardLnr>(*this, kUpdCard, session);
  // A loyalty card has no fuel bonus and is never a VC card; the tank and consumption of a
  // fuel card stay NULL.
  proc.set("P_ZUN_BONUS_EXISTS", db::Value(0));
  // Each value's type follows the member it stands in for on TCardOC: integers for the two flags,
  // doubles for bonus size and quota.
  proc.set("P_ZUN_BONUS_SIZE", db::Value(0.0));
  proc.set("P_ZUN_BONUS_QUOTA", db::Value(0.0));
  proc.set("P_IS_VC_CARD", db::Value(0));
  proc.execute();
}

// ---- TPurse ----

namespace {
using PU = TPurse;
// The purse table. The purse is bound by EmitentWebId rather than ClientWebId, and its card number
// element is Card_Number with column gr_nomer. No entry has a read mode, so every element is
// required; for example, a purse without Balance fails the load naming "Balance".
const Field<PU> kPurseFields[] = {
    {.member = &PU::EmitentWebId, .param = "P_EMITENT_WEB_ID"},
    {.member = &PU::ClientPetrolId, .element = "ID", .column = "client_id"},
    {.member = &PU::ClientType, .element = "Type", .column = "client_type"},
    {.member = &PU::card_number, .element = "Card_Number", .kind = Kind::Text, .column = "gr_nomer",
     .param = "P_ZUN_CARD_NUM"},
    {.member = &PU::service_id, .element = "ServiceID", .column = "prs_srv_id", .param = "P_ZUN_SERVICE_PETROL_ID"},
    {.member = &PU::balance, .element = "Balance", .kind = Kind::Float15, .column = "prs_balance",
     .param = "P_ZUN_BALANCE"},
    {.member = &PU::balance_quota, .element = "BalanceQuota", .kind = Kind::Float15, .column = "prs_balance_quota",
     .param = "P_ZUN_BALANCE_QUOTA"},
    {.member = &PU::quota, .element = "Quota", .kind = Kind::Float15, .column = "prs_quota", .param = "P_ZUN_QUOTA"},
    {.member = &PU::quota_type, .element = "Quota_Type", .column = "prs_quota_type", .param = "P_ZUN_QUOTA_TYPE"},
    {.member = &PU::quota_kind, .element = "Quota_Kind", .column = "prs_quota_kind", .param = "P_ZUN_QUOTA_KIND"},
    {.member = &PU::schema_number, .element = "Schema_Number", .column = "prs_schema_num",
     .param = "P_ZUN_SCHEMA_NUMBER"},
    {.member = &PU::operation_id, .element = "Operation_Id", .column = "operation_id"},
};
// Operation 2 of a purse. Card number, service id and emitent web id are all bound, so two purses
// on one card are told apart by service id.
const Field<PU> kDelPurseFields[] = {
    {.member = &PU::card_number, .kind = Kind::Text, .param = "P_CARD_NUMBER"},
    {.member = &PU::service_id, .param = "P_SERVICE_PETROL_ID"},
    {.member = &PU::EmitentWebId, .param = "P_EMITENT_WEB_ID"},
};
// The update procedure for a purse record.
const WebProcedure kUpdPurse{"zun_exp_utils.upd_purse"};
// The delete procedure for a purse record.
const WebProcedure kDelPurse{"zun_exp_utils.del_purse"};
}  // namespace

FieldTable<TPurse> TPurse::fields() { return kPurseFields; }
const WebProcedure& TPurse::web_procedure() { return kUpdPurse; }
// The client text, then the card number and the service id, for example ", Card number = 7826,
// Service petrol id = 3".
std::string TPurse::Describe() const {
  return TClientData::Describe() + ", Card number = " + card_number + ", Service petrol id = " +
         std::to_string(service_id);
}

FieldTable<TPurse> TPurse::delete_fields() { return kDelPurseFields; }
const WebProcedure& TPurse::delete_procedure() { return kDelPurse; }

// ---- TMifareOnCard, TMifareOnClient ----

namespace {
using MC = TMifareOnCard;
// The table for a tag on a card. It has no ClientWebId entry: the tag is bound through
// P_ZUN_CARD_NUM. Card_Number comes right after Type in the XML and is required, as are the
// integer times and the petrol tank, because no entry here has a read mode.
const Field<MC> kMifareCardFields[] = {
    {.member = &MC::ClientPetrolId, .element = "ID", .column = "client_id"},
    {.member = &MC::ClientType, .element = "Type", .column = "client_type"},
    {.member = &MC::card_number, .element = "Card_Number", .kind = Kind::Text, .column = "card_petrol_num",
     .param = "P_ZUN_CARD_NUM"},
    {.member = &MC::mifare_number, .element = "MifCrdNum", .kind = Kind::Text, .column = "mifare_num",
     .param = "P_MIFARE_CARD_NUM"},
    {.member = &MC::mifare_serial_number, .element = "MifCrdSerialNum", .kind = Kind::Text,
     .column = "mifare_serial_num", .param = "P_MIFARE_SERIAL_NUM"},
    {.member = &MC::allowed_days, .element = "MifDays", .kind = Kind::Text, .column = "days",
     .param = "P_MIFARE_DAYS"},
    {.member = &MC::time_from, .element = "MifTimeFrom", .column = "time_from", .param = "P_MIFARE_TIME_FROM"},
    {.member = &MC::time_to, .element = "MifTimeTo", .column = "time_to", .param = "P_MIFARE_TIME_TO"},
    {.member = &MC::petrol_tank, .element = "MifPetrolTank", .column = "petroltank", .param = "P_PETROLTANK"},
    {.member = &MC::vehicle_name, .element = "MifVehicleName", .kind = Kind::Unicode, .column = "vehicle_name",
     .param = "P_VEHICLE_NAME"},
    {.member = &MC::vehicle_number, .element = "MifVehicleNumber", .kind = Kind::Unicode,
     .column = "vehicle_number", .param = "P_VEHICLE_NUMBER"},
};
// The single procedure for a tag on a card.
const WebProcedure kMifareCardProcedure{"zun_exp_utils.infoclientdata_mifare"};

using ML = TMifareOnClient;
// This table matches the card-tag table minus card_number and plus ClientWebId. As a result, the
// inherited card_number is never read or written and stays empty. Type has an element but no
// column, so rows leave ClientType unset, which TMifareClientMapper fills in.
const Field<ML> kMifareClientFields[] = {
    {.member = &ML::ClientPetrolId, .element = "ID", .column = "client_id"},
    {.member = &ML::ClientType, .element = "Type"},
    {.member = &ML::ClientWebId, .param = "P_CLIENT_WEB_ID"},
    {.member = &ML::mifare_number, .element = "MifCrdNum", .kind = Kind::Text, .column = "mifare_num",
     .param = "P_MIFARE_CARD_NUM"},
    {.member = &ML::mifare_serial_number, .element = "MifCrdSerialNum", .kind = Kind::Text,
     .column = "mifare_serial_num", .param = "P_MIFARE_SERIAL_NUM"},
    {.member = &ML::allowed_days, .element = "MifDays", .kind = Kind::Text, .column = "days",
     .param = "P_MIFARE_DAYS"},
    {.member = &ML::time_from, .element = "MifTimeFrom", .column = "time_from", .param = "P_MIFARE_TIME_FROM"},
    {.member = &ML::time_to, .element = "MifTimeTo", .column = "time_to", .param = "P_MIFARE_TIME_TO"},
    {.member = &ML::petrol_tank, .element = "MifPetrolTank", .column = "petroltank", .param = "P_PETROLTANK"},
    {.member = &ML::vehicle_name, .element = "MifVehicleName", .kind = Kind::Unicode, .column = "vehicle_name",
     .param = "P_VEHICLE_NAME"},
    {.member = &ML::vehicle_number, .element = "MifVehicleNumber", .kind = Kind::Unicode,
     .column = "vehicle_number", .param = "P_VEHICLE_NUMBER"},
};
// The single procedure for a tag bound to a client.
const WebProcedure kMifareClientProcedure{"zun_exp_utils.infoclientdata_client_mifare"};
}  // namespace

FieldTable<TMifareOnCard> TMifareOnCard::fields() { return kMifareCardFields; }
const WebProcedure& TMifareOnCard::web_procedure() { return kMifareCardProcedure; }
// TMifareOnClient inherits this text, so for a client-bound tag it prints "Card number = , " with
// nothing between.
std::string TMifareOnCard::Describe() const {
  return TClientData::Describe() + ", Card number = " + card_number + ", Mifare number = " + mifare_number +
         ", Mifare serial number = " + mifare_serial_number;
}

FieldTable<TMifareOnClient> TMifareOnClient::fields() { return kMifareClientFields; }
const WebProcedure& TMifareOnClient::web_procedure() { return kMifareClientProcedure; }

// ---- TMifareClientMapper ----

std::unique_ptr<TPersistentObject> TMifareClientMapper::MapRow(const db::RowSet& row) {
  // The base builds the record from the row through kMifareClientFields. The cast below relies on
  // TableMapper<TMifareOnClient> producing a TMifareOnClient.
  auto record = TableMapper::MapRow(row);
  // This is set after mapping because no column feeds ClientType; without it every mapped tag
  // would keep the default of 0.
  static_cast<TMifareOnClient&>(*record).ClientType = 1;
  return record;
}

}  // namespace zun::records
