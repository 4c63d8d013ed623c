// Outbound transaction records: fuel-card transactions of the OC (TTrnOC), loyalty-card
// transactions (TTrnLnr) and the goods lines of both (TIbsTrn).
// A record is used by one thread at a time.
#pragma once

#include <cstdint>
#include <string>

#include "base/date_time.hpp"
#include "records/field_table.hpp"

namespace zun::records {

// A fuel-card transaction. Applies through the procedure it shares with TTrnLnr, leaving the
// loyalty parameters NULL.
class TTrnOC final : public TableRecord<TTrnOC, TClientData> {
 public:
  TTrnOC() : TableRecord("TRN_OC") {}
  std::string Describe() const override;  // TClientData's text + ", TrnGuid = <guid>"
  void SaveToDB(db::Session& session) override;
  static FieldTable<TTrnOC> fields();
  static const WebProcedure& web_procedure();

  std::string acc_comment;  // Unicode
  double amount = 0;
  std::string card_number;
  double cost_client = 0;
  double cost_on_pos = 0;
  std::int32_t currency_id = 0;
  DateTime date_of;
  double delta_cost = 0;
  double pos_delta_price = 0;
  double pos_delta_cost = 0;
  double delta_price = 0;
  std::int32_t emitent_number = 0;
  std::int32_t filial_number = 0;
  double odometer = 0;  // -1: not supplied, applied as NULL
  std::int32_t pos_id = 0;
  double price_client = 0;
  double price_on_pos = 0;
  double rfid_number = 0;      // -1: not supplied, applied as NULL
  std::int32_t schema_number = 0;  // -1: not supplied, applied as NULL
  std::int32_t service_id = 0;
  std::int32_t terminal_id = 0;
  std::string trn_guid;
  std::int32_t trn_number = 0;
  std::string card_holder;
  std::string vc_id;
  friend bool operator==(const TTrnOC&, const TTrnOC&) = default;
};

// A loyalty-card transaction. Applies through the procedure it shares with TTrnOC, leaving
// the fuel-card-only parameters NULL.
class TTrnLnr final : public TableRecord<TTrnLnr, TClientData> {
 public:
  TTrnLnr() : TableRecord("TRN_LNR") {}
  std::string Describe() const override;  // TClientData's text + ", TrnGuid = <guid>"
  void SaveToDB(db::Session& session) override;
  static FieldTable<TTrnLnr> fields();
  static const WebProcedure& web_procedure();

  double amount = 0;
  std::string card_number;
  double cost_client = 0;
  double cost_on_pos = 0;
  std::int32_t currency_id = 0;
  double current_bonus = 0;  // -1: not supplied, applied as NULL
  DateTime date_of;
  double delta_cost = 0;
  double pos_delta_price = 0;
  double pos_delta_cost = 0;
  double delta_price = 0;
  std::int32_t discount_type = 0;  // -1: not supplied, applied as NULL
  double discount_value = 0;
  std::int32_t emitent_number = 0;
  std::int32_t filial_number = 0;
  std::int32_t pos_id = 0;
  double price_client = 0;
  double price_on_pos = 0;
  std::int32_t service_id = 0;
  std::int32_t terminal_id = 0;
  double trn_bonus = 0;  // -1: not supplied, applied as NULL
  std::string trn_guid;
  std::int32_t trn_number = 0;
  friend bool operator==(const TTrnLnr&, const TTrnLnr&) = default;
};

// One goods line of a transaction (either card system).
class TIbsTrn final : public TableRecord<TIbsTrn> {
 public:
  // A line GUID that asks the receiving side to drop the goods lines of the parent transaction
  // rather than add one: SaveToDB adds nothing for it.
  static constexpr const char* kToRemove = "to_remove";

  TIbsTrn() : TableRecord("IBS_TRN") {}
  std::string Describe() const override;  // "Ibs TrnGuid = <guid>, Parent TrnGuid = <parent>"
  // Adds the line, except for a "to_remove" line.
  void SaveToDB(db::Session& session) override;
  // Drops every goods line of the parent transaction on the receiving side. When to call it is
  // the receiving side's decision.
  virtual void ClearInDB(db::Session& session);
  static FieldTable<TIbsTrn> fields();
  static const WebProcedure& web_procedure();

  double amount = 0;
  std::string goods_code;
  std::string goods_name;  // Unicode
  std::string line_guid;
  std::string parent_guid;
  double price = 0;
  friend bool operator==(const TIbsTrn&, const TIbsTrn&) = default;
};

}  // namespace zun::records
