// Windows cryptographic error codes and the error that the key and blob helpers throw with
// one of them. TEnDeCrypt turns such an error into its ErrorText ("Error <call>: <name>"),
// so peers' operators read the names they know. Thread-safe (constants, immutable error).
#pragma once

#include <cstdint>
#include <string>

#include "base/error.hpp"

namespace zun::crypto {

namespace win {
// Win32 errors.
constexpr std::uint32_t ERROR_INVALID_HANDLE = 6;
constexpr std::uint32_t ERROR_NOT_ENOUGH_MEMORY = 8;
constexpr std::uint32_t ERROR_INVALID_PARAMETER = 87;
constexpr std::uint32_t ERROR_CALL_NOT_IMPLEMENTED = 120;
constexpr std::uint32_t ERROR_BUSY = 170;
constexpr std::uint32_t ERROR_MORE_DATA = 234;
constexpr std::uint32_t ERROR_NO_MORE_ITEMS = 259;
// Cryptographic provider errors.
constexpr std::uint32_t NTE_BAD_UID = 0x80090001;
constexpr std::uint32_t NTE_BAD_HASH = 0x80090002;
constexpr std::uint32_t NTE_BAD_KEY = 0x80090003;
constexpr std::uint32_t NTE_BAD_LEN = 0x80090004;
constexpr std::uint32_t NTE_BAD_DATA = 0x80090005;
constexpr std::uint32_t NTE_BAD_SIGNATURE = 0x80090006;
constexpr std::uint32_t NTE_BAD_VER = 0x80090007;
constexpr std::uint32_t NTE_BAD_ALGID = 0x80090008;
constexpr std::uint32_t NTE_BAD_FLAGS = 0x80090009;
constexpr std::uint32_t NTE_BAD_TYPE = 0x8009000A;
constexpr std::uint32_t NTE_BAD_KEY_STATE = 0x8009000B;
constexpr std::uint32_t NTE_BAD_HASH_STATE = 0x8009000C;
constexpr std::uint32_t NTE_NO_KEY = 0x8009000D;
constexpr std::uint32_t NTE_NO_MEMORY = 0x8009000E;
constexpr std::uint32_t NTE_EXISTS = 0x8009000F;
constexpr std::uint32_t NTE_PERM = 0x80090010;
constexpr std::uint32_t NTE_NOT_FOUND = 0x80090011;
constexpr std::uint32_t NTE_DOUBLE_ENCRYPT = 0x80090012;
constexpr std::uint32_t NTE_BAD_PROVIDER = 0x80090013;
constexpr std::uint32_t NTE_BAD_PROV_TYPE = 0x80090014;
constexpr std::uint32_t NTE_BAD_PUBLIC_KEY = 0x80090015;
constexpr std::uint32_t NTE_BAD_KEYSET = 0x80090016;
constexpr std::uint32_t NTE_PROV_TYPE_NOT_DEF = 0x80090017;
constexpr std::uint32_t NTE_PROV_TYPE_ENTRY_BAD = 0x80090018;
constexpr std::uint32_t NTE_KEYSET_NOT_DEF = 0x80090019;
constexpr std::uint32_t NTE_KEYSET_ENTRY_BAD = 0x8009001A;
constexpr std::uint32_t NTE_PROV_TYPE_NO_MATCH = 0x8009001B;
constexpr std::uint32_t NTE_SIGNATURE_FILE_BAD = 0x8009001C;
constexpr std::uint32_t NTE_PROVIDER_DLL_FAIL = 0x8009001D;
constexpr std::uint32_t NTE_PROV_DLL_NOT_FOUND = 0x8009001E;
constexpr std::uint32_t NTE_BAD_KEYSET_PARAM = 0x8009001F;
constexpr std::uint32_t NTE_FAIL = 0x80090020;
}  // namespace win

// The symbolic name of a Windows error code; "unknown error" for a code outside the table
// that the peers' tools print.
std::string ErrorName(std::uint32_t code);

// A failure with a Windows error code and, where our platform knows more than the peers'
// error names can say (a path, a length), a detail for the operator.
class CryptError : public zun::Error {
 public:
  CryptError(std::uint32_t code, std::string detail = {})
      : zun::Error(detail.empty() ? ErrorName(code) : ErrorName(code) + " (" + detail + ")"),
        m_code(code), m_detail(std::move(detail)) {}
  std::uint32_t code() const { return m_code; }
  const std::string& detail() const { return m_detail; }

 private:
  std::uint32_t m_code;
  std::string m_detail;
};

}  // namespace zun::crypto
