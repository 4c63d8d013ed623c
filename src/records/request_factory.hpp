// The inbound record kinds 0-14: the section name of each kind in an inbound package document
// (TTypeRequestEnum) and the record object that reads and applies its records
// (TPersistentObjectFactory). Adding a kind is one class, its field table and one row of the
// kind table (a TypeTable, as for the outbound types).
// Stateless; thread-safe.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "records/persistent_object.hpp"

namespace zun::records::inbound {

enum class TRequestKind : int {
  Recharge = 0,
  Debit = 1,
  ChangeLimit = 2,
  BlockCard = 3,
  ChangeHolder = 4,
  ChangeClientState = 5,
  StatusRequest = 6,
  PackageConfirm = 7,
  OnlineLimitCard = 8,
  CreateCoupon = 9,
  CouponRequest = 10,
  NotificationRequest = 11,
  FleetManager = 12,
  CardDetail = 13,
  CanCreateEC = 14,
};
inline constexpr int kRequestKindCount = 15;

// What a record of some kinds needs from the exchange parameters.
struct RequestOptions {
  bool export_ppr = false;  // ExportPPR: fleet managers go through the per-client procedures
};

class TTypeRequestEnum {
 public:
  // The kind of a section name, matched exactly (letter case included); throws zun::Error
  // "Unknown data type" for any other name.
  static TRequestKind TypeOfSection(std::string_view section_name);
  // The section name of a kind; throws "Unknown data type" outside 0-14.
  static std::string SectionName(int kind);
  static std::string SectionName(TRequestKind kind) { return SectionName(static_cast<int>(kind)); }
};

class TPersistentObjectFactory {
 public:
  // A new record object of the kind (the caller owns it); throws "Unknown data type" outside
  // 0-14.
  static std::unique_ptr<TPersistentObject> CreateRequest(int kind, const RequestOptions& options = {});
  static std::unique_ptr<TPersistentObject> CreateRequest(TRequestKind kind, const RequestOptions& options = {}) {
    return CreateRequest(static_cast<int>(kind), options);
  }
};

}  // namespace zun::records::inbound
