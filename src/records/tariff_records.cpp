/*
 * Binds the client tariff, tariff-price and tariff-discount records to their document elements,
 * mapper columns and zun_exp_utils procedures. Each class has two Field tables: one read and
 * written with the document and bound to its update procedure, and a delete table of parameters
 * only, given to its delete procedure. In the update tables, Operation_Id travels in the document
 * and its column but goes to no parameter, and EmitentWebId has only a parameter. None of these
 * entries has .read.
 */
#include "records/tariff_records.hpp"

namespace zun::records {

// ---- TClientTarif ----

namespace {
using CT = TClientTarif;
// Tarif_Id is stored in the data_id column but sent as P_TARIF_PETROL_ID; the base tariff has its
// own column and parameter.
const Field<CT> kTarifFields[] = {
    {.member = &CT::tarif_id, .element = "Tarif_Id", .column = "data_id", .param = "P_TARIF_PETROL_ID"},
    {.member = &CT::base_tarif_id, .element = "Base_Tarif_Id", .column = "id_bazovoi_gr_tarifov",
     .param = "P_BASE_TARIF_ID"},
    {.member = &CT::operation_id, .element = "Operation_Id", .column = "operation_id"},
    {.member = &CT::EmitentWebId, .param = "P_EMITENT_WEB_ID"},
};
const WebProcedure kUpdTarifProcedure{"zun_exp_utils.upd_client_tarif"};

// Deleting a tariff passes only the emitent and the tariff id; these entries have no element or
// column because the table is only bound to the procedure.
const Field<CT> kDelTarifFields[] = {
    {.member = &CT::EmitentWebId, .param = "P_EMITENT_WEB_ID"},
    {.member = &CT::tarif_id, .param = "P_TARIF_PETROL_ID"},
};
const WebProcedure kDelTarifProcedure{"zun_exp_utils.del_client_tarif"};
}  // namespace

FieldTable<TClientTarif> TClientTarif::fields() { return kTarifFields; }
const WebProcedure& TClientTarif::web_procedure() { return kUpdTarifProcedure; }
std::string TClientTarif::Describe() const {
  return "Tarif id = " + std::to_string(tarif_id) + ", Base tarif id = " + std::to_string(base_tarif_id);
}
FieldTable<TClientTarif> TClientTarif::delete_fields() { return kDelTarifFields; }
const WebProcedure& TClientTarif::delete_procedure() { return kDelTarifProcedure; }

// ---- TClientTarifPrices ----

namespace {
using TP = TClientTarifPrices;
// The price uses Kind::Float15, where the result records' prices use Kind::Float9, and is stored
// in the tzena column.
const Field<TP> kTarifPriceFields[] = {
    {.member = &TP::tarif_id, .element = "Tarif_Id", .column = "tarif_id", .param = "P_TARIF_PETROL_ID"},
    {.member = &TP::service_id, .element = "Service_Id", .column = "service_id", .param = "P_SERVICE_PETROL_ID"},
    // The element is spelled so in both directions.
    {.member = &TP::start_date, .element = "Stert_Date", .kind = Kind::DateTime, .column = "start_date",
     .param = "P_START_DATE"},
    {.member = &TP::price, .element = "Price", .kind = Kind::Float15, .column = "tzena", .param = "P_PRICE"},
    {.member = &TP::operation_id, .element = "Operation_Id", .column = "operation_id"},
    {.member = &TP::EmitentWebId, .param = "P_EMITENT_WEB_ID"},
};
const WebProcedure kUpdTarifPriceProcedure{"zun_exp_utils.upd_client_tarif_price"};

// A price is deleted by tariff, service and start date; the start date keeps Kind::DateTime so
// that it binds as a date-time.
const Field<TP> kDelTarifPriceFields[] = {
    {.member = &TP::tarif_id, .param = "P_TARIF_PETROL_ID"},
    {.member = &TP::service_id, .param = "P_SERVICE_PETROL_ID"},
    {.member = &TP::start_date, .kind = Kind::DateTime, .param = "P_START_DATE"},
    {.member = &TP::EmitentWebId, .param = "P_EMITENT_WEB_ID"},
};
const WebProcedure kDelTarifPriceProcedure{"zun_exp_utils.del_client_tarif_price"};
}  // namespace

FieldTable<TClientTarifPrices> TClientTarifPrices::fields() { return kTarifPriceFields; }
const WebProcedure& TClientTarifPrices::web_procedure() { return kUpdTarifPriceProcedure; }
std::string TClientTarifPrices::Describe() const {
  return "Tarif id = " + std::to_string(tarif_id) + ", Service petrol id = " + std::to_string(service_id);
}
FieldTable<TClientTarifPrices> TClientTarifPrices::delete_fields() { return kDelTarifPriceFields; }
const WebProcedure& TClientTarifPrices::delete_procedure() { return kDelTarifPriceProcedure; }

// ---- TClientTarifDiscounts ----

namespace {
using TD = TClientTarifDiscounts;
// The discount is Float15 in the scidka column; Discount_Type goes to discount_type_id and
// P_DISCOUNT_TYPE.
const Field<TD> kTarifDiscountFields[] = {
    {.member = &TD::tarif_id, .element = "Tarif_Id", .column = "tarif_id", .param = "P_TARIF_PETROL_ID"},
    {.member = &TD::service_id, .element = "Service_Id", .column = "service_id", .param = "P_SERVICE_PETROL_ID"},
    {.member = &TD::discount, .element = "Discount", .kind = Kind::Float15, .column = "scidka", .param = "P_DISCOUNT"},
    {.member = &TD::discount_type, .element = "Discount_Type", .column = "discount_type_id",
     .param = "P_DISCOUNT_TYPE"},
    {.member = &TD::operation_id, .element = "Operation_Id", .column = "operation_id"},
    {.member = &TD::EmitentWebId, .param = "P_EMITENT_WEB_ID"},
};
const WebProcedure kUpdTarifDiscountProcedure{"zun_exp_utils.upd_client_tarif_discount"};

// A discount is deleted by emitent, tariff and service, with no date, unlike a price.
const Field<TD> kDelTarifDiscountFields[] = {
    {.member = &TD::EmitentWebId, .param = "P_EMITENT_WEB_ID"},
    {.member = &TD::tarif_id, .param = "P_TARIF_PETROL_ID"},
    {.member = &TD::service_id, .param = "P_SERVICE_PETROL_ID"},
};
const WebProcedure kDelTarifDiscountProcedure{"zun_exp_utils.del_client_tarif_discount"};
}  // namespace

FieldTable<TClientTarifDiscounts> TClientTarifDiscounts::fields() { return kTarifDiscountFields; }
const WebProcedure& TClientTarifDiscounts::web_procedure() { return kUpdTarifDiscountProcedure; }
std::string TClientTarifDiscounts::Describe() const {
  return "Tarif id = " + std::to_string(tarif_id) + ", Service petrol id = " + std::to_string(service_id);
}
FieldTable<TClientTarifDiscounts> TClientTarifDiscounts::delete_fields() { return kDelTarifDiscountFields; }
const WebProcedure& TClientTarifDiscounts::delete_procedure() { return kDelTarifDiscountProcedure; }

}  // namespace zun::records
