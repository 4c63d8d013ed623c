// Outbound client-tariff records: the tariffs (TClientTarif), the prices of services in them
// (TClientTarifPrices) and their discounts (TClientTarifDiscounts), with their mappers. Each is
// a change: operation 1 updates it on the web side, 2 deletes it, any other value applies
// nothing. Records and mappers are used by one thread at a time.
#pragma once

#include <cstdint>
#include <string>

#include "base/date_time.hpp"
#include "records/field_table.hpp"
#include "records/mapper.hpp"

namespace zun::records {

class TClientTarif final : public TableRecord<TClientTarif> {
 public:
  TClientTarif() : TableRecord("CLIENT_TARIFS") {}
  std::string Describe() const override;  // "Tarif id = <id>, Base tarif id = <base>"
  void SaveToDB(db::Session& session) override;
  static FieldTable<TClientTarif> fields();
  static const WebProcedure& web_procedure();  // the update

  std::int32_t tarif_id = 0;
  std::int32_t base_tarif_id = 0;
  std::int32_t operation = 0;
  friend bool operator==(const TClientTarif&, const TClientTarif&) = default;
};

class TClientTarifPrices final : public TableRecord<TClientTarifPrices> {
 public:
  TClientTarifPrices() : TableRecord("CLIENT_TARIFS_PRICES") {}
  std::string Describe() const override;  // "Tarif id = <id>, Service petrol id = <service>"
  void SaveToDB(db::Session& session) override;
  static FieldTable<TClientTarifPrices> fields();
  static const WebProcedure& web_procedure();  // the update

  std::int32_t tarif_id = 0;
  std::int32_t service_id = 0;
  double price = 0;
  DateTime start_date;
  std::int32_t operation = 0;
  friend bool operator==(const TClientTarifPrices&, const TClientTarifPrices&) = default;
};

class TClientTarifDiscounts final : public TableRecord<TClientTarifDiscounts> {
 public:
  TClientTarifDiscounts() : TableRecord("CLIENT_TARIFS_DISCOUNTS") {}
  std::string Describe() const override;  // "Tarif id = <id>, Service petrol id = <service>"
  void SaveToDB(db::Session& session) override;
  static FieldTable<TClientTarifDiscounts> fields();
  static const WebProcedure& web_procedure();  // the update

  std::int32_t tarif_id = 0;
  std::int32_t service_id = 0;
  double discount = 0;
  std::int32_t discount_type = 0;
  std::int32_t operation = 0;
  friend bool operator==(const TClientTarifDiscounts&, const TClientTarifDiscounts&) = default;
};

class TClientTarifMapper final : public TableMapper<TClientTarif> {
 public:
  TClientTarifMapper(db::Session& session, TdmOCOutDataModule& data_module);
};

class TClientTarifPricesMapper final : public TableMapper<TClientTarifPrices> {
 public:
  TClientTarifPricesMapper(db::Session& session, TdmOCOutDataModule& data_module);
};

class TClientTarifDiscountsMapper final : public TableMapper<TClientTarifDiscounts> {
 public:
  TClientTarifDiscountsMapper(db::Session& session, TdmOCOutDataModule& data_module);
};

}  // namespace zun::records
