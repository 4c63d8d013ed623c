/*
 * Maps a numeric crypto error code to its symbolic name by looking it up in a fixed table of code
 * and name pairs.
 */
#include "crypto/crypt_error.hpp"

#include <utility>

namespace zun::crypto {

// Any code outside the table, including the gaps named below, gives "unknown error". The table is
// searched in order, so if a code appeared twice its first name would win.
std::string ErrorName(std::uint32_t code) {
  // Exactly the names the peers' tools know; the gaps (NTE_BAD_VER, NTE_BAD_KEY_STATE,
  // NTE_PERM, NTE_NOT_FOUND, NTE_BAD_PROVIDER) read "unknown error" there too.
  static constexpr std::pair<std::uint32_t, const char*> kNames[] = {
      {win::ERROR_INVALID_HANDLE, "ERROR_INVALID_HANDLE"},
      {win::ERROR_NOT_ENOUGH_MEMORY, "ERROR_NOT_ENOUGH_MEMORY"},
      {win::ERROR_INVALID_PARAMETER, "ERROR_INVALID_PARAMETER"},
      {win::ERROR_CALL_NOT_IMPLEMENTED, "ERROR_CALL_NOT_IMPLEMENTED"},
      {win::ERROR_BUSY, "ERROR_BUSY"},
      {win::ERROR_MORE_DATA, "ERROR_MORE_DATA"},
      {win::ERROR_NO_MORE_ITEMS, "ERROR_NO_MORE_ITEMS"},
      {win::NTE_BAD_UID, "NTE_BAD_UID"},
      {win::NTE_BAD_HASH, "NTE_BAD_HASH"},
      {win::NTE_BAD_KEY, "NTE_BAD_KEY"},
      {win::NTE_BAD_LEN, "NTE_BAD_LEN"},
      {win::NTE_BAD_DATA, "NTE_BAD_DATA"},
      {win::NTE_BAD_SIGNATURE, "NTE_BAD_SIGNATURE"},
      {win::NTE_BAD_ALGID, "NTE_BAD_ALGID"},
      {win::NTE_BAD_FLAGS, "NTE_BAD_FLAGS"},
      {win::NTE_BAD_TYPE, "NTE_BAD_TYPE"},
      {win::NTE_BAD_HASH_STATE, "NTE_BAD_HASH_STATE"},
      {win::NTE_NO_KEY, "NTE_NO_KEY"},
      {win::NTE_NO_MEMORY, "NTE_NO_MEMORY"},
      {win::NTE_EXISTS, "NTE_EXISTS"},
      {win::NTE_DOUBLE_ENCRYPT, "NTE_DOUBLE_ENCRYPT"},
      {win::NTE_BAD_PROV_TYPE, "NTE_BAD_PROV_TYPE"},
      {win::NTE_BAD_PUBLIC_KEY, "NTE_BAD_PUBLIC_KEY"},
      {win::NTE_BAD_KEYSET, "NTE_BAD_KEYSET"},
      {win::NTE_PROV_TYPE_NOT_DEF, "NTE_PROV_TYPE_NOT_DEF"},
      {win::NTE_PROV_TYPE_ENTRY_BAD, "NTE_PROV_TYPE_ENTRY_BAD"},
      {win::NTE_KEYSET_NOT_DEF, "NTE_KEYSET_NOT_DEF"},
      {win::NTE_KEYSET_ENTRY_BAD, "NTE_KEYSET_ENTRY_BAD"},
      {win::NTE_PROV_TYPE_NO_MATCH, "NTE_PROV_TYPE_NO_MATCH"},
      {win::NTE_SIGNATURE_FILE_BAD, "NTE_SIGNATURE_FILE_BAD"},
      {win::NTE_PROVIDER_DLL_FAIL, "NTE_PROVIDER_DLL_FAIL"},
      {win::NTE_PROV_DLL_NOT_FOUND, "NTE_PROV_DLL_NOT_FOUND"},
      {win::NTE_BAD_KEYSET_PARAM, "NTE_BAD_KEYSET_PARAM"},
      {win::NTE_FAIL, "NTE_FAIL"},
  };
  // A linear scan of the entries; the table needs no sort order, and a new entry can go anywhere.
  for (const auto& [known, name] : kNames) {
    if (known == code) return name;
  }
  // An unknown code gives only this text, not the number, so a caller that wants the number in a
  // message must add it itself.
  return "unknown error";
}

}  // namespace zun::crypto
