/*
 * Defines, for each non-coupon inbound kind, the field table that reads a record's document
 * elements and binds its members to the parameters of its stored procedure, together with that
 * procedure and the Describe text. A row with an element is read from the document and a row with
 * a param is bound; param-only rows hold values the code fills in before binding, and element-only
 * rows are read but not sent. The block card, online limit and fleet manager records override
 * SaveToDB to set such values, to check the procedure's answer, or to pick the procedure by
 * operation and ExportPPR.
 */
#include "records/request_records.hpp"

#include <fmt/format.h>

namespace zun::records::inbound {
namespace {

// Shared Describe text for the records keyed by client and request id.
std::string client_request_text(std::int32_t client_id, std::int32_t client_type, std::int32_t id) {
  return fmt::format("Client id = {}, Client type = {}, Request id = {}", client_id, client_type, id);
}

// Shared Describe text for the records keyed by client and card number.
std::string client_card_text(std::int32_t client_id, std::int32_t client_type, const std::string& card) {
  return fmt::format("Client id = {}, Client type = {}, Card number = {}", client_id, client_type, card);
}

// Texts go to the OC as the document's UTF-8, unchanged (Kind::Text binds them as they are).

// ---- recharge, debit ----

using RR = TRechargeRequest;
// Recharge and debit tables have the same rows; they differ only in the id parameter,
// p_dr_request_id here, and in the procedure they feed.
const Field<RR> kRechargeFields[] = {
    {.member = &RR::Id, .element = "Id", .param = "p_dr_request_id"},
    {.member = &RR::ClientId, .element = "ClientId", .param = "p_client_id"},
    {.member = &RR::ClientType, .element = "ClientType", .param = "p_client_type"},
    {.member = &RR::CardNumber, .element = "CardNumber", .kind = Kind::Text, .param = "p_card_number"},
    {.member = &RR::Amount, .element = "Amount", .kind = Kind::Float15, .param = "p_amount"},
    {.member = &RR::ServiceId, .element = "ServiceId", .param = "p_service_id"},
    {.member = &RR::DateCreate, .element = "DateCreate", .kind = Kind::DateTime, .param = "p_date_of"},
};
const WebProcedure kRechargeProcedure{"zun_export_out_pack.p_set_dr_request"};

using DR = TDebitRequest;
// Same rows as the recharge table, with the id bound as p_dd_request_id.
const Field<DR> kDebitFields[] = {
    {.member = &DR::Id, .element = "Id", .param = "p_dd_request_id"},
    {.member = &DR::ClientId, .element = "ClientId", .param = "p_client_id"},
    {.member = &DR::ClientType, .element = "ClientType", .param = "p_client_type"},
    {.member = &DR::CardNumber, .element = "CardNumber", .kind = Kind::Text, .param = "p_card_number"},
    {.member = &DR::Amount, .element = "Amount", .kind = Kind::Float15, .param = "p_amount"},
    {.member = &DR::ServiceId, .element = "ServiceId", .param = "p_service_id"},
    {.member = &DR::DateCreate, .element = "DateCreate", .kind = Kind::DateTime, .param = "p_date_of"},
};
const WebProcedure kDebitProcedure{"zun_export_out_pack.p_set_dd_request"};

// ---- limit change ----

using CL = TChangeLimitRequest;
// The Current* rows send the card's current limit alongside the requested Amount and DateBegin;
// CurrentLimitService is passed as text.
const Field<CL> kChangeLimitFields[] = {
    {.member = &CL::Id, .element = "Id", .param = "P_OIL_REQUEST_ID"},
    {.member = &CL::ClientId, .element = "ClientId", .param = "p_client_id"},
    {.member = &CL::ClientType, .element = "ClientType", .param = "p_client_type"},
    {.member = &CL::CardNumber, .element = "CardNumber", .kind = Kind::Text, .param = "p_card_number"},
    {.member = &CL::Amount, .element = "Amount", .kind = Kind::Float15, .param = "p_amount"},
    {.member = &CL::ServiceId, .element = "ServiceId", .param = "p_service_id"},
    {.member = &CL::DateCreate, .element = "DateCreate", .kind = Kind::DateTime, .param = "P_DATE_OF"},
    {.member = &CL::DateBegin, .element = "DateBegin", .kind = Kind::DateTime, .param = "P_DATE_BEGIN"},
    {.member = &CL::CurrentLimitType, .element = "CurrentLimitType", .param = "P_CURRENT_TYPE"},
    {.member = &CL::CurrentLimitKind, .element = "CurrentLimitKind", .param = "P_CURRENT_KIND"},
    {.member = &CL::CurrentLimitAmount, .element = "CurrentLimitAmount", .kind = Kind::Float15,
     .param = "P_CURRENT_LIMIT"},
    {.member = &CL::CurrentLimitService, .element = "CurrentLimitService", .kind = Kind::Text,
     .param = "P_CURRENT_SERVICES"},
};
const WebProcedure kChangeLimitProcedure{"zun_export_out_pack.p_set_oil_request"};

// ---- card block, holder change, client state ----

using BC = TBlockCardRequest;
// SendState has no element: SaveToDB sets it to 0 before binding, so P_SEND_STATE never comes from
// the document.
const Field<BC> kBlockCardFields[] = {
    {.member = &BC::Id, .element = "Id", .param = "P_LOST_CARD_REQ_ID"},
    {.member = &BC::ClientId, .element = "ClientId", .param = "p_client_id"},
    {.member = &BC::ClientType, .element = "ClientType", .param = "p_client_type"},
    {.member = &BC::CardNumber, .element = "CardNumber", .kind = Kind::Text, .param = "p_card_number"},
    {.member = &BC::DateCreate, .element = "DateCreate", .kind = Kind::DateTime, .param = "P_DATE_CREATE"},
    {.member = &BC::Comment, .element = "Comment", .kind = Kind::Text, .param = "P_LOST_COMMENT"},
    {.member = &BC::ReqType, .element = "ReqType", .param = "P_REQUEST_TYPE"},
    {.member = &BC::SendState, .param = "P_SEND_STATE"},
};
const WebProcedure kBlockCardProcedure{"zun_export_out_pack.p_set_lost_card_request"};
// The out parameter whose value SaveToDB hands to its check.
constexpr const char* kBlockCardResult = "P_RESULT";
// The only result value the check rejects.
constexpr std::int32_t kBlockNotSupported = -1;

using CH = TChangeHolderRequest;
// SendState is again param-only and is not read from the document.
const Field<CH> kChangeHolderFields[] = {
    {.member = &CH::Id, .element = "Id", .param = "P_CH_CARD_HOLDER_REQ_ID"},
    {.member = &CH::ClientId, .element = "ClientId", .param = "p_client_id"},
    {.member = &CH::ClientType, .element = "ClientType", .param = "p_client_type"},
    {.member = &CH::CardNumber, .element = "CardNumber", .kind = Kind::Text, .param = "p_card_number"},
    {.member = &CH::DateCreate, .element = "DateCreate", .kind = Kind::DateTime, .param = "P_DATE_CREATE"},
    {.member = &CH::NewHolderName, .element = "NewHolderName", .kind = Kind::Text, .param = "P_CARD_HOLDER_NAME"},
    {.member = &CH::SendState, .param = "P_SEND_STATE"},
};
const WebProcedure kChangeHolderProcedure{"zun_export_out_pack.p_set_ch_holder_request"};

using CS = TChangeClientState;
// Id and BeforeState are read but not sent; the procedure receives only the client and the new
// state.
const Field<CS> kClientStateFields[] = {
    {.member = &CS::Id, .element = "Id"},
    {.member = &CS::ClientId, .element = "ClientId", .param = "P_CLIENT_ID"},
    {.member = &CS::ClientType, .element = "ClientType", .param = "P_CLIENT_TYPE"},
    {.member = &CS::BeforeState, .element = "BeforeState"},
    {.member = &CS::NewState, .element = "NewState", .param = "p_new_state"},
};
const WebProcedure kClientStateProcedure{"zun_export_out_pack.P_SET_CLIENT_STATE"};

// ---- package control ----

using SR = TStatusRequest;
// The package id is read as text, so Describe can append it directly.
const Field<SR> kStatusRequestFields[] = {
    {.member = &SR::Id, .element = "Id", .kind = Kind::Text, .param = "p_package_id"},
};
const WebProcedure kStatusRequestProcedure{"zun_export_out_pack.status_package_request"};

using PC = TPackageConfirm;
// PackagesCount is read but not passed to confirm_package.
const Field<PC> kPackageConfirmFields[] = {
    {.member = &PC::ID, .element = "ID", .kind = Kind::Text, .param = "P_PACKAGE_ID"},
    {.member = &PC::PackagesReceipt, .element = "PackagesReceipt", .kind = Kind::DateTime,
     .param = "P_DATETIME_RECEIPT"},
    {.member = &PC::PackagesCount, .element = "PackagesCount"},
    {.member = &PC::PackagesState, .element = "PackagesState", .param = "p_state"},
};
const WebProcedure kPackageConfirmProcedure{"zun_export_out_pack.confirm_package"};

// ---- online card limits ----

using OL = TOnlineLimitCardRequest;
// LimitType is read but not bound; OCLimitType, which has no element, is what reaches p_limit_type
// after SaveToDB converts it.
const Field<OL> kOnlineLimitFields[] = {
    {.member = &OL::Id, .element = "Id", .param = "p_request_id"},
    {.member = &OL::ClientId, .element = "ClientId", .param = "p_client_id"},
    {.member = &OL::ClientType, .element = "ClientType", .param = "p_client_type"},
    {.member = &OL::CardNumber, .element = "CardNumber", .kind = Kind::Text, .param = "p_card_number"},
    {.member = &OL::DailyLimit, .element = "DailyLimit", .kind = Kind::Float15, .param = "p_daily_limit"},
    {.member = &OL::WeeklyLimit, .element = "WeeklyLimit", .kind = Kind::Float15, .param = "p_weekly_limit"},
    {.member = &OL::MonthlyLimit, .element = "MonthlyLimit", .kind = Kind::Float15, .param = "p_monthly_limit"},
    // Written with FloatToXml (an integral value, so without a fraction); passed converted.
    {.member = &OL::LimitType, .element = "LimitType", .kind = Kind::Float15},
    {.member = &OL::ServiceId, .element = "ServiceId", .param = "p_service_id"},
    {.member = &OL::DateCreate, .element = "DateCreate", .kind = Kind::DateTime, .param = "p_date_of"},
    {.member = &OL::IsIndLimit, .element = "IsIndLimit", .param = "p_is_ind_limit"},
    {.member = &OL::OCLimitType, .param = "p_limit_type"},
};
const WebProcedure kOnlineLimitProcedure{"zun_export_out_pack.p_set_onl_limit_card_request"};

// ---- client data ----

using NS = TNotificationSubscribeRequest;
// There is no ClientType row: a subscription is keyed only by ClientId and NotificationId.
const Field<NS> kNotificationFields[] = {
    {.member = &NS::ClientId, .element = "ClientId", .param = "P_CLIENT_ID"},
    {.member = &NS::NotificationId, .element = "NotificationId", .param = "P_TYPE_NOTICE_ID"},
    {.member = &NS::IsSubscribed, .element = "IsSubscribed", .param = "P_IS_SUBSCRIBED"},
};
const WebProcedure kNotificationProcedure{"zun_export_out_pack.upd_client_notice_subscribe"};

// The web side spells the manager's elements with a double "a". Both update procedures take
// the same parameters.
using FM = TFleetManager;
// OperationId fills operation_id, which SaveToDB uses to choose between update and delete; it is
// not a procedure parameter.
const Field<FM> kFleetManagerFields[] = {
    {.member = &FM::ClientId, .element = "ClientId", .param = "P_CLIENT_ID"},
    {.member = &FM::ManagerId, .element = "ManaagerId", .param = "P_MANAGER_ID"},
    {.member = &FM::ManagerName, .element = "ManaagerName", .kind = Kind::Text, .param = "P_MANAGER_NAME"},
    {.member = &FM::Phone, .element = "Phone", .kind = Kind::Text, .param = "P_PHONE"},
    {.member = &FM::operation_id, .element = "OperationId"},
};
// The PPR delete identifies the manager by client and manager id, the plain delete below by
// manager id alone.
const Field<FM> kFleetManagerDeletePprParams[] = {
    {.member = &FM::ClientId, .param = "P_CLIENT_ID"},
    {.member = &FM::ManagerId, .param = "P_MANAGER_ID"},
};
const Field<FM> kFleetManagerDeleteParams[] = {
    {.member = &FM::ManagerId, .param = "P_MANAGER_ID"},
};
// Four procedures, plain and PPR, each with update and delete; SaveToDB picks one per record.
const WebProcedure kFleetManagerUpdate{"zun_export_out_pack.upd_fleet_manager"};
const WebProcedure kFleetManagerDelete{"zun_export_out_pack.del_fleet_manager"};
const WebProcedure kFleetManagerUpdatePpr{"ZUN_EXPORT_OUT_PACK.UPD_FLEET_MANAGER_PPR"};
const WebProcedure kFleetManagerDeletePpr{"ZUN_EXPORT_OUT_PACK.DEL_FLEET_MANAGER_PPR"};

using CD = TCardDetail;
// As for the fleet manager, OperationId is read but not bound; the delete parameters and procedure
// are exposed through delete_fields and delete_procedure rather than chosen in a SaveToDB here.
const Field<CD> kCardDetailFields[] = {
    {.member = &CD::ClientId, .element = "ClientId", .param = "P_CLIENT_ID"},
    {.member = &CD::ClientType, .element = "ClientType", .param = "P_CLIENT_TYPE"},
    {.member = &CD::CardNumber, .element = "CardNumber", .kind = Kind::Text, .param = "P_CARD_NUMBER"},
    {.member = &CD::Phone, .element = "Phone", .kind = Kind::Text, .param = "P_PHONE"},
    {.member = &CD::operation_id, .element = "OperationId"},
};
const Field<CD> kCardDetailDeleteParams[] = {
    {.member = &CD::ClientId, .param = "P_CLIENT_ID"},
    {.member = &CD::ClientType, .param = "P_CLIENT_TYPE"},
    {.member = &CD::CardNumber, .kind = Kind::Text, .param = "P_CARD_NUMBER"},
};
const WebProcedure kCardDetailUpdate{"zun_export_out_pack.upd_card_detail"};
const WebProcedure kCardDetailDelete{"zun_export_out_pack.del_card_detail"};

using EC = TCanCreateECRequest;
const Field<EC> kCanCreateECFields[] = {
    {.member = &EC::ClientId, .element = "ClientId", .param = "P_CLIENT_ID"},
    {.member = &EC::ClientType, .element = "ClientType", .param = "P_CLIENT_TYPE"},
    {.member = &EC::CardNumber, .element = "CardNumber", .kind = Kind::Text, .param = "P_CARD_NUMBER"},
};
const WebProcedure kCanCreateECProcedure{"zun_export_out_pack.reserve_vc_card_to_client"};

}  // namespace

// Each kind exposes its static field table and procedure through fields() and web_procedure(); the
// pairs below repeat the pattern.
FieldTable<TRechargeRequest> TRechargeRequest::fields() { return kRechargeFields; }
const WebProcedure& TRechargeRequest::web_procedure() { return kRechargeProcedure; }
std::string TRechargeRequest::Describe() const {
  return fmt::format("Client id = {}, Client type = {},Request id = {}", ClientId, ClientType, Id);
}

FieldTable<TDebitRequest> TDebitRequest::fields() { return kDebitFields; }
const WebProcedure& TDebitRequest::web_procedure() { return kDebitProcedure; }
std::string TDebitRequest::Describe() const { return client_request_text(ClientId, ClientType, Id); }

FieldTable<TChangeLimitRequest> TChangeLimitRequest::fields() { return kChangeLimitFields; }
const WebProcedure& TChangeLimitRequest::web_procedure() { return kChangeLimitProcedure; }
std::string TChangeLimitRequest::Describe() const { return client_request_text(ClientId, ClientType, Id); }

FieldTable<TBlockCardRequest> TBlockCardRequest::fields() { return kBlockCardFields; }
const WebProcedure& TBlockCardRequest::web_procedure() { return kBlockCardProcedure; }
std::string TBlockCardRequest::Describe() const { return client_request_text(ClientId, ClientType, Id); }
// Overrides the generic save to fix SendState and to check P_RESULT through a callback.
void TBlockCardRequest::SaveToDB(db::Session& session) {
  // Reset on every save, so a value left on the object by a previous record never reaches
  // P_SEND_STATE.
  SendState = 0;
  // A package blocks thousands of cards: the answer is checked when it comes, not waited for.
  run_checked_request_procedure(*this, fields(), kBlockCardProcedure.name, session, kBlockCardResult,
                                [client = ClientId, type = ClientType](std::int64_t result) {
                                  // The lambda captures the client id and type by value, so its
                                  // message reports the values bound by this call even when the
                                  // check runs after SaveToDB has returned.
                                  if (result == kBlockNotSupported) {
                                    // Any result other than -1 is accepted without further checks.
                                    throw zun::Error(fmt::format(
                                        "Block card requests not supported client_id= {} client_type = {}", client,
                                        type));
                                  }
                                });
}

FieldTable<TChangeHolderRequest> TChangeHolderRequest::fields() { return kChangeHolderFields; }
const WebProcedure& TChangeHolderRequest::web_procedure() { return kChangeHolderProcedure; }
std::string TChangeHolderRequest::Describe() const { return client_request_text(ClientId, ClientType, Id); }

FieldTable<TChangeClientState> TChangeClientState::fields() { return kClientStateFields; }
const WebProcedure& TChangeClientState::web_procedure() { return kClientStateProcedure; }
// This text has a lower-case "client type" and no request id.
std::string TChangeClientState::Describe() const {
  return fmt::format("Client id = {}, client type = {}", ClientId, ClientType);
}

FieldTable<TStatusRequest> TStatusRequest::fields() { return kStatusRequestFields; }
const WebProcedure& TStatusRequest::web_procedure() { return kStatusRequestProcedure; }
// Id is a std::string here, so + appends the package id as text.
std::string TStatusRequest::Describe() const { return "Status of package " + Id; }

FieldTable<TPackageConfirm> TPackageConfirm::fields() { return kPackageConfirmFields; }
const WebProcedure& TPackageConfirm::web_procedure() { return kPackageConfirmProcedure; }
std::string TPackageConfirm::Describe() const { return "Confirm package " + ID; }

// Maps the web limit type to the OC code: 1 stays 1, 2 becomes 0, 3 becomes 2. Unlike the coupon
// mapping, any other value, e.g. 0 or 4, throws before the procedure is called.
std::int32_t oc_limit_type(std::int32_t web_limit_type) {
  switch (web_limit_type) {
    case 1: return 1;
    case 2: return 0;
    case 3: return 2;
    default:
      throw zun::Error(fmt::format("LimitType {} is not a limit type (1, 2 or 3)", web_limit_type));
  }
}

FieldTable<TOnlineLimitCardRequest> TOnlineLimitCardRequest::fields() { return kOnlineLimitFields; }
const WebProcedure& TOnlineLimitCardRequest::web_procedure() { return kOnlineLimitProcedure; }
std::string TOnlineLimitCardRequest::Describe() const { return client_request_text(ClientId, ClientType, Id); }
void TOnlineLimitCardRequest::SaveToDB(db::Session& session) {
  // Must come before the call, since p_limit_type is bound from OCLimitType; e.g. LimitType 3
  // gives OCLimitType 2. A bad LimitType throws here and nothing is stored.
  OCLimitType = oc_limit_type(LimitType);
  run_request_procedure(*this, fields(), kOnlineLimitProcedure.name, session);
}

FieldTable<TNotificationSubscribeRequest> TNotificationSubscribeRequest::fields() { return kNotificationFields; }
const WebProcedure& TNotificationSubscribeRequest::web_procedure() { return kNotificationProcedure; }
std::string TNotificationSubscribeRequest::Describe() const {
  // ClientId is labelled "Firm id" in this text.
  return fmt::format("Firm id = {}, Type notice id = {}", ClientId, NotificationId);
}

FieldTable<TFleetManager> TFleetManager::fields() { return kFleetManagerFields; }
const WebProcedure& TFleetManager::web_procedure() { return kFleetManagerUpdate; }
std::string TFleetManager::Describe() const {
  return fmt::format("Firm id = {}, Manager id = {}", ClientId, ManagerId);
}
// operation_id values other than update and delete fall through without calling any procedure and
// without raising an error.
void TFleetManager::SaveToDB(db::Session& session) {
  if (operation_id == kOperationUpdate) {
    // ExportPPR, which the factory copies from RequestOptions, switches both the update and the
    // delete to the PPR procedures.
    apply_web_procedure(*this, fields(), ExportPPR ? kFleetManagerUpdatePpr : kFleetManagerUpdate, session);
  } else if (operation_id == kOperationDelete) {
    // The two delete procedures need different parameter tables, so each branch passes its own.
    if (ExportPPR) {
      apply_web_procedure(*this, FieldTable<FM>(kFleetManagerDeletePprParams), kFleetManagerDeletePpr, session);
    } else {
      apply_web_procedure(*this, FieldTable<FM>(kFleetManagerDeleteParams), kFleetManagerDelete, session);
    }
  }
}

FieldTable<TCardDetail> TCardDetail::fields() { return kCardDetailFields; }
// Update is the default procedure; delete has its own pair below.
const WebProcedure& TCardDetail::web_procedure() { return kCardDetailUpdate; }
// Kept apart from fields() so that a delete binds only the client, its type and the card number.
FieldTable<TCardDetail> TCardDetail::delete_fields() { return kCardDetailDeleteParams; }
const WebProcedure& TCardDetail::delete_procedure() { return kCardDetailDelete; }
// Card detail is keyed by card, so its text names the card number instead of a request id.
std::string TCardDetail::Describe() const { return client_card_text(ClientId, ClientType, CardNumber); }

FieldTable<TCanCreateECRequest> TCanCreateECRequest::fields() { return kCanCreateECFields; }
const WebProcedure& TCanCreateECRequest::web_procedure() { return kCanCreateECProcedure; }
std::string TCanCreateECRequest::Describe() const { return client_card_text(ClientId, ClientType, CardNumber); }

}  // namespace zun::records::inbound
