// Inbound coupon requests: orders of coupons (TCreateCouponRequest, one coupon group of an
// order) and requests to block or print issued coupons (TCouponRequest), with the coupon steps
// the import runs after each record's SaveToDB: the security-code check, the generation of an
// order's coupons under the savepoint "Before_generate_coupons", blocking, printing, and the
// request's outcome. A record object serves all records of one section and keeps ErrorCode
// between them; CouponImport carries the last order id across the sections of one package.
// Used by one thread at a time, inside the package's transaction.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/date_time.hpp"
#include "records/request_table.hpp"

namespace zun::records::inbound {

// What the coupon steps remember over the import of one package.
struct CouponImport {
  std::int32_t last_order_id = 0;
};

// Coupon request types (TypeVCRequestId).
inline constexpr std::int32_t kCouponCreate = 1;
inline constexpr std::int32_t kCouponBlock = 2;
inline constexpr std::int32_t kCouponPrint = 3;
// The code with which the OC reports an exhausted limit; it stays with the record object, so
// the following records of the same order are reported with it unchecked.
inline constexpr std::int32_t kCouponLimitExhausted = 100;
inline constexpr const char* kBeforeGenerateCoupons = "Before_generate_coupons";

// What both coupon records share.
class TCouponRequestMain : public TPersistentObject {
 public:
  using TPersistentObject::TPersistentObject;
  // "Client id = <id>, Client type = <type>, Request id = <id>"
  std::string Describe() const override;

  // Runs the coupon steps of this record, then records its outcome with SetRequestStatus and
  // resets ErrorCode (unless it is 100). A non-zero code of a step is an outcome, not an
  // error; a database error throws.
  void ProcessCoupons(db::Session& session, CouponImport& import);

  // The steps, each on `session` inside the caller's transaction.
  void CheckSecCode(db::Session& session);     // ErrorCode from check_sec_code
  void SetRequestStatus(db::Session& session);  // ErrorCode as the outcome of request Id

  std::int32_t Id = 0;
  std::int32_t TypeVCRequestId = 0;
  std::int32_t ClientId = 0;
  std::int32_t ClientType = 0;
  std::int32_t NumSecurityCode = 0;
  std::string SecurityCode;
  DateTime DateCreate;
  std::int32_t ErrorCode = 0;  // result of the last coupon step; not in the document

  friend bool operator==(const TCouponRequestMain&, const TCouponRequestMain&) = default;

 protected:
  // Step 1 of ProcessCoupons for this record's type.
  virtual void RunSteps(db::Session& session, CouponImport& import) = 0;
  // Fails a record whose type belongs to the other coupon record: its steps would need
  // fields this record does not carry.
  void require_type_fits(bool fits, std::string_view types_of_class) const;
};

// An order of coupons: one coupon group of an order.
class TCreateCouponRequest final : public RequestRecord<TCreateCouponRequest, TCouponRequestMain> {
 public:
  TCreateCouponRequest() : RequestRecord("CREATE_COUPON") {}
  // The web side's writer: TypeVCLimitID goes out in the OC's code (1 -> 2, 2 -> 1, 3 -> 0,
  // others unchanged); the record keeps its own value, so writing it twice gives one text.
  void SaveToXml(XmlElementWriter& element) const override;
  void SaveToDB(db::Session& session) override;
  static FieldTable<TCreateCouponRequest> fields();
  static const WebProcedure& web_procedure();

  void GenerateCoupons(db::Session& session);  // ErrorCode from generate_coupons
  void RepeatBlockCoupons(db::Session& session);

  std::int32_t OrderId = 0;
  std::string GroupId;
  std::int32_t ServiceId = 0;
  DateTime DateExpiration;
  std::int32_t TypeVCLimitID = 0;
  double Price = 0;
  double Nominal = 0;
  std::int32_t DeclaredAmount = 0;
  std::string HolderName;
  std::string PhoneNumber;
  std::string Email;
  std::string NoVCGuid;  // an order names no single coupon: always empty

  friend bool operator==(const TCreateCouponRequest&, const TCreateCouponRequest&) = default;

 private:
  void RunSteps(db::Session& session, CouponImport& import) override;
};

// The OC's code of the web side's coupon limit type, as SaveToXml writes it.
std::int32_t oc_coupon_limit_type(std::int32_t web_type);

// A request to block (type 2) or print (type 3) the coupons of a group, or one coupon of it.
class TCouponRequest final : public RequestRecord<TCouponRequest, TCouponRequestMain> {
 public:
  TCouponRequest() : RequestRecord("COUPON_REQUEST") {}
  void SaveToDB(db::Session& session) override;
  static FieldTable<TCouponRequest> fields();
  static const WebProcedure& web_procedure();

  void BlockCoupons(db::Session& session);  // ErrorCode from block_coupons
  void PrintCoupons(db::Session& session);  // ErrorCode from print_coupons

  std::string GroupId;
  std::string VCGuid;

  friend bool operator==(const TCouponRequest&, const TCouponRequest&) = default;

 private:
  void RunSteps(db::Session& session, CouponImport& import) override;
};

}  // namespace zun::records::inbound
