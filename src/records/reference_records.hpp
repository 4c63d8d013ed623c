// Outbound reference-data records that go out with every package (emitents and filials,
// services, points of sale and their prices, the emitent's AD, RFID and named settings).
// A record is used by one thread at a time.
#pragma once

#include <cstdint>
#include <string>

#include "records/field_table.hpp"

namespace zun::records {

class TEmitent final : public TableRecord<TEmitent> {
 public:
  TEmitent() : TableRecord("EMITENT") {}
  std::string Describe() const override;  // "Emitent = <n>, Filial = <f>"
  static FieldTable<TEmitent> fields();
  static const WebProcedure& web_procedure();

  std::string name;  // Unicode
  std::int32_t emitent_number = 0;
  std::int32_t filial_number = 0;
  std::int32_t active = 0;
  std::int32_t emitent_firm_id = 0;
  friend bool operator==(const TEmitent&, const TEmitent&) = default;
};

class TServices final : public TableRecord<TServices> {
 public:
  TServices() : TableRecord("SERVICE") {}
  std::string Describe() const override;  // "Service petrol id = <id>"
  static FieldTable<TServices> fields();
  static const WebProcedure& web_procedure();

  std::int32_t active = 0;
  std::int32_t service_id = 0;
  std::int32_t is_currency = 0;
  std::string name;  // Unicode
  std::string unit;  // Unicode
  friend bool operator==(const TServices&, const TServices&) = default;
};

class TPos final : public TableRecord<TPos> {
 public:
  TPos() : TableRecord("POS") {}
  std::string Describe() const override;  // "Emitent = <n>, Filial = <f>, Pos number = <p>"
  static FieldTable<TPos> fields();
  static const WebProcedure& web_procedure();

  std::string address;  // Unicode
  std::string name;     // Unicode
  std::int32_t emitent_number = 0;
  std::int32_t filial_number = 0;
  std::int32_t pos_number = 0;
  std::int32_t operation_id = 0;
  friend bool operator==(const TPos&, const TPos&) = default;
};

class TPosPrices final : public TableRecord<TPosPrices> {
 public:
  TPosPrices() : TableRecord("POS_PRICES") {}
  // "Pos number = <p>, Terminal number = <t>, Service id = <s>"
  std::string Describe() const override;
  static FieldTable<TPosPrices> fields();
  static const WebProcedure& web_procedure();

  std::string price_start_date;  // short-date text, travels unchanged
  std::int32_t pos_number = 0;
  std::int32_t status = 0;
  double price = 0;  // a currency value: whole ten-thousandths
  std::int32_t service_id = 0;
  std::int32_t terminal_number = 0;
  friend bool operator==(const TPosPrices&, const TPosPrices&) = default;
};

class TADParams final : public TableRecord<TADParams> {
 public:
  TADParams() : TableRecord("AD_PARAMS") {}
  std::string Describe() const override { return "AD params"; }
  static FieldTable<TADParams> fields();
  static const WebProcedure& web_procedure();

  std::int32_t calc_month_count = 0;  // -1: not supplied, applied as NULL
  std::int32_t has_active_discount = 0;
  friend bool operator==(const TADParams&, const TADParams&) = default;
};

class TRfidParams final : public TableRecord<TRfidParams> {
 public:
  TRfidParams() : TableRecord("RFID_PARAMS") {}
  std::string Describe() const override { return "RFID params"; }
  static FieldTable<TRfidParams> fields();
  static const WebProcedure& web_procedure();

  std::int32_t has_rfid = 0;
  friend bool operator==(const TRfidParams&, const TRfidParams&) = default;
};

class TEmitentConfigs final : public TableRecord<TEmitentConfigs> {
 public:
  TEmitentConfigs() : TableRecord("EMITENT_CONFIGS") {}
  std::string Describe() const override { return "Param code = " + code; }
  static FieldTable<TEmitentConfigs> fields();
  static const WebProcedure& web_procedure();

  std::string code;
  std::string value;
  friend bool operator==(const TEmitentConfigs&, const TEmitentConfigs&) = default;
};

}  // namespace zun::records
