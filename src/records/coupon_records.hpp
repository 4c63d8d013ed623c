// Outbound virtual-coupon records: the limits within which an online client may issue coupons
// (TCouponLimits, mapped by LimitMapper), the coupons (TCoupons) and the coupon settings of
// online clients (TCouponsSettings). A record is used by one thread at a time.
#pragma once

#include <cstdint>
#include <string>

#include "base/date_time.hpp"
#include "records/field_table.hpp"
#include "records/limit_records.hpp"

namespace zun::records {

class TCouponLimits final : public TableRecord<TCouponLimits> {
 public:
  TCouponLimits() : TableRecord("COUPON_LIMITS") {}
  // "OnlClient id = <id>, Limit type = <code>, Service petrol id = <service>"
  std::string Describe() const override;
  static FieldTable<TCouponLimits> fields();
  static constexpr LimitCodes kLimitCodes = LimitCodes::Coupon;
  std::string RowText() const;  // "OnlClient id = <id>, Service petrol id = <service>"
  static const WebProcedure& web_procedure();

  std::int32_t active = 0;
  double daily_limit = 0;
  double weekly_limit = 0;
  double monthly_limit = 0;
  std::int32_t limit_type = 0;
  std::string online_client_id;
  std::int32_t service_id = 0;
  friend bool operator==(const TCouponLimits&, const TCouponLimits&) = default;
};

class TCoupons final : public TableRecord<TCoupons> {
 public:
  TCoupons() : TableRecord("COUPONS") {}
  std::string Describe() const override;  // "VCGuid = <guid>, Group Coupons GUID = <group>"
  static FieldTable<TCoupons> fields();
  static const WebProcedure& web_procedure();

  std::string coupon_guid;
  std::string group_guid;
  std::int32_t state = 0;
  std::string number_view;
  DateTime date_create;
  DateTime date_service;  // zero: not served yet, applied as NULL
  double price = 0;
  std::string card_number;
  friend bool operator==(const TCoupons&, const TCoupons&) = default;
};

class TCouponsSettings final : public TableRecord<TCouponsSettings> {
 public:
  TCouponsSettings() : TableRecord("COUPONS_SETTINGS") {}
  std::string Describe() const override { return "OnlClient id = " + online_client_id; }
  static FieldTable<TCouponsSettings> fields();
  static const WebProcedure& web_procedure();

  std::string online_client_id;
  std::int32_t can_create_vc = 0;
  std::int32_t fp_flag = 0;
  std::int32_t posp_flag = 0;
  DateTime last_date_create;  // zero date-times are applied as NULL
  DateTime pin_exp_date;
  std::int32_t pin_state = 0;  // -1 is applied as NULL
  std::int32_t code_table_num = 0;
  std::int32_t code_count = 0;
  DateTime code_exp_date;
  friend bool operator==(const TCouponsSettings&, const TCouponsSettings&) = default;
};

}  // namespace zun::records
