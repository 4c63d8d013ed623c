/*
 * Declares, for each reference record, a static table of Field rows tying a member to its XML
 * element, a column and a parameter name, plus the record's web-side procedure. fields() and
 * web_procedure() only return these tables, so code that reads, writes or applies a record is
 * driven by the rows. Rows with just a member and a parameter carry the header fields that the
 * export never fills. Describe() builds each journal line from the record's key numbers.
 */
#include "records/reference_records.hpp"

namespace zun::records {

// ---- TEmitent ----

namespace {
using E = TEmitent;
// The one table here with no EmitentWebId row; the owner emitent and filial are its only header
// rows.
const Field<E> kEmitentFields[] = {
    {.member = &E::OwnerEmitentId, .param = "P_ZUN_EMITENT_ID_OWNER"},
    {.member = &E::OwnerFilial, .param = "P_ZUN_FILIAL_OWNER"},
    {.member = &E::emitent_number, .element = "ID", .column = "emt_id", .param = "P_ZUN_EMITENT_ID"},
    {.member = &E::filial_number, .element = "FilialNum", .column = "fll_id", .param = "P_ZUN_FILIAL_NUM"},
    {.member = &E::name, .element = "Name", .kind = Kind::Unicode, .column = "emt_name", .param = "P_ZUN_NAME"},
    {.member = &E::active, .element = "IsActive", .column = "emt_active", .param = "P_ZUN_ISACTIVE"},
    {.member = &E::emitent_firm_id, .element = "EmitentFirmID", .column = "emt_firm_id",
     .param = "P_ZUN_EMT_FIRM_PETROL_ID"},
};
const WebProcedure kEmitentProcedure{"zun_exp_utils.infoclientdata_emitent"};
}  // namespace

FieldTable<TEmitent> TEmitent::fields() { return kEmitentFields; }
const WebProcedure& TEmitent::web_procedure() { return kEmitentProcedure; }
// Emitent 12, filial 3 gives "Emitent = 12, Filial = 3".
std::string TEmitent::Describe() const {
  return "Emitent = " + std::to_string(emitent_number) + ", Filial = " + std::to_string(filial_number);
}

// ---- TServices ----

namespace {
using S = TServices;
// Only the web-side emitent id is a header row here; the owner emitent and filial are not bound.
const Field<S> kServiceFields[] = {
    {.member = &S::EmitentWebId, .param = "P_EMITENT_ID_WEB"},
    {.member = &S::service_id, .element = "ID", .column = "srv_id", .param = "P_ZUN_ID"},
    {.member = &S::name, .element = "Name", .kind = Kind::Unicode, .column = "srv_name", .param = "P_ZUN_NAME"},
    {.member = &S::unit, .element = "Unit", .kind = Kind::Unicode, .column = "srv_mes", .param = "P_ZUN_UNIT"},
    {.member = &S::active, .element = "Active", .column = "srv_active", .param = "P_ZUN_ACTIVE"},
    {.member = &S::is_currency, .element = "IsCurrency", .column = "srv_is_currency", .param = "P_ZUN_IS_CURRENCY"},
};
const WebProcedure kServiceProcedure{"zun_exp_utils.infoclientdata_service"};
}  // namespace

FieldTable<TServices> TServices::fields() { return kServiceFields; }
const WebProcedure& TServices::web_procedure() { return kServiceProcedure; }
std::string TServices::Describe() const { return "Service petrol id = " + std::to_string(service_id); }

// ---- TPos ----

namespace {
using P = TPos;
// All three header fields are bound, and the record's own emitent and filial numbers go beside
// them as separate parameters.
const Field<P> kPosFields[] = {
    {.member = &P::EmitentWebId, .param = "p_emitent_web_id_owner"},
    {.member = &P::OwnerEmitentId, .param = "P_ZUN_EMITENT_ID_OWNER"},
    {.member = &P::OwnerFilial, .param = "p_zun_filial_num_owner"},
    {.member = &P::emitent_number, .element = "EmitentID", .column = "pos_emitent", .param = "p_emitent_petrol_id"},
    {.member = &P::filial_number, .element = "FilialNum", .column = "pos_filial", .param = "p_filial_petrol_id"},
    {.member = &P::pos_number, .element = "POS_Number", .column = "pos_number", .param = "P_ZUN_POS_NUMBER"},
    {.member = &P::name, .element = "Name", .kind = Kind::Unicode, .column = "pos_name", .param = "P_ZUN_NAME"},
    {.member = &P::address, .element = "Address", .kind = Kind::Unicode, .column = "pos_address",
     .param = "P_ZUN_ADDRESS"},
    {.member = &P::operation_id, .element = "OperationID", .column = "operation_id", .param = "P_OPERATION_ID"},
};
// A function: its number comes back in RESULT and is not used.
const WebProcedure kPosProcedure{"zun_exp_utils.infoclientdata_pos", true};
}  // namespace

FieldTable<TPos> TPos::fields() { return kPosFields; }
const WebProcedure& TPos::web_procedure() { return kPosProcedure; }
std::string TPos::Describe() const {
  return "Emitent = " + std::to_string(emitent_number) + ", Filial = " + std::to_string(filial_number) +
         ", Pos number = " + std::to_string(pos_number);
}

// ---- TPosPrices ----

namespace {
using PP = TPosPrices;
// Price is the only Float15 field in this file and the only one with Conv::Currency on its
// parameter.
const Field<PP> kPosPriceFields[] = {
    {.member = &PP::EmitentWebId, .param = "p_emitent_web_id"},
    {.member = &PP::OwnerEmitentId, .param = "p_zun_emitent_id"},
    {.member = &PP::OwnerFilial, .param = "p_zun_filial_num"},
    {.member = &PP::pos_number, .element = "POS_Number", .column = "POS_ID", .param = "p_zun_pos_id"},
    {.member = &PP::terminal_number, .element = "TrmNumber", .column = "PRICE_NUM", .param = "p_zun_trm_num"},
    {.member = &PP::service_id, .element = "ServiceID", .column = "SERVICE_ID", .param = "p_zun_service_id"},
    {.member = &PP::price, .element = "Price_On_POS", .kind = Kind::Float15, .column = "TERM_PRICE",
     .param = "p_zun_price", .conv = Conv::Currency},
    {.member = &PP::price_start_date, .element = "PosPriceStartDate", .kind = Kind::ShortDateText,
     .column = "price_start_date", .param = "p_zun_price_start_date"},
    {.member = &PP::status, .element = "PosPriceStatus", .column = "status", .param = "p_zun_status"},
};
const WebProcedure kPosPriceProcedure{"zun_exp_utils.infoclientdata_pos_prices"};
}  // namespace

FieldTable<TPosPrices> TPosPrices::fields() { return kPosPriceFields; }
const WebProcedure& TPosPrices::web_procedure() { return kPosPriceProcedure; }
// Pos 5, terminal 2, service 7 gives "Pos number = 5, Terminal number = 2, Service id = 7".
std::string TPosPrices::Describe() const {
  return "Pos number = " + std::to_string(pos_number) + ", Terminal number = " + std::to_string(terminal_number) +
         ", Service id = " + std::to_string(service_id);
}

// ---- TADParams ----

namespace {
using AD = TADParams;
// calc_month_count falls back to -1, the same value its When::NotMinusOne condition names, so a
// change to one should consider the other.
const Field<AD> kAdParamFields[] = {
    {.member = &AD::EmitentWebId, .param = "P_EMITENT_ID_WEB"},
    {.member = &AD::has_active_discount, .element = "HasActiveDiscount", .column = "active_discount",
     .param = "p_has_active_discount"},
    {.member = &AD::calc_month_count, .element = "AdCalcMonthCount", .read = Read::Default, .fallback = -1,
     .column = "ad_calc_month_count", .param = "p_ad_calc_month_count", .when = When::NotMinusOne},
};
const WebProcedure kAdParamProcedure{"zun_exp_utils.set_ad_params"};
}  // namespace

FieldTable<TADParams> TADParams::fields() { return kAdParamFields; }
const WebProcedure& TADParams::web_procedure() { return kAdParamProcedure; }

// ---- TRfidParams ----

namespace {
using RF = TRfidParams;
// has_rfid falls back to 0 through Read::Default and has no When condition on its parameter.
const Field<RF> kRfidFields[] = {
    {.member = &RF::EmitentWebId, .param = "P_EMITENT_ID_WEB"},
    {.member = &RF::has_rfid, .element = "HasRFID", .read = Read::Default, .fallback = 0, .column = "has_rfid",
     .param = "p_has_rfid"},
};
const WebProcedure kRfidProcedure{"zun_exp_utils.set_rfid_params"};
}  // namespace

FieldTable<TRfidParams> TRfidParams::fields() { return kRfidFields; }
const WebProcedure& TRfidParams::web_procedure() { return kRfidProcedure; }

// ---- TEmitentConfigs ----

namespace {
using EC = TEmitentConfigs;
// The only row in this file with Conv::WebIdTextOrInteger, matching EmitentWebIdText being bound
// as text when it is not empty.
const Field<EC> kEmitentConfigFields[] = {
    {.member = &EC::EmitentWebId, .param = "p_emitent_web_id", .conv = Conv::WebIdTextOrInteger},
    {.member = &EC::code, .element = "Code", .kind = Kind::Text, .column = "Code", .param = "p_param_code"},
    {.member = &EC::value, .element = "Value", .kind = Kind::Text, .column = "Value", .param = "p_param_value"},
};
// The web side's procedure name is spelled so.
const WebProcedure kEmitentConfigProcedure{"zun_exp_utils.ins_emitent_settigs"};
}  // namespace

FieldTable<TEmitentConfigs> TEmitentConfigs::fields() { return kEmitentConfigFields; }
const WebProcedure& TEmitentConfigs::web_procedure() { return kEmitentConfigProcedure; }

}  // namespace zun::records
