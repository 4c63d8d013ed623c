// Fuzz target: an exchange file (.dat) decrypted with a receiver's container: the key blob and
// salt lengths, the wrapped session key, the encrypted body. The container holds the fixed
// 512-bit key of the test data, so a finding replays the same way.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>

#include "base/hex.hpp"
#include "crypto/cryptoapi_blob.hpp"
#include "crypto/endecrypt.hpp"
#include "crypto/key_store.hpp"
#include "fuzz_support.hpp"

namespace {
std::string g_key_dir;
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  g_key_dir = (zun::fuzzing::scratch() / "keys").string();
  std::ifstream in(zun::fuzzing::test_data() / "cryptoapi/exchange/keys/receiver_512_priv.hex");
  std::string hex((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  while (!hex.empty() && (hex.back() == '\n' || hex.back() == '\r')) hex.pop_back();
  const auto key = zun::crypto::import_private_key_blob(zun::HexToBytes(hex));
  zun::crypto::KeyStore(g_key_dir).store_key(zun::crypto::kImportContainer, key.get());
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  zun::crypto::TEnDeCrypt crypt(g_key_dir);
  const std::string plain = crypt.DecryptBytes(zun::fuzzing::as_text(data, size), zun::crypto::kImportContainer);
  // The body of a file whose key unwrapped cannot be longer than the file.
  if (crypt.ErrorText().empty() && plain.size() > size) std::abort();
  return 0;
}
