/*
 * Maps the coupon record members to their document elements and to the parameters of the coupon
 * stored procedures, and runs the coupon steps. ProcessCoupons calls the virtual RunSteps, then
 * SetRequestStatus, then clears ErrorCode unless it holds the exhausted-limit code. An order group
 * checks the security code once per order, then generates and re-blocks its coupons under a
 * savepoint that a refused generation rolls back to. A block request blocks directly, and a print
 * request prints only after a passing check. ErrorCode on the record object and last_order_id in
 * CouponImport carry over, so a record's outcome depends on the records processed before it.
 */
#include "records/request_coupons.hpp"

#include <fmt/format.h>

namespace zun::records::inbound {
namespace {

// The out parameter whose value run_request_procedure returns when it is passed as the last
// argument; the steps that pass it store the result in ErrorCode, and the others ignore the call's
// result.
constexpr const char* kErrorCode = "P_ERROR_CODE";

using CM = TCouponRequestMain;
// Parameter-only rows: nothing is read from an element here, and members already loaded from the
// document are bound by parameter name.
const Field<CM> kCheckSecCodeParams[] = {
    {.member = &CM::ClientId, .param = "P_CLIENT_ID"},
    {.member = &CM::ClientType, .param = "P_CLIENT_TYPE"},
    {.member = &CM::NumSecurityCode, .param = "P_NUM_SECURITY_CODE"},
    {.member = &CM::SecurityCode, .kind = Kind::Text, .param = "P_SECURITY_CODE"},
};
// Binds the current ErrorCode as the request's outcome, so SetRequestStatus has to run before
// ProcessCoupons clears it.
const Field<CM> kSetRequestStatusParams[] = {
    {.member = &CM::Id, .param = "P_REQUEST_ID"},
    {.member = &CM::ErrorCode, .param = "P_ERROR_CODE"},
};
constexpr const char* kCheckSecCode = "ZUN_EXPORT_OUT_PACK.check_sec_code";
constexpr const char* kSetRequestStatus = "ZUN_EXPORT_OUT_PACK.set_vc_request_status";

// ---- orders ----

using CC = TCreateCouponRequest;
// Rows with both element and param are read and then bound to p_set_coupon_request. Element-only
// rows such as OrderId, ServiceId or Price are read for the later steps but not stored by that
// procedure. NoVCGuid has no element, so it is only bound, and SaveToDB clears it first, leaving
// P_VC_GUID empty for every order.
const Field<CC> kCreateCouponFields[] = {
    {.member = &CC::Id, .element = "Id", .param = "P_REQUEST_ID"},
    {.member = &CC::TypeVCRequestId, .element = "TypeVCRequestId", .param = "P_TYPE_REQUEST"},
    {.member = &CC::GroupId, .element = "GroupId", .kind = Kind::Text, .param = "P_GROUP_COUPONS_ID"},
    {.member = &CC::OrderId, .element = "OrderId"},
    {.member = &CC::ClientId, .element = "ClientId", .param = "P_CLIENT_ID"},
    {.member = &CC::ClientType, .element = "ClientType", .param = "P_CLIENT_TYPE"},
    {.member = &CC::TypeVCLimitID, .element = "TypeVCLimitID"},
    {.member = &CC::ServiceId, .element = "ServiceId"},
    {.member = &CC::Price, .element = "Price", .kind = Kind::Float15},
    {.member = &CC::Nominal, .element = "Nominal", .kind = Kind::Float15},
    {.member = &CC::DeclaredAmount, .element = "DeclaredAmount"},
    {.member = &CC::DateExpiration, .element = "DateExpiration", .kind = Kind::DateTime},
    {.member = &CC::HolderName, .element = "HolderName", .kind = Kind::Text},
    {.member = &CC::PhoneNumber, .element = "PhoneNumber", .kind = Kind::Text},
    {.member = &CC::Email, .element = "Email", .kind = Kind::Text},
    {.member = &CC::NumSecurityCode, .element = "NumSecurityCode"},
    {.member = &CC::SecurityCode, .element = "SecurityCode", .kind = Kind::Text},
    {.member = &CC::DateCreate, .element = "DateCreate", .kind = Kind::DateTime, .param = "P_DATE_CREATE"},
    {.member = &CC::NoVCGuid, .kind = Kind::Text, .param = "P_VC_GUID"},
};
const WebProcedure kCouponRequestProcedure{"ZUN_EXPORT_OUT_PACK.p_set_coupon_request"};

// generate_coupons receives the order details under its own parameter names, e.g. DateCreate as
// P_DATE_CREATE_ORDER. TypeVCLimitID is bound with the value as read, since the conversion to the
// OC's code happens only in SaveToXml.
const Field<CC> kGenerateParams[] = {
    {.member = &CC::GroupId, .kind = Kind::Text, .param = "P_GROUP_COUPONS_ID"},
    {.member = &CC::DateCreate, .kind = Kind::DateTime, .param = "P_DATE_CREATE_ORDER"},
    {.member = &CC::ClientId, .param = "P_CLIENT_ID"},
    {.member = &CC::ClientType, .param = "P_CLIENT_TYPE"},
    {.member = &CC::ServiceId, .param = "P_SERVICE_ID"},
    {.member = &CC::TypeVCLimitID, .param = "P_TYPE_VC_LIMIT"},
    {.member = &CC::Price, .param = "P_PRICE"},
    {.member = &CC::Nominal, .param = "P_NOMINAL"},
    {.member = &CC::DeclaredAmount, .param = "P_DECLARED_AMOUNT"},
    {.member = &CC::DateExpiration, .kind = Kind::DateTime, .param = "P_DATE_EXPIRATION"},
    {.member = &CC::HolderName, .kind = Kind::Text, .param = "P_NAME_HOLDER"},
    {.member = &CC::PhoneNumber, .kind = Kind::Text, .param = "P_PHONE_NUMBER"},
    {.member = &CC::Email, .kind = Kind::Text, .param = "P_EMAIL"},
};
const Field<CC> kRepeatBlockParams[] = {
    {.member = &CC::GroupId, .kind = Kind::Text, .param = "P_GROUP_COUPONS_ID"},
};
constexpr const char* kGenerateCoupons = "ZUN_EXPORT_OUT_PACK.generate_coupons";
constexpr const char* kRepeatBlockCoupons = "ZUN_EXPORT_OUT_PACK.repeat_block_coupons";

// ---- block and print requests ----

using CR = TCouponRequest;
// Unlike the order table, ClientId and ClientType are read from the elements ClientPetrolId and
// ClientTypePetrolId.
const Field<CR> kCouponRequestFields[] = {
    {.member = &CR::Id, .element = "Id", .param = "P_REQUEST_ID"},
    {.member = &CR::TypeVCRequestId, .element = "TypeVCRequestId", .param = "P_TYPE_REQUEST"},
    {.member = &CR::GroupId, .element = "GroupId", .kind = Kind::Text, .param = "P_GROUP_COUPONS_ID"},
    {.member = &CR::VCGuid, .element = "VCGuid", .kind = Kind::Text, .param = "P_VC_GUID"},
    {.member = &CR::NumSecurityCode, .element = "NumSecurityCode"},
    {.member = &CR::SecurityCode, .element = "SecurityCode", .kind = Kind::Text},
    {.member = &CR::ClientId, .element = "ClientPetrolId", .param = "P_CLIENT_ID"},
    {.member = &CR::ClientType, .element = "ClientTypePetrolId", .param = "P_CLIENT_TYPE"},
    {.member = &CR::DateCreate, .element = "DateCreate", .kind = Kind::DateTime, .param = "P_DATE_CREATE"},
};
const Field<CR> kBlockPrintParams[] = {
    {.member = &CR::GroupId, .kind = Kind::Text, .param = "P_GROUP_COUPONS_ID"},
    {.member = &CR::VCGuid, .kind = Kind::Text, .param = "P_VC_GUID"},
};
constexpr const char* kBlockCoupons = "ZUN_EXPORT_OUT_PACK.block_coupons";
constexpr const char* kPrintCoupons = "ZUN_EXPORT_OUT_PACK.print_coupons";

}  // namespace

// ---- TCouponRequestMain ----

std::string TCouponRequestMain::Describe() const {
  return fmt::format("Client id = {}, Client type = {}, Request id = {}", ClientId, ClientType, Id);
}

// Trace: order 7 has groups A and B. For A the check passes, generate_coupons returns 100, the
// savepoint is rolled back and status 100 is recorded, and ErrorCode stays 100. For B, OrderId
// equals last_order_id, so no check runs, generation is skipped and B is also reported with 100.
// Any other code is cleared, so the next record starts from 0.
void TCouponRequestMain::ProcessCoupons(db::Session& session, CouponImport& import) {
  RunSteps(session, import);
  SetRequestStatus(session);
  if (ErrorCode != kCouponLimitExhausted) ErrorCode = 0;
}

void TCouponRequestMain::CheckSecCode(db::Session& session) {
  ErrorCode = run_request_procedure(*this, FieldTable<CM>(kCheckSecCodeParams), kCheckSecCode, session, kErrorCode);
}

void TCouponRequestMain::SetRequestStatus(db::Session& session) {
  run_request_procedure(*this, FieldTable<CM>(kSetRequestStatusParams), kSetRequestStatus, session);
}

// Throws zun::Error naming the offending type, the record's element name and the types this class
// accepts.
void TCouponRequestMain::require_type_fits(bool fits, std::string_view types_of_class) const {
  if (!fits) {
    throw zun::Error(fmt::format("Coupon request type {} does not fit a {} record ({})", TypeVCRequestId,
                                 ElementName(), types_of_class));
  }
}

// ---- TCreateCouponRequest ----

std::int32_t oc_coupon_limit_type(std::int32_t web_type) {
  // Values 1 and 2 swap and 3 becomes 0; anything else, e.g. 4, passes through unchanged, so an
  // unknown type is not an error here.
  switch (web_type) {
    case 1: return 2;
    case 2: return 1;
    case 3: return 0;
    default: return web_type;
  }
}

FieldTable<TCreateCouponRequest> TCreateCouponRequest::fields() { return kCreateCouponFields; }
const WebProcedure& TCreateCouponRequest::web_procedure() { return kCouponRequestProcedure; }

void TCreateCouponRequest::SaveToXml(XmlElementWriter& element) const {
  // The copy carries the converted value into write_fields while *this stays untouched.
  TCreateCouponRequest written = *this;
  written.TypeVCLimitID = oc_coupon_limit_type(TypeVCLimitID);
  write_fields(written, fields(), element);
}

void TCreateCouponRequest::SaveToDB(db::Session& session) {
  // Only types 2 and 3 are refused, so a type such as 0 is stored, but RunSteps then does nothing
  // for it.
  require_type_fits(TypeVCRequestId != kCouponBlock && TypeVCRequestId != kCouponPrint, "1 creates coupons");
  NoVCGuid.clear();
  run_request_procedure(*this, fields(), kCouponRequestProcedure.name, session);
}

void TCreateCouponRequest::GenerateCoupons(db::Session& session) {
  ErrorCode = run_request_procedure(*this, FieldTable<CC>(kGenerateParams), kGenerateCoupons, session, kErrorCode);
}

void TCreateCouponRequest::RepeatBlockCoupons(db::Session& session) {
  // The procedure's result is not read, so ErrorCode keeps the code generate_coupons returned.
  run_request_procedure(*this, FieldTable<CC>(kRepeatBlockParams), kRepeatBlockCoupons, session);
}

void TCreateCouponRequest::RunSteps(db::Session& session, CouponImport& import) {
  require_type_fits(TypeVCRequestId != kCouponBlock && TypeVCRequestId != kCouponPrint, "1 creates coupons");
  // Returning here also leaves last_order_id unchanged, so the next group is compared with the
  // last order that reached the steps.
  if (TypeVCRequestId != kCouponCreate) return;
  // The security code is checked once per order; the following groups of the same order keep
  // the code the check (or an exhausted limit) left.
  if (OrderId != import.last_order_id) CheckSecCode(session);
  // A non-zero code from the check, or a 100 carried over from an earlier group of the same order,
  // skips generation.
  if (ErrorCode == 0) {
    session.savepoint(kBeforeGenerateCoupons);
    GenerateCoupons(session);
    // Runs whatever generate_coupons returned; the rollback below then undoes both calls when the
    // code is positive.
    RepeatBlockCoupons(session);
    // A refused generation leaves nothing behind but the request row stored before the
    // savepoint; a negative code is the OC's warning and keeps what was done.
    if (ErrorCode > 0) session.rollback_to_savepoint(kBeforeGenerateCoupons);
  }
  import.last_order_id = OrderId;
}

// ---- TCouponRequest ----

FieldTable<TCouponRequest> TCouponRequest::fields() { return kCouponRequestFields; }
const WebProcedure& TCouponRequest::web_procedure() { return kCouponRequestProcedure; }

void TCouponRequest::SaveToDB(db::Session& session) {
  // Only type 1 is refused here; whether the request blocks or prints is decided in RunSteps.
  require_type_fits(TypeVCRequestId != kCouponCreate, "2 blocks, 3 prints coupons");
  run_request_procedure(*this, fields(), kCouponRequestProcedure.name, session);
}

void TCouponRequest::BlockCoupons(db::Session& session) {
  ErrorCode = run_request_procedure(*this, FieldTable<CR>(kBlockPrintParams), kBlockCoupons, session, kErrorCode);
}

void TCouponRequest::PrintCoupons(db::Session& session) {
  ErrorCode = run_request_procedure(*this, FieldTable<CR>(kBlockPrintParams), kPrintCoupons, session, kErrorCode);
}

void TCouponRequest::RunSteps(db::Session& session, CouponImport&) {
  require_type_fits(TypeVCRequestId != kCouponCreate, "2 blocks, 3 prints coupons");
  // Blocking needs no security-code check. A type other than 2 or 3 runs no step and leaves
  // ErrorCode as the previous record left it.
  if (TypeVCRequestId == kCouponBlock) {
    BlockCoupons(session);
  } else if (TypeVCRequestId == kCouponPrint) {
    CheckSecCode(session);
    // A failed check skips printing, and its code becomes the outcome that SetRequestStatus
    // records.
    if (ErrorCode == 0) PrintCoupons(session);
  }
}

}  // namespace zun::records::inbound
