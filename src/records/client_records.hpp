// Outbound client records: new clients to be registered on the web side, the full data of a
// client (fuel-card and loyalty column sets), card holder names, the AD data of private persons
// and client accounts. A record is used by one thread at a time.
#pragma once

#include <cstdint>
#include <string>

#include "records/field_table.hpp"

namespace zun::records {

class TNewClient final : public TableRecord<TNewClient, TClient> {
 public:
  TNewClient() : TableRecord("NEW_CLIENT") {}
  static FieldTable<TNewClient> fields();
  static const WebProcedure& web_procedure();
  // The web side takes a phone only from the client types that register by phone (3 and 4):
  // for any other type the element is not read and the phone stays empty.
  void LoadFromXml(const XmlElement& element) override;
  friend bool operator==(const TNewClient&, const TNewClient&) = default;
};

class TClientForDataFile final : public TableRecord<TClientForDataFile, TClient> {
 public:
  TClientForDataFile() : TableRecord("CLIENT_DATA") {}
  // "Client web id = <w>, ClientPetrolId = <id>, Client type = <t>"
  std::string Describe() const override;
  static FieldTable<TClientForDataFile> fields();
  // The columns of the loyalty side's procedure; the fields it lacks keep 0, empty or 0 dates.
  static FieldTable<TClientForDataFile> lnr_columns();
  static const WebProcedure& web_procedure();
  // Applies the record and takes the client's web identifier that the procedure hands back.
  void SaveToDB(db::Session& session) override;

  std::int32_t ClientWebId = 0;  // not in the document
  std::int32_t wl_alarm = 0;
  std::int32_t wl_inform = 0;
  std::string inn;           // Unicode
  std::string kpp;           // Unicode
  std::string address;       // Unicode
  std::string fact_address;  // Unicode
  std::string bank_account;
  std::string bank_name;  // Unicode
  std::string corr_account;
  std::string bik;
  std::string fax;
  std::int32_t consignee_id = 0;
  std::int32_t buyer_firm_id = 0;
  DateTime contract_date;  // zero: none, applied as NULL
  std::string contract_num;
  std::string director_fio;
  std::string director_post;
  std::string controller_fio;
  std::string warrant_number;
  DateTime warrant_date;  // zero: none, applied as NULL
  std::string manager_email;
  std::int32_t client_tarif = 0;
  friend bool operator==(const TClientForDataFile&, const TClientForDataFile&) = default;
};

class THolder final : public TableRecord<THolder, TClientData> {
 public:
  THolder() : TableRecord("HOLDER") {}
  std::string Describe() const override;  // the client text + ", Holder name = <name>"
  static FieldTable<THolder> fields();
  static const WebProcedure& web_procedure();

  std::string holder_name;  // Unicode
  friend bool operator==(const THolder&, const THolder&) = default;
};

class TAdClientParams final : public TableRecord<TAdClientParams, TClientData> {
 public:
  TAdClientParams() : TableRecord("AD_CLIENT_PARAMS") {}
  std::string Describe() const override { return TClientData::Describe() + ", Client AD params"; }
  static FieldTable<TAdClientParams> fields();
  static const WebProcedure& web_procedure();

  DateTime birth_date;  // zero: unknown, applied as NULL
  std::string sex;
  friend bool operator==(const TAdClientParams&, const TAdClientParams&) = default;
};

class TAccount final : public TableRecord<TAccount, TClientData> {
 public:
  TAccount() : TableRecord("ACCOUNT") {}
  std::string Describe() const override;  // the client text + ", Service petrol id = <id>"
  static FieldTable<TAccount> fields();
  static const WebProcedure& web_procedure();

  double balance = 0;
  double dl_inform_barrier = 0;
  double dl_alarm_barrier = 0;
  double ml_alarm_barrier = 0;
  double ml_inform_barrier = 0;
  std::int32_t service_id = 0;
  double time_credit = 0;
  double overdraft = 0;
  double limit_overdraft = 0;
  double vc_sum = 0;
  std::int32_t operation_id = 0;
  friend bool operator==(const TAccount&, const TAccount&) = default;
};

}  // namespace zun::records
