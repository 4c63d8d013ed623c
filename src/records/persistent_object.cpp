/*
 * Gives the base record empty default XML and database steps, makes float text with
 * format_float15, and builds the journal lines of the two client bases.
 */
#include "records/persistent_object.hpp"

#include <string>

#include "records/value_text.hpp"

namespace zun::records {

// The base steps do nothing, so a record class overrides only those it needs.
void TPersistentObject::SaveToXml(XmlElementWriter&) const {}
void TPersistentObject::LoadFromXml(const XmlElement&) {}
void TPersistentObject::SaveToDB(db::Session&) {}

std::string TPersistentObject::FloatToXml(double value) { return format_float15(value); }

std::string TClientData::Describe() const {
  return "ClientPetrolID = " + std::to_string(ClientPetrolId) + ", TypeClient = " +
         std::to_string(ClientType) + ", ClientWebID = " + std::to_string(ClientWebId);
}

std::string TClient::Describe() const {
  return "ClientPetrolId = " + std::to_string(ClientPetrolId) + ", Client type = " +
         std::to_string(ClientType);
}

}  // namespace zun::records
