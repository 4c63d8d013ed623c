// Outbound online-service records: the limits of online clients (TOnlLimits), online cards
// (TOnlCard) and their limits (TOnlCardLimit), the balances of online customers
// (TOnlCustBalance); and LimitMapper with the limit-type codes that it computes from two columns
// for the limit records (the coupon limits' included). Records and mappers are used by one
// thread at a time.
#pragma once

#include <fmt/format.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "base/date_time.hpp"
#include "records/field_table.hpp"
#include "records/mapper.hpp"

namespace zun::records {

// The coupon limits know fewer limit types than the online and card limits.
enum class LimitCodes { OnlineAndCard, Coupon };

// The "limit_type" code that the web side knows for a limit row's kind_limit and limit_type
// columns, or nullopt for a pair without one.
std::optional<std::int32_t> limit_type_code(std::int64_t kind_limit, std::int64_t limit_type, LimitCodes codes);

// The mapper of a limit record: the table maps every column but the limit type, which comes
// from the kind_limit and limit_type columns by the record's codes (Record::kLimitCodes). A row
// whose pair has no code is skipped with one "Error: " line naming it (Record::RowText()); the
// other rows still go out.
template <class Record>
class LimitMapper : public TableMapper<Record> {
 public:
  LimitMapper(db::Session& session, TdmOCOutDataModule& data_module, const MapperSpec& call)
      : TableMapper<Record>(session, data_module, call) {}

  std::unique_ptr<TPersistentObject> MapRow(const db::RowSet& row) override {
    auto record = TableMapper<Record>::MapRow(row);
    auto& limit = static_cast<Record&>(*record);
    const std::int64_t kind = row.as_integer("kind_limit");
    const std::int64_t type = row.as_integer("limit_type");
    if (auto code = limit_type_code(kind, type, Record::kLimitCodes)) {
      limit.limit_type = *code;
      return record;
    }
    this->LogError(fmt::format("{} row skipped ({}): kind_limit {} with limit_type {} has no limit type code",
                               limit.ElementName(), limit.RowText(), kind, type));
    return nullptr;
  }
};

// The limits of an online client for one service.
class TOnlLimits final : public TableRecord<TOnlLimits> {
 public:
  TOnlLimits() : TableRecord("ONL_LIMITS") {}
  // "OnlClient id = <id>, Service petrol id = <service>, Limit type = <code>"
  std::string Describe() const override;
  static FieldTable<TOnlLimits> fields();
  static constexpr LimitCodes kLimitCodes = LimitCodes::OnlineAndCard;
  std::string RowText() const;  // "OnlClient id = <id>, Service petrol id = <service>"
  static const WebProcedure& web_procedure();

  std::int32_t active = 0;
  double daily_limit = 0;
  std::int32_t limit_type = 0;
  double monthly_limit = 0;
  std::string online_client_id;
  std::int32_t service_id = 0;
  double weekly_limit = 0;
  std::int32_t can_create_vc = 0;
  friend bool operator==(const TOnlLimits&, const TOnlLimits&) = default;
};

// A card of the online service with its allowed days and hours. Operation 1 updates it on the
// web side, 2 deletes it, any other value applies nothing.
class TOnlCard final : public ChangeRecord<TOnlCard> {
 public:
  TOnlCard() : ChangeRecord("ONL_CARDS") {}
  std::string Describe() const override;  // "Card number = <card>, OnlClient id = <id>"
  static FieldTable<TOnlCard> fields();
  static const WebProcedure& web_procedure();  // the update
  static FieldTable<TOnlCard> delete_fields();
  static const WebProcedure& delete_procedure();

  std::string card_number;
  std::int32_t card_type = 0;
  std::string online_client_id;
  std::string plate_number;
  std::string days;
  std::int32_t time_from = 0;
  std::int32_t time_to = 0;
  DateTime last_transaction;
  std::int32_t operation_id = 0;
  friend bool operator==(const TOnlCard&, const TOnlCard&) = default;
};

// The limits of an online card for one service. Operation 1 updates, 2 deletes, others nothing.
class TOnlCardLimit final : public ChangeRecord<TOnlCardLimit> {
 public:
  TOnlCardLimit() : ChangeRecord("ONL_CARD_LIM") {}
  // "Card number = <card>, Limit type = <code>, Service petrol id = <service>"
  std::string Describe() const override;
  static FieldTable<TOnlCardLimit> fields();
  static const WebProcedure& web_procedure();  // the update
  static FieldTable<TOnlCardLimit> delete_fields();
  static const WebProcedure& delete_procedure();
  static constexpr LimitCodes kLimitCodes = LimitCodes::OnlineAndCard;
  std::string RowText() const;  // "Card number = <card>, Service petrol id = <service>"

  std::int32_t active = 0;
  std::string card_number;
  double daily_limit = 0;
  std::int32_t limit_type = 0;
  double monthly_limit = 0;
  std::int32_t service_id = 0;
  double weekly_limit = 0;
  std::int32_t individual_limit = 0;
  std::int32_t operation_id = 0;
  friend bool operator==(const TOnlCardLimit&, const TOnlCardLimit&) = default;
};

// The balance of an online customer.
class TOnlCustBalance final : public TableRecord<TOnlCustBalance> {
 public:
  TOnlCustBalance() : TableRecord("ONL_CUSTOMER_BALANCE") {}
  std::string Describe() const override { return "OnlClient id = " + customer_id; }
  static FieldTable<TOnlCustBalance> fields();
  static const WebProcedure& web_procedure();

  std::string customer_id;
  double balance = 0;
  DateTime last_transaction;
  friend bool operator==(const TOnlCustBalance&, const TOnlCustBalance&) = default;
};

}  // namespace zun::records
