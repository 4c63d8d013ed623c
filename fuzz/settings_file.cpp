// Fuzz target: a settings file as the services read it, with its credentials decrypted.
#include <cstddef>
#include <cstdint>

#include "base/error.hpp"
#include "crypto/endecrypt.hpp"
#include "crypto/secrets.hpp"
#include "fuzz_support.hpp"
#include "settings/ini_file.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  try {
    const auto ini = zun::settings::IniFile::parse(zun::fuzzing::as_text(data, size));
    // The file's own pass phrase wins; without one, the built-in secret decrypts the credentials.
    const std::string pass_phrase = ini.read_string("SECURITY", "PassPhrase", zun::crypto::Secrets{}.pass_phrase);
    for (const char* key : {"UserName", "Password"}) {
      if (const auto hex = ini.get("CONNECTION_OC", key)) {
        // Caught per key, so a bad UserName still lets Password and OraHome be read; a parse error
        // ends the whole input at the outer catch.
        try {
          (void)zun::crypto::DecryptText(*hex, pass_phrase);
        } catch (const zun::Error&) {
        }
      }
    }
    (void)ini.read_integer("CONNECTION_OC", "OraHome", -1);
  } catch (const zun::Error&) {
  }
  return 0;
}
