// The header that both documents of a package carry as root attributes, the exchange format
// version and the fixed file and root names of the package documents. Thread-safe.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/date_time.hpp"

namespace zun::records {

inline constexpr const char* kFormatVersion = "2.9.5.0";
inline constexpr const char* kDataRootName = "RequestsData";
inline constexpr const char* kOrderListRootName = "XmlOrderList";
inline constexpr const char* kOrderListFileName = "XmlOrderList.xml";
inline constexpr const char* kOrderListSection = "NewData";
inline constexpr const char* kDataFilePrefix = "ZUNOCExport_";
// The web side's packages for the OC; their data document is named like the package file.
inline constexpr const char* kInboundFilePrefix = "ZUNWebExport_";
inline constexpr int kRecordsPerSection = 1000;

struct PackageHeader {
  std::string package_id;  // GUID in registry form, 38 characters with braces
  std::int32_t emitent = 0;
  std::int32_t filial = 0;
  DateTime date_time_create;  // local time
  std::string version = kFormatVersion;
  friend bool operator==(const PackageHeader&, const PackageHeader&) = default;
};

// `prefix` + emitent as 5 digits + filial as 2 digits + "_" + "yyyymmddhhnnsszzz" + `extension`.
std::string package_file_name(std::string_view prefix, std::int32_t emitent, std::int32_t filial, DateTime created,
                              std::string_view extension);

// "ZUNOCExport_" + emitent as 5 digits + filial as 2 digits + "_" + "yyyymmddhhnnsszzz.xml".
inline std::string data_file_name(std::int32_t emitent, std::int32_t filial, DateTime created) {
  return package_file_name(kDataFilePrefix, emitent, filial, created, ".xml");
}

}  // namespace zun::records
