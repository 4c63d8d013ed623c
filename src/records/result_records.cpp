/*
 * Binds each result record and both package-control records to their document elements, mapper
 * columns and OC procedure parameters through one static Field table per record, plus the
 * zun_exp_utils procedure that applies it. An entry with Read::Default reads its fallback, or 0
 * without one, when the element is absent or unreadable; an entry without .read makes the element
 * required. The .when conditions mark the -1 ids and zero date-times that the header says are
 * applied as NULL. Debit results read and write the document through the recharge table and keep a
 * second, element-less table that only their SaveToDB uses.
 */
#include "records/result_records.hpp"

namespace zun::records {

// ---- TDRResult, TDDResult ----

namespace {
using DR = TDRResult;
// Every recharge element may be missing and then reads -1, or the zero date-time for dates, so an
// incomplete answer still loads. Request id and state have no .when condition; the other ids, the
// price and the dates are held back by theirs. Example: an answer without DR_Group_ID loads
// group_id -1, which NotMinusOne catches.
const Field<DR> kDrFields[] = {
    {.member = &DR::request_id, .element = "DR_Request_ID", .read = Read::Default, .fallback = -1,
     .column = "dr_request_id", .param = "P_DR_REQUEST_ID"},
    {.member = &DR::request_state_id, .element = "Request_State_ID", .read = Read::Default, .fallback = -1,
     .column = "request_state_id", .param = "P_REQUEST_STATE_ID"},
    {.member = &DR::cancel_cause_id, .element = "Cancel_Cause_ID", .read = Read::Default, .fallback = -1,
     .column = "cancel_cause_id", .param = "P_CANCEL_CAUSE_ID", .when = When::NotMinusOne},
    {.member = &DR::date_begin, .element = "Date_Begin", .kind = Kind::DateTime, .read = Read::Default,
     .column = "date_begin", .param = "P_DATE_BEGIN", .when = When::NotZero},
    {.member = &DR::date_end, .element = "Date_End", .kind = Kind::DateTime, .read = Read::Default,
     .column = "date_end", .param = "P_DATE_END", .when = When::NotZero},
    {.member = &DR::group_id, .element = "DR_Group_ID", .read = Read::Default, .fallback = -1,
     .column = "dr_group_id", .param = "P_DR_GROUP_ID", .when = When::NotMinusOne},
    {.member = &DR::id_in_group, .element = "DR_ID_In_Group", .read = Read::Default, .fallback = -1,
     .column = "dr_id_in_group", .param = "P_DR_ID_IN_GROUP", .when = When::NotMinusOne},
    {.member = &DR::price, .element = "Price", .kind = Kind::Float9, .read = Read::Default, .fallback = -1,
     .column = "price", .param = "P_PRICE", .when = When::NotMinusOne},
    {.member = &DR::date_of_answer, .element = "Date_Of_Answer", .kind = Kind::DateTime, .read = Read::Default,
     .column = "date_of_answer", .param = "P_DATE_OF_ANSWER", .when = When::NotZero},
};
const WebProcedure kDrProcedure{"zun_exp_utils.set_dr_request_result"};

using DD = TDDResult;
// Columns and parameters only; the elements come from kDrFields through TDRResult, which is why a
// debit document keeps the DR_ names. The request, group and in-group ids go to P_DD_ parameters
// and dd_ columns, the price to dd_price, and the .when conditions match kDrFields'.
const Field<DD> kDdDbFields[] = {
    {.member = &DD::request_id, .column = "dd_request_id", .param = "P_DD_REQUEST_ID"},
    {.member = &DD::request_state_id, .column = "request_state_id", .param = "P_REQUEST_STATE_ID"},
    {.member = &DD::cancel_cause_id, .column = "cancel_cause_id", .param = "P_CANCEL_CAUSE_ID", .when = When::NotMinusOne},
    {.member = &DD::date_begin, .kind = Kind::DateTime, .column = "date_begin", .param = "P_DATE_BEGIN",
     .when = When::NotZero},
    {.member = &DD::date_end, .kind = Kind::DateTime, .column = "date_end", .param = "P_DATE_END", .when = When::NotZero},
    {.member = &DD::group_id, .column = "dd_group_id", .param = "P_DD_GROUP_ID", .when = When::NotMinusOne},
    {.member = &DD::id_in_group, .column = "dd_id_in_group", .param = "P_DD_ID_IN_GROUP", .when = When::NotMinusOne},
    {.member = &DD::price, .kind = Kind::Float9, .column = "dd_price", .param = "P_PRICE", .when = When::NotMinusOne},
    {.member = &DD::date_of_answer, .kind = Kind::DateTime, .column = "date_of_answer", .param = "P_DATE_OF_ANSWER",
     .when = When::NotZero},
};
const WebProcedure kDdProcedure{"zun_exp_utils.set_dd_request_result"};
}  // namespace

// TDDResult declares no fields() of its own and so inherits this one, which is how debit documents
// read and write through the recharge table.
FieldTable<TDRResult> TDRResult::fields() { return kDrFields; }
const WebProcedure& TDRResult::web_procedure() { return kDrProcedure; }
std::string TDRResult::Describe() const { return "Request id = " + std::to_string(request_id); }

// Not named fields(), so the inherited recharge table stays the debit result's document table and
// this one serves only SaveToDB.
FieldTable<TDDResult> TDDResult::db_fields() { return kDdDbFields; }
const WebProcedure& TDDResult::web_procedure() { return kDdProcedure; }
// Overridden so that the debit's own DD_ parameters and procedure are applied rather than the
// recharge table's.
void TDDResult::SaveToDB(db::Session& session) {
  apply_web_procedure(*this, db_fields(), kDdProcedure, session);
}

// ---- TOILResult ----

namespace {
using OIL = TOILResult;
// Request id and state have no fallback and read 0 when missing, while the cancel cause reads -1
// and is then held back by NotMinusOne. The cancel text and GUID have no .when condition.
const Field<OIL> kOilFields[] = {
    {.member = &OIL::request_id, .element = "RCL_Request_ID", .read = Read::Default, .column = "oil_request_id",
     .param = "P_OIL_REQUEST_ID"},
    {.member = &OIL::request_state_id, .element = "Request_State_ID", .read = Read::Default,
     .column = "request_state_id", .param = "P_REQUEST_STATE_ID"},
    {.member = &OIL::cancel_cause_id, .element = "Cancel_Cause_ID", .read = Read::Default, .fallback = -1,
     .column = "cancel_cause_id", .param = "P_CANCEL_CAUSE_ID", .when = When::NotMinusOne},
    {.member = &OIL::cancel_cause_text, .element = "Cancel_Cause_Str", .kind = Kind::Text, .read = Read::Default,
     .column = "cancel_cause_str", .param = "P_CANCEL_CAUSE_STR"},
    {.member = &OIL::date_begin, .element = "Date_Begin", .kind = Kind::DateTime, .read = Read::Default,
     .column = "date_begin", .param = "P_DATE_BEGIN", .when = When::NotZero},
    {.member = &OIL::date_end, .element = "Date_End", .kind = Kind::DateTime, .read = Read::Default,
     .column = "date_end", .param = "P_DATE_END", .when = When::NotZero},
    {.member = &OIL::date_of_answer, .element = "Date_Of_Answer", .kind = Kind::DateTime, .read = Read::Default,
     .column = "date_of_answer", .param = "P_DATE_OF_ANSWER", .when = When::NotZero},
    {.member = &OIL::guid, .element = "GUID", .kind = Kind::Text, .read = Read::Default, .column = "guid",
     .param = "P_GUID"},
};
const WebProcedure kOilProcedure{"zun_exp_utils.set_oil_request_result"};
}  // namespace

FieldTable<TOILResult> TOILResult::fields() { return kOilFields; }
const WebProcedure& TOILResult::web_procedure() { return kOilProcedure; }
std::string TOILResult::Describe() const { return "Request id = " + std::to_string(request_id); }

// ---- TOnlCardLimitResult, TCouponReqResult ----

namespace {
// A variable template, instantiated once per short result type so that each gets its own Field<R>
// array. Both classes take these members from TShortRequestResult, so the two tables have
// identical entries.
template <class R>
const Field<R> kShortResultFields[] = {
    {.member = &R::request_id, .element = "Request_ID", .read = Read::Default, .column = "request_id",
     .param = "P_REQUEST_ID"},
    {.member = &R::request_state_id, .element = "Request_State_ID", .read = Read::Default,
     .column = "request_state_id", .param = "P_REQUEST_STATE_ID"},
    {.member = &R::cancel_cause_id, .element = "Cancel_Cause_ID", .read = Read::Default, .fallback = -1,
     .column = "cancel_cause_id", .param = "P_CANCEL_CAUSE_ID", .when = When::NotMinusOne},
    {.member = &R::date_of_answer, .element = "Date_Of_Answer", .kind = Kind::DateTime, .read = Read::Default,
     .column = "date_of_answer", .param = "P_DATE_OF_ANSWER", .when = When::NotZero},
};
const WebProcedure kOnlLimCardResultProcedure{"zun_exp_utils.set_onl_lim_card_req_result"};
const WebProcedure kCouponReqResultProcedure{"zun_exp_utils.set_coupon_req_result"};
}  // namespace

// Shared by both short results through their common base; neither overrides it.
std::string TShortRequestResult::Describe() const { return "Request id = " + std::to_string(request_id); }

// Both use the same table, so only web_procedure() and the element name set in each constructor
// tell the two apart.
FieldTable<TOnlCardLimitResult> TOnlCardLimitResult::fields() { return kShortResultFields<TOnlCardLimitResult>; }
const WebProcedure& TOnlCardLimitResult::web_procedure() { return kOnlLimCardResultProcedure; }
FieldTable<TCouponReqResult> TCouponReqResult::fields() { return kShortResultFields<TCouponReqResult>; }
const WebProcedure& TCouponReqResult::web_procedure() { return kCouponReqResultProcedure; }

// ---- TPackageConfirm, TStatusRequest ----

namespace {
using PC = TPackageConfirm;
// No entry has .read, so each element is required. PackagesCount has a column but no parameter, so
// confirm_package never receives it.
const Field<PC> kPackageConfirmFields[] = {
    // Kept as 8-bit text on the OC side: bound as it is.
    {.member = &PC::package_id, .element = "ID", .kind = Kind::Text, .column = "package_id", .param = "P_PACKAGE_ID"},
    {.member = &PC::time_of_receipt, .element = "PackagesReceipt", .kind = Kind::DateTime,
     .column = "datetime_last_receipt", .param = "P_DATETIME_RECEIPT"},
    {.member = &PC::count, .element = "PackagesCount", .column = "count_receipt"},
    {.member = &PC::state, .element = "PackagesState", .column = "state", .param = "P_STATE"},
};
const WebProcedure kConfirmPackageProcedure{"zun_exp_utils.confirm_package"};

using SR = TStatusRequest;
// Id is the only element and is required. EmitentWebId has no element and no column, so it reaches
// only the P_EMITENT_ID_WEB parameter, converted by Conv::WebIdTextOrInteger.
const Field<SR> kStatusRequestFields[] = {
    {.member = &SR::package_id, .element = "Id", .kind = Kind::Text, .column = "package_id", .param = "P_PACKAGE_ID"},
    {.member = &SR::EmitentWebId, .param = "P_EMITENT_ID_WEB", .conv = Conv::WebIdTextOrInteger},
};
const WebProcedure kStatusRequestProcedure{"zun_exp_utils.status_package_request"};
}  // namespace

FieldTable<TPackageConfirm> TPackageConfirm::fields() { return kPackageConfirmFields; }
const WebProcedure& TPackageConfirm::web_procedure() { return kConfirmPackageProcedure; }
FieldTable<TStatusRequest> TStatusRequest::fields() { return kStatusRequestFields; }
const WebProcedure& TStatusRequest::web_procedure() { return kStatusRequestProcedure; }

}  // namespace zun::records
