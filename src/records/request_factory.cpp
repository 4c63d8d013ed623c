/*
 * Keeps one table row per inbound kind, tying its number to its section name and to a function
 * that creates its record object. Lookups by number go through row_of and throw on an unknown
 * number; lookups by section name scan the rows. Creation default-constructs the record, except
 * that a fleet manager also takes ExportPPR from the options.
 */
#include "records/request_factory.hpp"

#include "base/error.hpp"
#include "records/request_coupons.hpp"
#include "records/request_records.hpp"
#include "records/type_table.hpp"

namespace zun::records::inbound {
namespace {

using Create = std::unique_ptr<TPersistentObject> (*)(const RequestOptions&);

// The options are ignored for every kind except the fleet manager.
template <class Record>
std::unique_ptr<TPersistentObject> make(const RequestOptions&) {
  return std::make_unique<Record>();
}

template <>
std::unique_ptr<TPersistentObject> make<TFleetManager>(const RequestOptions& options) {
  auto record = std::make_unique<TFleetManager>();
  record->ExportPPR = options.export_ppr;
  return record;
}

// One inbound kind: its number, the section that carries its records and its record object.
struct InboundKind {
  TRequestKind type;
  const char* section;
  Create create;
};

using K = TRequestKind;
constexpr TypeTable<InboundKind, kRequestKindCount> kKinds({{
    {K::Recharge, "RECHARGE_LIST", make<TRechargeRequest>},
    {K::Debit, "DEBIT_LIST", make<TDebitRequest>},
    {K::ChangeLimit, "CHANGE_LIMIT_LIST", make<TChangeLimitRequest>},
    {K::BlockCard, "BLOCK_CARD_LIST", make<TBlockCardRequest>},
    {K::ChangeHolder, "CHANGE_HOLDER_LIST", make<TChangeHolderRequest>},
    {K::ChangeClientState, "CHANGE_CLIENT_STATE_LIST", make<TChangeClientState>},
    {K::StatusRequest, "STATUS_REQUEST_LIST", make<TStatusRequest>},
    {K::PackageConfirm, "PACKAGE_CONFIRM_LIST", make<TPackageConfirm>},
    {K::OnlineLimitCard, "CHANGE_CARD_ONLINE_LIMIT_LIST", make<TOnlineLimitCardRequest>},
    {K::CreateCoupon, "CREATE_COUPON_LIST", make<TCreateCouponRequest>},
    {K::CouponRequest, "COUPON_REQUEST_LIST", make<TCouponRequest>},
    {K::NotificationRequest, "NOTIFICATION_REQUEST_LIST", make<TNotificationSubscribeRequest>},
    {K::FleetManager, "FLEET_MANAGER_LIST", make<TFleetManager>},
    {K::CardDetail, "CARD_DETAIL_LIST", make<TCardDetail>},
    {K::CanCreateEC, "CAN_CREATE_EC_REQUEST_LIST", make<TCanCreateECRequest>},
}});

// find returns null for a number with no row, e.g. 15 or -1, which becomes the same error that an
// unknown section name gives.
const InboundKind& row_of(int kind) {
  const InboundKind* row = kKinds.find(kind);
  if (row == nullptr) throw zun::Error("Unknown data type");
  return *row;
}

}  // namespace

// A linear scan comparing the whole name exactly, so recharge_list in lower case throws.
TRequestKind TTypeRequestEnum::TypeOfSection(std::string_view section_name) {
  for (const InboundKind& row : kKinds.rows()) {
    if (section_name == row.section) return row.type;
  }
  throw zun::Error("Unknown data type");
}

std::string TTypeRequestEnum::SectionName(int kind) { return row_of(kind).section; }

// The returned pointer owns a fresh object; nothing is cached between calls.
std::unique_ptr<TPersistentObject> TPersistentObjectFactory::CreateRequest(int kind, const RequestOptions& options) {
  return row_of(kind).create(options);
}

}  // namespace zun::records::inbound
