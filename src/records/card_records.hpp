// Outbound card records: fuel cards, loyalty cards, the purses of fuel cards and Mifare tags
// bound to cards or to clients, and the mapper of client-bound tags. Card and purse records are
// applied by their operation id: 1 updates, 2 deletes, any other value applies nothing.
// Records and mappers are used by one thread at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "records/field_table.hpp"
#include "records/mapper.hpp"

namespace zun::records {

class TCardOC final : public ChangeRecord<TCardOC, TClientData> {
 public:
  TCardOC() : ChangeRecord("CARD_OC") {}
  std::string Describe() const override;  // the client text + ", Card number = <n>"
  static FieldTable<TCardOC> fields();
  static const WebProcedure& web_procedure();  // the update, shared with TCardLnr
  static FieldTable<TCardOC> delete_fields();
  static const WebProcedure& delete_procedure();
  void ApplyUpdate(db::Session& session);

  std::int32_t bonus_exists = 0;
  double bonus_quota = 0;
  double bonus_size = 0;
  std::string card_number;
  std::string card_holder;       // Unicode
  double max_consumption = 0;    // -1: not supplied, applied as NULL
  double petrol_tank = 0;        // -1: not supplied, applied as NULL
  std::int32_t state = 0;
  std::int32_t is_vc_card = 0;
  std::int32_t operation_id = 0;
  friend bool operator==(const TCardOC&, const TCardOC&) = default;
};

class TCardLnr final : public ChangeRecord<TCardLnr, TClientData> {
 public:
  TCardLnr() : ChangeRecord("CARD_LNR") {}
  std::string Describe() const override;  // the client text + ", Card number = <n>"
  static FieldTable<TCardLnr> fields();
  static const WebProcedure& web_procedure();  // the update, shared with TCardOC
  static FieldTable<TCardLnr> delete_fields();
  static const WebProcedure& delete_procedure();
  // Binds also the fuel-card parameters that a loyalty card has fixed values for.
  void ApplyUpdate(db::Session& session);

  // -1 in the numbers and the zero date-time in the dates: not supplied, applied as NULL.
  DateTime ad_begin_of_period;
  double ad_bonus = 0;
  std::string card_number;
  double current_bonus = 0;
  double discont_percent = 0;
  DateTime expiry_date;
  std::string card_holder;  // Unicode
  std::int32_t lnr_type = 0;
  double max_bonus = 0;
  double old_bonus = 0;
  std::int32_t state = 0;
  std::int32_t operation_id = 0;
  friend bool operator==(const TCardLnr&, const TCardLnr&) = default;
};

class TPurse final : public ChangeRecord<TPurse, TClientData> {
 public:
  TPurse() : ChangeRecord("PURSE") {}
  // the client text + ", Card number = <n>, Service petrol id = <id>"
  std::string Describe() const override;
  static FieldTable<TPurse> fields();
  static const WebProcedure& web_procedure();  // the update
  static FieldTable<TPurse> delete_fields();
  static const WebProcedure& delete_procedure();

  double balance = 0;
  double balance_quota = 0;
  std::string card_number;
  double quota = 0;
  std::int32_t quota_kind = 0;
  std::int32_t quota_type = 0;
  std::int32_t schema_number = 0;
  std::int32_t service_id = 0;
  std::int32_t operation_id = 0;
  friend bool operator==(const TPurse&, const TPurse&) = default;
};

class TMifareOnCard : public TableRecord<TMifareOnCard, TClientData> {
 public:
  TMifareOnCard() : TableRecord("MIFARE_CARD") {}
  // the client text + ", Card number = <c>, Mifare number = <m>, Mifare serial number = <s>"
  std::string Describe() const override;
  static FieldTable<TMifareOnCard> fields();
  static const WebProcedure& web_procedure();

  std::string card_number;
  std::string mifare_number;
  std::string allowed_days;
  std::string mifare_serial_number;
  std::int32_t petrol_tank = 0;
  std::int32_t time_from = 0;
  std::int32_t time_to = 0;
  std::string vehicle_name;    // Unicode
  std::string vehicle_number;  // Unicode
  friend bool operator==(const TMifareOnCard&, const TMifareOnCard&) = default;

 protected:
  explicit TMifareOnCard(std::string_view element_name) : TableRecord(element_name) {}
};

// A tag bound to a client: the fields of TMifareOnCard without the card number, which stays
// empty; bound to the client's web id instead.
class TMifareOnClient final : public TableRecord<TMifareOnClient, TMifareOnCard> {
 public:
  TMifareOnClient() : TableRecord("MIFARE_CLN") {}
  static FieldTable<TMifareOnClient> fields();
  static const WebProcedure& web_procedure();
  friend bool operator==(const TMifareOnClient&, const TMifareOnClient&) = default;
};

// Client-bound tags belong to firms: every record is of client type 1, which the procedure
// does not give.
class TMifareClientMapper final : public TableMapper<TMifareOnClient> {
 public:
  using TableMapper::TableMapper;
  std::unique_ptr<TPersistentObject> MapRow(const db::RowSet& row) override;
};

}  // namespace zun::records
