// Outbound request results (recharge, debit, limit change, online card-limit change, coupon
// request) and the two package-control records (TPackageConfirm: the web side's packages the
// OC received; TStatusRequest: the OC's packages the web side has not confirmed). A record is
// used by one thread at a time.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/date_time.hpp"
#include "records/field_table.hpp"

namespace zun::records {

// The outcome of a recharge request. -1 and the zero date-time stand for values the document
// did not carry; they are applied as NULL.
class TDRResult : public TableRecord<TDRResult> {
 public:
  TDRResult() : TableRecord("DR_STATE") {}
  std::string Describe() const override;  // "Request id = <id>"
  static FieldTable<TDRResult> fields();
  static const WebProcedure& web_procedure();

  std::int32_t cancel_cause_id = 0;
  DateTime date_begin;
  DateTime date_end;
  DateTime date_of_answer;
  std::int32_t group_id = 0;
  std::int32_t id_in_group = 0;
  std::int32_t request_id = 0;
  double price = 0;
  std::int32_t request_state_id = 0;
  friend bool operator==(const TDRResult&, const TDRResult&) = default;

 protected:
  explicit TDRResult(std::string_view element_name) : TableRecord(element_name) {}
};

// The outcome of a debit request: a "DR_STATE" record in all but its element name, its
// mapper's columns and its web procedure. The document keeps the "DR_" element names.
class TDDResult final : public TDRResult {
 public:
  TDDResult() : TDRResult("DD_STATE") {}
  void SaveToDB(db::Session& session) override;
  // The debit request's columns and parameters (no elements: those are TDRResult's).
  static FieldTable<TDDResult> db_fields();
  static const WebProcedure& web_procedure();
  friend bool operator==(const TDDResult&, const TDDResult&) = default;
};

// The outcome of a card-limit change request.
class TOILResult final : public TableRecord<TOILResult> {
 public:
  TOILResult() : TableRecord("OIL_STATE") {}
  std::string Describe() const override;  // "Request id = <id>"
  static FieldTable<TOILResult> fields();
  static const WebProcedure& web_procedure();

  std::int32_t cancel_cause_id = 0;
  std::string cancel_cause_text;
  DateTime date_begin;
  DateTime date_end;
  DateTime date_of_answer;
  std::int32_t request_id = 0;
  std::string guid;
  std::int32_t request_state_id = 0;
  friend bool operator==(const TOILResult&, const TOILResult&) = default;
};

// Fields of the two short results (online card limit, coupon request), which differ only in
// element name and web procedure.
class TShortRequestResult : public TPersistentObject {
 public:
  using TPersistentObject::TPersistentObject;
  std::string Describe() const override;  // "Request id = <id>"

  std::int32_t cancel_cause_id = 0;
  DateTime date_of_answer;
  std::int32_t request_id = 0;
  std::int32_t request_state_id = 0;
  friend bool operator==(const TShortRequestResult&, const TShortRequestResult&) = default;
};

// The outcome of a request to change a card's online limit.
class TOnlCardLimitResult final : public TableRecord<TOnlCardLimitResult, TShortRequestResult> {
 public:
  TOnlCardLimitResult() : TableRecord("ONL_CARD_LIM_REQ_STATE") {}
  static FieldTable<TOnlCardLimitResult> fields();
  static const WebProcedure& web_procedure();
  friend bool operator==(const TOnlCardLimitResult&, const TOnlCardLimitResult&) = default;
};

// The outcome of a coupon request.
class TCouponReqResult final : public TableRecord<TCouponReqResult, TShortRequestResult> {
 public:
  TCouponReqResult() : TableRecord("COUPON_REQUEST_STATE") {}
  static FieldTable<TCouponReqResult> fields();
  static const WebProcedure& web_procedure();
  friend bool operator==(const TCouponReqResult&, const TCouponReqResult&) = default;
};

// The OC's confirmation of a package it received from the web side.
class TPackageConfirm final : public TableRecord<TPackageConfirm> {
 public:
  TPackageConfirm() : TableRecord("PACKAGE_CONFIRM") {}
  std::string Describe() const override { return "Confirm package " + package_id; }
  static FieldTable<TPackageConfirm> fields();
  static const WebProcedure& web_procedure();

  std::int32_t count = 0;  // read (and required) but never applied
  std::string package_id;
  DateTime time_of_receipt;
  std::int32_t state = 0;
  friend bool operator==(const TPackageConfirm&, const TPackageConfirm&) = default;
};

// A request to the web side to report on a package the OC sent and the web side has not
// confirmed.
class TStatusRequest final : public TableRecord<TStatusRequest> {
 public:
  TStatusRequest() : TableRecord("STATUS_REQUEST") {}
  std::string Describe() const override { return "Status of package = " + package_id; }
  static FieldTable<TStatusRequest> fields();
  static const WebProcedure& web_procedure();

  std::string package_id;
  friend bool operator==(const TStatusRequest&, const TStatusRequest&) = default;
};

}  // namespace zun::records
