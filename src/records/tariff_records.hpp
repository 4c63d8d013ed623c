// Outbound client-tariff records: the tariffs (TClientTarif), the prices of services in them
// (TClientTarifPrices) and their discounts (TClientTarifDiscounts). Each is a change:
// operation 1 updates it on the web side, 2 deletes it, any other value applies nothing.
// A record is used by one thread at a time.
#pragma once

#include <cstdint>
#include <string>

#include "base/date_time.hpp"
#include "records/field_table.hpp"

namespace zun::records {

class TClientTarif final : public ChangeRecord<TClientTarif> {
 public:
  TClientTarif() : ChangeRecord("CLIENT_TARIFS") {}
  std::string Describe() const override;  // "Tarif id = <id>, Base tarif id = <base>"
  static FieldTable<TClientTarif> fields();
  static const WebProcedure& web_procedure();  // the update
  static FieldTable<TClientTarif> delete_fields();
  static const WebProcedure& delete_procedure();

  std::int32_t tarif_id = 0;
  std::int32_t base_tarif_id = 0;
  std::int32_t operation_id = 0;
  friend bool operator==(const TClientTarif&, const TClientTarif&) = default;
};

class TClientTarifPrices final : public ChangeRecord<TClientTarifPrices> {
 public:
  TClientTarifPrices() : ChangeRecord("CLIENT_TARIFS_PRICES") {}
  std::string Describe() const override;  // "Tarif id = <id>, Service petrol id = <service>"
  static FieldTable<TClientTarifPrices> fields();
  static const WebProcedure& web_procedure();  // the update
  static FieldTable<TClientTarifPrices> delete_fields();
  static const WebProcedure& delete_procedure();

  std::int32_t tarif_id = 0;
  std::int32_t service_id = 0;
  double price = 0;
  DateTime start_date;
  std::int32_t operation_id = 0;
  friend bool operator==(const TClientTarifPrices&, const TClientTarifPrices&) = default;
};

class TClientTarifDiscounts final : public ChangeRecord<TClientTarifDiscounts> {
 public:
  TClientTarifDiscounts() : ChangeRecord("CLIENT_TARIFS_DISCOUNTS") {}
  std::string Describe() const override;  // "Tarif id = <id>, Service petrol id = <service>"
  static FieldTable<TClientTarifDiscounts> fields();
  static const WebProcedure& web_procedure();  // the update
  static FieldTable<TClientTarifDiscounts> delete_fields();
  static const WebProcedure& delete_procedure();

  std::int32_t tarif_id = 0;
  std::int32_t service_id = 0;
  double discount = 0;
  std::int32_t discount_type = 0;
  std::int32_t operation_id = 0;
  friend bool operator==(const TClientTarifDiscounts&, const TClientTarifDiscounts&) = default;
};

}  // namespace zun::records
