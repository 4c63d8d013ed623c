#include "records/request_factory.hpp"

#include "base/error.hpp"
#include "records/request_coupons.hpp"
#include "records/request_records.hpp"

namespace zun::records::inbound {
namespace {

using Create = std::unique_ptr<TPersistentObject> (*)(const RequestOptions&);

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

struct KindRow {
  const char* section;
  Create create;
};

// Indexed by TRequestKind.
constexpr KindRow kKinds[kRequestKindCount] = {
    {"RECHARGE_LIST", make<TRechargeRequest>},
    {"DEBIT_LIST", make<TDebitRequest>},
    {"CHANGE_LIMIT_LIST", make<TChangeLimitRequest>},
    {"BLOCK_CARD_LIST", make<TBlockCardRequest>},
    {"CHANGE_HOLDER_LIST", make<TChangeHolderRequest>},
    {"CHANGE_CLIENT_STATE_LIST", make<TChangeClientState>},
    {"STATUS_REQUEST_LIST", make<TStatusRequest>},
    {"PACKAGE_CONFIRM_LIST", make<TPackageConfirm>},
    {"CHANGE_CARD_ONLINE_LIMIT_LIST", make<TOnlineLimitCardRequest>},
    {"CREATE_COUPON_LIST", make<TCreateCouponRequest>},
    {"COUPON_REQUEST_LIST", make<TCouponRequest>},
    {"NOTIFICATION_REQUEST_LIST", make<TNotificationSubscribeRequest>},
    {"FLEET_MANAGER_LIST", make<TFleetManager>},
    {"CARD_DETAIL_LIST", make<TCardDetail>},
    {"CAN_CREATE_EC_REQUEST_LIST", make<TCanCreateECRequest>},
};

const KindRow& row_of(int kind) {
  if (kind < 0 || kind >= kRequestKindCount) throw zun::Error("Unknown data type");
  return kKinds[kind];
}

}  // namespace

TRequestKind TTypeRequestEnum::TypeOfSection(std::string_view section_name) {
  for (int kind = 0; kind < kRequestKindCount; ++kind) {
    if (section_name == kKinds[kind].section) return static_cast<TRequestKind>(kind);
  }
  throw zun::Error("Unknown data type");
}

std::string TTypeRequestEnum::SectionName(int kind) { return row_of(kind).section; }

std::unique_ptr<TPersistentObject> TPersistentObjectFactory::CreateRequest(int kind, const RequestOptions& options) {
  return row_of(kind).create(options);
}

}  // namespace zun::records::inbound
