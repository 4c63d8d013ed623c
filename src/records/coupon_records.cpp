/*
 * Declares the field tables and web procedures of the coupon limit, coupon and coupon-setting
 * records. The generic code of TableRecord reads, writes, maps and binds each record from its
 * table, so a row's order is the order of its document elements. A row's element, column and
 * parameter names tie the document, the dataset and the procedure together. Rows that give no read
 * rule are required, and rows that give no kind are integers.
 */
#include "records/coupon_records.hpp"

namespace zun::records {

// ---- TCouponLimits ----

namespace {
using CL = TCouponLimits;
// The online client id is an 8-bit text bound as it is.
const Field<CL> kCouponLimitFields[] = {
    {.member = &CL::online_client_id, .element = "onl_client_id", .kind = Kind::Text, .column = "customers_id",
     .param = "P_ONL_CLIENT_ID"},
    // Computed by the mapper from kind_limit and limit_type.
    {.member = &CL::limit_type, .element = "limit_type", .param = "P_LIMIT_TYPE_ID"},
    {.member = &CL::service_id, .element = "service_id", .column = "services_id", .param = "P_SERVICE_PETROL_ID"},
    {.member = &CL::daily_limit, .element = "daily_limit", .kind = Kind::Float15, .column = "daily_limit",
     .param = "P_DAILY_LIMIT"},
    {.member = &CL::weekly_limit, .element = "weekly_limit", .kind = Kind::Float15, .column = "weekly_limit",
     .param = "P_WEEKLY_LIMIT"},
    {.member = &CL::monthly_limit, .element = "monthly_limit", .kind = Kind::Float15, .column = "monthly_limit",
     .param = "P_MONTHLY_LIMIT"},
    {.member = &CL::active, .element = "active", .column = "active", .param = "P_ACTIVE"},
    {.member = &CL::EmitentWebId, .param = "P_EMITENT_WEB_ID"},
};
const WebProcedure kCouponLimitProcedure{"zun_exp_utils.upd_coupon_limit"};
}  // namespace

FieldTable<TCouponLimits> TCouponLimits::fields() { return kCouponLimitFields; }
const WebProcedure& TCouponLimits::web_procedure() { return kCouponLimitProcedure; }
// The same text as Describe without the limit type.
std::string TCouponLimits::RowText() const {
  return "OnlClient id = " + online_client_id + ", Service petrol id = " + std::to_string(service_id);
}
std::string TCouponLimits::Describe() const {
  return "OnlClient id = " + online_client_id + ", Limit type = " + std::to_string(limit_type) +
         ", Service petrol id = " + std::to_string(service_id);
}

// ---- TCoupons ----

namespace {
using C = TCoupons;
// Every row except DateService is required when read.
const Field<C> kCouponFields[] = {
    {.member = &C::coupon_guid, .element = "VCGuid", .kind = Kind::Text, .column = "vc_id", .param = "P_VC_GUID"},
    {.member = &C::group_guid, .element = "GroupGuid", .kind = Kind::Text, .column = "vc_group_id",
     .param = "P_GROUP_COUPONS_ID"},
    {.member = &C::state, .element = "VCState", .column = "vc_state_id", .param = "P_VC_STATE_ID"},
    {.member = &C::number_view, .element = "VCNumberView", .kind = Kind::Text, .column = "vc_number_view",
     .param = "P_VC_NUMBER"},
    {.member = &C::date_create, .element = "DateCreate", .kind = Kind::DateTime, .column = "date_create",
     .param = "P_DATE_CREATE"},
    {.member = &C::date_service, .element = "DateService", .kind = Kind::DateTime, .read = Read::Default,
     .column = "date_service", .param = "P_DATE_SERVICE", .when = When::NotZero},
    {.member = &C::price, .element = "Price", .kind = Kind::Float15, .column = "price", .param = "P_PRICE"},
    {.member = &C::card_number, .element = "CardNumber", .kind = Kind::Text, .column = "card_num_vc",
     .param = "P_CARD_NUMBER"},
};
const WebProcedure kCouponProcedure{"zun_exp_utils.upd_coupon"};
}  // namespace

FieldTable<TCoupons> TCoupons::fields() { return kCouponFields; }
const WebProcedure& TCoupons::web_procedure() { return kCouponProcedure; }
// Both guids are texts, inserted unchanged.
std::string TCoupons::Describe() const { return "VCGuid = " + coupon_guid + ", Group Coupons GUID = " + group_guid; }

// ---- TCouponsSettings ----

namespace {
using CS = TCouponsSettings;
// All three date-times read by Read::Default fall back to zero and are bound as NULL when zero.
const Field<CS> kCouponSettingFields[] = {
    {.member = &CS::online_client_id, .element = "OnlClientId", .kind = Kind::Text, .column = "customers_id",
     .param = "P_ONL_CLIENT_ID"},
    {.member = &CS::can_create_vc, .element = "CanCreateVC", .column = "receive_vc", .param = "P_CAN_CREATE_VC"},
    {.member = &CS::fp_flag, .element = "CanVCFP", .column = "vc_fp", .param = "P_CAN_FP"},
    {.member = &CS::posp_flag, .element = "CanVCPOSP", .column = "vc_posp", .param = "P_CAN_POSP"},
    {.member = &CS::last_date_create, .element = "VCLastDateCreate", .kind = Kind::DateTime, .read = Read::Default,
     .column = "vc_last_date_create", .param = "P_LAST_DATE_CREATE", .when = When::NotZero},
    {.member = &CS::pin_exp_date, .element = "PinExpDate", .kind = Kind::DateTime, .read = Read::Default,
     .column = "pin_exp_date", .param = "P_PIN_EXP_DATE", .when = When::NotZero},
    {.member = &CS::pin_state, .element = "PinState", .column = "pin_state", .param = "P_PIN_STATE",
     .when = When::NotMinusOne},
    {.member = &CS::code_table_num, .element = "CodeTableNum", .column = "code_table_num", .param = "P_CODE_TABLE_NUM"},
    {.member = &CS::code_count, .element = "CodeCount", .column = "code_count", .param = "P_CODE_COUNT"},
    {.member = &CS::code_exp_date, .element = "CodeExpDate", .kind = Kind::DateTime, .read = Read::Default,
     .column = "code_exp_date", .param = "P_CODE_EXP_DATE", .when = When::NotZero},
};
const WebProcedure kCouponSettingProcedure{"zun_exp_utils.upd_coupons_configs"};
}  // namespace

FieldTable<TCouponsSettings> TCouponsSettings::fields() { return kCouponSettingFields; }
const WebProcedure& TCouponsSettings::web_procedure() { return kCouponSettingProcedure; }

}  // namespace zun::records
