// Exchange records: TPersistentObject, the base of every record that travels between the OC and
// the web side, its client-bound bases TClientData and TClient, owning record lists and the
// RecordSink through which mappers hand records on. A record is used by one thread at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace zun::db {
class Session;
}

namespace zun::records {

class XmlElementWriter;
class XmlElement;

class TPersistentObject {
 public:
  explicit TPersistentObject(std::string_view element_name) : m_element_name(element_name) {}
  TPersistentObject(const TPersistentObject&) = default;
  TPersistentObject& operator=(const TPersistentObject&) = default;
  virtual ~TPersistentObject() = default;

  // The element name that holds one record ("EMITENT"); fixed by the class.
  std::string_view ElementName() const { return m_element_name; }

  // One line for the journal.
  virtual std::string Describe() const { return {}; }
  // Appends one child element per field to the record's own element.
  virtual void SaveToXml(XmlElementWriter& element) const;
  // Reads the fields back; throws zun::Error naming the field when a required one is missing
  // or malformed. Fields the class reads are overwritten, others keep their values.
  virtual void LoadFromXml(const XmlElement& element);
  // Applies the record through its web-side procedure on `session`; no transaction control.
  virtual void SaveToDB(db::Session& session);

  // Float-15 text of `value` ("0.25", "5E-5", "1E15").
  static std::string FloatToXml(double value);

  // Header fields: never filled by the export; bound by the receiving side's SaveToDB.
  std::int32_t OwnerEmitentId = 0;
  std::int32_t EmitentWebId = 0;
  std::int32_t OwnerFilial = 0;
  std::string EmitentWebIdText;  // when not empty, bound as text instead of EmitentWebId

  friend bool operator==(const TPersistentObject&, const TPersistentObject&) = default;

 private:
  std::string_view m_element_name;  // always a string literal of the class
};

// Base of client-bound records.
class TClientData : public TPersistentObject {
 public:
  using TPersistentObject::TPersistentObject;
  // "ClientPetrolID = <id>, TypeClient = <type>, ClientWebID = <web id>"
  std::string Describe() const override;

  std::int32_t ClientPetrolId = 0;
  std::int32_t ClientWebId = 0;
  std::int32_t ClientType = 0;

  friend bool operator==(const TClientData&, const TClientData&) = default;
};

// Base of the two client-list records.
class TClient : public TPersistentObject {
 public:
  using TPersistentObject::TPersistentObject;
  // "ClientPetrolId = <id>, Client type = <type>"
  std::string Describe() const override;

  std::string client_name;      // Unicode
  std::string name_for_report;  // Unicode
  std::string e_mail;
  std::int32_t generate_login = 0;  // web-side apply parameter only
  std::int32_t ClientPetrolId = 0;
  std::int32_t black_list_sign = 0;
  std::int32_t card_or_email = 0;  // web-side apply parameter only
  std::string max_card_number;
  std::string online_client_id;
  std::int32_t password_num_card = 0;  // web-side apply parameter only
  std::int32_t daily_limit_alarm = 0;
  std::int32_t daily_limit_inform = 0;
  std::int32_t monthly_limit_alarm = 0;
  std::int32_t monthly_limit_inform = 0;
  std::string phone;
  std::int32_t trn_count = 0;
  std::int32_t ClientType = 0;

  friend bool operator==(const TClient&, const TClient&) = default;
};

// An owning list of records (freeing it frees its records).
using ObjectList = std::vector<std::unique_ptr<TPersistentObject>>;

// Receives the records of one mapper run in row order. When the run fails after some records,
// discard() tells the sink to forget everything it received from this run.
class RecordSink {
 public:
  virtual ~RecordSink() = default;
  virtual void add(std::unique_ptr<TPersistentObject> record) = 0;
  virtual void discard() noexcept = 0;
};

// Collects the records into an owning list.
class ListSink final : public RecordSink {
 public:
  void add(std::unique_ptr<TPersistentObject> record) override { m_list.push_back(std::move(record)); }
  void discard() noexcept override { m_list.clear(); }
  ObjectList take() { return std::move(m_list); }

 private:
  ObjectList m_list;
};

}  // namespace zun::records
