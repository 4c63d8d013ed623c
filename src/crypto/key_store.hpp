// Key containers: one file per container name in a key directory, holding the container's
// RSA key-exchange key pair as PEM (mode 0600); an empty file is a container without a key.
// Container names cannot leave the directory. Failures throw CryptError with the code the
// peers' API gives. Thread-safe as far as the file system is: writers replace files
// atomically, so a reader sees the old or the new key, never half of one.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "crypto/crypt_error.hpp"
#include "crypto/openssl_handles.hpp"

namespace zun::crypto {

class KeyStore {
 public:
  explicit KeyStore(std::string directory);

  const std::string& directory() const { return m_directory; }

  // The file of a container. NTE_BAD_KEYSET_PARAM for a name that is empty, longer than
  // 200 bytes, "."/"..", starts with a dot or holds '/' or a control character.
  std::filesystem::path path_of(std::string_view container) const;

  // False for a missing container and for an invalid name.
  bool exists(std::string_view container) const;

  // Creates an empty container (and the key directory, mode 0700). NTE_EXISTS when it
  // exists; NTE_FAIL with the system's reason when the file cannot be made.
  void create(std::string_view container) const;

  // True when the container holds a key.
  bool has_key(std::string_view container) const;

  // The container's key pair. NTE_BAD_KEYSET when the container is missing, NTE_NO_KEY when
  // it is empty, NTE_BAD_KEYSET when its content is not a private key.
  ossl::PKey load_key(std::string_view container) const;

  // Stores `key` as the container's key pair, creating the container when missing and
  // replacing a key it holds.
  void store_key(std::string_view container, const EVP_PKEY* key) const;

 private:
  std::string m_directory;
};

}  // namespace zun::crypto
