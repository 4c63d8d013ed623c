// The built-in secrets that the peers share, each a setting whose default is the value both
// ends were built with. The settings reader fills it from Connection.ini; everything that
// needs a secret takes a Secrets (or one of its fields) as a parameter. Value type.
// Never log, print or store these values in the clear.
#pragma once

#include <string>

namespace zun::crypto {

struct Secrets {
  // Hashed to the RC2 key that protects the database login in Connection.ini.
  std::string pass_phrase = "Lм3rЖpx8Va";
  // XOR key of the mail credentials stored in the exchange parameters (18 characters).
  std::string scramble_key = "ZunOcWebExchange18";
  // Zip password of the packages that ExportSvc writes for the web side.
  std::string export_zip_password = "HBX_EQ_NRK";
  // Zip password of the packages that the web side writes for ImportSvc.
  std::string import_zip_password = "DQF_MAZ_RYL";
  // Appended to a mail subject before hashing it into the subject's signature (10 characters).
  std::string subject_key = "ZunMailSig";
};

// Where key containers live unless a setting says otherwise.
constexpr const char* kDefaultKeyDir = "/var/lib/zun-exchange/keys";

}  // namespace zun::crypto
