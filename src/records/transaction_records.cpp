/*
 * Maps the transaction records onto XML elements, cursor columns and web-procedure parameters,
 * with one static field table per type, and applies them. The order of a table's entries is the
 * order of the record's child elements. An entry that names only a param is bound to the procedure
 * but never written or read as XML; one with no param travels in XML but is not bound. TTrnOC and
 * TTrnLnr both save through kTrnProcedure via prepare_shared_procedure. TIbsTrn adds a goods line
 * through add_ibs, and ClearInDB clears a parent's lines through ibs_clear using a second,
 * one-entry table.
 */
#include "records/transaction_records.hpp"

namespace zun::records {
namespace {

// Both transaction kinds apply through this one procedure, each leaving the other's NULL.
const WebProcedure kTrnProcedure{"zun_exp_utils.infoclientdata_trn"};

}  // namespace

// ---- TTrnOC ----

namespace {
using T = TTrnOC;
// Entry order is the TRN_OC child order that the element test pins. The owner and web-id entries
// are bound but carry no element; ID and Type have an element and a column but no parameter.
// Schema_Number, Odometr and RfidNum read as -1 when absent or malformed. They are still written
// as -1, and When::NotMinusOne keeps -1 from being applied as a value. AccTrnComment and
// CardHolder read as empty when absent. Entries without Read::Default, such as VCID, are required.
const Field<T> kTrnOcFields[] = {
    {.member = &T::EmitentWebId, .param = "P_EMITENT_WEB_ID"},
    {.member = &T::OwnerEmitentId, .param = "P_ZUN_EMITENT_ID_OWNER"},
    {.member = &T::OwnerFilial, .param = "P_ZUN_FILIAL_NUM_OWNER"},
    {.member = &T::ClientWebId, .param = "P_CLIENT_WEB_ID"},
    {.member = &T::ClientPetrolId, .element = "ID", .column = "client_id"},
    {.member = &T::ClientType, .element = "Type", .column = "client_type"},
    {.member = &T::trn_guid, .element = "Trn_GUID", .kind = Kind::Text, .column = "trn_guid", .param = "P_ZUN_TRN_GUID"},
    {.member = &T::emitent_number, .element = "EmitentID", .column = "trn_emt_pos", .param = "P_EMITENT_PETROL_ID"},
    {.member = &T::filial_number, .element = "FilialNum", .column = "trn_fil_pos", .param = "P_FILIAL_PETROL_ID"},
    {.member = &T::pos_id, .element = "POSID", .column = "trn_pos_num", .param = "P_ZUN_POS_ID"},
    {.member = &T::terminal_id, .element = "TerminalID", .column = "trn_term_num", .param = "P_ZUN_TERMINAL_ID"},
    {.member = &T::card_number, .element = "Card_Number", .kind = Kind::Text, .column = "trn_card_num",
     .param = "P_ZUN_CARD_NUMBER"},
    {.member = &T::date_of, .element = "Date_Of", .kind = Kind::DateTime, .column = "trn_dateof", .param = "P_ZUN_DATE_OF"},
    {.member = &T::service_id, .element = "ServiceID", .column = "trn_srv_id", .param = "P_ZUN_SERVICE_ID"},
    {.member = &T::currency_id, .element = "CurrencyID", .column = "trn_curr_id", .param = "P_ZUN_CURRENCY_ID"},
    {.member = &T::amount, .element = "Amount", .kind = Kind::Float15, .column = "trn_amount", .param = "P_ZUN_AMOUNT"},
    {.member = &T::cost_on_pos, .element = "Cost_On_POS", .kind = Kind::Float15, .column = "trn_cost_on_pos",
     .param = "P_ZUN_COST_ON_POS"},
    {.member = &T::cost_client, .element = "Cost_Client", .kind = Kind::Float15, .column = "trn_cost_client",
     .param = "P_ZUN_COST_CLIENT"},
    {.member = &T::price_on_pos, .element = "Price_On_POS", .kind = Kind::Float15, .column = "trn_price_on_pos",
     .param = "P_ZUN_PRICE_ON_POS"},
    {.member = &T::price_client, .element = "Price_Client", .kind = Kind::Float15, .column = "trn_price_client",
     .param = "P_ZUN_PRICE_CLIENT"},
    {.member = &T::delta_price, .element = "Delta_Price", .kind = Kind::Float15, .column = "trn_delta_price",
     .param = "P_ZUN_DELTA_PRICE"},
    {.member = &T::delta_cost, .element = "Delta_Cost", .kind = Kind::Float15, .column = "trn_delta_cost",
     .param = "P_ZUN_DELTA_COST"},
    {.member = &T::pos_delta_price, .element = "Pos_Delta_Price", .kind = Kind::Float15, .column = "pos_delta_price",
     .param = "P_ZUN_POS_DELTA_PRICE"},
    {.member = &T::pos_delta_cost, .element = "Pos_Delta_Cost", .kind = Kind::Float15, .column = "pos_delta_cost",
     .param = "P_ZUN_POS_DELTA_COST"},
    {.member = &T::schema_number, .element = "Schema_Number", .read = Read::Default, .fallback = -1,
     .column = "trn_schema_num", .param = "P_ZUN_SCHEMA_NUMBER", .when = When::NotMinusOne},
    // The transaction number travels from the cursor's trn_type column.
    {.member = &T::trn_number, .element = "Trn_Number", .column = "trn_type", .param = "P_ZUN_TRN_NUMBER"},
    {.member = &T::acc_comment, .element = "AccTrnComment", .kind = Kind::Unicode, .read = Read::Default,
     .column = "acc_comment", .param = "P_ZUN_ACC_TRN_COMMENT"},
    {.member = &T::odometer, .element = "Odometr", .kind = Kind::Float9, .read = Read::Default, .fallback = -1,
     .column = "odometr", .param = "P_ODOMETR", .when = When::NotMinusOne},
    {.member = &T::rfid_number, .element = "RfidNum", .kind = Kind::Float9, .read = Read::Default, .fallback = -1,
     .column = "rfid_num", .param = "P_RFID_NUM", .when = When::NotMinusOne},
    // Kept as 8-bit text on the OC side, so it is bound as it is, not as web text.
    {.member = &T::card_holder, .element = "CardHolder", .kind = Kind::Text, .read = Read::Default,
     .column = "card_holder", .param = "P_CARD_HOLDER"},
    {.member = &T::vc_id, .element = "VCID", .kind = Kind::Text, .column = "vc_id", .param = "P_VC_ID"},
};
}  // namespace

FieldTable<TTrnOC> TTrnOC::fields() { return kTrnOcFields; }
// TTrnLnr::web_procedure returns this same kTrnProcedure object.
const WebProcedure& TTrnOC::web_procedure() { return kTrnProcedure; }
// Appends the GUID to TClientData's text, e.g. "ClientPetrolID = 5, TypeClient = 1, ClientWebID =
// 9, TrnGuid = {G}".
std::string TTrnOC::Describe() const { return TClientData::Describe() + ", TrnGuid = " + trn_guid; }
// prepare_shared_procedure gets both record types, so it can bind this record and leave the
// parameters that only the other kind has NULL. TTrnLnr::SaveToDB passes the same <TTrnOC,
// TTrnLnr> pair. The prepared call is executed at once.
void TTrnOC::SaveToDB(db::Session& session) {
  prepare_shared_procedure<TTrnOC, TTrnLnr>(*this, kTrnProcedure, session).execute();
}

// ---- TTrnLnr ----

namespace {
using L = TTrnLnr;
// Identical to kTrnOcFields up to Pos_Delta_Cost, then Trn_Number with no Schema_Number before it,
// then the loyalty entries. Discount_Value comes from the cursor's discount_percent column and has
// no read default, so a document without it is refused. Discount_Type, Trn_Bonus and Current_Bonus
// read as -1 when absent, and -1 is not applied as a value.
const Field<L> kTrnLnrFields[] = {
    {.member = &L::EmitentWebId, .param = "P_EMITENT_WEB_ID"},
    {.member = &L::OwnerEmitentId, .param = "P_ZUN_EMITENT_ID_OWNER"},
    {.member = &L::OwnerFilial, .param = "P_ZUN_FILIAL_NUM_OWNER"},
    {.member = &L::ClientWebId, .param = "P_CLIENT_WEB_ID"},
    {.member = &L::ClientPetrolId, .element = "ID", .column = "client_id"},
    {.member = &L::ClientType, .element = "Type", .column = "client_type"},
    {.member = &L::trn_guid, .element = "Trn_GUID", .kind = Kind::Text, .column = "trn_guid", .param = "P_ZUN_TRN_GUID"},
    {.member = &L::emitent_number, .element = "EmitentID", .column = "trn_emt_pos", .param = "P_EMITENT_PETROL_ID"},
    {.member = &L::filial_number, .element = "FilialNum", .column = "trn_fil_pos", .param = "P_FILIAL_PETROL_ID"},
    {.member = &L::pos_id, .element = "POSID", .column = "trn_pos_num", .param = "P_ZUN_POS_ID"},
    {.member = &L::terminal_id, .element = "TerminalID", .column = "trn_term_num", .param = "P_ZUN_TERMINAL_ID"},
    {.member = &L::card_number, .element = "Card_Number", .kind = Kind::Text, .column = "trn_card_num",
     .param = "P_ZUN_CARD_NUMBER"},
    {.member = &L::date_of, .element = "Date_Of", .kind = Kind::DateTime, .column = "trn_dateof", .param = "P_ZUN_DATE_OF"},
    {.member = &L::service_id, .element = "ServiceID", .column = "trn_srv_id", .param = "P_ZUN_SERVICE_ID"},
    {.member = &L::currency_id, .element = "CurrencyID", .column = "trn_curr_id", .param = "P_ZUN_CURRENCY_ID"},
    {.member = &L::amount, .element = "Amount", .kind = Kind::Float15, .column = "trn_amount", .param = "P_ZUN_AMOUNT"},
    {.member = &L::cost_on_pos, .element = "Cost_On_POS", .kind = Kind::Float15, .column = "trn_cost_on_pos",
     .param = "P_ZUN_COST_ON_POS"},
    {.member = &L::cost_client, .element = "Cost_Client", .kind = Kind::Float15, .column = "trn_cost_client",
     .param = "P_ZUN_COST_CLIENT"},
    {.member = &L::price_on_pos, .element = "Price_On_POS", .kind = Kind::Float15, .column = "trn_price_on_pos",
     .param = "P_ZUN_PRICE_ON_POS"},
    {.member = &L::price_client, .element = "Price_Client", .kind = Kind::Float15, .column = "trn_price_client",
     .param = "P_ZUN_PRICE_CLIENT"},
    {.member = &L::delta_price, .element = "Delta_Price", .kind = Kind::Float15, .column = "trn_delta_price",
     .param = "P_ZUN_DELTA_PRICE"},
    {.member = &L::delta_cost, .element = "Delta_Cost", .kind = Kind::Float15, .column = "trn_delta_cost",
     .param = "P_ZUN_DELTA_COST"},
    {.member = &L::pos_delta_price, .element = "Pos_Delta_Price", .kind = Kind::Float15, .column = "pos_delta_price",
     .param = "P_ZUN_POS_DELTA_PRICE"},
    {.member = &L::pos_delta_cost, .element = "Pos_Delta_Cost", .kind = Kind::Float15, .column = "pos_delta_cost",
     .param = "P_ZUN_POS_DELTA_COST"},
    {.member = &L::trn_number, .element = "Trn_Number", .column = "trn_type", .param = "P_ZUN_TRN_NUMBER"},
    {.member = &L::discount_value, .element = "Discount_Value", .kind = Kind::Float15, .column = "discount_percent",
     .param = "P_ZUN_DISCOUNT_VALUE"},
    {.member = &L::discount_type, .element = "Discount_Type", .read = Read::Default, .fallback = -1,
     .column = "discount_type", .param = "P_ZUN_DISCOUNT_TYPE", .when = When::NotMinusOne},
    {.member = &L::trn_bonus, .element = "Trn_Bonus", .kind = Kind::Float15, .read = Read::Default, .fallback = -1,
     .column = "trn_bonus", .param = "P_ZUN_TRN_BONUS", .when = When::NotMinusOne},
    {.member = &L::current_bonus, .element = "Current_Bonus", .kind = Kind::Float15, .read = Read::Default,
     .fallback = -1, .column = "current_bonus", .param = "P_ZUN_CURRENT_BONUS", .when = When::NotMinusOne},
};
}  // namespace

FieldTable<TTrnLnr> TTrnLnr::fields() { return kTrnLnrFields; }
const WebProcedure& TTrnLnr::web_procedure() { return kTrnProcedure; }
// Same format as TTrnOC::Describe; a default record gives "ClientPetrolID = 0, TypeClient = 0,
// ClientWebID = 0, TrnGuid = " followed by the GUID.
std::string TTrnLnr::Describe() const { return TClientData::Describe() + ", TrnGuid = " + trn_guid; }
// Same body as TTrnOC::SaveToDB. Here the bound record is a loyalty transaction, so the
// fuel-card-only parameters are the ones left NULL.
void TTrnLnr::SaveToDB(db::Session& session) {
  prepare_shared_procedure<TTrnOC, TTrnLnr>(*this, kTrnProcedure, session).execute();
}

// ---- TIbsTrn ----

namespace {
using I = TIbsTrn;
// The line's own GUID uses the IBSGUID element and the cursor's trn_guid column.
// IBS139GUID/guid_139 carries the GUID of the transaction the line belongs to. The goods name is
// Unicode; amount and price use the 15-digit float form.
const Field<I> kIbsFields[] = {
    {.member = &I::line_guid, .element = "IBSGUID", .kind = Kind::Text, .column = "trn_guid", .param = "P_IBS_QUID"},
    {.member = &I::parent_guid, .element = "IBS139GUID", .kind = Kind::Text, .column = "guid_139",
     .param = "P_GUID_139"},
    {.member = &I::goods_code, .element = "IBSGdsCode", .kind = Kind::Text, .column = "gdscode", .param = "P_GDSCODE"},
    {.member = &I::goods_name, .element = "IBSGdsName", .kind = Kind::Unicode, .column = "gdsname", .param = "P_GDSNAME"},
    {.member = &I::amount, .element = "IBSAmount", .kind = Kind::Float15, .column = "amount", .param = "P_AMOUNT"},
    {.member = &I::price, .element = "IBSPrice", .kind = Kind::Float15, .column = "price", .param = "P_PRICE"},
};
const WebProcedure kIbsAddProcedure{"zun_exp_utils.add_ibs"};

// Binds only the parent GUID, under P_TRN_QUID rather than kIbsFields' P_GUID_139. There is no
// element or column because this table only feeds the ibs_clear call.
const Field<I> kIbsClearFields[] = {
    {.member = &I::parent_guid, .kind = Kind::Text, .param = "P_TRN_QUID"},
};
const WebProcedure kIbsClearProcedure{"zun_exp_utils.ibs_clear"};
}  // namespace

FieldTable<TIbsTrn> TIbsTrn::fields() { return kIbsFields; }
// Reports the add procedure; ibs_clear is reached only through ClearInDB.
const WebProcedure& TIbsTrn::web_procedure() { return kIbsAddProcedure; }
// A removal line "to_remove" under parent "{P}" gives "Ibs TrnGuid = to_remove, Parent TrnGuid =
// {P}".
std::string TIbsTrn::Describe() const {
  return "Ibs TrnGuid = " + line_guid + ", Parent TrnGuid = " + parent_guid;
}

void TIbsTrn::SaveToDB(db::Session& session) {
  // Compares the content of line_guid with the C string kToRemove. A marker line therefore makes
  // no call at all and never reaches add_ibs.
  if (line_guid == kToRemove) return;
  // Binds every parameter of kIbsFields from this record and runs add_ibs.
  apply_web_procedure(*this, fields(), kIbsAddProcedure, session);
}

void TIbsTrn::ClearInDB(db::Session& session) {
  // Wraps the one-entry clear table in a FieldTable and runs ibs_clear. Only parent_guid is bound;
  // line_guid, amount and the other members play no part.
  apply_web_procedure(*this, FieldTable<TIbsTrn>(kIbsClearFields), kIbsClearProcedure, session);
}

}  // namespace zun::records
