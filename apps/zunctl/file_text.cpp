// Helpers of the commands that read what other machines wrote: keys they must not create,
// text they must not print raw.
#include <fmt/format.h>

#include "base/printable.hpp"
#include "crypto/crypt_error.hpp"
#include "crypto/key_store.hpp"
#include "tool.hpp"

namespace zunctl {

void require_container(const std::string& key_dir, const std::string& container) {
  const zun::crypto::KeyStore keys(key_dir);
  try {
    keys.path_of(container);
  } catch (const zun::crypto::CryptError& e) {
    fail(fmt::format("key container \"{}\": {}", zun::printable(container), e.what()));
  }
  if (!keys.exists(container)) {
    fail(fmt::format("no key container \"{}\" in {} (zunctl keygen or import-private-key makes one)",
                     zun::printable(container), zun::printable(key_dir)));
  }
}

std::string shown(std::string_view text) { return zun::printable(text, kShownBytes); }

}  // namespace zunctl
