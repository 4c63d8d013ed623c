/*
 * Defines the field tables and web procedure names of the online limit, card, card limit and
 * customer balance records, and the lookup from a limit row's kind_limit and limit_type to the web
 * side's limit code. Each table entry ties a record member to its XML element, result column and
 * procedure parameter, and the tests show that the order of entries is the order of the elements
 * written. limit_type has no column in the limit tables because LimitMapper fills it from
 * limit_type_code.
 */
#include "records/limit_records.hpp"

namespace zun::records {

// Example: kind_limit 1 with limit_type 2 picks row 1, column 2, which is code 6 for online and
// card limits but 0, so nullopt, in the coupon table. The two tables differ only in their third
// column.
std::optional<std::int32_t> limit_type_code(std::int64_t kind_limit, std::int64_t limit_type, LimitCodes codes) {
  // Rows: kind_limit 0 and 1; columns: limit_type 0, 1, 2. 0 marks a pair without a code.
  static constexpr std::int32_t kOnlineAndCard[2][3] = {{2, 1, 3}, {5, 4, 6}};
  static constexpr std::int32_t kCoupon[2][3] = {{2, 1, 0}, {5, 4, 0}};
  // The range check comes before indexing and works on the full 64-bit values, so no out-of-range
  // value can reach the arrays.
  if (kind_limit < 0 || kind_limit > 1 || limit_type < 0 || limit_type > 2) return std::nullopt;
  const auto& table = codes == LimitCodes::Coupon ? kCoupon : kOnlineAndCard;
  const std::int32_t code = table[kind_limit][limit_type];
  if (code == 0) return std::nullopt;
  return code;
}

// ---- TOnlLimits ----

namespace {
using OL = TOnlLimits;
// EmitentWebId has neither element nor column, so it never appears in the XML and is bound as
// P_EMITENT_WEB_ID.
const Field<OL> kOnlLimitFields[] = {
    {.member = &OL::online_client_id, .element = "onl_client_id", .kind = Kind::Text, .column = "customers_id",
     .param = "P_ONL_CLIENT_ID"},
    // Computed by the mapper from kind_limit and limit_type.
    {.member = &OL::limit_type, .element = "limit_type", .param = "P_LIMIT_TYPE_ID"},
    {.member = &OL::service_id, .element = "service_id", .column = "services_id", .param = "P_SERVICE_PETROL_ID"},
    {.member = &OL::daily_limit, .element = "daily_limit", .kind = Kind::Float15, .column = "daily_limit",
     .param = "P_DAILY_LIMIT"},
    {.member = &OL::weekly_limit, .element = "weekly_limit", .kind = Kind::Float15, .column = "weekly_limit",
     .param = "P_WEEKLY_LIMIT"},
    {.member = &OL::monthly_limit, .element = "monthly_limit", .kind = Kind::Float15, .column = "monthly_limit",
     .param = "P_MONTHLY_LIMIT"},
    {.member = &OL::active, .element = "active", .column = "active", .param = "P_ACTIVE"},
    {.member = &OL::can_create_vc, .element = "can_create_vc", .column = "receive_vc", .param = "P_CAN_CREATE_VC"},
    {.member = &OL::EmitentWebId, .param = "P_EMITENT_WEB_ID"},
};
const WebProcedure kOnlLimitProcedure{"zun_exp_utils.upd_onl_client_limit"};
}  // namespace

// The arrays have static storage, so the table made from them stays valid after the call.
FieldTable<TOnlLimits> TOnlLimits::fields() { return kOnlLimitFields; }
const WebProcedure& TOnlLimits::web_procedure() { return kOnlLimitProcedure; }
// Leaves out limit_type: LimitMapper logs this text for a row whose code could not be computed,
// before limit_type is set.
std::string TOnlLimits::RowText() const {
  return "OnlClient id = " + online_client_id + ", Service petrol id = " + std::to_string(service_id);
}
std::string TOnlLimits::Describe() const {
  return "OnlClient id = " + online_client_id + ", Service petrol id = " + std::to_string(service_id) +
         ", Limit type = " + std::to_string(limit_type);
}

// ---- TOnlCard ----

namespace {
using OC = TOnlCard;
// The element names mix cases (Card_Number and Operation_Id beside onl_client_id) and must stay as
// written, because the tests compare the exact text.
const Field<OC> kOnlCardFields[] = {
    {.member = &OC::online_client_id, .element = "onl_client_id", .kind = Kind::Text, .column = "onl_client",
     .param = "P_ONL_CLIENT_ID"},
    {.member = &OC::card_number, .element = "Card_Number", .kind = Kind::Text, .column = "cardnum", .param = "P_CARD_NUM"},
    {.member = &OC::days, .element = "days", .kind = Kind::Text, .column = "schedule", .param = "P_DAYS_SCHEDULE"},
    {.member = &OC::time_from, .element = "time_from", .column = "time_from", .param = "P_TIME_FROM"},
    {.member = &OC::time_to, .element = "time_to", .column = "time_to", .param = "P_TIME_TO"},
    {.member = &OC::card_type, .element = "card_type", .column = "online_cardtype", .param = "P_CARD_TYPE"},
    // Kept as 8-bit text on the OC side: bound as it is.
    {.member = &OC::plate_number, .element = "plate_num", .kind = Kind::Text, .column = "platenum",
     .param = "P_PLATE_NUM"},
    // Bound also when zero.
    {.member = &OC::last_transaction, .element = "last_transaction", .kind = Kind::DateTime, .read = Read::Default,
     .column = "last_transaction", .param = "P_LAST_TRANSACTION"},
    {.member = &OC::operation_id, .element = "Operation_Id", .column = "operation_id"},
};
const WebProcedure kUpdOnlCardProcedure{"zun_exp_utils.upd_onl_card"};

// A delete needs only the card number; the entry has no element, so this table only binds the
// parameter.
const Field<OC> kDelOnlCardFields[] = {
    {.member = &OC::card_number, .kind = Kind::Text, .param = "P_CARD_NUM"},
};
const WebProcedure kDelOnlCardProcedure{"zun_exp_utils.del_onl_card"};
}  // namespace

FieldTable<TOnlCard> TOnlCard::fields() { return kOnlCardFields; }
const WebProcedure& TOnlCard::web_procedure() { return kUpdOnlCardProcedure; }
std::string TOnlCard::Describe() const {
  return "Card number = " + card_number + ", OnlClient id = " + online_client_id;
}
FieldTable<TOnlCard> TOnlCard::delete_fields() { return kDelOnlCardFields; }
const WebProcedure& TOnlCard::delete_procedure() { return kDelOnlCardProcedure; }

// ---- TOnlCardLimit ----

namespace {
using CL = TOnlCardLimit;
// Same layout as the online limits, keyed by card number instead of client, with ind_limit added
// and Operation_Id placed before EmitentWebId.
const Field<CL> kOnlCardLimitFields[] = {
    {.member = &CL::card_number, .element = "Card_Number", .kind = Kind::Text, .column = "card_num", .param = "P_CARD_NUM"},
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
    {.member = &CL::individual_limit, .element = "ind_limit", .column = "ind_limit", .param = "P_IS_IND_LIMIT"},
    {.member = &CL::operation_id, .element = "Operation_Id", .column = "operation_id"},
    {.member = &CL::EmitentWebId, .param = "P_EMITENT_WEB_ID"},
};
const WebProcedure kUpdOnlCardLimitProcedure{"zun_exp_utils.upd_onl_card_limit"};

// The delete identifies a card limit by emitent, card, limit code and service; limit_type here is
// the computed code, not the raw column.
const Field<CL> kDelOnlCardLimitFields[] = {
    {.member = &CL::EmitentWebId, .param = "P_EMITENT_WEB_ID"},
    {.member = &CL::card_number, .kind = Kind::Text, .param = "P_CARD_NUM"},
    {.member = &CL::limit_type, .param = "P_LIMIT_TYPE_ID"},
    {.member = &CL::service_id, .param = "P_SERVICE_PETROL_ID"},
};
const WebProcedure kDelOnlCardLimitProcedure{"zun_exp_utils.del_onl_card_limit"};
}  // namespace

FieldTable<TOnlCardLimit> TOnlCardLimit::fields() { return kOnlCardLimitFields; }
const WebProcedure& TOnlCardLimit::web_procedure() { return kUpdOnlCardLimitProcedure; }
std::string TOnlCardLimit::Describe() const {
  return "Card number = " + card_number + ", Limit type = " + std::to_string(limit_type) +
         ", Service petrol id = " + std::to_string(service_id);
}
FieldTable<TOnlCardLimit> TOnlCardLimit::delete_fields() { return kDelOnlCardLimitFields; }
const WebProcedure& TOnlCardLimit::delete_procedure() { return kDelOnlCardLimitProcedure; }
// No limit type, for the same reason as TOnlLimits::RowText: the text is logged when the code is
// missing.
std::string TOnlCardLimit::RowText() const {
  return "Card number = " + card_number + ", Service petrol id = " + std::to_string(service_id);
}

// ---- TOnlCustBalance ----

namespace {
using CB = TOnlCustBalance;
// Balance uses Float9, which the tests show written as ".5" where Float15 gives "0.5". Customer_ID
// is bound as P_ONL_CLIENT_ID.
const Field<CB> kOnlCustBalanceFields[] = {
    {.member = &CB::customer_id, .element = "Customer_ID", .kind = Kind::Text, .read = Read::Default,
     .column = "customers_id", .param = "P_ONL_CLIENT_ID"},
    {.member = &CB::balance, .element = "Balance", .kind = Kind::Float9, .read = Read::Default, .column = "balance",
     .param = "P_BALANCE"},
    // Bound also when zero.
    {.member = &CB::last_transaction, .element = "last_transaction", .kind = Kind::DateTime, .read = Read::Default,
     .column = "last_transaction", .param = "P_LAST_TRANSACTION"},
};
const WebProcedure kOnlCustBalanceProcedure{"zun_exp_utils.upd_onl_client_balance"};
}  // namespace

FieldTable<TOnlCustBalance> TOnlCustBalance::fields() { return kOnlCustBalanceFields; }
const WebProcedure& TOnlCustBalance::web_procedure() { return kOnlCustBalanceProcedure; }

}  // namespace zun::records
