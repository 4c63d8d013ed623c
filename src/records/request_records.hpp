// Inbound requests of the web side that the OC applies through one procedure each: card and
// account requests (recharge, debit, limit change, card block, holder change, client state,
// online card limits), package control (status request, confirmation), and the client data
// requests (notification subscription, fleet manager, card detail, card number reservation).
// The coupon requests are in request_coupons.hpp. Records are used by one thread at a time.
#pragma once

#include <cstdint>
#include <string>

#include "base/date_time.hpp"
#include "records/request_table.hpp"

namespace zun::records::inbound {

// Fields of the money requests (recharge, debit), which differ only in element, procedure and
// journal text.
struct MoneyRequestFields {
  std::int32_t Id = 0;
  std::int32_t ClientId = 0;
  std::int32_t ClientType = 0;
  std::string CardNumber;
  double Amount = 0;
  std::int32_t ServiceId = 0;
  DateTime DateCreate;
  friend bool operator==(const MoneyRequestFields&, const MoneyRequestFields&) = default;
};

class TRechargeRequest final : public RequestRecord<TRechargeRequest>, public MoneyRequestFields {
 public:
  TRechargeRequest() : RequestRecord("RECHARGE") {}
  // "Client id = <id>, Client type = <type>,Request id = <id>": the missing blank is what the
  // operators' journals have always shown.
  std::string Describe() const override;
  static FieldTable<TRechargeRequest> fields();
  static const WebProcedure& web_procedure();
  friend bool operator==(const TRechargeRequest&, const TRechargeRequest&) = default;
};

class TDebitRequest final : public RequestRecord<TDebitRequest>, public MoneyRequestFields {
 public:
  TDebitRequest() : RequestRecord("DEBIT") {}
  std::string Describe() const override;  // "Client id = ..., Client type = ..., Request id = ..."
  static FieldTable<TDebitRequest> fields();
  static const WebProcedure& web_procedure();
  friend bool operator==(const TDebitRequest&, const TDebitRequest&) = default;
};

// A change of a card's limit, with the limit as it stood when the client filed it.
class TChangeLimitRequest final : public RequestRecord<TChangeLimitRequest> {
 public:
  TChangeLimitRequest() : RequestRecord("CHANGE_LIMIT") {}
  std::string Describe() const override;
  static FieldTable<TChangeLimitRequest> fields();
  static const WebProcedure& web_procedure();

  std::int32_t Id = 0;
  std::int32_t ClientId = 0;
  std::int32_t ClientType = 0;
  std::string CardNumber;
  double Amount = 0;
  std::int32_t ServiceId = 0;
  DateTime DateCreate;
  DateTime DateBegin;
  std::int32_t CurrentLimitType = 0;
  std::int32_t CurrentLimitKind = 0;
  double CurrentLimitAmount = 0;
  std::string CurrentLimitService;
  friend bool operator==(const TChangeLimitRequest&, const TChangeLimitRequest&) = default;
};

// A card block. The OC answers -1 for a client whose cards it cannot block this way; that
// fails the record (and with it the package).
class TBlockCardRequest final : public RequestRecord<TBlockCardRequest> {
 public:
  TBlockCardRequest() : RequestRecord("BLOCK_CARD") {}
  std::string Describe() const override;
  void SaveToDB(db::Session& session) override;
  static FieldTable<TBlockCardRequest> fields();
  static const WebProcedure& web_procedure();

  std::int32_t Id = 0;
  std::int32_t ClientId = 0;
  std::int32_t ClientType = 0;
  std::string CardNumber;
  DateTime DateCreate;
  std::string Comment;
  std::int32_t ReqType = 0;
  std::int32_t SendState = 0;  // not in the document: always 0
  friend bool operator==(const TBlockCardRequest&, const TBlockCardRequest&) = default;
};

class TChangeHolderRequest final : public RequestRecord<TChangeHolderRequest> {
 public:
  TChangeHolderRequest() : RequestRecord("CHANGE_HOLDER") {}
  std::string Describe() const override;
  static FieldTable<TChangeHolderRequest> fields();
  static const WebProcedure& web_procedure();

  std::int32_t Id = 0;
  std::int32_t ClientId = 0;
  std::int32_t ClientType = 0;
  std::string CardNumber;
  DateTime DateCreate;
  std::string NewHolderName;
  std::int32_t SendState = 0;  // not in the document: always 0
  friend bool operator==(const TChangeHolderRequest&, const TChangeHolderRequest&) = default;
};

// Id and BeforeState are read (and required) but not passed on.
class TChangeClientState final : public RequestRecord<TChangeClientState> {
 public:
  TChangeClientState() : RequestRecord("CHANGE_CLIENT_STATE") {}
  std::string Describe() const override;  // "Client id = <id>, client type = <type>"
  static FieldTable<TChangeClientState> fields();
  static const WebProcedure& web_procedure();

  std::int32_t Id = 0;
  std::int32_t ClientId = 0;
  std::int32_t ClientType = 0;
  std::int32_t BeforeState = 0;
  std::int32_t NewState = 0;
  friend bool operator==(const TChangeClientState&, const TChangeClientState&) = default;
};

// The web side asks for one of the OC's packages again.
class TStatusRequest final : public RequestRecord<TStatusRequest> {
 public:
  TStatusRequest() : RequestRecord("STATUS_REQUEST") {}
  std::string Describe() const override;  // "Status of package <id>"
  static FieldTable<TStatusRequest> fields();
  static const WebProcedure& web_procedure();

  std::string Id;  // the package id
  friend bool operator==(const TStatusRequest&, const TStatusRequest&) = default;
};

// The web side confirms one of the OC's packages. PackagesCount is read (and required) but
// not passed on.
class TPackageConfirm final : public RequestRecord<TPackageConfirm> {
 public:
  TPackageConfirm() : RequestRecord("PACKAGE_CONFIRM") {}
  std::string Describe() const override;  // "Confirm package <id>"
  static FieldTable<TPackageConfirm> fields();
  static const WebProcedure& web_procedure();

  std::string ID;  // the OC's package id
  DateTime PackagesReceipt;
  std::int32_t PackagesCount = 0;
  std::int32_t PackagesState = 0;
  friend bool operator==(const TPackageConfirm&, const TPackageConfirm&) = default;
};

// The online limits of a card. LimitType is the web side's code (1, 2, 3), passed as the OC's
// period type (1, 0, 2); any other code fails the record rather than set a limit nobody asked
// for.
class TOnlineLimitCardRequest final : public RequestRecord<TOnlineLimitCardRequest> {
 public:
  TOnlineLimitCardRequest() : RequestRecord("CHANGE_CARD_ONLINE_LIMIT") {}
  std::string Describe() const override;
  void SaveToDB(db::Session& session) override;
  static FieldTable<TOnlineLimitCardRequest> fields();
  static const WebProcedure& web_procedure();

  std::int32_t Id = 0;
  std::int32_t ClientId = 0;
  std::int32_t ClientType = 0;
  std::string CardNumber;
  double DailyLimit = 0;
  double WeeklyLimit = 0;
  double MonthlyLimit = 0;
  std::int32_t LimitType = 0;
  std::int32_t ServiceId = 0;
  DateTime DateCreate;
  std::int32_t IsIndLimit = 0;
  std::int32_t OCLimitType = 0;  // set by SaveToDB from LimitType
  friend bool operator==(const TOnlineLimitCardRequest&, const TOnlineLimitCardRequest&) = default;
};

// The OC's period type of the web side's limit type; throws zun::Error naming any other value.
std::int32_t oc_limit_type(std::int32_t web_limit_type);

class TNotificationSubscribeRequest final : public RequestRecord<TNotificationSubscribeRequest> {
 public:
  TNotificationSubscribeRequest() : RequestRecord("NOTIFICATION_REQUEST") {}
  std::string Describe() const override;  // "Firm id = <id>, Type notice id = <id>"
  static FieldTable<TNotificationSubscribeRequest> fields();
  static const WebProcedure& web_procedure();

  std::int32_t ClientId = 0;
  std::int32_t NotificationId = 0;
  std::int32_t IsSubscribed = 0;
  friend bool operator==(const TNotificationSubscribeRequest&, const TNotificationSubscribeRequest&) = default;
};

// A fleet manager created or updated (operation 1) or deleted (2); other operations change
// nothing. ExportPPR (the exchange parameter) selects the OC's per-client procedures.
class TFleetManager final : public RequestRecord<TFleetManager> {
 public:
  TFleetManager() : RequestRecord("FLEET_MANAGER") {}
  std::string Describe() const override;  // "Firm id = <id>, Manager id = <id>"
  void SaveToDB(db::Session& session) override;
  static FieldTable<TFleetManager> fields();
  static const WebProcedure& web_procedure();

  std::int32_t ClientId = 0;
  std::int32_t ManagerId = 0;
  std::string ManagerName;
  std::string Phone;
  std::int32_t operation_id = 0;  // "OperationId"
  bool ExportPPR = false;  // set by the factory from the exchange parameters
  friend bool operator==(const TFleetManager&, const TFleetManager&) = default;
};

// Contact phone of a card set (operation 1) or removed (2); other operations change nothing.
class TCardDetail final : public RequestRecord<TCardDetail, TPersistentObject, ChangeRecord> {
 public:
  TCardDetail() : RequestRecord("CARD_DETAIL") {}
  std::string Describe() const override;  // "Client id = ..., Client type = ..., Card number = ..."
  static FieldTable<TCardDetail> fields();
  static const WebProcedure& web_procedure();
  static FieldTable<TCardDetail> delete_fields();
  static const WebProcedure& delete_procedure();

  std::int32_t ClientId = 0;
  std::int32_t ClientType = 0;
  std::string CardNumber;
  std::string Phone;
  std::int32_t operation_id = 0;  // "OperationId"
  friend bool operator==(const TCardDetail&, const TCardDetail&) = default;
};

// A card number reserved for a client. Its element is named like its section.
class TCanCreateECRequest final : public RequestRecord<TCanCreateECRequest> {
 public:
  TCanCreateECRequest() : RequestRecord("CAN_CREATE_EC_REQUEST_LIST") {}
  std::string Describe() const override;  // "Client id = ..., Client type = ..., Card number = ..."
  static FieldTable<TCanCreateECRequest> fields();
  static const WebProcedure& web_procedure();

  std::int32_t ClientId = 0;
  std::int32_t ClientType = 0;
  std::string CardNumber;
  friend bool operator==(const TCanCreateECRequest&, const TCanCreateECRequest&) = default;
};

}  // namespace zun::records::inbound
